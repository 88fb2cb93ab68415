// The program's window: a QMainWindow with the desktop's own decorations, whose whole content is
// the application's root view. 1280 x 800 at first, at least 720 x 600, and the size and place
// it had are kept across runs. The application widens it for panels (`applyWidthLimits`) and is
// told when it enters or leaves full screen.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarnwick {

struct HostChannels;

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 800;
    static constexpr int kMinimumWidth = 720;
    static constexpr int kMinimumHeight = 600;

    // `geometryFile` keeps the window's geometry between runs (empty: the user's configuration
    // folder). `channels` must outlive the window.
    explicit MainWindow(HostChannels& channels, QString geometryFile = {});

    // The minimum content width becomes `min` (height 600). Outside full screen, when the larger
    // of `min` and `ensure` exceeds the content width, the window grows by the difference, at
    // most to the screen's available width, to the left when `growLeft`, kept on the screen.
    void applyWidthLimits(double min, std::optional<double> ensure, bool growLeft);
    // The window frame after widening: `frame` grows so its content reaches the larger of `min`
    // and `ensure` from `contentWidth`, by at most the room `visible` (the screen's available
    // area, when known) leaves, to the left when `growLeft`, then moved to stay inside
    // `visible`. Nothing when it need not or cannot grow.
    [[nodiscard]] static std::optional<QRect> widenedFrame(const QRect& frame, int contentWidth,
        double min, std::optional<double> ensure, bool growLeft, std::optional<QRect> visible);
    // Width changes are animated unless turned off (tests).
    void setAnimated(bool animated) { m_animated = animated; }

    // Run before the program quits (hands typed notes to the profile's settings and drains
    // them); the window closes after. Until it is set, closing the window is an ordinary close.
    void setBeforeQuit(std::function<QCoro::Task<void>()> beforeQuit)
    {
        m_beforeQuit = std::move(beforeQuit);
    }

    // Every way out of the program ends here: closing the window (also the menu's and the
    // tray's Quit), a request to quit the application (the session ending) and the signals
    // that end a process. With `ask`, while a layer of the window holds unsaved work (a remote
    // file editor), the window comes forward and asks first; Cancel leaves everything running.
    // Then `beforeQuit` runs, the window hides and the program quits. A request while one is
    // under way adds nothing, except that one without asking goes on past an open question.
    void requestQuit(bool ask);

    void saveGeometryNow() const;
    // Whether a frame has been painted yet.
    [[nodiscard]] bool painted() const { return m_painted; }
    [[nodiscard]] static QString defaultGeometryFile();

signals:
    // The first frame was painted.
    void firstPaint();
    // The user kept the program running at the quit question.
    void quitCancelled();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> quit(bool ask);

    HostChannels& m_channels; // Not owned.
    QString m_geometryFile;
    std::function<QCoro::Task<void>()> m_beforeQuit;
    bool m_animated = true;
    bool m_fullScreen = false;
    bool m_asking = false;
    bool m_quitting = false;
    // `beforeQuit` has run: the application may end.
    bool m_drained = false;
    bool m_painted = false;
};

} // namespace tarnwick
