#include "widgets/app_button.h"

#include "widgets/kit_theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {
constexpr qreal kRadius = 4;
} // namespace

AppButton::AppButton(Kind kind, const QString& text, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void AppButton::setDanger(bool danger)
{
    m_danger = danger;
    update();
}

void AppButton::setControlFill(bool on)
{
    if (m_controlFill == on)
        return;
    m_controlFill = on;
    updateGeometry();
    update();
}

void AppButton::setMinimumBox(QSize size)
{
    m_minimumBox = size;
    updateGeometry();
}

void AppButton::setSheetBar(bool on)
{
    m_sheetBar = on;
    updateGeometry();
    update();
}

void AppButton::setTextSource(std::function<QString()> source)
{
    m_textSource = std::move(source);
    if (m_textSource)
        setText(m_textSource());
}

int AppButton::padding() const
{
    if (m_sheetBar)
        return 12;
    return m_kind == Kind::filled || m_controlFill ? 16 : 12;
}

void AppButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange && m_textSource) {
        setText(m_textSource());
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

QFont AppButton::labelFont() const
{
    if (m_sheetBar && m_kind == Kind::filled)
        return kitFont(14, 600);
    return kitFont(12, 500);
}

QSize AppButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const int width = metrics.horizontalAdvance(text()) + 2 * padding();
    return {std::max(width, m_minimumBox.width()), std::max(30, m_minimumBox.height())};
}

void AppButton::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QColor fill = Qt::transparent;
    QColor ink = p.text();
    if (m_sheetBar) {
        ink = m_kind == Kind::filled ? (isEnabled() ? p.accent() : p.textMuted())
                                     : (isEnabled() ? p.text() : p.textMuted());
    } else if (m_kind == Kind::filled) {
        fill = m_danger ? p.danger() : p.accent();
        ink = m_danger ? p.onDanger() : p.onAccent();
        if (!isEnabled()) {
            fill = p.field();
            ink = p.textMuted();
        } else if (m_hovered || isDown()) {
            fill = fill.lighter(isDown() ? 95 : 108);
        }
    } else {
        if (m_controlFill)
            fill = p.control();
        if (isEnabled() && (m_hovered || isDown()))
            fill = m_controlFill ? p.field() : p.hover();
        ink = isEnabled() ? p.text() : p.textMuted();
    }
    if (fill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(box, kRadius, kRadius);
        painter.fillPath(path, fill);
    }
    if (hasFocus()) {
        painter.setPen(QPen(p.accent(), 1.5));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }
    painter.setFont(labelFont());
    painter.setPen(ink);
    paintElidedText(
        painter, QRectF(rect()).adjusted(padding(), 0, -padding(), 0), text(), Qt::AlignCenter);
}

void AppButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled())
            animateClick();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void AppButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AppButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tarnwick
