// The local MCP service's controller of one profile. The service itself comes with the MCP
// screens; until then the controller loads nothing and holds no tokens or approvals.
#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

namespace tarnwick {

class McpController final : public QObject {
    Q_OBJECT

public:
    explicit McpController(QObject* parent = nullptr);

    QCoro::Task<void> load();
    QCoro::Task<void> pauseAll();
    void forgetServer(int64_t serverId);
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

signals:
    void changed();

private:
    bool m_disposed = false;
};

} // namespace tarnwick
