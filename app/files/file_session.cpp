#include "files/file_session.h"

#include <algorithm>

namespace tarnwick {

FileSession::FileSession(TerminalSession::HostKeyPrompt, Finished stationSendFinished,
    Changed stationSendChanged, std::shared_ptr<ConnectionPool>, protocol::Server server,
    QObject* parent)
    : QObject(parent)
    , m_server(std::move(server))
    , m_stationSendFinished(std::move(stationSendFinished))
    , m_stationSendChanged(std::move(stationSendChanged))
{
}

int FileSession::activeTransfers() const
{
    return static_cast<int>(std::count_if(
        m_transfers.begin(), m_transfers.end(), [](const Transfer& t) { return t.active(); }));
}

int FileSession::failedTransfers() const
{
    return static_cast<int>(std::count_if(m_transfers.begin(), m_transfers.end(),
        [](const Transfer& t) { return t.status == TransferStatus::failed; }));
}

void FileSession::addTransfer(Transfer transfer)
{
    const bool station = !transfer.tag.isEmpty();
    m_transfers.push_back(std::move(transfer));
    if (station && m_stationSendChanged)
        m_stationSendChanged();
    emit changed();
}

void FileSession::endTransfer(std::size_t index, TransferStatus status, std::optional<QString> error)
{
    if (index >= m_transfers.size())
        return;
    Transfer& transfer = m_transfers[index];
    transfer.status = status;
    transfer.error = std::move(error);
    if (status == TransferStatus::done)
        transfer.fraction = 1;
    const Transfer copy = transfer;
    if (!copy.tag.isEmpty()) {
        if (m_stationSendChanged)
            m_stationSendChanged();
        if (m_stationSendFinished)
            m_stationSendFinished(copy);
    }
    if (!m_disposed)
        emit changed();
}

void FileSession::dispose()
{
    m_disposed = true;
    for (Transfer& transfer : m_transfers) {
        if (transfer.active()) {
            transfer.status = TransferStatus::failed;
            transfer.error = QStringLiteral("Connection lost");
        }
    }
    m_stationSendFinished = nullptr;
    m_stationSendChanged = nullptr;
}

} // namespace tarnwick
