#include "sftp/sftp_session.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <future>

namespace tarnwick::core {

SftpSession::SftpSession(std::shared_ptr<SshConnection> connection)
    : m_connection(std::move(connection))
{
    SshConnection* c = m_connection.get();
    runOnIoThread(*c, [&] {
        SshConnection::BlockingScope blocking(*c);
        sftp_session sftp = sftp_new(c->session());
        if (!sftp)
            throw CoreError(CoreLanguage::pick("无法启动 SFTP: ", "Cannot start SFTP: ")
                + ssh_get_error(c->session()));
        if (sftp_init(sftp) != SSH_OK) {
            const std::string reason = ssh_get_error(c->session());
            sftp_free(sftp);
            throw CoreError(CoreLanguage::pick("无法启动 SFTP: ", "Cannot start SFTP: ") + reason);
        }
        m_sftp = sftp;
    });
}

SftpSession::~SftpSession()
{
    // Once the connection has ended its session is gone, and the channel with it.
    m_connection->post([sftp = m_sftp] { sftp_free(sftp); });
}

bool SftpSession::connectionClosed() const
{
    return m_connection->isClosed();
}

void runOnIoThread(SshConnection& connection, const std::function<void()>& fn)
{
    // Only the queued request holds the promise, so dropping it unrun breaks the promise.
    auto promise = std::make_unique<std::promise<void>>();
    auto future = promise->get_future();
    const bool queued = connection.post([p = std::shared_ptr<std::promise<void>>(std::move(promise)), &fn] {
        try {
            fn();
            p->set_value();
        } catch (...) {
            p->set_exception(std::current_exception());
        }
    });
    if (!queued)
        throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
    try {
        future.get();
    } catch (const std::future_error&) {
        throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
    }
}

void SftpSession::runBlocking(const std::function<void()>& fn)
{
    runOnIoThread(*m_connection, [&] {
        SshConnection::BlockingScope blocking(*m_connection);
        fn();
    });
}

std::string SftpSession::error(const std::string& what, const std::string& path) const
{
    std::string reason;
    switch (sftp_get_error(m_sftp)) {
    case SSH_FX_EOF:
        reason = CoreLanguage::pick("文件意外结束", "Unexpected end of file");
        break;
    case SSH_FX_NO_SUCH_FILE:
        reason = CoreLanguage::pick("没有该文件或文件夹", "No such file or folder");
        break;
    case SSH_FX_PERMISSION_DENIED:
        reason = CoreLanguage::pick("权限不足", "Permission denied");
        break;
    case SSH_FX_OP_UNSUPPORTED:
        reason = CoreLanguage::pick("服务器不支持此操作", "The server does not support this");
        break;
    case SSH_FX_FILE_ALREADY_EXISTS:
        reason = CoreLanguage::pick("已存在", "It already exists");
        break;
    case SSH_FX_OK:
        reason = ssh_get_error(m_connection->session());
        break;
    default:
        reason = CoreLanguage::pick("服务器无法完成此操作", "The server could not do it");
        break;
    }
    if (reason.empty())
        reason = CoreLanguage::pick("服务器无法完成此操作", "The server could not do it");
    return what + " " + path + ": " + reason;
}

}  // namespace tarnwick::core
