#include "launch.h"

#include "main_window.h"

#include "bindings/errors.h"
#include "platform/host_channels.h"
#include "state/start_up.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

namespace tarnwick {

Q_LOGGING_CATEGORY(lcLaunch, "tarnwick.startup")

namespace {

void showStartFailure(const QString& error)
{
    qCCritical(lcLaunch).noquote() << "start-up failed:" << error;
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Tarnwick"),
        QStringLiteral("Tarnwick could not start.\nTarnwick 无法启动。"), QMessageBox::Ok);
    box->setObjectName(QStringLiteral("startup.error"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(error);
    QObject::connect(box, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
    box->open();
}

} // namespace

QCoro::Task<void> launch(MainWindow& window, HostChannels& channels,
    std::unique_ptr<AppRuntime>& runtime, StartOptions options)
{
    QElapsedTimer clock;
    clock.start();
    QPointer<MainWindow> guard(&window);
    options.showRootView = [guard](QWidget* root) {
        if (guard)
            guard->setCentralWidget(root);
    };
    QString error;
    try {
        runtime = co_await startApp(channels, std::move(options));
    } catch (const std::exception& e) {
        error = QString::fromStdString(bindings::errorText(e));
    }
    if (!error.isEmpty() || !guard) {
        showStartFailure(error);
        co_return;
    }
    AppRuntime* rt = runtime.get();
    window.setBeforeQuit([rt]() -> QCoro::Task<void> { co_await rt->shutDown(); });
#if QT_CONFIG(sessionmanager)
    // The session asks for unsaved work before it ends: the notes' typed text goes to the
    // settings queue now; the quit that follows drains it.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, rt,
        [rt](QSessionManager&) { rt->flushEdits(); });
#endif
    QObject::connect(&window, &MainWindow::firstPaint, &window,
        [clock] { qCDebug(lcLaunch) << "first frame painted after" << clock.elapsed() << "ms"; });
    window.show();
}

} // namespace tarnwick
