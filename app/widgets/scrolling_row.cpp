#include "widgets/scrolling_row.h"

#include "widgets/kit_theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>

namespace tarnwick {

ScrollingRow::ScrollingRow(int spacing, QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    makeTransparent(this);
    auto* content = new QWidget;
    m_row = new QHBoxLayout(content);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(spacing);
    m_row->addStretch(1);
    setWidget(content);
    // A control reached by keyboard scrolls into view, from whichever side focus came.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && widget()->isAncestorOf(now))
            ensureWidgetVisible(now, 0, 0);
    });
}

void ScrollingRow::addWidget(QWidget* control)
{
    m_row->insertWidget(m_row->count() - 1, control);
}

bool ScrollingRow::scrolls() const
{
    // As the scroll area decides whether to show its bar: controls that shrink (a label that
    // elides) fit until they are at their least.
    return widget()->minimumSizeHint().width() > width();
}

QSize ScrollingRow::sizeHint() const
{
    const QSize content = widget()->sizeHint();
    const int bar = scrolls() ? horizontalScrollBar()->sizeHint().height() : 0;
    return {content.width(), content.height() + bar};
}

QSize ScrollingRow::minimumSizeHint() const
{
    // Narrow enough for any pane; the bar stays usable.
    return {horizontalScrollBar()->minimumSizeHint().width(), sizeHint().height()};
}

bool ScrollingRow::event(QEvent* event)
{
    // The controls' widths changed (a label, a control shown or hidden): the row's wish and
    // whether it scrolls change with them. The viewport passes its layout requests on to here.
    const bool result = QScrollArea::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        follow();
    }
    return result;
}

void ScrollingRow::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    follow();
}

void ScrollingRow::follow()
{
    if (scrolls() == m_scrolled)
        return;
    m_scrolled = scrolls();
    updateGeometry(); // The bar's height comes or goes.
}

} // namespace tarnwick
