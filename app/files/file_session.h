// The remote files of one server: its transfer queue, as the application state and the shell
// read it. The browser and the transfer work come with the files pane; until then the session
// holds its queue and is driven by whoever owns it. GUI thread only.
#pragma once

#include "terminal/terminal_session.h"

#include <QObject>

#include <functional>
#include <vector>

namespace tarnwick {

enum class TransferStatus { queued, running, done, failed, cancelled };

struct Transfer {
    TransferStatus status = TransferStatus::queued;
    // Set for station sends.
    QString tag;
    QString name;
    std::optional<QString> error;
    double fraction = 0;
    [[nodiscard]] bool active() const
    {
        return status == TransferStatus::queued || status == TransferStatus::running;
    }
};

class FileSession : public QObject {
    Q_OBJECT

public:
    using Finished = std::function<void(const Transfer&)>;
    using Changed = std::function<void()>;

    FileSession(TerminalSession::HostKeyPrompt hostKeyPrompt, Finished stationSendFinished,
        Changed stationSendChanged, std::shared_ptr<ConnectionPool> pool, protocol::Server server,
        QObject* parent = nullptr);

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server) { m_server = std::move(server); }
    [[nodiscard]] const std::vector<Transfer>& transfers() const { return m_transfers; }
    [[nodiscard]] int activeTransfers() const;
    [[nodiscard]] int failedTransfers() const;
    [[nodiscard]] bool disposed() const { return m_disposed; }

    // Queue changes, for the transfer work and for tests. Station sends (a tag) are reported.
    void addTransfer(Transfer transfer);
    void endTransfer(std::size_t index, TransferStatus status, std::optional<QString> error = {});

    // Drops the connection; running transfers end failed.
    virtual void dispose();

signals:
    void changed();

private:
    protocol::Server m_server;
    Finished m_stationSendFinished;
    Changed m_stationSendChanged;
    std::vector<Transfer> m_transfers;
    bool m_disposed = false;
};

} // namespace tarnwick
