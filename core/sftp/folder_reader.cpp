#include "sftp/folder_reader.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/sftp_session.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace tarnwick::core {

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
