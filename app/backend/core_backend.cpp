/*
 * Carries out the CoreBackend operations by calling the backend bindings and wrapping or parsing
 * what they return. Work that spans an await mostly sits in free coroutines that own their
 * arguments; the members move their parameters in and return the task, so those tasks never touch
 * the CoreBackend object. The one piece of shared state is the activity fan-out, a process-wide
 * object that feeds a single backend watch to the streams activityChanges() hands out. Agent
 * documents arrive as text and become typed values, with the list and the metrics parsed on the
 * thread pool and the rest where the call resumes.
 */
#include "core_backend.h"

#include "core_connection.h"
#include "pooled_connection.h"
#include "session_adapters.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace tarnwick {

namespace api = bindings::api;
using namespace protocol;

namespace {

// A prompt handler that fails counts as a cancel; its error goes no further.
QCoro::Task<PromptAnswers> answerPrompt(AuthPromptHandler onPrompt, AuthChallenge challenge)
{
    if (!onPrompt)
        co_return std::nullopt;
    try {
        // Awaited inside the try, so a throw while the handler is suspended is caught as well.
        // Returning its task unawaited would let that error through to the backend.
        co_return co_await onPrompt(std::move(challenge));
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::shared_ptr<RemoteConnection>> connectDirect(
    int64_t serverId, AuthPromptHandler onPrompt)
{
    // Not a temporary of the awaited call (see ConnectionPool::open).
    bindings::AuthPromptCallback callback = [onPrompt](AuthChallenge challenge) {
        // `onPrompt` is copied for each challenge, not moved, because one login can ask several
        // times.
        return answerPrompt(onPrompt, std::move(challenge));
    };
    auto handle = co_await api::ssh::connect(serverId, callback);
    co_return std::make_shared<CoreConnection>(std::move(handle));
}

QCoro::Task<std::shared_ptr<RemoteDesktop>> desktopFor(
    int64_t serverId, int width, int height, uint32_t scalePercent)
{
    // Width and height must lie in 0 to 65535: the casts keep only the low 16 bits, so 70000 would
    // go out as 4464.
    co_return wrapDesktop(co_await api::rdp::connectDesktop(
        serverId, static_cast<uint16_t>(width), static_cast<uint16_t>(height), scalePercent));
}

// Keeps the order and any repeated names, as the source is a vector of pairs and not a map.
std::vector<LocalShellEnv> envList(const EnvironmentMap& environment)
{
    std::vector<LocalShellEnv> out;
    out.reserve(environment.size());
    for (const auto& [name, value] : environment)
        out.push_back(LocalShellEnv {name, value});
    return out;
}

QCoro::Task<std::shared_ptr<LocalShell>> localShellWith(
    uint16_t columns, std::string startFolder, EnvironmentMap environment, uint16_t rows)
{
    co_return wrapLocalShell(co_await api::local::openLocalShell(
        columns, rows, std::move(startFolder), envList(environment)));
}

QCoro::Task<Server> saveServerSteps(
    Server server, Credentials credentials, JumpChange jump, ProxyChange proxy)
{
    Server saved = co_await api::servers::saveServer(std::move(server), std::move(credentials));
    // The id comes from the returned record; `server` has been moved from by now.
    co_await api::proxy::setServerProxy(
        saved.id, std::move(proxy.endpoint), std::move(proxy.secret));
    // Sent even when no jump host is chosen, because an absent id is what clears a stored one. The
    // record returned below is the one from the first step and is not read again after the proxy
    // and jump calls.
    co_await api::servers::setServerJump(saved.id, jump.jumpId);
    co_return saved;
}

QCoro::Task<CoreSettingsStore::Entries> listWithPrefix(QString prefix)
{
    // Lives in this coroutine's frame until the list has arrived. A plain function returning
    // store.list() would destroy the store while its task was still running.
    CoreSettingsStore store;
    co_return co_await store.list(std::move(prefix));
}

// One backend watch of the activity log, fanned out to every stream handed out.
struct ActivityFanOut {
    using State = bindings::StreamState<ActivityChange>;
    // Held strongly: a listened stream's subscription holds its state only weakly, so the
    // fan-out keeps each reader until it is cancelled or has ended.
    std::vector<std::shared_ptr<State>> readers;
    bindings::StreamSubscription source;
    // True from watch() until the source fails or finishes. It stays true when the last reader
    // leaves, so the watch goes on and the next reader joins it.
    bool watching = false;

    void forEachReader(const std::function<void(State&)>& f)
    {
        // Readers that are done are dropped here, on the next event, and not at the moment they
        // are cancelled.
        std::erase_if(
            readers, [](const auto& reader) { return reader->cancelled || reader->ended; });
        // Iterates over a copy, because a reader's callback may call activityChanges(), which
        // appends to `readers` and could invalidate the loop. A reader added that way misses the
        // event being delivered. The copy also keeps each state alive during its call.
        const auto current = readers;
        for (const auto& reader : current)
            f(*reader);
    }

    void watch()
    {
        // Set before listening, so that an end reported during listen() is not overwritten with
        // true afterwards.
        watching = true;
        // The application object must exist by now, as it is the context of the subscription.
        // Capturing `this` relies on the fan-out never being destroyed.
        source = api::activity::watchActivity().listen(
            QCoreApplication::instance(),
            [this](ActivityChange change) {
                forEachReader([&](State& reader) { reader.push(change); });
            },
            [this](std::exception_ptr error) {
                // The next reader starts a new watch.
                watching = false;
                // `watching` is already false here, so a reader that asks for a new stream from
                // its error callback starts a new watch and does not join the failed one.
                forEachReader([&](State& reader) { reader.fail(error); });
            },
            [this] {
                watching = false;
                forEachReader([](State& reader) { reader.finish(); });
            });
    }
};

ActivityFanOut& activityFanOut()
{
    // Never deleted, so the `this` held by the watch callbacks stays valid even while other
    // statics are destroyed at exit.
    static auto* fanOut = new ActivityFanOut; // Lives as long as the process.
    return *fanOut;
}

QCoro::Task<void> saveAiSettings(
    AiSettingsValues values, std::optional<std::string> apiKey, std::optional<ProxyChange> proxy)
{
    std::optional<ProxyEndpoint> endpoint;
    std::optional<std::string> secret;
    // A given change without an endpoint clears the proxy, while no change at all takes the other
    // branch and keeps it. The secret passes through as it is: absent keeps the stored password,
    // empty removes it.
    if (proxy) {
        endpoint = std::move(proxy->endpoint);
        secret = std::move(proxy->secret);
    } else {
        // No change: the stored endpoint goes back as it is and its password stays.
        const AiSettings stored = co_await api::ai::getAiSettings();
        // `secret` stays absent, which is what keeps the stored password.
        endpoint = stored.proxy;
    }
    co_await api::ai::setAiSettings(std::move(values.baseUrl), std::move(values.model),
        std::move(apiKey), std::move(endpoint), std::move(secret), values.execMode,
        std::move(values.allowlist), values.builtin, std::move(values.builtinModel),
        values.maxTokens);
}

QCoro::Task<std::set<std::string>> presentIds()
{
    // The set drops duplicates and sorts by id, so the backend's order is lost.
    const std::vector<std::string> ids = co_await api::cloud::stationPresent();
    co_return std::set<std::string>(ids.begin(), ids.end());
}

QCoro::Task<std::set<std::string>> idsInCloud()
{
    const std::vector<std::string> ids = co_await api::sync::syncFilesInCloud();
    co_return std::set<std::string>(ids.begin(), ids.end());
}

// A cloud transfer over a fresh cancel token, made before the transfer starts.
template <class Start> CloudTransfer startCloudTransfer(Start&& start)
{
    std::shared_ptr<bindings::TransferCancel> token = bindings::TransferCancel::create();
    // `start` runs right here, before this function returns. The callers' lambdas depend on that,
    // as they capture the local `id` by reference and move from it, so it must be called exactly
    // once.
    bindings::Stream<StationTransferEvent> events = start(token);
    // The cancel function shares ownership of the token, so it can still be called after the
    // stream is gone.
    return CloudTransfer {std::move(events), [token] { token->cancel(); }};
}

} // namespace

const CoreBackend& CoreBackend::instance()
{
    static const CoreBackend backend;
    return backend;
}

QCoro::Task<std::shared_ptr<RemoteConnection>> CoreBackend::connect(
    int64_t serverId, AuthPromptHandler onPrompt) const
{
    return connectDirect(serverId, std::move(onPrompt));
}

QCoro::Task<void> CoreBackend::trustHostKey(std::string host, uint16_t port, HostKeyInfo key) const
{
    return api::ssh::trustHostKey(std::move(host), port, std::move(key));
}

QCoro::Task<std::shared_ptr<RemoteDesktop>> CoreBackend::connectDesktop(
    int64_t serverId, int width, int height, uint32_t scalePercent) const
{
    return desktopFor(serverId, width, height, scalePercent);
}

QCoro::Task<std::shared_ptr<LocalShell>> CoreBackend::openLocalShell(
    uint16_t columns, std::string startFolder, EnvironmentMap environment, uint16_t rows) const
{
    return localShellWith(columns, std::move(startFolder), std::move(environment), rows);
}

QCoro::Task<Server> CoreBackend::saveServer(
    Server server, Credentials credentials, JumpChange jump, ProxyChange proxy) const
{
    return saveServerSteps(
        std::move(server), std::move(credentials), std::move(jump), std::move(proxy));
}

QCoro::Task<std::vector<Server>> CoreBackend::applyImport(
    std::string text, std::vector<int> indexes, std::optional<std::string> password) const
{
    // Indexes must not be negative: the conversion to unsigned would turn -1 into 4294967295.
    // Order and duplicates are passed on unchanged.
    std::vector<uint32_t> chosen(indexes.begin(), indexes.end());
    return api::exchange::applyServerImport(
        std::move(text), std::move(chosen), std::move(password));
}

QCoro::Task<CoreSettingsStore::Entries> CoreBackend::settingsWithPrefix(QString prefix) const
{
    return listWithPrefix(std::move(prefix));
}

QCoro::Task<std::vector<ActivityItem>> CoreBackend::activity(uint32_t limit,
    std::optional<int64_t> serverId, std::optional<int64_t> beforeId,
    std::optional<int64_t> conversationId) const
{
    // The backend takes the conversation before the paging id, unlike this signature. All three
    // optionals have the same type, so a swap would compile.
    return api::activity::listActivity(serverId, conversationId, beforeId, limit);
}

std::vector<int64_t> CoreBackend::activityRetentionChoices() const
{
    const auto choices = api::activity::activityRetentionChoices();
    return {choices.begin(), choices.end()};
}

bindings::Stream<ActivityChange> CoreBackend::activityChanges() const
{
    auto& fanOut = activityFanOut();
    // True for the first reader and for the first one after a watch has ended. A reader joining a
    // running watch gets no replay of earlier changes.
    if (!fanOut.watching)
        fanOut.watch();
    auto reader = std::make_shared<ActivityFanOut::State>();
    fanOut.readers.push_back(reader);
    return bindings::Stream<ActivityChange>(reader);
}

QCoro::Task<std::optional<KeyInfo>> CoreBackend::readKeyInfo(std::string privateKey) const
{
    return api::credentials::readKeyInfo(std::move(privateKey));
}

QCoro::Task<void> CoreBackend::setAiSettings(AiSettingsValues values,
    std::optional<std::string> apiKey, std::optional<ProxyChange> proxy) const
{
    return saveAiSettings(std::move(values), std::move(apiKey), std::move(proxy));
}

std::shared_ptr<AiChat> CoreBackend::newAiChat(int64_t serverId) const
{
    return wrapAiChat(api::ai::newAiConversation(serverId));
}

QCoro::Task<std::shared_ptr<AiChat>> CoreBackend::openAiChat(
    int64_t serverId, int64_t conversationId) const
{
    co_return wrapAiChat(co_await api::ai::openAiConversation(serverId, conversationId));
}

QCoro::Task<AiProbe> CoreBackend::testAiSettings(std::optional<std::string> apiKey,
    std::string baseUrl, std::string model, ProxyChange proxy) const
{
    // The backend takes the key after the address and the model, while this signature has it
    // first.
    return api::ai::testAiSettings(std::move(baseUrl), std::move(model), std::move(apiKey),
        std::move(proxy.endpoint), std::move(proxy.secret));
}

QCoro::Task<StationAdded> CoreBackend::stationAdd(std::string path) const
{
    return api::cloud::stationAdd(std::move(path));
}

QCoro::Task<StationAdded> CoreBackend::stationAdopt(std::string path) const
{
    return api::cloud::stationAdopt(std::move(path));
}

QCoro::Task<std::vector<protocol::SyncDevice>> CoreBackend::syncDevices() const
{
    return api::sync::syncDevices();
}

QCoro::Task<std::set<std::string>> CoreBackend::stationPresent() const
{
    return presentIds();
}

QCoro::Task<wire::Bytes> CoreBackend::stationRead(std::string id, int64_t limit) const
{
    // Clamped before the cast, since -5 would otherwise become 18446744073709551611 and lift the
    // limit instead of reading nothing.
    return api::cloud::stationRead(
        std::move(id), static_cast<uint64_t>(std::max<int64_t>(limit, 0)));
}

QCoro::Task<std::set<std::string>> CoreBackend::syncFilesInCloud() const
{
    return idsInCloud();
}

CloudTransfer CoreBackend::syncUploadFile(std::string id) const
{
    return startCloudTransfer(
        [&](auto token) { return api::sync::syncUploadFile(std::move(id), token); });
}

CloudTransfer CoreBackend::syncFetchFile(std::string id) const
{
    return startCloudTransfer(
        [&](auto token) { return api::sync::syncFetchFile(std::move(id), token); });
}

} // namespace tarnwick

namespace tarnwick {

bindings::Stream<protocol::McpEvent> CoreBackend::mcpStart(
    McpConnectHandler connect, uint16_t port) const
{
    // Every request goes to the handler as it stands; its text is the answer.
    return api::mcp::mcpStart(port,
        [connect = std::move(connect)](
            int64_t serverId, bool trustNewHosts) -> QCoro::Task<std::string> {
            // The captured `connect` belongs to the lambda object, not to the coroutine frame.
            // This copy is made before the first suspension, so the handler outlives the await
            // even if the lambda is destroyed meanwhile.
            const McpConnectHandler handler = connect;
            co_return co_await handler(serverId, trustNewHosts);
        });
}

void CoreBackend::mcpAttach(
    int64_t serverId, const std::shared_ptr<RemoteConnection>& connection) const
{
    // Unwrapped once, at this call. A pooled connection that later moves to another physical
    // connection has to be attached again for the service to use the new one.
    api::mcp::mcpAttach(serverId, unwrap(connection));
}

namespace {

// Reads a document with `read` on the thread pool: a list of hundreds of agents or a month of
// hourly points is milliseconds of parsing, kept off the GUI thread. A failure to read comes back
// as the reader's exception.
template <typename T> QFuture<T> readOffThread(std::string text, T (*read)(std::string_view))
{
    // QPromise cannot be copied; the shared pointer lets the job's lambda hold it and still be
    // copyable.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, text = std::move(text), read] {
        try {
            // The text belongs to the job and dies with it, so a reader's result must own its
            // strings and not keep views into it.
            promise->addResult(read(text));
        } catch (...) {
            // Rethrown where the future is awaited, which makes the calling coroutine's task fail
            // with the reader's own exception.
            promise->setException(std::current_exception());
        }
        // Needed after a result and after an exception alike: a QPromise destroyed unfinished
        // cancels its future.
        promise->finish();
    });
    return future;
}

QCoro::Task<BeaconList> readList(QString timeZone)
{
    std::string text = co_await api::beacon::beaconList(timeZone.toStdString());
    BeaconList list = co_await readOffThread(std::move(text), &BeaconList::fromJson);
    co_return list;
}

QCoro::Task<BeaconCreated> readCreated(QString name)
{
    const std::string text = co_await api::beacon::beaconCreate(name.toStdString());
    // Parsed directly after the await, without the thread pool, as the document describes a single
    // new agent.
    co_return BeaconCreated::fromJson(text);
}

QCoro::Task<BeaconMetrics> readMetrics(QString id, QDateTime from, QDateTime to)
{
    // Both ends go out as seconds since the epoch, independent of the time zone of the QDateTime.
    // Milliseconds are dropped, so 1500 ms after the epoch is sent as 1.
    std::string text = co_await api::beacon::beaconMetrics(
        id.toStdString(), from.toSecsSinceEpoch(), to.toSecsSinceEpoch());
    BeaconMetrics metrics = co_await readOffThread(std::move(text), &BeaconMetrics::fromJson);
    co_return metrics;
}

QCoro::Task<std::vector<BeaconRule>> readRules()
{
    const std::string text = co_await api::beacon::beaconAlertRules({});
    co_return BeaconRule::listFrom(text);
}

QCoro::Task<std::vector<BeaconRule>> writeRules(std::vector<BeaconRule> rules)
{
    // The rules are turned into JSON before the call, so a failure there sends nothing. The result
    // is read from the answer and not from `rules`; callers should show what comes back.
    const std::string text
        = co_await api::beacon::beaconSetAlertRules({}, BeaconRule::listToJson(rules));
    co_return BeaconRule::listFrom(text);
}

QCoro::Task<std::vector<BeaconEvent>> readEvents()
{
    // The 50 is the count the header promises; change the two together.
    const std::string text = co_await api::beacon::beaconAlertEvents(0, 50);
    co_return BeaconEvent::listFrom(text);
}

QCoro::Task<QString> readToken(QString id)
{
    const std::string text = co_await api::beacon::beaconRotateToken(id.toStdString());
    // The token has already been replaced when this runs, so a failure to read the document does
    // not bring the old one back.
    co_return beaconTokenFromJson(text);
}

} // namespace

QCoro::Task<BeaconList> CoreBackend::beaconList(QString timeZone) const
{
    return readList(std::move(timeZone));
}

QCoro::Task<BeaconCreated> CoreBackend::beaconCreate(QString name) const
{
    return readCreated(std::move(name));
}

QCoro::Task<BeaconMetrics> CoreBackend::beaconMetrics(
    QString id, QDateTime from, QDateTime to) const
{
    return readMetrics(std::move(id), std::move(from), std::move(to));
}

QCoro::Task<std::vector<BeaconRule>> CoreBackend::beaconAlertRules() const
{
    return readRules();
}

QCoro::Task<std::vector<BeaconRule>> CoreBackend::beaconSetAlertRules(
    std::vector<BeaconRule> rules) const
{
    return writeRules(std::move(rules));
}

QCoro::Task<std::vector<BeaconEvent>> CoreBackend::beaconAlertEvents() const
{
    return readEvents();
}

QCoro::Task<QString> CoreBackend::beaconRotateToken(QString id) const
{
    return readToken(std::move(id));
}

} // namespace tarnwick
