// A cancel switch shared by a transfer and whoever may stop it.
#pragma once

#include <atomic>

namespace tarnwick::core {

class TransferCancel {
public:
    void cancel() { m_cancelled.store(true); }
    [[nodiscard]] bool isCancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
};

}  // namespace tarnwick::core
