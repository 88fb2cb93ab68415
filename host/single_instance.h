// One running program per user. The first launch takes a lock file and listens on a local
// socket in the user's runtime folder (readable by the user only); a later launch finds the
// lock taken, tells the running program to show its window (passing on its activation token and
// the address it was started with, one bounded line) and should then exit.
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace tarnwick::host {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Role { primary, secondary, noAnswer, failed };

    // `folder` holds the lock and the socket; empty means the user's runtime folder.
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);

    // The longest address a later launch passes on; a longer one is not passed.
    static constexpr int kMaxUrl = 2048;
    // The address a later launch hands to the running program (a `tarnwick:` callback the
    // desktop started it with); set before `start`.
    void setUrl(QString url) { m_url = std::move(url); }
    ~SingleInstance() override;

    // Becomes the running program, or hands over to the one that runs: `secondary` once that
    // one has been told to show its window. `noAnswer` when another one holds the lock but
    // does not answer (the caller should not run beside it); `failed` when there is no lock to
    // take (no writable folder), so the caller may run on its own.
    Role start();

    [[nodiscard]] QString socketPath() const;
    // How long a later launch waits for the running one to answer (30 s unless set).
    void setHandOverTimeout(int ms) { m_handOverMs = ms; }

signals:
    // Another launch asked for the window. `activationToken` is its Wayland activation token
    // (or X11 start-up id), or empty.
    void activated(const QString& activationToken);
    // Another launch was started with an address (it carries no spaces or line breaks).
    void urlReceived(const QString& url);

private:
    // Takes the lock, also from a lock file left empty by a launch that ended while making it.
    bool takeLock();
    [[nodiscard]] QString lockPath() const;
    Role becomePrimary();
    void readRequest();

    QString m_folder;
    QString m_url;
    int m_handOverMs = 30000;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr; // Owned (child).
};

} // namespace tarnwick::host
