/*
 * Paints a fixed-size icon button whose look follows three flags: active, hovered and focused by
 * keyboard. Setters and event handlers change the flags, and paintEvent() turns them into a fill,
 * a ring and an ink colour. The icon itself is drawn through paintContent(), which a subclass can
 * replace while keeping the frame. The badge is a separate child widget that exists only while it
 * is shown.
 */
#include "shell/rail_button.h"

#include "widgets/kit_theme.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {

class BadgeDot final : public QWidget {
public:
    explicit BadgeDot(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("nav.badge"));
        setFixedSize(7, 7);
        // Clicks on the dot reach the button beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kitPalette().accent());
        painter.drawEllipse(rect());
    }
};

} // namespace

RailButton::RailButton(const QString& key, AppIcon icon, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setObjectName(key);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(32, 32);
}

void RailButton::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
}

void RailButton::setTip(const QString& tip)
{
    setToolTip(tip);
    setAccessibleName(tip);
}

void RailButton::setBadge(bool shown)
{
    if (shown && !m_badge) {
        m_badge = new BadgeDot(this);
        // At the fixed width of 32 the dot starts at x 23 and ends at 30, leaving 2 px on the
        // right.
        m_badge->move(width() - 9, 3);
        // A child added to an already visible parent stays hidden until it is shown explicitly.
        m_badge->show();
    } else if (!shown && m_badge) {
        delete m_badge;
        m_badge = nullptr;
    }
}

void RailButton::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (m_active || m_hovered || hasVisibleFocus()) {
        QPainterPath path;
        path.addRoundedRect(box, 6, 6);
        painter.fillPath(path, m_active ? palette.field() : palette.hover());
    }
    if (hasVisibleFocus()) {
        painter.setPen(QPen(palette.accent(), 1));
        painter.drawRoundedRect(box, 6, 6);
    }
    paintContent(painter, box, m_active ? palette.text() : palette.textSecondary());
}

void RailButton::paintContent(QPainter& painter, const QRectF& rect, const QColor& ink)
{
    // The 28 px box is centred on 16, so the 18 px glyph spans 7 to 25 both ways.
    const QRectF glyph(rect.center().x() - 9, rect.center().y() - 9, 18, 18);
    AppIcons::paint(painter, glyph, m_icon, ink);
}

void RailButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RailButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RailButton::focusInEvent(QFocusEvent* event)
{
    // Focus gained by a click or by window activation leaves this false, so no ring is drawn.
    m_keyFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void RailButton::focusOutEvent(QFocusEvent* event)
{
    m_keyFocus = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace tarnwick
