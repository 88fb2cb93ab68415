// One running program per user. The first launch takes a lock file and listens on a local
// socket in the user's runtime folder; a later launch finds the lock taken, tells the running
// program to show its window (passing on its activation token) and should then exit.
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
    enum class Role { primary, secondary, failed };

    // `folder` holds the lock and the socket; empty means the user's runtime folder.
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running program, or hands over to the one that runs: `secondary` once that
    // one has been told to show its window. `failed` when neither works (no writable folder,
    // or the running program does not answer); the caller may run on its own then.
    Role start();

    [[nodiscard]] QString socketPath() const;

signals:
    // Another launch asked for the window. `activationToken` is its Wayland activation token
    // (or X11 start-up id), or empty.
    void activated(const QString& activationToken);

private:
    void readRequest();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr; // Owned (child).
};

} // namespace tarnwick::host
