/*
 * Lays out dialog buttons by hand, on one line or two depending on the width. `shownLeading` and
 * `shownActions` choose the buttons that count, and both the size functions and `place` build on
 * them and on `wrapsAt`, so the height asked for matches the arrangement drawn. A layout request
 * or a resize runs `place` again. Buttons are held weakly and may be deleted or moved to another
 * parent while the bar lives.
 */
#include "widgets/app_action_bar.h"

#include "widgets/app_button.h"

#include <QEvent>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr int kVertical = 14;
constexpr int kSpacing = 8;

void fitToBar(AppButton* button, QWidget* bar)
{
    if (button->kind() == AppButton::Kind::text)
        button->setControlFill(true);
    button->setSheetBar(false);
    // Taken over as a layout would: shown unless it was hidden on purpose.
    const bool hidden = button->isHidden() && button->testAttribute(Qt::WA_WState_ExplicitShowHide);
    button->setParent(bar);
    if (!hidden)
        button->show();
}

} // namespace

AppActionBar::AppActionBar(
    QList<AppButton*> actions, AppButton* leading, int horizontalPadding, QWidget* parent)
    : QWidget(parent)
    , m_leading(leading)
    , m_padding(horizontalPadding)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (leading)
        fitToBar(leading, this);
    for (AppButton* action : actions) {
        fitToBar(action, this);
        m_actions.append(action);
    }
}

QWidget* AppActionBar::shownLeading() const
{
    // A button that has moved to another parent is no longer this bar's to measure or place.
    return m_leading && m_leading->parentWidget() == this && !m_leading->isHidden()
        ? m_leading.data()
        : nullptr;
}

QList<QWidget*> AppActionBar::shownActions() const
{
    QList<QWidget*> shown;
    for (const auto& action : m_actions) {
        if (action && action->parentWidget() == this && !action->isHidden())
            shown.append(action);
    }
    return shown;
}

int AppActionBar::actionsWidth() const
{
    const QList<QWidget*> actions = shownActions();
    int width = 0;
    for (QWidget* action : actions)
        width += action->sizeHint().width();
    // Gaps stand only between buttons, and the `max` keeps an empty list at 0 instead of -8.
    return width + kSpacing * std::max(0, int(actions.size()) - 1);
}

int AppActionBar::rowHeight(const QList<QWidget*>& row) const
{
    int height = 0;
    for (QWidget* w : row)
        height = std::max(height, w->sizeHint().height());
    return height;
}

bool AppActionBar::wrapsAt(int width) const
{
    QWidget* leading = shownLeading();
    if (!leading || shownActions().isEmpty())
        return false;
    // With padding 20, a leading button of 90 and actions of 80 and 100, the line needs 90 + 8 +
    // 188 = 286, so the bar wraps below a width of 326.
    return leading->sizeHint().width() + kSpacing + actionsWidth() > width - 2 * m_padding;
}

QSize AppActionBar::sizeHint() const
{
    QWidget* leading = shownLeading();
    const QList<QWidget*> actions = shownActions();
    int width = actionsWidth();
    if (leading)
        width += leading->sizeHint().width() + (actions.isEmpty() ? 0 : kSpacing);
    QList<QWidget*> all = actions;
    if (leading)
        all.append(leading);
    return {width + 2 * m_padding, rowHeight(all) + 2 * kVertical};
}

QSize AppActionBar::minimumSizeHint() const
{
    QWidget* leading = shownLeading();
    // The narrowest form has two lines, so the wider of them decides. The height is then taken at
    // that same width, which gives the two-line height when both are shown.
    const int width = std::max(actionsWidth(), leading ? leading->sizeHint().width() : 0);
    return {width + 2 * m_padding, heightForWidth(width + 2 * m_padding)};
}

int AppActionBar::heightForWidth(int width) const
{
    QWidget* leading = shownLeading();
    if (!wrapsAt(width))
        return sizeHint().height();
    // `leading` can't be null here, since `wrapsAt` is false without one. Buttons 32 high give 28
    // + 32 + 8 + 32 = 100, against 60 on one line.
    return 2 * kVertical + leading->sizeHint().height() + kSpacing + rowHeight(shownActions());
}

bool AppActionBar::event(QEvent* event)
{
    // A button that changes its text or is shown or hidden asks for a new layout.
    if (event->type() == QEvent::LayoutRequest) {
        place();
        updateGeometry();
    }
    return QWidget::event(event);
}

void AppActionBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void AppActionBar::place()
{
    QWidget* leading = shownLeading();
    const QList<QWidget*> actions = shownActions();
    const int inner = std::max(0, width() - 2 * m_padding);
    const bool wraps = wrapsAt(width());
    int top = kVertical;
    int actionsHeight = rowHeight(actions);
    int rowTop = top;
    if (leading) {
        const QSize hint = leading->sizeHint();
        int room = inner;
        if (!wraps && !actions.isEmpty()) {
            room = std::max(0, inner - actionsWidth() - kSpacing);
            // On a shared line the taller side sets the height and the other is centred in it: a
            // leading button of 32 beside actions of 40 starts at 14 + 4 = 18.
            actionsHeight = std::max(actionsHeight, hint.height());
        }
        const int y = wraps ? top : top + (actionsHeight - hint.height()) / 2;
        leading->setGeometry(m_padding, y, std::min(hint.width(), room), hint.height());
        if (wraps)
            rowTop = top + hint.height() + kSpacing;
    }
    int right = width() - m_padding;
    // Placed from the right edge backwards, so the last action ends at the padding. In the example
    // above, at width 326, the actions start at 206 and 118, and the leading button ends at 110,
    // exactly one gap before.
    for (auto it = actions.crbegin(); it != actions.crend(); ++it) {
        const QSize hint = (*it)->sizeHint();
        // When room runs out, the actions nearest the left shrink first, down to zero width but
        // never below it.
        const int w = std::min(hint.width(), std::max(0, right - m_padding));
        (*it)->setGeometry(
            right - w, rowTop + (actionsHeight - hint.height()) / 2, w, hint.height());
        right -= w + kSpacing;
    }
}

} // namespace tarnwick
