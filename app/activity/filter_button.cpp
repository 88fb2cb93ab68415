/*
 * Paints a menu button by hand from a choice text, a tooltip and a font, and reports presses
 * through onPress. Mouse, keyboard and accessibility presses all meet in accessiblePress, so they
 * behave alike. A press does not alter the text; whoever owns the button calls setChoice for that.
 */
#include "activity/filter_button.h"

#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/kit_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {

constexpr AppIcon kFunnel {0xE460};
constexpr AppIcon kChevron {0xE06D};
constexpr int kIcon = 14;
constexpr int kPad = 8;
constexpr int kGap = 6;

} // namespace

FilterButton::FilterButton(
    const QString& choice, const QString& tooltip, const QFont& font, QWidget* parent)
    : QWidget(parent)
    , m_choice(choice)
    , m_tooltip(tooltip)
    , m_font(font)
{
    setToolTip(tooltip);
    setAccessibleDescription(tooltip);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Maximum makes the size hint the widest the button gets; a layout may still squeeze it, and
    // the label is then elided.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void FilterButton::setChoice(const QString& choice)
{
    m_choice = choice;
    // The size hint depends on the text, so the layout has to ask again; update() alone would
    // repaint at the old width.
    updateGeometry();
    update();
}

QString FilterButton::accessibleLabel() const
{
    return m_tooltip + QStringLiteral(": ") + m_choice;
}

QSize FilterButton::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    // A 50-pixel label gives 8 + 14 + 6 + 50 + 6 + 14 + 8 = 106 pixels. paintEvent divides the
    // width by the same constants, so keep the two in step.
    return QSize(kPad + kIcon + kGap + metrics.horizontalAdvance(m_choice) + kGap + kIcon + kPad,
        std::max(30, metrics.height() + 10));
}

void FilterButton::accessiblePress()
{
    if (onPress)
        onPress();
}

void FilterButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = kitPalette();
    if (m_hovered) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, palette.hover());
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette.accent(), 1));
        // The half-pixel inset puts the one-pixel pen on whole pixels inside the widget instead of
        // half outside it.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    const int middle = height() / 2;
    const QColor ink = palette.textSecondary();
    AppIcons::paint(painter, QRectF(kPad, middle - kIcon / 2, kIcon, kIcon), kFunnel, ink);
    AppIcons::paint(
        painter, QRectF(width() - kPad - kIcon, middle - kIcon / 2, kIcon, kIcon), kChevron, ink);
    painter.setFont(m_font);
    painter.setPen(palette.text());
    const int left = kPad + kIcon + kGap;
    paintElidedText(painter, QRectF(left, 0, width() - left - kGap - kIcon - kPad, height()),
        m_choice, Qt::AlignLeft | Qt::AlignVCenter);
}

void FilterButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void FilterButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void FilterButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the button calls the press off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        accessiblePress();
}

void FilterButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        accessiblePress();
        return;
    default:
        // The base class ignores the keys it does not use, so they can travel on to the parent.
        QWidget::keyPressEvent(event);
    }
}

} // namespace tarnwick
