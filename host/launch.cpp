#include "launch.h"

#include "ending_view.h"
#include "main_window.h"
#include "starting_view.h"

#include "bindings/core_lib.h"
#include "bindings/errors.h"
#include "bindings/refused_writes.h"
#include "compose/start_up.h"
#include "l10n/localization.h"
#include "l10n/worded_text.h"
#include "platform/host_channels.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif
#include <QTimer>

#include <algorithm>

#include "platform/next_signal.h"

namespace tarnwick {

Q_LOGGING_CATEGORY(lcLaunch, "tarnwick.startup")

namespace {

// The first frame can take a moment; a window that is never exposed (a desktop that starts it
// minimised) must not hold start-up up for longer than this.
constexpr int kFirstFrameWaitMs = 3000;

// Opens once the window has painted its first frame, or after the wait above.
class FirstFrame final : public QObject {
    Q_OBJECT

public:
    explicit FirstFrame(MainWindow& window)
    {
        connect(&window, &MainWindow::firstPaint, this, &FirstFrame::opened);
        QTimer::singleShot(kFirstFrameWaitMs, this, &FirstFrame::opened);
    }

signals:
    void opened();
};

// What the alert says of the failure `error` that ended start-up, in the language in force: that
// Tarnwick could not start and, in the user's words, why; for a profile that can't be written to
// (or whose disk is full), where that profile is and what to do.
QString startFailureText(const std::exception_ptr& error)
{
    QString folder;
    std::exception_ptr cause = error;
    try {
        std::rethrow_exception(error);
    } catch (const ProfileOpenFailure& failure) {
        folder = failure.folder();
        cause = failure.cause();
    } catch (...) {
    }
    qCCritical(lcLaunch).noquote()
        << "start-up failed:" << QString::fromStdString(bindings::describeError(cause));
    // The alert tells of a refused write itself: nothing else says it again.
    bindings::RefusedWrites::markTold(cause);
    const QString paragraph = QStringLiteral("\n\n");
    QString text = tx(u"Tarnwick could not start.", u"Tarnwick 无法启动。") + paragraph;
    const auto refused = bindings::refusedWriteKind(cause);
    if (refused == protocol::FailureKind::diskFull) {
        text += tx(u"The disk that holds its profile is full. The profile is in this folder:",
            u"存放配置的磁盘已满。配置在这个文件夹里:");
    } else if (refused) {
        text += tx(u"Its profile can't be written to. The profile is in this folder:",
            u"它的配置无法写入。配置在这个文件夹里:");
    } else if (!folder.isEmpty()) {
        text += tx(u"Its profile could not be opened. The profile is in this folder:",
            u"无法打开它的配置。配置在这个文件夹里:");
    }
    if (!folder.isEmpty() || refused)
        text += QLatin1Char('\n') + QDir::toNativeSeparators(folder) + paragraph;
    if (refused == protocol::FailureKind::diskFull)
        return text
            + tx(u"Free some space on that disk, then start Tarnwick again.",
                u"请在这个磁盘上腾出一些空间,然后重新启动 Tarnwick。");
    if (refused)
        return text
            + tx(u"Make this folder and the files in it writable, then start Tarnwick again.",
                u"请让这个文件夹和其中的文件可以写入,然后重新启动 Tarnwick。");
    return text + WordedText::of(cause).text();
}

void showStartFailure(const std::exception_ptr& error)
{
    const QString text = startFailureText(error);
    auto* box
        = new QMessageBox(QMessageBox::Critical, QStringLiteral("Tarnwick"), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("startup.error"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    // The folder's path can be selected and copied.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // As wide as its longest line (a folder's path among them), up to half the screen: the box
    // would otherwise take the width of a short first line and break the rest into narrow strips.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        int widest = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        const QScreen* screen = box->screen();
        const int half = screen ? screen->availableGeometry().width() / 2 : 640;
        label->setMinimumWidth(std::min(widest + 2, half));
    }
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
    // The window shows before anything can keep start-up waiting: a desktop keyring that first
    // asks for its password may take a minute to answer.
    QPointer<StartingView> starting = new StartingView;
    window.setCentralWidget(starting);
    QObject::connect(&window, &MainWindow::firstPaint, &window,
        [clock] { qCDebug(lcLaunch) << "first frame painted after" << clock.elapsed() << "ms"; });
    window.show();
    if (!window.painted()) {
        FirstFrame firstFrame(window);
        co_await NextSignal(&firstFrame, &FirstFrame::opened);
    }
    options.onKeychainWait = [starting](bool waiting) {
        if (starting)
            starting->setWaitingForKeyring(waiting);
    };
    std::exception_ptr error;
    try {
        runtime = co_await startApp(channels, std::move(options));
    } catch (...) {
        error = std::current_exception();
    }
    if (error || !guard) {
        // Never left standing empty: the error box takes its place.
        if (guard)
            guard->hide();
        if (!error)
            error = std::make_exception_ptr(
                stateError(WordedText::words(u"The window was closed.", u"窗口已关闭。")));
        showStartFailure(error);
        co_return;
    }
    AppRuntime* rt = runtime.get();
    window.setBeforeQuit([rt, guard]() -> QCoro::Task<void> {
        try {
            co_await rt->shutDown();
        } catch (...) {
            // The quit goes on, as it does for any failure before it (main_window.cpp).
        }
        // Then the backend ends while the window still shows: what it runs on servers is ended
        // there first, and the window says so once that takes longer than a moment.
        co_await host::endBackendInWindow(guard, &bindings::CoreLib::shutdown);
    });
#if QT_CONFIG(sessionmanager)
    // The session asks for unsaved work before it ends: the notes' typed text goes to the
    // settings queue now; the quit that follows drains it.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, rt,
        [rt](QSessionManager&) { rt->flushEdits(); });
#endif
}

} // namespace tarnwick

#include "launch.moc"
