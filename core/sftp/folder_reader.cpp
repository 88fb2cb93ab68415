#include "sftp/folder_reader.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/sftp_session.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace tarnwick::core {

namespace {

// A folder left open, on its way to the connection's I/O thread to be closed there. Refused, or
// dropped unrun because the connection ended first, it frees only the folder's own memory (as
// sftp_opendir allocated it): the SFTP session it points to may be freed meanwhile, and the
// server's handle ended with the channel.
class FolderRelease {
public:
    explicit FolderRelease(sftp_dir dir)
        : m_dir(dir)
    {
    }
    FolderRelease(const FolderRelease&) = delete;
    FolderRelease& operator=(const FolderRelease&) = delete;
    ~FolderRelease()
    {
        if (!m_dir)
            return;
        ssh_string_free(m_dir->handle);
        ssh_buffer_free(m_dir->buffer);
        std::free(m_dir->name);
        std::free(m_dir);
    }
    void closeOnIoThread() { sftp_closedir(std::exchange(m_dir, nullptr)); }

private:
    sftp_dir m_dir;
};

} // namespace

FolderReader::~FolderReader()
{
    if (!m_dir)
        return;
    auto release = std::make_shared<FolderRelease>(std::exchange(m_dir, nullptr));
    SshConnection& connection = *m_session.connection();
    connection.post([&connection, release] {
        SshConnection::BlockingScope blocking(connection);
        release->closeOnIoThread();
    });
}

void SftpAttributesDeleter::operator()(sftp_attributes_struct* a) const
{
    sftp_attributes_free(a);
}

bool FolderReader::step(sftp_session sftp)
{
    if (!m_opened) {
        m_dir = sftp_opendir(sftp, m_path.c_str());
        if (!m_dir)
            throw CoreError(m_session.error(CoreLanguage::pick("无法打开", "Cannot open"), m_path));
        m_opened = true;
        return false;
    }
    if (!m_dir)
        return true;
    // sftp_readdir asks the server for the next batch only when the last one is used up, so
    // stopping where the batch ends keeps this step to one exchange.
    for (;;) {
        SftpAttributes a(sftp_readdir(sftp, m_dir));
        if (!a)
            break;
        const std::string_view name = a->name ? a->name : "";
        if (!name.empty() && name != "." && name != "..")
            m_entries.push_back(std::move(a));
        if (m_dir->count == 0)
            return false;
    }
    const bool complete = sftp_dir_eof(m_dir);
    if (!complete) {
        const std::string message
            = m_session.error(CoreLanguage::pick("无法列出", "Cannot list"), m_path);
        close();
        throw CoreError(message);
    }
    close();
    return true;
}

void FolderReader::close() noexcept
{
    if (m_dir)
        sftp_closedir(m_dir);
    m_dir = nullptr;
}

} // namespace tarnwick::core
