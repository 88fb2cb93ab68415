#include "widgets/modal_route.h"

#include "theme/theme_data.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace tarnwick {

ModalRoute::ModalRoute(QWidget* context) : QDialog(context ? context->window() : nullptr)
{
    m_window = context ? context->window() : nullptr;
    if (m_window) {
        setWindowFlags(Qt::Widget);
        setGeometry(m_window->rect());
        m_window->installEventFilter(this);
    } else {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        resize(800, 600);
    }
    setAttribute(Qt::WA_NoSystemBackground);
}

void ModalRoute::reject()
{
    if (m_canClose && !m_canClose())
        return;
    QDialog::reject();
}

void ModalRoute::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    raise();
    placeContent(rect());
    if (m_initialFocus)
        m_initialFocus->setFocus(Qt::OtherFocusReason);
}

void ModalRoute::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    placeContent(rect());
}

void ModalRoute::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), currentThemeData().barrier);
}

void ModalRoute::mousePressEvent(QMouseEvent* event)
{
    if (!boxRect().contains(event->position().toPoint()) && m_barrierDismissible)
        reject();
    event->accept();
}

bool ModalRoute::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        setGeometry(m_window->rect());
    return QDialog::eventFilter(watched, event);
}

void RouteResult::await_suspend(std::coroutine_handle<> handle)
{
    m_context = std::make_unique<QObject>();
    // Resumed from the event loop, never from inside the dialog's own signal, so that the
    // awaiting code may delete the dialog.
    auto finish = [this, handle](int result) {
        if (m_done)
            return;
        m_done = true;
        m_result = result;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    };
    QObject::connect(m_dialog, &QDialog::finished, m_context.get(), finish);
    QObject::connect(m_dialog, &QObject::destroyed, m_context.get(),
                     [finish] { finish(QDialog::Rejected); });
}

}  // namespace tarnwick
