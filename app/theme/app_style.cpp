/*
 * Restyles the Fusion style with the colours of the current theme. Size and metric queries reserve
 * the room that the drawing functions then fill, so the two sides have to change together. Scroll
 * bars take their layout from subControlRect for both painting and hit testing, which keeps the
 * visible thumb and the clickable one the same. Tooltips are prepared in polish, where margins for
 * the shadow are set, and painted in drawPrimitive, which removes those margins again. Until
 * setThemeData has supplied a theme, drawing is left to Fusion.
 */
#include "app_style.h"

#include "platform/window_compositor.h"
#include "theme/color_math.h"
#include "theme/theme_data.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

constexpr qreal kScrollThumbRadius = 4;
constexpr qreal kControlRadius = 4;
// A lower bound and not a fixed height: taller contents still grow the button. Line edits use a
// bound 2 px smaller.
constexpr int kButtonHeight = 30;
constexpr int kButtonPadding = 16;
constexpr int kTextButtonPadding = 12;

void fillRounded(QPainter* painter, const QRectF& rect, qreal radius, const QColor& color)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, color);
    painter->restore();
}

void strokeRounded(QPainter* painter, const QRectF& rect, qreal radius, const QColor& color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 1));
    painter->setBrush(Qt::NoBrush);
    // Moved in by half a pixel so that the 1 px pen falls on whole pixels and stays inside the
    // rectangle instead of straddling its edge.
    painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter->restore();
}

// QTipLabel keeps 1 px plus the tooltip frame width around its text, and one more pixel of
// indent at the left; the contents margins it is given in polish make up the rest.
constexpr int kTipFrame = AppStyle::kTipPaddingY - 1;
// The space QTipLabel adds on a side by itself: its own pixel plus the frame width. polish
// subtracts it from the wanted horizontal padding.
constexpr int kTipLabelMargin = 1 + kTipFrame;
constexpr qreal kTipRadius = 4;

// Empty means that the window compositor decides; a value forces translucency on or off for every
// AppStyle, as it is shared by the process.
std::optional<bool> translucentOverride;

bool isTipLabel(const QWidget* widget)
{
    return widget && widget->inherits("QTipLabel");
}

// The tooltip's shadow: black at 0.4 (dark) or 0.1 (light), 4 px down, blurred 12.
BoxShadow tipShadow(const AppPalette& p)
{
    return BoxShadow {withAlpha(Qt::black, p.isDark() ? 0.4 : 0.1), QPointF(0, 4), 12, 0};
}

// The clear room around a translucent tooltip's box that its shadow falls into.
QMargins tipShadowMargins()
{
    // Only the blur and the offset count here, and they must match tipShadow, or the shadow is cut
    // off or the box is misplaced. The downward offset moves room from the top to the bottom: a
    // reach of 14 with 4 px down gives 14 at the sides, 10 above and 18 below.
    const BoxShadow shadow {Qt::black, QPointF(0, 4), 12, 0};
    const int reach = static_cast<int>(std::ceil(2 * BoxShadow::sigmaOf(shadow.blurRadius)));
    const int down = static_cast<int>(shadow.offset.y());
    return {reach, reach - down, reach, reach + down};
}

// The line edit inside a spin box or an editable combo box is drawn by its owner's frame.
bool isPlainLineEdit(const QWidget* widget)
{
    if (!qobject_cast<const QLineEdit*>(widget))
        return false;
    // A line edit without a parent counts as plain, since the casts of a null owner give null.
    const QWidget* owner = widget->parentWidget();
    return !qobject_cast<const QAbstractSpinBox*>(owner) && !qobject_cast<const QComboBox*>(owner);
}

enum class ButtonKind { filled, outlined, text };

ButtonKind buttonKindOf(const QStyleOptionButton* option)
{
    // Tested before Flat, so a button that is both default and flat is drawn filled.
    if (option->features & QStyleOptionButton::DefaultButton)
        return ButtonKind::filled;
    if (option->features & QStyleOptionButton::Flat)
        return ButtonKind::text;
    return ButtonKind::outlined;
}

} // namespace

// The proxy takes ownership of the Fusion style, which handles whatever the overrides do not.
AppStyle::AppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

bool AppStyle::translucentFloating()
{
    return translucentOverride.value_or(windowCompositorRuns());
}

void AppStyle::setTranslucentFloatingOverride(std::optional<bool> translucent)
{
    translucentOverride = translucent;
}

// Only stores the data; nothing here repaints widgets that are already on screen.
void AppStyle::setThemeData(std::shared_ptr<const ThemeData> data)
{
    m_data = std::move(data);
}

int AppStyle::scrollBarThickness(const QWidget* bar)
{
    if (bar) {
        // A bar can carry its own thickness as a dynamic property. Values that are not positive,
        // or do not convert to a number, fall back to the shared default.
        const QVariant own = bar->property(kScrollBarThicknessProperty);
        if (own.isValid() && own.toInt() > 0)
            return own.toInt();
    }
    return kScrollBarThickness;
}

int AppStyle::pixelMetric(
    PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return scrollBarThickness(widget);
    case PM_ScrollBarSliderMin:
        return 24;
    // No extra ring is reserved around default buttons, as they are told apart by their fill.
    case PM_ButtonDefaultIndicator:
        return 0;
    case PM_DefaultFrameWidth:
        // Line edits keep one pixel for the focus outline; other frames draw none.
        return qobject_cast<const QLineEdit*>(widget) ? 1 : 0;
    case PM_SmallIconSize:
    case PM_ButtonIconSize:
        return 16;
    case PM_ToolTipLabelFrameWidth:
        // With the label's own pixel this makes up the whole vertical padding, so polish adds none
        // above or below except for the shadow.
        return kTipFrame;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int AppStyle::styleHint(
    StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* ret) const
{
    switch (hint) {
    case SH_ToolTip_WakeUpDelay:
        return 500;
    // Keeps the bars permanently visible instead of fading in over the content.
    case SH_ScrollBar_Transient:
        return 0;
    case SH_ScrollBar_ContextMenu:
        return 0;
    default:
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
}

QSize AppStyle::sizeFromContents(
    ContentsType type, const QStyleOption* option, const QSize& size, const QWidget* widget) const
{
    if (type == CT_PushButton) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            // Padding is added on both sides: a label 60 px wide gives 92 px for a filled or
            // outlined button and 84 px for a flat one.
            const int padding
                = buttonKindOf(button) == ButtonKind::text ? kTextButtonPadding : kButtonPadding;
            return QSize(size.width() + 2 * padding, std::max(size.height(), kButtonHeight));
        }
    }
    // Adds 10 px at each side and 5 px above and below, with at least 28 px of height: contents 14
    // px high would give 24 and are raised to 28.
    if (type == CT_LineEdit)
        return QSize(size.width() + 20, std::max(size.height() + 10, kButtonHeight - 2));
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

QRect AppStyle::subElementRect(
    SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    // Line edits inside spin boxes and combo boxes keep the base rectangle, because the owner lays
    // out the space around them.
    if (element == SE_LineEditContents && isPlainLineEdit(widget)) {
        const int frame = pixelMetric(PM_DefaultFrameWidth, option, widget);
        // The line edit keeps 2 px of its own inside this rectangle.
        const int side = kFieldTextInset - 2;
        return option->rect.adjusted(side, frame, -side, -frame);
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
    SubControl sub, const QWidget* widget) const
{
    if (control != CC_ScrollBar)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!bar)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    // No arrow buttons: the groove is the whole bar.
    const QRect groove = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? groove.width() : groove.height();
    const int range = bar->maximum - bar->minimum;
    // The thumb takes the share of the bar that a page has of the whole content: length 200, page
    // 50 and range 150 give 200 * 50 / 200 = 50. The 64-bit product cannot overflow on long
    // documents. With nothing to scroll, the thumb fills the bar.
    int thumb = range > 0
        ? static_cast<int>(qint64(length) * bar->pageStep / (qint64(range) + bar->pageStep))
        : length;
    // The minimum keeps the thumb large enough to grab. It is itself limited to the bar's length,
    // because std::clamp needs a lower bound no greater than the upper one.
    thumb = std::clamp(
        thumb, std::min(length, pixelMetric(PM_ScrollBarSliderMin, bar, widget)), length);
    // The thumb's leading edge can travel only over length - thumb: with 150 px of travel,
    // position 75 in a range of 0 to 150 starts at 75.
    const int start = sliderPositionFromValue(
        bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
    const QRect slider = horizontal
        ? QRect(groove.left() + start, groove.top(), thumb, groove.height())
        : QRect(groove.left(), groove.top() + start, groove.width(), thumb);
    switch (sub) {
    case SC_ScrollBarGroove:
        return groove;
    case SC_ScrollBarSlider:
        return slider;
    case SC_ScrollBarSubPage:
        return horizontal ? QRect(groove.left(), groove.top(), start, groove.height())
                          : QRect(groove.left(), groove.top(), groove.width(), start);
    case SC_ScrollBarAddPage:
        // QRect's right and bottom are the last pixels inside, so the area after the thumb starts
        // one further on and its extent is the plain difference.
        return horizontal ? QRect(slider.right() + 1, groove.top(), groove.right() - slider.right(),
                   groove.height())
                          : QRect(groove.left(), slider.bottom() + 1, groove.width(),
                              groove.bottom() - slider.bottom());
    default:
        return {};
    }
}

QStyle::SubControl AppStyle::hitTestComplexControl(ComplexControl control,
    const QStyleOptionComplex* option, const QPoint& pos, const QWidget* widget) const
{
    if (control == CC_ScrollBar) {
        // The three areas tile the bar without overlap, and the arrow buttons have empty
        // rectangles, so testing these is enough.
        for (const SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
            if (subControlRect(control, option, sub, widget).contains(pos))
                return sub;
        return SC_None;
    }
    return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
    QPainter* painter, const QWidget* widget) const
{
    if (control == CC_ScrollBar && m_data) {
        const AppPalette& p = *m_data->palette;
        const QRect slider = subControlRect(control, option, SC_ScrollBarSlider, widget);
        // A thin bar's thumb is a pill: its ends are round across the bar's thickness.
        const qreal radius
            = std::min(kScrollThumbRadius, std::min(slider.width(), slider.height()) / 2.0);
        // A disabled bar shows no thumb, and the groove is never painted, so whatever lies behind
        // the bar stays visible.
        if (slider.isValid() && (option->state & State_Enabled))
            fillRounded(painter, slider, radius, withAlpha(p.textMuted(), 0.5));
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
    QPainter* painter, const QWidget* widget) const
{
    if (!m_data)
        return QProxyStyle::drawPrimitive(element, option, painter, widget);
    const AppPalette& p = *m_data->palette;
    switch (element) {
    // Hover replaces the field fill instead of being laid over it; the focus outline is added to
    // either.
    case PE_PanelLineEdit: {
        const bool hovered = option->state & State_MouseOver;
        fillRounded(painter, option->rect, kControlRadius, hovered ? p.hover() : p.field());
        if (option->state & State_HasFocus)
            strokeRounded(painter, option->rect, kControlRadius, p.accent());
        return;
    }
    // Nothing to draw, since the panel element above already paints both the fill and the focus
    // outline.
    case PE_FrameLineEdit:
        return;
    case PE_PanelTipLabel: {
        QRectF box = option->rect;
        // The attribute was set in polish together with the shadow margins, so it tells whether
        // the rectangle includes them. An opaque tooltip fills the whole rectangle and gets no
        // shadow.
        if (widget && widget->testAttribute(Qt::WA_TranslucentBackground)) {
            box = QRectF(option->rect.marginsRemoved(tipShadowMargins()));
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            paintBoxShadow(*painter, box, kTipRadius, tipShadow(p));
            painter->restore();
        }
        fillRounded(painter, box, kTipRadius, p.elevated());
        strokeRounded(painter, box, kTipRadius, p.raised());
        return;
    }
    case PE_PanelMenu:
    case PE_FrameMenu:
        // Both elements draw the outline, but only the panel fills, so a frame painted after the
        // entries does not cover them.
        if (element == PE_PanelMenu)
            fillRounded(painter, option->rect, FloatingShape::kDefaultRadius, p.elevated());
        if (!m_data->menuShape.side().isNone())
            strokeRounded(painter, option->rect, FloatingShape::kDefaultRadius,
                m_data->menuShape.side().color);
        return;
    case PE_FrameFocusRect:
        return;
    // The button's surface is drawn by the bevel in drawControl, so this must stay empty to avoid
    // a second one.
    case PE_PanelButtonCommand:
        return;
    default:
        return QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
    const QWidget* widget) const
{
    if (!m_data)
        return QProxyStyle::drawControl(element, option, painter, widget);
    const AppPalette& p = *m_data->palette;
    switch (element) {
    case CE_PushButtonBevel:
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            const bool enabled = button->state & State_Enabled;
            const ButtonKind kind = buttonKindOf(button);
            QColor fill = Qt::transparent;
            // Disabled filled and outlined buttons share one muted fill, while a disabled text
            // button stays transparent.
            if (!enabled && kind != ButtonKind::text)
                fill = p.field();
            else if (kind == ButtonKind::filled)
                fill = p.accent();
            else if (kind == ButtonKind::outlined)
                fill = p.control();
            // Hovered and pressed look the same: the hover shade is laid over the fill. Disabled
            // buttons do not react.
            if (enabled && (button->state & (State_MouseOver | State_Sunken)))
                fill = alphaBlend(p.hover(), fill.alpha() ? fill : QColor(Qt::transparent));
            fillRounded(painter, button->rect, kControlRadius, fill);
        }
        return;
    case CE_PushButtonLabel:
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            // The option is const, so the label colour is set in a copy, and the base style still
            // lays out icon and text.
            QStyleOptionButton copy(*button);
            const bool enabled = button->state & State_Enabled;
            const QColor label = !enabled                    ? p.textMuted()
                : buttonKindOf(button) == ButtonKind::filled ? p.onAccent()
                                                             : p.text();
            copy.palette.setColor(QPalette::ButtonText, label);
            QProxyStyle::drawControl(element, &copy, painter, widget);
        }
        return;
    case CE_MenuItem:
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            // The entry under the pointer sits on the field colour, its text unchanged.
            QStyleOptionMenuItem copy(*item);
            // The field colour is translucent; blending it onto the menu's fill first gives the
            // highlight an opaque colour.
            copy.palette.setColor(QPalette::Highlight, alphaBlend(p.field(), p.elevated()));
            copy.palette.setColor(QPalette::HighlightedText, p.text());
            copy.palette.setColor(QPalette::Window, p.elevated());
            QProxyStyle::drawControl(element, &copy, painter, widget);
        }
        return;
    case CE_ProgressBarGroove:
        fillRounded(painter, option->rect, 3, p.field());
        return;
    case CE_ProgressBarContents:
        if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option)) {
            // Widened before subtracting, so a range from a large negative minimum to a large
            // maximum does not overflow.
            const qint64 range = qint64(bar->maximum) - bar->minimum;
            // Equal bounds mean a busy bar with no known share; only the groove is shown, and the
            // division below is avoided.
            if (range <= 0)
                return;
            // Progress 50 in a range of 0 to 200 gives 0.25, which fills 30 px of a 120 px bar.
            // The clamp below handles progress outside the range, such as the value under the
            // minimum that a reset bar holds.
            const qreal share = qreal(bar->progress - bar->minimum) / qreal(range);
            QRectF filled = bar->rect;
            filled.setWidth(filled.width() * std::clamp<qreal>(share, 0, 1));
            fillRounded(painter, filled, 3, p.accent());
        }
        return;
    default:
        return QProxyStyle::drawControl(element, option, painter, widget);
    }
}

void AppStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget)
        || qobject_cast<QScrollBar*>(widget)) {
        // Makes Qt repaint these widgets when the pointer enters or leaves; without it the hover
        // fills would appear only at the next unrelated repaint.
        widget->setAttribute(Qt::WA_Hover);
    }
    if (qobject_cast<QPushButton*>(widget))
        widget->setCursor(Qt::PointingHandCursor);
    if (isTipLabel(widget)) {
        // Polished before the tooltip's window exists, so translucency can still be chosen.
        const bool translucent = translucentFloating();
        widget->setAttribute(Qt::WA_TranslucentBackground, translucent);
        const QMargins shadow = translucent ? tipShadowMargins() : QMargins();
        // The label fits itself to its text when shown; until then it must be larger than its
        // margins, or its frame takes them back as it is set up.
        widget->resize(widget->size().expandedTo(QSize(200, 100)));
        // The label's own margin is taken off the wanted padding so that the sum comes out right.
        // The left side loses one pixel more because the label indents its text there.
        widget->setContentsMargins(shadow
            + QMargins(kTipPaddingX - kTipLabelMargin - 1, 0, kTipPaddingX - kTipLabelMargin, 0));
    }
}

void AppStyle::unpolish(QWidget* widget)
{
    // Gives back the cursor that polish set, so a push button does not keep it under another
    // style.
    if (qobject_cast<QPushButton*>(widget))
        widget->unsetCursor();
    QProxyStyle::unpolish(widget);
}

} // namespace tarnwick
