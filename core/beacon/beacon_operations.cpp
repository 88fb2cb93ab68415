// The monitoring agents' operations. The account's agents, their metrics, alert rules and
// events live on the agent service: these operations call it with the open profile's sign-in,
// at the address that issued it, and pass its JSON documents through, checked to be one JSON
// value of a bounded size. Checking a server and installing the agent run over the server's SSH
// connection (BeaconInstaller).
#include "account/account_id.h"
#include "account/account_session.h"
#include "account/service_client.h"
#include "beacon/agent_signing_key.h"
#include "app/core_language.h"
#include "beacon/beacon_install_job.h"
#include "beacon/beacon_installer.h"
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "services/service_address.h"
#include "store/profile_store.h"
#include "net/json_reader.h"

namespace tarnwick::core {

namespace {

using nlohmann::json;

// The largest document passed through: a month of hourly metrics or a full list is far smaller.
constexpr size_t kMaxDocument = 8 * 1024 * 1024;

// Runs a call with the open profile's sign-in, at the address that issued it. An expired or
// revoked session signs the profile out; its data stays.
template <class F> auto withSession(F&& call)
{
    if (ServiceAddress::base().empty())
        ServiceAddress::notConfigured();
    try {
        (void)ProfileStore::current();
    } catch (const CoreError&) {
        throw CoreError(ServiceAddress::notSignedInMessage()); // No profile is open.
    }
    const auto session = AccountSession::load(true);
    if (!session)
        throw CoreError(ServiceAddress::notSignedInMessage());
    const ServiceClient client(session->origin);
    try {
        return call(client, session->token);
    } catch (const ServiceError& e) {
        AccountSession::ended(e, session->deviceId);
        throw;
    }
}

std::string document(std::string_view method, const std::string& path, const json& body = nullptr)
{
    return withSession([&](const ServiceClient& client, const std::string& token) {
        return client.callText(method, path, body, token, kMaxDocument);
    });
}

// Agent ids name a path on the service: only the form the service hands out.
const std::string& agentId(const std::string& id)
{
    if (!isAccountId(id))
        throw CoreError(CoreLanguage::pick("监控代理的编号无效。", "This is not an agent id."));
    return id;
}

// A query value: letters, digits and "-._~" as they are, the rest percent-encoded.
std::string encoded(const std::string& value)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string list(const std::string& timeZone)
{
    return document("GET", "/v1/agents?tz=" + encoded(timeZone));
}

std::string create(const std::string& name)
{
    return document("POST", "/v1/agents", {{"name", name}});
}

std::string installScriptUrl()
{
    const auto answer = tarnwick::net::parseJson(document("GET", "/v1/agents/install"));
    if (!answer.is_object() || !answer.contains("install_script")
        || !answer["install_script"].is_string()
        || answer["install_script"].get<std::string>().empty())
        throw CoreError(CoreLanguage::pick(
            "在线服务的回答无法读取。", "The online service's answer could not be read."));
    return answer["install_script"];
}

std::string metrics(const std::string& id, int64_t from, int64_t to)
{
    return document("GET",
        "/v1/agents/" + agentId(id) + "/metrics?from=" + std::to_string(from)
            + "&to=" + std::to_string(to));
}

std::string setRules(const std::string& rules)
{
    json parsed = tarnwick::net::parseJson(rules);
    if (!parsed.is_array())
        throw CoreError(CoreLanguage::pick(
            "告警规则不是一个 JSON 数组。", "The alert rules are not a JSON array."));
    return document("PUT", "/v1/agents/rules", parsed);
}

std::string rotateToken(const std::string& id)
{
    return document("POST", "/v1/agents/" + agentId(id) + "/token", json::object());
}

// The key the agent files of the signed-in service are checked with (trusted now when this
// profile has none for that service yet), and the one the service offers in its place.
protocol::BeaconSigningKey signingKey()
{
    return withSession([](const ServiceClient& client, const std::string&) {
        const AgentKeyState state = AgentSigningKey::state(client.base());
        protocol::BeaconSigningKey key;
        key.builtIn = state.builtIn;
        key.fingerprint = state.fingerprint;
        if (!state.offered.empty())
            key.offered = state.offered;
        return key;
    });
}

void registerBeaconOperations(Dispatcher& d)
{
    d.implement<ops::BeaconBeaconList>(&list);
    d.implement<ops::BeaconBeaconCreate>(&create);
    d.implement<ops::BeaconBeaconDelete>(
        [](const std::string& id) { (void)document("DELETE", "/v1/agents/" + agentId(id)); });
    d.implement<ops::BeaconBeaconRename>([](const std::string& id, const std::string& name) {
        (void)document("PATCH", "/v1/agents/" + agentId(id), {{"name", name}});
    });
    d.implement<ops::BeaconBeaconRotateToken>(&rotateToken);
    d.implement<ops::BeaconBeaconMetrics>(&metrics);
    // The first text is always empty: the account's rules.
    d.implement<ops::BeaconBeaconAlertRules>(
        [](const std::string&) { return document("GET", "/v1/agents/rules"); });
    d.implement<ops::BeaconBeaconSetAlertRules>(
        [](const std::string&, const std::string& rules) { return setRules(rules); });
    d.implement<ops::BeaconBeaconAlertEvents>([](int64_t before, uint32_t limit) {
        return document("GET",
            "/v1/agents/events?before=" + std::to_string(before)
                + "&limit=" + std::to_string(limit));
    });
    d.implement<ops::BeaconBeaconInstallScriptUrl>(&installScriptUrl);
    d.implement<ops::BeaconBeaconSigningKey>(&signingKey);
    d.implement<ops::BeaconBeaconTrustSigningKey>([](const std::string& fingerprint) {
        withSession([&](const ServiceClient& client, const std::string&) {
            AgentSigningKey::trust(client.base(), fingerprint);
        });
    });

    d.implement<ops::BeaconBeaconCheckServer>([](const std::shared_ptr<SshConnection>& connection) {
        // The blocker goes with its words in both languages in front, as the app keeps it.
        CoreText words;
        protocol::BeaconServerCheck check = BeaconInstaller::check(connection, &words);
        if (check.blocker)
            check.blocker = sentText(words, *check.blocker);
        return check;
    });
    d.implement<ops::BeaconBeaconVerifySudo>(
        [](const std::shared_ptr<SshConnection>& connection, const std::string& password) {
            BeaconInstaller::verifySudo(connection, password);
        });
    d.implement<ops::BeaconBeaconInstallOnServer>(
        [](const std::shared_ptr<SshConnection>& connection, const std::string& scriptUrl,
            const protocol::BeaconServerCheck& check,
            const std::optional<std::string>& sudoPassword, const std::optional<std::string>& token,
            const std::shared_ptr<BeaconInstallJob>& job) {
            return BeaconInstaller::install(connection, scriptUrl, check, sudoPassword, token, job);
        });
    d.implement<ops::BeaconInstallJobCreate>([] { return std::make_shared<BeaconInstallJob>(); });
    d.implement<ops::BeaconInstallJobCancel>(
        [](const std::shared_ptr<BeaconInstallJob>& job) { job->cancel(); });
    d.implement<ops::BeaconInstallJobProgress>(
        [](const std::shared_ptr<BeaconInstallJob>& job,
            Sink<protocol::BeaconInstallProgress> sink) { job->listen(std::move(sink)); });
}

const ModuleRegistration kRegistration(&registerBeaconOperations);

} // namespace

} // namespace tarnwick::core
