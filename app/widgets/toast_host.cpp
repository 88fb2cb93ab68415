/*
 * Runs a queue of message widgets for one window. A message enters through `show` or `showNow`,
 * becomes `m_current` in `showNext`, and leaves through `hideCurrent`, called by the timer or from
 * outside, which brings up the next. An event filter on the window places the current message
 * again when the window is resized.
 */
#include "widgets/toast_host.h"

#include <QEvent>

#include <algorithm>

namespace tarnwick {

ToastHost::ToastHost(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("toastHost"));
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDisplayTime);
    connect(&m_timer, &QTimer::timeout, this, &ToastHost::hideCurrent);
    window->installEventFilter(this);
}

ToastHost* ToastHost::of(QWidget* context)
{
    QWidget* window = context->window();
    // The name set in the constructor is the key here. Only direct children are searched, so the
    // host of another window nested below this one is not taken.
    if (auto* host
        = window->findChild<ToastHost*>(QStringLiteral("toastHost"), Qt::FindDirectChildrenOnly))
        return host;
    return new ToastHost(window);
}

void ToastHost::show(QWidget* content)
{
    content->setParent(m_window);
    content->hide();
    m_queue.append(content);
    if (!m_current)
        showNext();
}

void ToastHost::showNow(QWidget* content)
{
    content->setParent(m_window);
    content->hide();
    // Put at the front first, since `hideCurrent` ends in `showNext`, which takes the front of the
    // queue.
    m_queue.prepend(content);
    hideCurrent();
}

void ToastHost::hideCurrent()
{
    m_timer.stop();
    // Gone from the window at once, whenever the event loop gets to deleting it.
    if (m_current) {
        m_current->hide();
        m_current->deleteLater();
    }
    // `deleteLater` has not destroyed the widget yet, so the pointer is cleared by hand;
    // `showNext` takes a new message only when it is null.
    m_current = nullptr;
    showNext();
}

void ToastHost::showNext()
{
    // A message destroyed while waiting has left a null QPointer, which the loop skips.
    while (!m_queue.isEmpty() && !m_current)
        m_current = m_queue.takeFirst();
    if (!m_current)
        return;
    place();
    m_current->show();
    m_current->raise();
    m_timer.start();
}

void ToastHost::place()
{
    if (!m_current)
        return;
    // Every message is as wide as the theme makes short messages, less in a narrower window.
    const int width = std::max(0, std::min(kWidth, m_window->width() - 2 * kMargin));
    const int height = m_current->hasHeightForWidth() ? m_current->heightForWidth(width)
                                                      : m_current->sizeHint().height();
    // Centred, with the margin below: in a 1000 by 700 window a message 50 high gets x 290, y 626
    // and width 420. A window 400 wide leaves 400 - 48 = 352.
    m_current->setGeometry(
        (m_window->width() - width) / 2, m_window->height() - height - kMargin, width, height);
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}

} // namespace tarnwick
