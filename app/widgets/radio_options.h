// Radio options in a row that wraps onto further lines. A click on an option, also the selected
// one, reports its value through `changed`; the owner sets the value. Each option is a radio
// button for assistive technology, reached by Tab and pressed with Space.
#pragma once

#include <QList>
#include <QVariant>
#include <QWidget>

namespace tarnwick {

class RadioOptions final : public QWidget {
    Q_OBJECT
public:
    struct Option {
        QVariant value;
        QString label;
    };

    RadioOptions(QVariant value, QList<Option> options, QWidget* parent = nullptr);

    void setValue(const QVariant& value);
    [[nodiscard]] QVariant value() const { return m_value; }
    // The label of option `index` (the owner's text in the language in force).
    void setOptionLabel(int index, const QString& label);
    // The option views in order (each a button that shows a RadioDot and the label).
    [[nodiscard]] const QList<QWidget*>& optionViews() const { return m_views; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

signals:
    void changed(const QVariant& value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Places the options for `width`; returns the height used.
    int place(int width, bool apply) const;

    QVariant m_value;
    QList<Option> m_options;
    QList<QWidget*> m_views; // Owned as children.
};

} // namespace tarnwick
