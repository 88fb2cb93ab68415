#include "ai_controller.h"

namespace tarnwick {

AiController::AiController(QObject* parent)
    : QObject(parent)
{
}

QCoro::Task<void> AiController::load()
{
    co_return;
}

void AiController::releaseServer(int64_t)
{
}

void AiController::forgetServer(int64_t)
{
}

void AiController::dispose()
{
    m_disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace tarnwick
