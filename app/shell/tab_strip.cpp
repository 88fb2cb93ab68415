/*
 * Lays out the tabs handed in by setTabs and scrolls them by moving one row widget inside a
 * clipping viewport. relayout derives the spans, the row's extent, the largest offset and a
 * clamped offset, in that order, before the row, shadows and thumb are updated from them. Wheel
 * steps, drags and requested reveals go through jumpTo, which also makes the thumb linger; a
 * resize moves the row directly. A reveal asked for before the strip is visible with its width
 * waits in m_revealPending for a timer, a resize or a show.
 */
#include "shell/tab_strip.h"

#include "shell/session_tab_views.h"

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <cmath>

namespace tarnwick {

using namespace tab_strip;

TabStrip::TabStrip(QWidget* parent)
    : QWidget(parent)
    , m_viewport(new QWidget(this))
    , m_row(new QWidget(m_viewport))
    , m_startShadow(new TabEdgeShadow(true, m_viewport))
    , m_endShadow(new TabEdgeShadow(false, m_viewport))
    , m_thumb(new TabScrollThumb(this))
{
    setObjectName(QStringLiteral("tabs.strip"));
    m_viewport->setObjectName(QStringLiteral("tabs.row"));
    m_row->setObjectName(QStringLiteral("tabs.rowContent"));
    m_thumbTimer.setSingleShot(true);
    m_thumbTimer.setInterval(kThumbLinger);
    connect(&m_thumbTimer, &QTimer::timeout, this, [this] {
        m_scrolling = false;
        updateThumb();
    });
    m_thumb->onDragging = [this](bool dragging) {
        m_dragging = dragging;
        updateThumb();
    };
    // The track is as wide as the viewport, hence the same width twice. `dx` is added to the
    // current offset, so it has to be the movement since the previous callback, not since the
    // press.
    m_thumb->onDrag = [this](double dx) {
        const auto thumb = thumbAt(viewportWidth(), viewportWidth(), m_maxOffset, m_offset);
        if (thumb)
            jumpTo(thumbDragOffset(m_offset, dx, m_maxOffset, thumb->travel));
    };
}

int TabStrip::viewportWidth() const
{
    return m_viewport->width();
}

bool TabStrip::thumbShown() const
{
    return m_thumb->thumb()->isVisibleTo(m_thumb) && m_thumb->thumb()->shown();
}

void TabStrip::setTabs(std::vector<TabIdentity> identities, std::optional<TabIdentity> selected,
    std::vector<SessionTab*> views, int margin)
{
    // Compared before the members are overwritten; afterwards there would be no difference left to
    // find.
    const bool reveal = selected != m_selected || identities.size() != m_identities.size();
    m_identities = std::move(identities);
    m_selected = std::move(selected);
    m_views.assign(views.begin(), views.end());
    m_margin = margin;
    for (SessionTab* view : views) {
        // setParent hides a widget, so the show() below is what makes a newly adopted tab appear.
        if (view->parentWidget() != m_row)
            view->setParent(m_row);
        view->removeEventFilter(this);
        view->installEventFilter(this);
        view->show();
    }
    setFixedHeight(kTabHeight + 2 * margin);
    relayout();
    if (reveal) {
        m_revealPending = true;
        // Once the owner's layout has given the strip its width.
        QTimer::singleShot(0, this, [this] {
            if (m_revealPending && isVisible())
                this->reveal();
        });
    }
}

void TabStrip::relayout()
{
    m_viewport->setGeometry(0, m_margin, width(), kTabHeight);
    m_thumb->setGeometry(0, m_margin + kTabHeight, width(), m_margin);
    std::vector<double> contents;
    contents.reserve(m_views.size());
    // A view destroyed since setTabs is null here. It gets zero content width but keeps its slot,
    // so the spans stay aligned with m_views and m_identities.
    for (const auto& view : m_views)
        contents.push_back(view ? view->contentWidth() : 0);
    const double available = width();
    m_spans = layoutTabs(contents, maxTabWidth(available, int(m_views.size())));
    for (std::size_t i = 0; i < m_views.size(); ++i) {
        if (m_views[i])
            m_views[i]->setGeometry(int(m_spans[i].x), 0, int(m_spans[i].width), kTabHeight);
    }
    const double extent = extentOf(m_spans);
    m_row->resize(int(std::ceil(extent)), kTabHeight);
    m_maxOffset = tab_strip::maxOffset(extent, available);
    // When tabs have closed or the strip has widened, the old offset may lie past the new end, so
    // it is pulled back before the row, the shadows and the thumb use it.
    m_offset = std::clamp(m_offset, 0.0, m_maxOffset);
    m_startShadow->setGeometry(0, 0, kShadowWidth, kTabHeight);
    m_endShadow->setGeometry(width() - kShadowWidth, 0, kShadowWidth, kTabHeight);
    m_startShadow->raise();
    m_endShadow->raise();
    moveRow();
    updateEdges();
    updateThumb();
}

void TabStrip::moveRow()
{
    m_row->move(-int(std::lround(m_offset)), 0);
}

void TabStrip::updateEdges()
{
    const Edges edges = edgesAt(m_offset, m_maxOffset);
    const int hidden = countHidden(m_spans, m_offset, viewportWidth(), m_maxOffset);
    m_startShadow->setShown(edges.start);
    m_endShadow->setShown(edges.end);
    m_edges = edges;
    if (hidden != m_hidden) {
        // Stored before the signal goes out, so a slot that calls hiddenCount() gets the new
        // number.
        m_hidden = hidden;
        emit hiddenCountChanged(hidden);
    }
}

void TabStrip::updateThumb()
{
    const auto thumb = thumbAt(viewportWidth(), viewportWidth(), m_maxOffset, m_offset);
    if (thumb)
        m_thumb->setThumb(std::make_pair(thumb->left, thumb->width));
    else
        m_thumb->setThumb(std::nullopt);
    m_thumb->setShown(m_hovered || m_scrolling || m_dragging);
}

// A step that leaves the offset unchanged, such as a wheel turn at the end of the row, returns
// before onScrolled and so neither shows the thumb nor restarts its timer.
void TabStrip::jumpTo(double offset)
{
    const double next = std::clamp(offset, 0.0, m_maxOffset);
    if (next == m_offset)
        return;
    m_offset = next;
    moveRow();
    onScrolled();
}

void TabStrip::onScrolled()
{
    updateEdges();
    m_thumbTimer.start();
    m_scrolling = true;
    updateThumb();
}

void TabStrip::reveal()
{
    m_revealPending = false;
    if (const auto span = selectedSpan())
        jumpTo(revealOffset(m_offset, viewportWidth(), *span, m_maxOffset));
    updateEdges();
}

void TabStrip::revealView(SessionTab* view)
{
    for (std::size_t i = 0; i < m_views.size() && i < m_spans.size(); ++i) {
        if (m_views[i] == view) {
            jumpTo(revealOffset(m_offset, viewportWidth(), m_spans[i], m_maxOffset));
            return;
        }
    }
}

// Turns a press on a tab into a drag of the row once the pointer has travelled the drag distance.
// Positions are global because the tab moves along with the row, which would distort local ones.
// m_pressX then follows the pointer, so a move adds just its own share: with room to scroll, a
// press at 300 dragged to 280 takes offset 40 to 60, and going on to 275 makes it 65.
bool TabStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (!qobject_cast<SessionTab*>(watched))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            m_pressX = press->globalPosition().x();
            m_rowDragged = false;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (!m_pressX || !(move->buttons() & Qt::LeftButton) || m_maxOffset <= 0)
            return false;
        const double x = move->globalPosition().x();
        if (!m_rowDragged && std::abs(x - *m_pressX) < QApplication::startDragDistance())
            return false;
        m_rowDragged = true;
        jumpTo(m_offset - (x - *m_pressX));
        m_pressX = x;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const bool dragged = m_rowDragged;
        m_pressX.reset();
        m_rowDragged = false;
        // A drag of the row is not a click on the tab it started on.
        return dragged;
    }
    default:
        return false;
    }
}

void TabStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
    if (m_revealPending && width() > 0) {
        reveal();
    } else if (width() > 0 && event->size().width() != event->oldSize().width()) {
        // A strip that narrows (a panel opening beside the workspace, a note docked) keeps the
        // selected tab in view rather than leaving it past its new end; the row moves without
        // showing the scroll thumb, as nobody scrolled it.
        if (const auto span = selectedSpan()) {
            m_offset = revealOffset(m_offset, viewportWidth(), *span, m_maxOffset);
            moveRow();
            updateEdges();
            updateThumb();
        }
    }
}

// Uses the position in m_identities as an index into m_spans, which relies on setTabs getting
// identities and views in the same order. The size check covers fewer views than identities.
std::optional<Span> TabStrip::selectedSpan() const
{
    if (!m_selected)
        return std::nullopt;
    const auto it = std::find(m_identities.begin(), m_identities.end(), *m_selected);
    const std::size_t i = std::size_t(it - m_identities.begin());
    if (it == m_identities.end() || i >= m_spans.size())
        return std::nullopt;
    return m_spans[i];
}

// The timer started by setTabs does nothing while the strip is hidden and leaves the flag set, so
// the reveal is tried again here. The flag starts out true, which covers the first show.
void TabStrip::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_revealPending) {
        QTimer::singleShot(0, this, [this] {
            if (m_revealPending && isVisible())
                reveal();
        });
    }
}

void TabStrip::wheelEvent(QWheelEvent* event)
{
    if (m_maxOffset <= 0) {
        event->ignore();
        return;
    }
    // Pixel deltas where the device gives them, else 60 px per wheel notch. A step towards the
    // user (down) moves towards the later tabs.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // A usual notch is 120 angle units, so one notch down (-120) becomes dy = +60.
    const double dx = -(pixels.isNull() ? angle.x() / 2.0 : pixels.x());
    const double dy = -(pixels.isNull() ? angle.y() / 2.0 : pixels.y());
    if (dx == 0 && dy == 0) {
        event->ignore();
        return;
    }
    jumpTo(wheelOffset(m_offset, dx, dy, m_maxOffset));
    event->accept();
}

void TabStrip::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    updateThumb();
    QWidget::enterEvent(event);
}

void TabStrip::leaveEvent(QEvent* event)
{
    m_hovered = false;
    updateThumb();
    QWidget::leaveEvent(event);
}

} // namespace tarnwick
