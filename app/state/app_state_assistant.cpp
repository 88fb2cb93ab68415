// The application state's answers about the assistant's settings, and their saving.
#include "state/app_state.h"

#include "app_api.h"

#include <QPointer>

namespace tarnwick {

// Keeps the assistant's settings in step with the backend: a partial change is filled up to a
// whole set, stored, read back and announced. `updateAiSettings` only merges and hands on to
// `setAiSettings`, which does the storing. Readiness of the custom endpoint is answered from the
// held copy alone, so it is false until settings have been read.
bool AppState::aiCustomReady() const
{
    return m_aiSettings && !m_aiSettings->baseUrl.empty() && !m_aiSettings->model.empty()
        && m_aiSettings->hasKey;
}

QCoro::Task<void> AppState::updateAiSettings(std::optional<protocol::AiExecMode> execMode,
    std::optional<std::vector<std::string>> allowlist, std::optional<bool> builtin,
    std::optional<std::string> builtinModel)
{
    QPointer self(this);
    protocol::AiSettings held;
    if (m_aiSettings) {
        held = *m_aiSettings;
    } else {
        held = co_await bindings::api::ai::getAiSettings();
        if (!self)
            co_return;
    }
    AiSettingsValues values;
    values.baseUrl = held.baseUrl;
    values.model = held.model;
    // An absent argument keeps the held value; a present but empty allowlist replaces the held
    // one.
    values.execMode = execMode.value_or(held.execMode);
    values.allowlist = allowlist.value_or(held.allowlist);
    values.builtin = builtin.value_or(held.builtin);
    values.builtinModel = builtinModel.value_or(held.builtinModel);
    values.maxTokens = held.maxTokens;
    co_await setAiSettings(std::move(values));
}

QCoro::Task<void> AppState::setAiSettings(
    AiSettingsValues values, std::optional<std::string> apiKey, std::optional<ProxyChange> proxy)
{
    QPointer self(this);
    co_await CoreBackend::instance().setAiSettings(
        std::move(values), std::move(apiKey), std::move(proxy));
    if (!self)
        co_return;
    // Read back, so the copy held is the backend's, not the values sent; an error on the way
    // leaves the old copy.
    auto settings = co_await bindings::api::ai::getAiSettings();
    if (!self || m_disposed)
        co_return;
    m_aiSettings = std::move(settings);
    m_aiSettingsKey = std::make_shared<int>(0);
    notify();
}

} // namespace tarnwick
