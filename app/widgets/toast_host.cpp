#include "widgets/toast_host.h"

#include <QEvent>

namespace tarnwick {

ToastHost::ToastHost(QWidget* window) : QObject(window), m_window(window)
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
    if (auto* host = window->findChild<ToastHost*>(QStringLiteral("toastHost"),
                                                   Qt::FindDirectChildrenOnly))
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
    m_queue.prepend(content);
    hideCurrent();
}

void ToastHost::hideCurrent()
{
    m_timer.stop();
    if (m_current)
        m_current->deleteLater();
    m_current = nullptr;
    showNext();
}

void ToastHost::showNext()
{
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
    m_current->adjustSize();
    const QSize size = m_current->sizeHint();
    m_current->setGeometry((m_window->width() - size.width()) / 2,
                           m_window->height() - size.height() - 24, size.width(), size.height());
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}

}  // namespace tarnwick
