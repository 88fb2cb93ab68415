// Ends the program the way its window's Quit does, without asking, when the process gets SIGINT
// (Ctrl+C in a terminal), SIGTERM (the session ending at logout, a service manager) or SIGHUP
// (its terminal gone), so the profile's settings are written first.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tarnwick {

class QuitOnSignal final : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; `quit` runs on the GUI thread for each signal that arrives. One
    // per process.
    explicit QuitOnSignal(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    std::function<void()> m_quit;
    QSocketNotifier* m_notifier = nullptr; // Owned (child).
};

} // namespace tarnwick
