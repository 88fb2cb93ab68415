// One line of a form: a label column of `labelWidth` and the field. The label names the field
// for assistive technology. The column's width follows the language in force; the label's text
// is the owner's, given again through `setLabel` when the language changes.
#pragma once

#include <QWidget>

class QLabel;

namespace tarnwick {

class FormRow final : public QWidget {
    Q_OBJECT
public:
    FormRow(const QString& label, QWidget* field, bool baseline = false, QWidget* parent = nullptr);

    // The label column's width: 76 while the interface is in Chinese, 104 otherwise.
    [[nodiscard]] static int labelWidth();
    [[nodiscard]] QWidget* labelView() const;
    [[nodiscard]] QWidget* field() const { return m_field; }
    // Puts `field` in the old one's place, named by the label, and gives the old one back to
    // the caller, who disposes of it.
    QWidget* replaceField(QWidget* field);
    void setLabel(const QString& label);

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_label; // Child.
    QWidget* m_field; // Child.
};

} // namespace tarnwick
