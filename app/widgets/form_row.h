// One line of a form: a label column of `labelWidth` and the field.
#pragma once

#include <QWidget>

namespace tarnwick {

class FormRow final : public QWidget {
    Q_OBJECT
public:
    FormRow(const QString& label, QWidget* field, bool baseline = false, QWidget* parent = nullptr);

    // The label column's width: 76 while the interface is in Chinese, 104 otherwise.
    [[nodiscard]] static int labelWidth();
    [[nodiscard]] QWidget* labelView() const { return m_label; }
    [[nodiscard]] QWidget* field() const { return m_field; }

private:
    QWidget* m_label;  // Child.
    QWidget* m_field;  // Child.
};

}  // namespace tarnwick
