/*
 * Runs the main window's life: it restores and saves the geometry, widens the window on request,
 * reports full-screen changes and the first paint, and takes the program through its quit
 * sequence. Closing the window and quit events sent to the application both lead to requestQuit,
 * which starts the coroutine quit. That asks about unsaved work if told to, saves the geometry,
 * waits for the `beforeQuit` step and then quits the application. Three flags steer this: m_asking
 * while the question is open, m_quitting once the end is decided, and m_drained once the last quit
 * may pass.
 */
#include "main_window.h"

#include "platform/host_channels.h"
#include "shell/quit_question.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QWindowStateChangeEvent>

#include <cmath>

namespace tarnwick {

namespace {
const QString kGeometryKey = QStringLiteral("MainWindow/geometry");
}

QString MainWindow::defaultGeometryFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/io.tarnwick.Tarnwick/window.ini");
}

MainWindow::MainWindow(HostChannels& channels, QString geometryFile)
    : m_channels(channels)
    , m_geometryFile(geometryFile.isEmpty() ? defaultGeometryFile() : std::move(geometryFile))
{
    setObjectName(QStringLiteral("window.main"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kDefaultWidth, kDefaultHeight);
    if (QScreen* s = screen()) {
        // Centres the default size on the area the screen leaves free: with 1920 x 1080 available
        // from (0, 0), the window starts at (320, 140). A stored geometry, read below, replaces
        // this.
        QRect frame(QPoint(), size());
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
    const QSettings stored(m_geometryFile, QSettings::IniFormat);
    const QByteArray geometry = stored.value(kGeometryKey).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    // Quit events go to the application object, not to the window, so eventFilter sees them only
    // when installed there.
    qApp->installEventFilter(this);
}

void MainWindow::saveGeometryNow() const
{
    QDir().mkpath(QFileInfo(m_geometryFile).absolutePath());
    QSettings stored(m_geometryFile, QSettings::IniFormat);
    stored.setValue(kGeometryKey, saveGeometry());
    // Writes the file now, without waiting for the object to go or for the event loop, as the
    // program may be about to end.
    stored.sync();
}

std::optional<QRect> MainWindow::widenedFrame(const QRect& frame, int contentWidth, double min,
    std::optional<double> ensure, bool growLeft, std::optional<QRect> visible)
{
    const double target = std::max(min, ensure.value_or(0.0));
    // Rounded up so that a fractional width is never cut short. Content 1000 wide with `min` 720
    // and `ensure` 1200.5 grows by 201. With the frame's left edge at 100 and `growLeft`, it would
    // start at -101 and is moved back to 0 when the screen begins there.
    int grow = static_cast<int>(std::ceil(target)) - contentWidth;
    if (visible)
        grow = std::min(grow, visible->width() - frame.width());
    // Also taken when the frame already fills or exceeds the available width, which makes the
    // capped growth zero or negative.
    if (grow <= 0)
        return std::nullopt;
    QRect next = frame;
    next.setWidth(frame.width() + grow);
    if (growLeft)
        next.moveLeft(frame.x() - grow);
    if (visible) {
        // Growth was capped to the available width, so the frame fits between both edges and the
        // second correction can't undo the first.
        if (visible->left() > next.left())
            next.moveLeft(visible->left());
        if (next.right() > visible->right())
            next.moveRight(visible->right());
    }
    return next;
}

void MainWindow::applyWidthLimits(double min, std::optional<double> ensure, bool growLeft)
{
    // The sizes before the minimum changes: Qt grows a window that is smaller than a new
    // minimum on its own, always to the right.
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const int contentWidth = width();
    setMinimumSize(static_cast<int>(std::ceil(min)), kMinimumHeight);
    // The new minimum is kept in full screen too; only the resizing is left out.
    if (m_fullScreen || isFullScreen())
        return;
    std::optional<QRect> visible;
    if (QScreen* s = screen())
        visible = s->availableGeometry();
    const auto next = widenedFrame(frame, contentWidth, min, ensure, growLeft, visible);
    if (!next)
        return;
    // From the frame back to the content's rectangle.
    const QRect target = next->adjusted(client.x() - frame.x(), client.y() - frame.y(),
        client.right() - frame.right(), client.bottom() - frame.bottom());
    if (!m_animated) {
        setGeometry(target);
        return;
    }
    // Setting the minimum may already have widened the window to the right. The animation starts
    // from that width, at the old position and height.
    setGeometry(client.x(), client.y(), width(), client.height());
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(180);
    animation->setStartValue(geometry());
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const bool full = windowState().testFlag(Qt::WindowFullScreen);
        // State changes also come from minimising and maximising; the application is told only
        // when full screen itself changed.
        if (full != m_fullScreen) {
            m_fullScreen = full;
            m_channels.window.sendToApp(QStringLiteral("fullScreenChanged"), full);
        }
    }
    QMainWindow::changeEvent(event);
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Paint && !m_painted) {
        // Set before painting so the signal is emitted once; it is emitted after the base class
        // has handled the paint, so listeners run with the frame drawn.
        m_painted = true;
        const bool result = QMainWindow::event(event);
        emit firstPaint();
        return result;
    }
    return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    saveGeometryNow();
    if (!m_beforeQuit || m_drained) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The close is refused for now, which keeps the window open while the coroutine asks or waits.
    // The coroutine hides it at the end.
    event->ignore();
    requestQuit(true);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A quit asked of the application from anywhere else (the session manager ending the
    // session, QCoreApplication::quit) takes the same way out, without asking.
    if (watched == qApp && event->type() == QEvent::Quit && m_beforeQuit && !m_drained) {
        event->ignore();
        requestQuit(false);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::requestQuit(bool ask)
{
    if (!m_beforeQuit) {
        // Start-up has not finished: nothing is open that could be lost.
        QCoreApplication::quit();
        return;
    }
    // A request without asking gets past an open question by starting a second quit, which sets
    // m_quitting. The first one finds that after its wait and stops.
    if (m_quitting || (ask && m_asking))
        return;
    quit(ask);
}

QCoro::Task<void> MainWindow::quit(bool ask)
{
    // The window may be deleted during either wait, so after each one its members are touched only
    // through this pointer, once it is known to be set.
    QPointer self(this);
    if (ask) {
        const QStringList unsaved = unsavedWorkIn(this);
        if (!unsaved.isEmpty()) {
            // The question must be seen: from the tray the window may be hidden.
            if (isMinimized())
                setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
            raise();
            activateWindow();
            m_asking = true;
            const bool discard = co_await confirmQuitWithUnsavedWork(this, unsaved);
            if (!self)
                co_return;
            self->m_asking = false;
            if (self->m_quitting)
                co_return; // Ended meanwhile without asking.
            if (!discard) {
                emit self->quitCancelled();
                co_return;
            }
        }
    }
    self->m_quitting = true;
    self->saveGeometryNow();
    // A copy, so the function and what it captured outlive the wait even if the window goes
    // meanwhile.
    const auto beforeQuit = self->m_beforeQuit;
    // An error in this step is swallowed: the program still quits.
    try {
        co_await beforeQuit();
    } catch (...) {
    }
    if (self) {
        // Must come before the quit below, or eventFilter would catch that one as well and the
        // program would keep running.
        self->m_drained = true;
        self->hide();
    }
    QCoreApplication::quit();
}

} // namespace tarnwick
