// Ends the program through the window's own close (which writes the profile's settings first)
// when the process gets SIGINT or SIGTERM, as `make run` in a terminal does on Ctrl+C.
#pragma once

#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QWidget;

namespace tarnwick {

class QuitOnSignal final : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; `window` is closed when a signal arrives. One per process.
    explicit QuitOnSignal(QWidget& window, QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    QPointer<QWidget> m_window;
    QSocketNotifier* m_notifier = nullptr; // Owned (child).
};

} // namespace tarnwick
