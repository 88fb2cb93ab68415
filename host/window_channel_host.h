// The host's side of "tarnwick/window" and "tarnwick/device": serves the application's calls on
// the main window. Arguments of the wrong kind on the window channel are answered "not
// implemented", as an unknown method is; a well-formed call whose effect cannot take place
// (the window gone) is answered with nothing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <QCoro/QCoroTask>

namespace tarnwick {

class MainWindow;
struct HostChannels;

class WindowChannelHost final : public QObject {
    Q_OBJECT

public:
    // Installs the handlers on the window and device channels.
    WindowChannelHost(HostChannels& channels, MainWindow& window, QObject* parent = nullptr);

    QCoro::Task<QVariant> handleWindow(QString method, QVariant argument);
    QCoro::Task<QVariant> handleDevice(QString method, QVariant argument);

    // The device information: {"name": this computer's host name, or ""}.
    [[nodiscard]] static QVariantMap deviceInfo();

    [[nodiscard]] const QString& brightness() const { return m_brightness; }
    [[nodiscard]] const QString& language() const { return m_language; }
    [[nodiscard]] bool keepRunning() const { return m_keepRunning; }

signals:
    // For the tray and the menus: the keep-running mode with the status menu's titles ("show",
    // "running", "pauseAll", "quit"; non-texts dropped), a notification, the menus' language.
    void keepRunningChanged(bool on, const QVariantMap& labels);
    void notificationRequested(const QString& title, const QString& body);
    void languageChanged(const QString& code);
    void brightnessChanged(const QString& brightness);

private:
    HostChannels& m_channels; // Not owned.
    QPointer<MainWindow> m_window;
    QString m_brightness;
    QString m_language;
    bool m_keepRunning = false;
};

} // namespace tarnwick
