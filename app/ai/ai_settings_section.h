// The assistant's settings: where its model comes from (the built-in service with its monthly
// usage and models, or a custom endpoint with a connection test), how its commands run, the
// user's command allowlist and the host-key trust of its first connections. The section stores
// nothing itself: single choices go through AppState::updateAiSettings, the endpoint form
// through AppState::setAiSettings, and it shows the settings AppState holds once they have been
// reloaded; the host-key trust is the settings entry "ai.trust_new_hosts".
#pragma once

#include "l10n/worded_text.h"
#include "settings/settings_section.h"

#include "protocol_types.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

class QLabel;
class QVBoxLayout;

namespace tarnwick {

class AppButton;
class AppState;
class AppSwitch;
class AppTextField;
class PasswordField;
class ProxyFields;
class ProxyFormController;
class SettingCard;

// Whether `host` (of a URL, without brackets) is this computer: 127.0.0.0/8, ::1, localhost.
[[nodiscard]] bool isLoopbackHost(const QString& host);
// The endpoint field's check: nothing when valid (empty is valid), else the error text.
[[nodiscard]] std::optional<QString> validateEndpointUrl(const QString& text);
// "scheme://host:port" of an http(s) address, lower case, the port filled in; empty when
// unreadable.
[[nodiscard]] QString endpointOrigin(const QString& url);
// A token count in the language in force: 1.5K, 2M; 1.5 万, 2.5 亿.
[[nodiscard]] QString tokenCountText(int64_t count);

class AiSettingsSection final : public SettingsSection {
    Q_OBJECT

public:
    AiSettingsSection(AppState& state, std::function<void()> onOpenAccount,
        std::function<void()> onSignIn, QWidget* parent = nullptr);
    ~AiSettingsSection() override;

    void refresh() override;

    // What tests and the gallery reach.
    [[nodiscard]] const std::optional<protocol::AiProbe>& probe() const { return m_probe; }
    [[nodiscard]] bool testing() const { return m_testing; }
    [[nodiscard]] bool trustNewHosts() const { return m_trustNewHosts; }
    // In the language in force, as is endpointError().
    [[nodiscard]] std::optional<QString> applyError() const;
    [[nodiscard]] std::optional<QString> endpointError() const;
    [[nodiscard]] bool usageLoaded() const { return m_usage.has_value() || m_usageFailed; }
    [[nodiscard]] bool providersLoaded() const { return m_providersLoaded; }
    QCoro::Task<void> test();
    QCoro::Task<void> saveEndpoint();
    QCoro::Task<void> addAllowEntry();
    QCoro::Task<void> setTrustNewHosts(bool on);
    QCoro::Task<void> chooseExecMode(protocol::AiExecMode mode);
    // Chooses a preset by id, or "Other" with none.
    void chooseProvider(std::optional<std::string> id);

signals:
    // After every change of what the section shows (tests wait on it).
    void stateChanged();

private:
    // Getters of the held settings with the defaults used while they are not loaded.
    [[nodiscard]] bool builtin() const;
    // Whether the built-in service shows as chosen: what answers a chat that follows the
    // settings, unless the user picked the custom endpoint here to fill it in.
    [[nodiscard]] bool showsBuiltin() const;
    [[nodiscard]] QString endpointDescription() const;
    [[nodiscard]] std::string builtinModel() const;
    [[nodiscard]] bool hasKey() const;
    [[nodiscard]] protocol::AiExecMode execMode() const;
    [[nodiscard]] std::vector<std::string> allowlist() const;
    [[nodiscard]] bool signedIn() const;
    [[nodiscard]] bool builtinTrouble() const;
    [[nodiscard]] QString builtinStatus() const;
    [[nodiscard]] const protocol::AiProviderPreset* provider() const;
    [[nodiscard]] bool keyKept() const;
    [[nodiscard]] std::optional<std::string> apiKeyChange() const;

    QCoro::Task<void> loadUsage();
    QCoro::Task<void> loadProviders();
    QCoro::Task<void> loadTrustNewHosts();
    QCoro::Task<void> apply(std::optional<protocol::AiExecMode> execMode,
        std::optional<std::vector<std::string>> allowlist, std::optional<bool> builtin,
        std::optional<std::string> builtinModel);
    void onSync();
    QCoro::Task<void> removeAllowEntry(std::string entry);
    QCoro::Task<void> showBuiltinAllowlist();

    void buildEndpointCard();
    void rebuildVendor();
    void buildCommandCards();
    [[nodiscard]] QString baseUrlText() const;
    [[nodiscard]] bool validateForm();
    void changed();

    void refreshUsage();
    void refreshService();
    void refreshModels();
    void refreshEndpoint();
    void refreshExec();
    void refreshAllowlist();

    AppState& m_state; // Not owned; outlives the section or deletes it first.
    std::function<void()> m_onOpenAccount;
    std::function<void()> m_onSignIn;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::optional<protocol::AiUsage> m_usage;
    bool m_usageFailed = false;
    bool m_loadingUsage = false;
    std::vector<protocol::AiProviderPreset> m_providers;
    bool m_providersLoaded = false;
    std::optional<std::string> m_providerId;
    std::optional<WordedText> m_error;
    bool m_justSaved = false;
    // The custom endpoint was picked here while the built-in service still answers.
    bool m_fillingCustom = false;
    bool m_testing = false;
    std::optional<protocol::AiProbe> m_probe;
    std::optional<QString> m_allowError;
    std::optional<WordedText> m_applyError;
    bool m_trustNewHosts = false;
    // The endpoint field's text until its card is made (the presets' match reads it).
    std::optional<QString> m_baseUrlSeed;

    QVBoxLayout* m_column;
    SettingCard* m_usageCard;
    QWidget* m_usageBar;
    AppButton* m_accountCenter;
    AppButton* m_signIn;
    QWidget* m_serviceTiles[2];
    QWidget* m_applyErrorHolder;
    QWidget* m_modelHolder;
    QString m_modelsShown; // The model card's content as last built.
    SettingCard* m_endpointCard = nullptr;
    AppTextField* m_baseUrl = nullptr;
    PasswordField* m_apiKey = nullptr;
    AppTextField* m_model = nullptr;
    AppTextField* m_maxTokens = nullptr;
    std::unique_ptr<ProxyFormController> m_proxy;
    ProxyFields* m_proxyFields = nullptr;
    QWidget* m_vendorButton = nullptr;
    QWidget* m_relayWarning = nullptr;
    QWidget* m_probeHolder = nullptr;
    QLabel* m_errorLine = nullptr;
    AppButton* m_testButton = nullptr;
    QWidget* m_savedNotice = nullptr;
    SettingCard* m_execCard;
    QWidget* m_execButton;
    QWidget* m_reviewHolder;
    AppTextField* m_allowInput;
    QWidget* m_chipsHolder;
    QString m_chipsShown;
    AppSwitch* m_trustSwitch;
};

} // namespace tarnwick
