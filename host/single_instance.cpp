#include "single_instance.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace tarnwick::host {

namespace {

Q_LOGGING_CATEGORY(lcInstance, "tarnwick.instance")

const QString kBaseName = QStringLiteral("io.tarnwick.Tarnwick");
const QByteArray kRequest = "show";
const QByteArray kAnswer = "ok\n";
constexpr int kMaxRequest = 4096;
// A launch writes its process id into the lock file as soon as it has made it; a file still
// empty after this long was left by one that ended in between.
constexpr qint64 kUnwrittenLockMs = 2000;

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath() const
{
    return m_folder + u'/' + kBaseName + QStringLiteral(".socket");
}

QString SingleInstance::lockPath() const
{
    return m_folder + u'/' + kBaseName + QStringLiteral(".lock");
}

SingleInstance::Role SingleInstance::start()
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder)) {
        qCWarning(lcInstance) << "no runtime folder for the single-instance lock";
        return Role::failed;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    m_lock->setStaleLockTime(0); // Stale only when its process is gone.
    if (takeLock())
        return becomePrimary();
    if (m_lock->error() != QLockFile::LockFailedError)
        return Role::failed;

    // Someone runs: ask it to show its window. It may still be starting, so try for a while.
    QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty())
        token = qgetenv("DESKTOP_STARTUP_ID");
    // "show [token [url]]": the token is "-" when there is none but an address follows. An
    // address with a blank or a line break, or longer than the bound, is not passed on.
    QByteArray url = m_url.toUtf8();
    if (url.size() > kMaxUrl || url.contains(' ') || url.contains('\n') || url.contains('\r')
        || url.contains('\t'))
        url.clear();
    QByteArray request = kRequest;
    if (!token.isEmpty() || !url.isEmpty())
        request += ' ' + (token.isEmpty() ? QByteArray("-") : token);
    if (!url.isEmpty())
        request += ' ' + url;
    request += '\n';
    QDeadlineTimer deadline(m_handOverMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(500)) {
            // Not listening yet, or just ended: then the lock is free to take.
            if (takeLock())
                return becomePrimary();
            QThread::msleep(100);
            continue;
        }
        socket.write(request);
        socket.waitForBytesWritten(1000);
        // A program that is still starting answers once its event loop runs.
        while (socket.bytesAvailable() < kAnswer.size() && !deadline.hasExpired()
            && socket.state() == QLocalSocket::ConnectedState) {
            socket.waitForReadyRead(
                static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1000)));
        }
        if (socket.readAll().startsWith(kAnswer))
            return Role::secondary;
        break;
    }
    qCWarning(lcInstance) << "the running program does not answer";
    return Role::noAnswer;
}

bool SingleInstance::takeLock()
{
    if (m_lock->tryLock(0))
        return true;
    // A lock file that names no program: its process id is what tells a stale lock from a
    // held one, so without it the lock would stay taken for good.
    qint64 pid = 0;
    QString host;
    QString program;
    if (m_lock->error() != QLockFile::LockFailedError || m_lock->getLockInfo(&pid, &host, &program))
        return false;
    const QFileInfo file(lockPath());
    if (!file.exists() || file.size() > 0
        || file.lastModified().msecsTo(QDateTime::currentDateTime()) < kUnwrittenLockMs)
        return false;
    qCWarning(lcInstance) << "taking over a lock file that names no program";
    return m_lock->removeStaleLockFile() && m_lock->tryLock(0);
}

SingleInstance::Role SingleInstance::becomePrimary()
{
    // The lock says no other program listens, so a socket left behind by a crash can go.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath()))
        qCWarning(lcInstance) << "cannot listen:" << m_server->errorString();
    else
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::readRequest);
    return Role::primary;
}

void SingleInstance::readRequest()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto handle = [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest).trimmed();
            const QList<QByteArray> words = line.split(' ');
            if (words.value(0) != kRequest) {
                socket->abort();
                return;
            }
            socket->write(kAnswer);
            socket->flush();
            socket->disconnectFromServer();
            const QByteArray token = words.value(1);
            emit activated(token == "-" ? QString() : QString::fromUtf8(token));
            if (words.size() > 2 && !words.value(2).isEmpty())
                emit urlReceived(QString::fromUtf8(words.value(2)));
        };
        connect(socket, &QLocalSocket::readyRead, socket, handle);
        if (socket->bytesAvailable() > 0)
            handle();
    }
}

} // namespace tarnwick::host
