#include "ending_view.h"

#include "l10n/localization.h"
#include "platform/next_signal.h"
#include "widgets/kit_theme.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <thread>

namespace tarnwick::host {

namespace {

// Tells the GUI thread that the backend's end has returned.
class Ended final : public QObject {
    Q_OBJECT

signals:
    void done();
};

} // namespace

EndingView::EndingView(QMainWindow* window)
    : QWidget(window)
    , m_window(window)
    , m_note(static_cast<QLabel*>(kitLabel(QString(), kitFont(14), InkRole::textSecondary)))
{
    setObjectName(QStringLiteral("quit.ending"));
    // Said in the language in force as the program quits.
    const QString text
        = tx(u"Ending the commands that are still running…", u"正在结束仍在运行的命令…");
    m_note->setObjectName(QStringLiteral("quit.endingNote"));
    m_note->setText(text);
    m_note->setAccessibleName(text);
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setWordWrap(true);
    // The whole width is the note's, so it reads on one line where it fits and wraps only in a
    // window too narrow for it.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch();
    column->addWidget(m_note);
    column->addStretch();
    window->installEventFilter(this);
    cover();
}

void EndingView::cover()
{
    const QWidget* content = m_window->centralWidget();
    setGeometry(content ? content->geometry() : m_window->rect());
    raise();
}

bool EndingView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        cover();
    return QWidget::eventFilter(watched, event);
}

void EndingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().background());
}

QCoro::Task<void> endBackendInWindow(QMainWindow* window, std::function<void()> end)
{
    const QPointer<QMainWindow> shown(window);
    const auto ended = std::make_unique<Ended>();
    Ended* signal = ended.get(); // Lives until the thread's word has come.
    std::thread worker([end = std::move(end), signal] {
        try {
            end();
        } catch (...) {
            // The backend has ended as far as it could; the program goes all the same.
        }
        QMetaObject::invokeMethod(signal, &Ended::done, Qt::QueuedConnection);
    });

    QPointer<EndingView> view;
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, &later, [&view, shown] {
        if (!shown)
            return;
        // Nothing reaches the application's views while the backend ends beneath them.
        if (QWidget* content = shown->centralWidget())
            content->setEnabled(false);
        view = new EndingView(shown);
        view->show();
        // Quit from the tray, the window may be hidden: it comes back to say so.
        if (shown->isMinimized())
            shown->setWindowState(shown->windowState() & ~Qt::WindowMinimized);
        shown->show();
        shown->raise();
    });
    later.start(kEndingViewDelay);

    co_await NextSignal(signal, &Ended::done);
    later.stop();
    worker.join();
    if (view) {
        delete view;
        if (shown && shown->centralWidget())
            shown->centralWidget()->setEnabled(true);
    }
}

} // namespace tarnwick::host

#include "ending_view.moc"
