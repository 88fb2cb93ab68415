#include "widgets/into_view.h"

#include "widgets/app_dialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>

namespace tarnwick {

namespace {

// The property that marks an error line.
constexpr char kErrorLine[] = "tarnwick.errorLine";
constexpr QLatin1StringView kQueueName("tarnwick.intoView");

// The asks of one scroll area outside a dialog, brought into view together once control
// returns to the event loop. A child of the area.
class IntoViewQueue final : public QObject {
public:
    explicit IntoViewQueue(QScrollArea* area)
        : QObject(area)
        , m_area(area)
    {
        setObjectName(kQueueName);
    }

    static IntoViewQueue* of(QScrollArea* area)
    {
        // By name: the class has no meta-object of its own to be found by.
        auto* queue = area->findChild<QObject*>(kQueueName, Qt::FindDirectChildrenOnly);
        return queue ? static_cast<IntoViewQueue*>(queue) : new IntoViewQueue(area);
    }

    void ask(QWidget* widget)
    {
        m_asked.append(widget);
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(
            this, [this] { flush(); }, Qt::QueuedConnection);
    }

private:
    void flush()
    {
        m_pending = false;
        const QList<QPointer<QWidget>> asked = std::exchange(m_asked, {});
        if (!m_area->isVisible() || !m_area->widget())
            return;
        for (const QPointer<QWidget>& w : asked)
            if (w)
                settleLayoutsUpTo(w, m_area->widget());
        if (QWidget* first = topmostShown(asked, m_area->widget()))
            scrollIntoView(first);
    }

    QScrollArea* m_area;
    QList<QPointer<QWidget>> m_asked;
    bool m_pending = false;
};

} // namespace

QWidget* topmostShown(const QList<QPointer<QWidget>>& widgets, QWidget* within)
{
    QWidget* first = nullptr;
    int firstY = 0;
    for (const QPointer<QWidget>& w : widgets) {
        if (!w || !within->isAncestorOf(w) || !w->isVisibleTo(within))
            continue;
        const int y = w->mapTo(within, QPoint(0, 0)).y();
        if (!first || y < firstY) {
            first = w;
            firstY = y;
        }
    }
    return first;
}

void settleLayoutsUpTo(QWidget* widget, QWidget* top)
{
    // Each activation tells the next layout up that its widget's size may have changed.
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (QLayout* layout = w->layout())
            layout->activate();
        if (w == top)
            break;
    }
}

void scrollIntoView(QWidget* widget, QWidget* within)
{
    for (QWidget* w = widget->parentWidget(); w && w != within; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(widget))
            continue;
        settleLayoutsUpTo(widget, area->widget());
        // The area gives its content the new height and its scroll bar the new range at once,
        // not at its next layout request.
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(area, &request);
        area->ensureWidgetVisible(widget, 0, kIntoViewMargin);
    }
}

void bringIntoView(QWidget* widget)
{
    if (!widget)
        return;
    QScrollArea* nearest = nullptr;
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto* dialog = qobject_cast<AppDialog*>(w)) {
            dialog->keepInView(widget);
            return;
        }
        if (!nearest)
            nearest = qobject_cast<QScrollArea*>(w);
    }
    if (nearest)
        IntoViewQueue::of(nearest)->ask(widget);
}

void markErrorLine(QWidget* line)
{
    line->setProperty(kErrorLine, true);
}

void showErrorLine(QLabel* line, const std::optional<QString>& text)
{
    markErrorLine(line);
    const bool shown = text && !text->isEmpty();
    const bool fresh = shown && (line->isHidden() || line->text() != *text);
    line->setText(shown ? *text : QString());
    line->setVisible(shown);
    if (fresh)
        bringIntoView(line);
}

void bringErrorsIntoView(QWidget* form)
{
    for (QWidget* w : form->findChildren<QWidget*>())
        if (w->property(kErrorLine).toBool() && w->isVisibleTo(form))
            bringIntoView(w);
}

} // namespace tarnwick
