/*
 * Moves a bottom panel by adding two vertical offsets to its resting place: m_dragOffset, driven
 * by the pointer and the spring back, and m_slide, driven by the slide animations. Changes to
 * either go through applyOffset(), which sets the geometry. The mouse handlers feed beginDrag(),
 * dragBy() and endDrag(). Call setArea() before slideIn(), because the length of the slide is the
 * height of the resting place.
 */
#include "widgets/app_sheet.h"

#include "widgets/kit_theme.h"

#include <QApplication>
#include <QInputMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarnwick {

namespace {
constexpr qreal kFlingDistance = 120;
constexpr qreal kFlingSpeed = 700;
constexpr int kTopGap = 8;
constexpr qreal kRadius = 12;
}  // namespace

AppSheet::AppSheet(QWidget* child, bool fullScreen, QWidget* parent)
    : QWidget(parent), m_fullScreen(fullScreen)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    m_clock.start();
    m_springBack.setDuration(200);
    m_springBack.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_springBack, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_dragOffset = v.toReal();
        applyOffset();
    });
    m_slideAnimation.setDuration(250);
    m_slideAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slideAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_slide = v.toReal();
        applyOffset();
    });
}

// Either limit is enough: 30 px at 800 px/s counts as a fling, and so does a slow drag of 121 px,
// but exactly 120 px at rest does not.
bool AppSheet::flungAway(qreal offset, qreal velocity)
{
    return offset > kFlingDistance || velocity > kFlingSpeed;
}

QRect AppSheet::restingRect(const QRect& area) const
{
    if (m_fullScreen)
        return area;
    return area.adjusted(0, kTopGap, 0, 0);
}

void AppSheet::setArea(const QRect& area)
{
    m_rest = restingRect(area);
    applyOffset();
}

void AppSheet::slideIn()
{
    m_slideAnimation.stop();
    m_slideAnimation.setStartValue(qreal(m_rest.height()));
    m_slideAnimation.setEndValue(0.0);
    // Applied before the animation starts, so the panel is not shown at its resting place first.
    m_slide = m_rest.height();
    applyOffset();
    m_slideAnimation.start();
}

void AppSheet::slideOut(std::function<void()> done)
{
    m_springBack.stop();
    m_slideAnimation.stop();
    auto* out = new QVariantAnimation(this);
    out->setDuration(200);
    out->setEasingCurve(QEasingCurve::InCubic);
    // Starting from the current slide lets it take over from an unfinished slide-in without a
    // jump.
    out->setStartValue(m_slide);
    out->setEndValue(qreal(m_rest.height()));
    connect(out, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_slide = v.toReal();
        applyOffset();
    });
    // `done` must hold a callable. It does not run if the sheet is destroyed first, since the
    // animation is its child.
    connect(out, &QVariantAnimation::finished, this, [done = std::move(done)] { done(); });
    out->start(QAbstractAnimation::DeleteWhenStopped);
}

void AppSheet::applyOffset()
{
    // An upward drag does not lift the panel, but m_dragOffset keeps the true sum: 30 px up and
    // then 50 px down shows 20.
    setGeometry(m_rest.translated(0, qRound(std::max<qreal>(0, m_dragOffset) + m_slide)));
}

void AppSheet::beginDrag()
{
    if (m_fullScreen)
        return;
    // Catches a panel that is still springing back; the drag goes on from the offset it has
    // reached.
    m_springBack.stop();
    m_keyboardWasOpen = QGuiApplication::inputMethod()->isVisible();
    m_dragging = true;
}

void AppSheet::dragBy(qreal dy)
{
    if (!m_dragging)
        return;
    m_dragOffset += dy;
    applyOffset();
}

void AppSheet::endDrag(qreal velocity)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    if (flungAway(m_dragOffset, velocity)) {
        // If the keyboard was open when the drag began, a fling only takes the focus away;
        // dismissal needs another one.
        if (m_keyboardWasOpen) {
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
        } else {
            emit dismissRequested();
        }
    }
    // Reached after a fling too, so the panel returns if the owner ignores the request. A directly
    // connected slot must therefore not delete the sheet.
    m_springBack.setStartValue(m_dragOffset);
    m_springBack.setEndValue(0.0);
    m_springBack.start();
}

void AppSheet::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF box(rect());
    if (m_fullScreen) {
        path.addRect(box);
    } else {
        // The shape reaches 12 px below the widget and is then clipped to it, which leaves the
        // bottom corners square.
        path.addRoundedRect(box.adjusted(0, 0, 0, kRadius), kRadius, kRadius);
    }
    painter.fillPath(path.intersected([&] {
        QPainterPath clip;
        clip.addRect(box);
        return clip;
    }()),
                     p.elevated());
}

void AppSheet::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_fullScreen)
        return;
    beginDrag();
    // Global, because the panel moves under the pointer and local positions would shift with it.
    m_lastY = event->globalPosition().y();
    m_lastTime = m_clock.elapsed();
    m_velocity = 0;
    event->accept();
}

void AppSheet::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    const qreal y = event->globalPosition().y();
    const qint64 now = m_clock.elapsed();
    // Moves within the same millisecond keep the last speed, which avoids dividing by zero.
    // Example: 14 px in 16 ms is 875 px/s, a fling.
    if (now > m_lastTime)
        m_velocity = (y - m_lastY) * 1000.0 / double(now - m_lastTime);
    dragBy(y - m_lastY);
    m_lastY = y;
    m_lastTime = now;
}

void AppSheet::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    endDrag(m_velocity);
}

}  // namespace tarnwick
