// The assistant's controller of one profile. Conversations come with the assistant panel; until
// then it holds no conversation and is never busy.
#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarnwick {

class AiController final : public QObject {
    Q_OBJECT

public:
    explicit AiController(QObject* parent = nullptr);

    [[nodiscard]] bool busy() const { return false; }
    [[nodiscard]] std::optional<int64_t> currentId() const { return std::nullopt; }

    QCoro::Task<void> load();
    void releaseServer(int64_t serverId);
    void forgetServer(int64_t serverId);
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

signals:
    void changed();

private:
    bool m_disposed = false;
};

} // namespace tarnwick
