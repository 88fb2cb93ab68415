/*
 * Shows a set of options as buttons, each with a dot, and lays them out by hand in wrapping lines.
 * A click only emits the option's value; the marks move when the owner calls setValue. One
 * routine, place, both measures the height for a width and positions the buttons, so the two
 * cannot disagree. The lists of options and of buttons run in parallel and share their indexes.
 */
#include "widgets/radio_options.h"

#include "widgets/kit_accessibility.h"
#include "widgets/kit_theme.h"
#include "widgets/radio_dot.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

namespace tarnwick {

namespace {

constexpr int kOptionHeight = 30;
constexpr int kGap = 12;

class RadioOption final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
public:
    RadioOption(const QString& label, bool selected, QWidget* parent)
        : QAbstractButton(parent)
        , m_dot(new RadioDot(selected, this))
    {
        setText(label);
        // A click must not change the button's own state: which option is selected is held by the
        // dot and set from outside.
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFont(kitFont(12));
        m_dot->move(4, (kOptionHeight - 16) / 2);
    }

    void setSelected(bool selected)
    {
        // Setting the same state again sends no notification to assistive technology.
        if (selected == isSelected())
            return;
        // The dot changes before the notification, so whoever asks for the state in response reads
        // the new one.
        m_dot->setSelected(selected);
        QAccessible::State what;
        what.checked = true;
        notifyAccessibleState(this, what);
    }
    [[nodiscard]] bool isSelected() const { return m_dot->isSelected(); }

    [[nodiscard]] QSize sizeHint() const override
    {
        // Left margin 4, dot 16, gap 8, the text, right margin 4. The text therefore starts at 28,
        // and paintEvent leaves width - 32 for it.
        return {4 + 16 + 8 + fontMetrics().horizontalAdvance(text()) + 4, kOptionHeight};
    }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::RadioButton;
    }
    [[nodiscard]] QString accessibleLabel() const override { return text(); }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        state.checkable = true;
        state.checked = isSelected();
        return state;
    }
    [[nodiscard]] bool canPress() const override { return true; }
    // Takes the same path as a mouse click, so `changed` is emitted here too.
    void accessiblePress() override { click(); }
    // The dot inside only draws this option's state.
    [[nodiscard]] bool accessibleLeaf() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(kitPalette().hover());
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        if (hasFocus()) {
            painter.setPen(QPen(kitPalette().accent(), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
        painter.setPen(kitPalette().text());
        painter.drawText(
            QRect(28, 0, width() - 32, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    RadioDot* m_dot;
};

} // namespace

RadioOptions::RadioOptions(QVariant value, QList<Option> options, QWidget* parent)
    : QWidget(parent)
    , m_value(std::move(value))
    , m_options(std::move(options))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes a parent layout ask heightForWidth, so that wrapped lines get their room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const Option& option : m_options) {
        auto* view = new RadioOption(option.label, option.value == m_value, this);
        const QVariant v = option.value;
        connect(view, &QAbstractButton::clicked, this, [this, v] { emit changed(v); });
        m_views.append(view);
    }
}

void RadioOptions::setValue(const QVariant& value)
{
    m_value = value;
    // A value that matches no option leaves all of them unselected; options with equal values are
    // selected together.
    for (int i = 0; i < m_views.size(); ++i)
        static_cast<RadioOption*>(m_views[i])->setSelected(m_options[i].value == value);
}

void RadioOptions::setOptionLabel(int index, const QString& label)
{
    if (index < 0 || index >= m_views.size())
        return;
    m_options[index].label = label;
    static_cast<RadioOption*>(m_views[index])->setText(label);
    m_views[index]->updateGeometry();
    updateGeometry();
    // A new label can change the wrapping while this widget keeps its size, and then no resize
    // event would place the options again.
    place(width(), true);
}

int RadioOptions::place(int width, bool apply) const
{
    int x = 0;
    int y = 0;
    for (QWidget* view : m_views) {
        const QSize hint = view->sizeHint();
        // With width 200 and options 90, 90 and 80 wide, the second starts at 102 and ends at 192,
        // and the third would start at 204, so it goes to the next line and the height is 60. The
        // check on x keeps an option wider than the whole row from leaving an empty line before
        // it.
        if (x > 0 && x + hint.width() > width) {
            x = 0;
            y += kOptionHeight;
        }
        if (apply)
            view->setGeometry(x, y, hint.width(), kOptionHeight);
        x += hint.width() + kGap;
    }
    return m_views.isEmpty() ? 0 : y + kOptionHeight;
}

int RadioOptions::heightForWidth(int width) const
{
    return place(width, false);
}

QSize RadioOptions::sizeHint() const
{
    int width = 0;
    for (QWidget* view : m_views)
        width += view->sizeHint().width() + kGap;
    // The loop adds a gap after the last option too, which is taken off here; without options that
    // would give -12, hence the floor of 0.
    return {std::max(0, width - kGap), kOptionHeight};
}

QSize RadioOptions::minimumSizeHint() const
{
    int width = 0;
    for (QWidget* view : m_views)
        width = std::max(width, view->sizeHint().width());
    // The widest single option, since the row can wrap down to one option on each line.
    return {width, kOptionHeight};
}

void RadioOptions::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place(width(), true);
}

} // namespace tarnwick

#include "radio_options.moc"
