/*
 * Defines the tools an MCP client can call and carries each call out. McpTools::call checks the
 * request's form and hands it to a ToolRun made for that call, whose methods find the server, have
 * the app connect it when needed, ask the user where the rules call for it, do the work and log
 * commands and transfers. Failures the client should read come back as results with isError;
 * malformed requests raise McpRpcError. Calls share little state: the channel counts per
 * connection, and the sets of servers being connected or asked about.
 */
#include "mcp/mcp_tools.h"

#include "activity/activity_log.h"
#include "ai/ai_settings_store.h"
#include "ai/command_policy.h"
#include "ai/command_review.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"
#include "command_end.h"
#include "mcp/mcp_desktop_actions.h"
#include "mcp/mcp_risk.h"
#include "rdp/desktop_handle.h"
#include "rdp/png_encoder.h"
#include "sftp/sftp_handle.h"
#include "ssh/command_runner.h"
#include "store/epoch_clock.h"
#include "store/profile_store.h"
#include "store/server_table.h"
#include "testing/test_switch.h"
#include "text/redactor.h"
#include "text/shown_output.h"
#include "wire.h"

#include <sodium.h>

#include <algorithm>
#include <set>
#include <thread>

namespace tarnwick::core {

namespace {

using namespace protocol;
using nlohmann::json;

constexpr const char* kNotApproved = "The user did not approve this.";
constexpr const char* kTakenBack
    = "The user took this remote desktop back; it can be used again once it is connected anew.";
constexpr auto kScreenWait = std::chrono::seconds(10);
constexpr size_t kMaxResult = 64 * 1024;
constexpr int64_t kMaxDownload = 32 << 20;
// Compared with the decoded content: exactly 96 MiB (100663296 bytes) still passes.
constexpr size_t kMaxUpload = 96u << 20;

// A failure whose text goes to the client: McpTools::call turns it into an isError result word for
// word, so its messages are written for the AI tool, in English.
struct ToolFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

json textResult(const std::string& text, bool error)
{
    json r = {{"content", json::array({{{"type", "text"}, {"text", text}}})}};
    if (error)
        r["isError"] = true;
    return r;
}

std::string base64(const std::string& bytes)
{
    // ENCODED_LEN counts the terminating zero, which is taken off below: 4 bytes give a size of 9
    // here and 8 characters in the result.
    std::string encoded(
        sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(),
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    encoded.pop_back(); // The terminating zero.
    return encoded;
}

json objectSchema(json properties, std::vector<std::string> required)
{
    return {{"type", "object"}, {"properties", std::move(properties)},
        {"required", std::move(required)}, {"additionalProperties", false}};
}

// Blank text counts as missing, but the text is returned untrimmed, so a path or command keeps its
// spaces. The code -32602 is JSON-RPC's "invalid params", used here for malformed arguments.
std::string requiredText(const json& args, const char* name)
{
    if (!args.contains(name) || !args[name].is_string() || text::trimmed(args[name]).empty())
        throw McpRpcError(-32602, std::string("The argument \"") + name + "\" is required.");
    return args[name].get<std::string>();
}

std::string optionalText(const json& args, const char* name)
{
    if (!args.contains(name))
        return {};
    if (!args[name].is_string())
        throw McpRpcError(-32602, std::string("The argument \"") + name + "\" is text.");
    return args[name].get<std::string>();
}

int64_t elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - since)
        .count();
}

// Channels one connection runs for the service at once: OpenSSH allows 10 sessions per
// connection by default, and the app's own shells and transfers need some of them. Further
// commands wait for a channel (their call can still be cancelled).
constexpr int kChannelsPerConnection = 6;

// Holds one of a connection's channels for as long as it lives. The counts are shared by all calls
// through the static map and keyed by the connection's address, so the holder must keep the
// connection alive meanwhile, or a new one at the same address would inherit its count.
class ChannelGate {
public:
    explicit ChannelGate(const SshConnection* connection, const McpCall& call)
        : m_connection(connection)
    {
        std::unique_lock lock(s_mutex);
        // The wait ends every 100 ms because a cancel does not signal s_freed. A throw here leaves
        // the count as it was: the increment comes after the loop, and no destructor runs for an
        // object whose constructor threw.
        while (s_inUse[connection] >= kChannelsPerConnection) {
            if (call.cancelled())
                throw ToolFailure(call.cancelledText());
            s_freed.wait_for(lock, std::chrono::milliseconds(100));
        }
        ++s_inUse[connection];
    }
    ~ChannelGate()
    {
        std::lock_guard lock(s_mutex);
        if (--s_inUse[m_connection] <= 0)
            s_inUse.erase(m_connection);
        // All are woken, since waiters for different connections share this condition and a single
        // wake could reach one whose connection is still full.
        s_freed.notify_all();
    }
    ChannelGate(const ChannelGate&) = delete;
    ChannelGate& operator=(const ChannelGate&) = delete;

private:
    const SshConnection* m_connection;
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_freed;
    static inline std::map<const SshConnection*, int> s_inUse;
};

// Runs `fn` on a thread of its own and waits for it, or for the call's cancel (the work then
// finishes on its own and its result is dropped).
template <class T> T runCancellable(const McpCall& call, std::function<T()> fn)
{
    // Owned by both threads through a shared_ptr, so whichever finishes last frees it. For the
    // same reason `fn` must own what it uses: after a cancel it runs on when the caller's locals
    // are gone.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<T> value;
        std::optional<std::string> error;
    };
    auto shared = std::make_shared<Shared>();
    BackendThreads::instance().start("tw-mcp-tool", [shared, fn = std::move(fn)] {
        std::optional<T> value;
        std::optional<std::string> error;
        try {
            value = fn();
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::lock_guard lock(shared->mutex);
        shared->value = std::move(value);
        shared->error = std::move(error);
        shared->finished = true;
        shared->done.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    // A result that is already in is returned even if the call was cancelled at the same moment.
    while (!shared->finished) {
        if (call.cancelled())
            throw ToolFailure(call.cancelledText());
        shared->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (shared->error)
        throw ToolFailure(*shared->error);
    return std::move(*shared->value);
}

// Carries out one tool call. It keeps references into the McpCallContext, so it must not outlive
// it; McpTools::call makes one on its stack.
class ToolRun {
public:
    ToolRun(const McpCallContext& context)
        : m_ctx(context)
        , m_run(*context.run)
        , m_call(*context.call)
    {
    }

    json listServers();
    json runCommand(const json& args);
    json upload(const json& args);
    json download(const json& args);
    json screenshot(const json& args);
    json desktopInput(const json& args);

private:
    Server resolve(const json& args);
    // Asks the app to connect the server (an SSH connection, or its remote desktop) unless
    // `ready` says it is there already; one request per server at a time.
    void connectThroughApp(const Server& server, const std::function<bool()>& ready);
    std::shared_ptr<SshConnection> connectionFor(const Server& server);
    // The server's desktop connection, connected through the app when needed.
    std::shared_ptr<DesktopHandle> desktopFor(const Server& server);
    // Asks the user once per desktop connection; throws when the user says no or took the
    // desktop back.
    void allowDesktop(const Server& server, const std::shared_ptr<DesktopHandle>& desktop,
        const std::string& actions, const std::string& reason);
    void desktopUsed(const Server& server);
    McpEvent approvalEvent(McpApprovalKind kind, const Server& server);
    ActivityItem activity(ActivityType type, const Server& server, const std::string& text);
    void progress(const std::string& message);
    void transferEvent(const std::string& id, const Server& server, McpApprovalKind kind,
        const std::string& path, std::optional<uint64_t> size, uint64_t done,
        McpTransferState state);

    const McpCallContext& m_ctx;
    McpRun& m_run;
    McpCall& m_call;
};

Server ToolRun::resolve(const json& args)
{
    if (!args.contains("server")
        || !(args["server"].is_string() || args["server"].is_number_integer()))
        throw McpRpcError(-32602, "The argument \"server\" is required (an id or a name).");
    const std::vector<Server> servers
        = ProfileStore::use([](Database& db) { return ServerTable::list(db); });
    std::optional<Server> found;
    if (args["server"].is_number_integer()) {
        const int64_t id = args["server"].get<int64_t>();
        for (const auto& s : servers)
            if (s.id == id)
                found = s;
    } else {
        // Text is tried as an id first: "#12" and "12" both mean the server with id 12, even if
        // another one is named "12".
        std::string key = text::trimmed(args["server"].get<std::string>());
        if (!key.empty() && key[0] == '#')
            key = key.substr(1);
        for (const auto& s : servers)
            if (std::to_string(s.id) == key)
                found = s;
        // Names must match in full and in case. One that two servers share is refused, because
        // picking either could run the tool on the wrong server.
        if (!found)
            for (const auto& s : servers)
                if (s.name == key) {
                    if (found)
                        throw ToolFailure("More than one server is named \"" + key
                            + "\"; give its id (see list_servers).");
                    found = s;
                }
    }
    // A server out of the token's scope reads as unknown: its name is not the client's business.
    if (!found || !McpTools::inScope(m_ctx.token, *found))
        throw ToolFailure("No such server for this token; list_servers shows the ones it may use.");
    return *found;
}

// Servers whose connect request is with the app: calls for the same server wait for it rather
// than asking the app for a connection each.
std::mutex g_connectMutex;
// Signalled when an id leaves g_connecting, whatever came of its request; the mutex above guards
// the set.
std::condition_variable g_connectDone;
std::set<int64_t> g_connecting;

// Claims the server's id in g_connecting, asks the app without holding a lock, and takes an empty
// answer together with a true `ready` as success; otherwise it throws ToolFailure. Calls that
// waited for the id look at `ready` themselves, so after a failed attempt the next one asks the
// app again.
void ToolRun::connectThroughApp(const Server& server, const std::function<bool()>& ready)
{
    {
        std::unique_lock lock(g_connectMutex);
        while (g_connecting.count(server.id)) {
            if (m_call.cancelled())
                throw ToolFailure(m_call.cancelledText());
            g_connectDone.wait_for(lock, std::chrono::milliseconds(100));
        }
        // Tested under the same lock as the insert, so no other call can claim the server between
        // the two.
        if (ready())
            return;
        g_connecting.insert(server.id);
    }
    // Gives the id back on each way out, throws included; a leftover id would make later calls for
    // this server wait until they are cancelled.
    struct Done {
        int64_t id;
        ~Done()
        {
            std::lock_guard lock(g_connectMutex);
            g_connecting.erase(id);
            g_connectDone.notify_all();
        }
    } done {server.id};
    const auto& connect = mcpConnect(m_run);
    // Only keys the app reports while answering this request belong to its entry.
    McpAttachments::takeTrusted(server.id);
    std::string answer;
    try {
        // No lock is held here: the app may call attach, decide or stop meanwhile.
        answer = connect ? connect->call(server.id, m_ctx.token.trustNewHosts)
                         : std::string("the service is stopping");
    } catch (const std::exception& e) {
        // A failing callback gives its message only, never what the app appended to it.
        answer = e.what();
        // A message of "refused", a blank line and details is cut to "refused". One that is empty
        // after the cut gets a text of its own, because an empty answer means success.
        const auto cut = answer.find("\n\n");
        if (cut != std::string::npos)
            answer.resize(cut);
        if (answer.empty())
            answer = "the app could not connect";
    }
    if (!answer.empty())
        throw ToolFailure("Could not connect to " + server.name + ": " + answer);
    // An empty answer alone is not enough: the callers need the object the app attaches, and it
    // may still be missing or be gone again.
    if (!ready())
        throw ToolFailure("Could not connect to " + server.name + ": the app did not hand over "
            + (server.rdp ? "its remote desktop" : "a connection"));
    // A connect entry's text is the host keys the app trusted without asking on the way, empty
    // when it trusted none (a known key, or one the user confirmed).
    ActivityItem entry
        = activity(ActivityType::connect, server, McpAttachments::takeTrusted(server.id));
    // Done releases the server only after this entry is logged, so another call for it cannot have
    // taken the keys meant for this one.
    entry.status = ActivityStatus::done;
    entry.detail = std::string(enumName(McpTools::effectiveMode(m_ctx)));
    ActivityLog::add(entry);
}

// Looks the connection up again after connectThroughApp, since it may have been detached in
// between; the shared_ptr returned keeps it alive for the rest of the call.
std::shared_ptr<SshConnection> ToolRun::connectionFor(const Server& server)
{
    connectThroughApp(server, [&] { return McpAttachments::connection(server.id) != nullptr; });
    auto c = McpAttachments::connection(server.id);
    if (!c)
        throw ToolFailure(
            "Could not connect to " + server.name + ": the app did not hand over a connection");
    return c;
}

std::shared_ptr<DesktopHandle> ToolRun::desktopFor(const Server& server)
{
    if (!server.rdp)
        throw ToolFailure(server.name + " has no remote desktop; list_servers shows which do.");
    // A desktop that ended (closed by the user or the other side) is connected anew; one the
    // user took back is refused for as long as it runs.
    const auto live = [&] {
        // The revoked flag is left out on purpose of this test: a desktop taken back is still
        // there, so the app is not asked for another, and the check after connectThroughApp
        // refuses it.
        const auto d = McpAttachments::desktop(server.id);
        return d.handle && !d.handle->ended();
    };
    const auto before = McpAttachments::desktop(server.id);
    if (before.handle && before.revoked && !before.handle->ended())
        throw ToolFailure(kTakenBack);
    connectThroughApp(server, live);
    const auto d = McpAttachments::desktop(server.id);
    if (!d.handle || d.handle->ended())
        throw ToolFailure("Could not connect to " + server.name
            + ": the app did not hand over its remote desktop");
    if (d.revoked)
        throw ToolFailure(kTakenBack);
    return d.handle;
}

// Servers whose desktop use is being put to the user: a second call for the same server waits
// for that answer instead of asking again.
std::mutex g_desktopAskMutex;
std::condition_variable g_desktopAskDone;
std::set<int64_t> g_desktopAsking;

// Lets one call per server put the question while others wait, then records the yes with
// McpAttachments so that later calls on the same connection pass at once. After a refusal a
// waiting call asks anew, as nothing was recorded.
void ToolRun::allowDesktop(const Server& server, const std::shared_ptr<DesktopHandle>& desktop,
    const std::string& actions, const std::string& reason)
{
    {
        std::unique_lock lock(g_desktopAskMutex);
        while (g_desktopAsking.count(server.id)) {
            if (m_call.cancelled())
                throw ToolFailure(m_call.cancelledText());
            g_desktopAskDone.wait_for(lock, std::chrono::milliseconds(100));
        }
        const auto d = McpAttachments::desktop(server.id);
        // A different handle means the desktop was replaced since desktopFor returned it; a yes
        // given for one connection must not cover another.
        if (d.handle != desktop || d.revoked)
            throw ToolFailure(kTakenBack);
        if (d.allowed)
            return;
        g_desktopAsking.insert(server.id);
    }
    struct Done {
        int64_t id;
        ~Done()
        {
            std::lock_guard lock(g_desktopAskMutex);
            g_desktopAsking.erase(id);
            g_desktopAskDone.notify_all();
        }
    } done {server.id};
    McpEvent request = approvalEvent(McpApprovalKind::desktop, server);
    request.command = actions;
    request.reason = reason;
    progress("Waiting for the user's approval");
    if (!mcpCalls(m_run).ask(m_run, m_call, request))
        throw ToolFailure(kNotApproved);
    // The question may have been open for long, so the yes is recorded against this very handle,
    // and a false result is told as taken back.
    if (!McpAttachments::allowDesktop(server.id, desktop))
        throw ToolFailure(kTakenBack);
}

void ToolRun::desktopUsed(const Server& server)
{
    McpEvent e = McpCalls::event(McpEventKind::desktopUsed);
    e.tokenId = m_ctx.token.id;
    e.tokenName = m_ctx.token.name;
    e.serverId = server.id;
    e.serverLabel = server.name;
    mcpPost(m_run, e);
}

// The client's address is filled in only for calls over the local network and stays empty for the
// others.
McpEvent ToolRun::approvalEvent(McpApprovalKind kind, const Server& server)
{
    McpEvent e = McpCalls::event(McpEventKind::approval);
    e.approvalKind = kind;
    e.tokenId = m_ctx.token.id;
    e.tokenName = m_ctx.token.name;
    e.client = m_ctx.client;
    e.serverId = server.id;
    e.serverLabel = server.name;
    e.clientAddress = m_ctx.lan ? m_ctx.peer : std::string();
    return e;
}

// Starts an entry as running with the present time. Commands and transfers set startedAt again
// after the approval, so the time the user took to answer is not counted.
ActivityItem ToolRun::activity(ActivityType type, const Server& server, const std::string& text)
{
    ActivityItem a {};
    a.serverId = server.id;
    a.startedAt = epochMs();
    a.type = type;
    a.text = text;
    a.status = ActivityStatus::running;
    a.source = m_ctx.token.name;
    a.tokenId = m_ctx.token.id;
    return a;
}

// Without a progress token from the client a notification would have nothing to refer to, so none
// is sent.
void ToolRun::progress(const std::string& message)
{
    if (m_ctx.progressToken.is_null())
        return;
    m_call.push(json {{"jsonrpc", "2.0"}, {"method", "notifications/progress"},
        {"params", {{"progressToken", m_ctx.progressToken}, {"progress", 0}, {"message", message}}}}
                    .dump());
}

void ToolRun::transferEvent(const std::string& id, const Server& server, McpApprovalKind kind,
    const std::string& path, std::optional<uint64_t> size, uint64_t done, McpTransferState state)
{
    McpEvent e = McpCalls::event(McpEventKind::transfer);
    e.id = id;
    e.tokenId = m_ctx.token.id;
    e.tokenName = m_ctx.token.name;
    e.serverId = server.id;
    e.serverLabel = server.name;
    e.approvalKind = kind;
    e.path = path;
    e.size = size;
    e.transferred = done;
    e.transferState = state;
    mcpPost(m_run, e);
}

// The list goes out twice: as JSON text for clients that read only the content, and as
// structuredContent, which MCP wants to be an object, hence the "servers" wrapper.
json ToolRun::listServers()
{
    const std::vector<Server> servers
        = ProfileStore::use([](Database& db) { return ServerTable::list(db); });
    json list = json::array();
    for (const auto& s : servers) {
        if (!McpTools::inScope(m_ctx.token, s))
            continue;
        // Never the address, the user name or any credential.
        list.push_back({{"id", s.id}, {"name", s.name}, {"group", s.group},
            {"ssh", !s.host.empty()}, {"desktop", s.rdp.has_value()}});
    }
    json r = textResult(list.dump(), false);
    r["structuredContent"] = {{"servers", list}};
    return r;
}

// Goes from argument checks to connection, approval, run and result. `command` can change once,
// when the user edits it in the approval, and from then on the log and the run use the edited
// text. A refusal is logged and ends the call.
json ToolRun::runCommand(const json& args)
{
    std::string command = requiredText(args, "command");
    const std::string reason = args.contains("reason") && args["reason"].is_string()
        ? args["reason"].get<std::string>()
        : "";
    int64_t seconds = 120;
    if (args.contains("timeout_seconds")) {
        if (!args["timeout_seconds"].is_number_integer())
            throw McpRpcError(-32602, "timeout_seconds must be a whole number from 1 to 600.");
        seconds = args["timeout_seconds"].get<int64_t>();
        // Refused rather than clamped, and before the server is looked up, so a bad limit opens no
        // connection.
        if (seconds < 1 || seconds > 600)
            throw McpRpcError(-32602, "timeout_seconds must be a whole number from 1 to 600.");
    }
    const Server server = resolve(args);
    const auto connection = connectionFor(server);
    // Connecting can take long; a call cancelled meanwhile must not go on to a review or an
    // approval.
    if (m_call.cancelled())
        throw ToolFailure(m_call.cancelledText());

    // The defaults stand for asking the user. The branches below can only lift the question, so a
    // mode without a branch, or a command its branch does not clear, ends with the user.
    const AiExecMode mode = McpTools::effectiveMode(m_ctx);
    bool ask = true;
    AiAuditDecision decision = AiAuditDecision::approved;
    if (mode == AiExecMode::all) {
        ask = false;
        decision = AiAuditDecision::unrestricted;
    } else if (mode == AiExecMode::allowlist) {
        const auto allowlist
            = ProfileStore::use([](Database& db) { return AiSettingsStore::read(db).allowlist; });
        if (CommandPolicy::allowlisted(command, allowlist)) {
            ask = false;
            decision = AiAuditDecision::auto_;
        }
    } else if (mode == AiExecMode::review) {
        // A review that does not approve is no refusal: `ask` stays true and the question passes
        // to the user.
        if (CommandReviewer::review(m_ctx.token.reviewTask, command, server.name, &m_call.flag())
                .approved) {
            ask = false;
            decision = AiAuditDecision::aiApproved;
        }
    }

    ActivityItem entry = activity(ActivityType::command, server, command);
    if (ask) {
        McpEvent request = approvalEvent(McpApprovalKind::command, server);
        request.command = command;
        request.reason = reason;
        request.risky = McpRisk::risky(command);
        progress("Waiting for the user's approval");
        // No value means refused. An empty string approves the command as it was sent, because
        // only a non-empty text can replace it below.
        const auto answer = mcpCalls(m_run).ask(m_run, m_call, request);
        if (!answer) {
            entry.decision = AiAuditDecision::rejected;
            entry.status = ActivityStatus::cancelled;
            ActivityLog::add(entry);
            return textResult(kNotApproved, true);
        }
        const std::string edited = text::trimmed(*answer);
        // Whitespace at the ends does not count as an edit: " ls " for "ls" keeps the client's
        // text, and the decision stays approved.
        if (!edited.empty() && edited != text::trimmed(command)) {
            command = edited;
            decision = AiAuditDecision::edited;
        }
    }
    // Logged as running before the start, so that a command under way is visible and each outcome
    // below only updates this entry by its id.
    entry.text = command;
    entry.decision = decision;
    entry.startedAt = epochMs();
    entry.id = ActivityLog::add(entry);

    const auto began = std::chrono::steady_clock::now();
    const std::chrono::milliseconds limit(seconds * 1000);
    CommandRunner::Run ran;
    try {
        // The gate lives as long as the try block, so the channel is given back on a throw too. It
        // is taken inside the block so that a cancel during the wait for a channel is logged below
        // like the other ends.
        const ChannelGate gate(connection.get(), m_call);
        // A cancelled call (by the client, its going away, the service's stop, its token
        // deleted or paused) ends the command on the server before it answers.
        const McpCall& call = m_call;
        ran = CommandRunner::run(connection, command, limit, [&call] { return call.cancelled(); });
    } catch (const std::exception& e) {
        // The command never started (cancelled while it waited for a channel, or refused one),
        // or the connection went while it ran: then it may still be running there.
        entry.durationMs = elapsedMs(began);
        // Without the connection nobody could confirm that the command ended, so when `lost` is
        // set both the log and the client are told that it may still be running, whether or not
        // the call was cancelled.
        const bool lost = commandEndOf(e.what()) == CommandEnd::connectionLost;
        std::string told;
        if (m_call.cancelled()) {
            entry.status = ActivityStatus::cancelled;
            entry.error
                = keptCommandEnd(lost ? CommandEnd::cancelledUnconfirmed : CommandEnd::cancelled);
            told = m_call.cancelledText(lost);
        } else if (lost) {
            entry.status = ActivityStatus::failed;
            entry.error = keptCommandEnd(CommandEnd::connectionLost);
            told = "The connection to " + server.name
                + " was lost while the command ran; it may still be running there.";
        } else {
            entry.status = ActivityStatus::failed;
            entry.error = e.what();
            told = textOf(e).english();
        }
        ActivityLog::update(entry);
        return textResult(told, true);
    }
    entry.durationMs = elapsedMs(began);
    if (ran.stopped) {
        // Stopped for its cancelled call or, when the call was not cancelled, for its
        // connection's close (its server deleted, say) or the backend's own end.
        const bool cancelled = m_call.cancelled();
        // A cancel outranks the other causes: both can hold when the run ends, and the client is
        // then told why its own call was cancelled.
        const bool closed = !cancelled && ran.stoppedBy == CommandRunner::StopCause::closing;
        const bool programEnding
            = !cancelled && ran.stoppedBy == CommandRunner::StopCause::backendEnd;
        entry.status = ActivityStatus::cancelled;
        entry.error = keptCommandEnd(ran.mayStillRun ? CommandEnd::cancelledUnconfirmed
                : programEnding                      ? CommandEnd::programEnding
                                                     : CommandEnd::cancelled);
        ActivityLog::update(entry);
        if (closed)
            return textResult("The connection to " + server.name + " was closed, so the command "
                    + (ran.mayStillRun ? "was stopped, but it may still be running there."
                                       : "was ended there."),
                true);
        // At the backend's end the call itself may not have been cancelled yet, so it is cancelled
        // here before cancelledText is asked for its words.
        m_call.cancel(McpCallEnd::serviceStopped);
        return textResult(m_call.cancelledText(ran.mayStillRun), true);
    }
    const CommandOutput& output = ran.output;
    // Secrets never reach the client or the log.
    const text::ShownOutput shown
        = text::shownOutput(output.stdout_, output.stderr_, output.flag, kMaxResult);
    // From here on only these shown texts are used; putting output.stdout_ itself into the log or
    // the result would bypass the redaction and the size limit.
    const std::string& out = shown.out;
    const std::string& err = shown.err;
    const bool cut = shown.cut;
    entry.exitCode = output.exitCode;
    // A line break is put between the two only if stdout does not end with one: "a" and "b" become
    // two lines, while an empty stdout leaves just "b".
    entry.output = err.empty() ? out : out + (out.empty() || out.back() == '\n' ? "" : "\n") + err;
    // At its time limit the command was ended on the server, or could not be.
    if (output.timedOut) {
        // A timeout is a failed entry in the log but not an isError result: the client still gets
        // the output, with timed_out set and a sentence added below.
        entry.status = ActivityStatus::failed;
        entry.error = keptCommandEnd(
            ran.mayStillRun ? CommandEnd::timedOutUnconfirmed : CommandEnd::timedOut);
    } else {
        entry.status = ActivityStatus::done;
    }
    ActivityLog::update(entry);

    const json structured = {{"exit_code", output.exitCode ? json(*output.exitCode) : json()},
        {"stdout", out}, {"stderr", err}, {"truncated", cut}, {"timed_out", output.timedOut},
        {"may_still_be_running", ran.mayStillRun}};
    json r = textResult(structured.dump(), false);
    if (output.timedOut)
        r["content"].push_back({{"type", "text"},
            {"text",
                "The command reached its time limit of " + std::to_string(seconds) + " s and "
                    + (ran.mayStillRun
                            ? "could not be stopped; it may still be running on the server."
                            : "was stopped.")}});
    r["structuredContent"] = structured;
    return r;
}

// Decodes and checks the content before any server is contacted, learns whether a file would be
// replaced, asks where needed, then writes while posting transfer events. Once the log entry and
// the transfer are open, success and failure both pass through the same closing steps, so neither
// is left as running.
json ToolRun::upload(const json& args)
{
    const std::string path = requiredText(args, "path");
    const bool hasBase64 = args.contains("content_base64") && args["content_base64"].is_string();
    const bool hasText = args.contains("content_text") && args["content_text"].is_string();
    if (hasBase64 == hasText)
        throw McpRpcError(-32602, "Give exactly one of content_base64 and content_text.");
    std::string content;
    if (hasText) {
        content = args["content_text"].get<std::string>();
    } else {
        const std::string& encoded = args["content_base64"].get_ref<const std::string&>();
        // Room for the largest result: 4n + r characters decode to at most 3n + 2 bytes. For 10
        // characters this gives 2 * 3 + 3 = 9, and it is never zero. The real length is set after
        // decoding.
        content.resize(encoded.size() / 4 * 3 + 3);
        size_t length = 0;
        // Spaces and line breaks are skipped. With no end pointer given, libsodium fails on
        // trailing characters it cannot decode instead of stopping quietly there.
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(content.data()), content.size(),
                encoded.data(), encoded.size(), " \r\n", &length, nullptr,
                sodium_base64_VARIANT_ORIGINAL)
            != 0)
            throw McpRpcError(-32602, "content_base64 is not valid base64.");
        content.resize(length);
    }
    if (content.size() > kMaxUpload)
        throw ToolFailure("The file is larger than 96 MiB.");
    const Server server = resolve(args);
    const auto connection = connectionFor(server);
    // Opening SFTP waits on the server, so it runs where a cancel can leave it behind; the lambda
    // copies the connection because it may outlive this call.
    const auto sftp = runCancellable<std::shared_ptr<SftpHandle>>(
        m_call, [connection] { return SftpHandle::open(connection); });
    // A stamp that throws, for whatever reason, counts as no file there. The answer feeds the
    // approval's overwrite flag, the log and the final message.
    bool exists = false;
    try {
        sftp->stamp(path);
        exists = true;
    } catch (const std::exception&) {
    }

    ActivityItem entry = activity(ActivityType::upload, server, path);
    entry.bytes = content.size();
    entry.replacedFile = exists;
    // Stands unless the block below asks. The condition of that block also appears in mayAsk, and
    // the two have to change together.
    AiAuditDecision decision = AiAuditDecision::unrestricted;
    // Transfers ask in every mode but `all`; from the local network every upload asks.
    if (McpTools::effectiveMode(m_ctx) != AiExecMode::all || m_ctx.lan) {
        McpEvent request = approvalEvent(McpApprovalKind::upload, server);
        request.path = path;
        request.size = content.size();
        request.overwrite = exists;
        request.command = "upload " + path;
        progress("Waiting for the user's approval");
        if (!mcpCalls(m_run).ask(m_run, m_call, request)) {
            entry.decision = AiAuditDecision::rejected;
            entry.status = ActivityStatus::cancelled;
            ActivityLog::add(entry);
            return textResult(kNotApproved, true);
        }
        decision = AiAuditDecision::approved;
    }
    entry.decision = decision;
    entry.startedAt = epochMs();
    entry.id = ActivityLog::add(entry);

    // `self` keeps the call alive for the callbacks below, and the id from addTransfer marks the
    // events of this transfer up to the final one.
    auto self = m_ctx.call;
    const std::string id = mcpCalls(m_run).addTransfer(self);
    const auto size = static_cast<uint64_t>(content.size());
    transferEvent(id, server, McpApprovalKind::upload, path, size, 0, McpTransferState::running);
    // Under the test switch an upload can be held after its first piece until it is
    // cancelled, so that a test cancels it half way for certain.
    const bool hold = TestSwitch::knob("MCP_HOLD_UPLOAD").has_value();
    const auto began = std::chrono::steady_clock::now();
    auto last = began;
    SftpHandle::SaveWatch watch;
    watch.cancelled = [self] { return self->cancelled(); };
    // Outside the test hold, events are at least 250 ms apart however small the pieces are: writes
    // at 100, 260 and 400 ms after the start give one event, at 260.
    watch.progress = [&](uint64_t written) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(250) || hold) {
            last = now;
            transferEvent(id, server, McpApprovalKind::upload, path, size, written,
                McpTransferState::running);
        }
        while (hold && !self->cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    McpTransferState state = McpTransferState::done;
    std::string failure;
    try {
        sftp->writeText(path, content, watch);
    } catch (const std::exception& e) {
        state = self->cancelled() ? McpTransferState::cancelled : McpTransferState::failed;
        failure = e.what();
    }
    mcpCalls(m_run).removeTransfer(id);
    // The last event gives the whole size on success and 0 otherwise, whatever had been written by
    // then.
    transferEvent(id, server, McpApprovalKind::upload, path, size,
        state == McpTransferState::done ? size : 0, state);
    entry.durationMs = elapsedMs(began);
    if (state != McpTransferState::done) {
        entry.status = state == McpTransferState::cancelled ? ActivityStatus::cancelled
                                                            : ActivityStatus::failed;
        entry.error = state == McpTransferState::cancelled ? keptCommandEnd(CommandEnd::cancelled)
                                                           : failure;
        ActivityLog::update(entry);
        return textResult(state == McpTransferState::cancelled ? "The upload was cancelled."
                                                               : "The upload failed: " + failure,
            true);
    }
    entry.status = ActivityStatus::done;
    ActivityLog::update(entry);
    return textResult("Uploaded " + std::to_string(size) + " bytes to " + path
            + (exists ? " (replaced the file)." : "."),
        false);
}

// Works like upload with the direction turned. The file is read whole into memory before anything
// is returned, and the size shown for approval comes from a listing, so it can differ from what is
// read in the end.
json ToolRun::download(const json& args)
{
    const std::string path = requiredText(args, "path");
    const Server server = resolve(args);
    const auto connection = connectionFor(server);
    const auto sftp = runCancellable<std::shared_ptr<SftpHandle>>(
        m_call, [connection] { return SftpHandle::open(connection); });
    // The size for the approval, when the folder can be listed.
    std::optional<uint64_t> size;
    try {
        // "/etc/hosts" gives the folder "/etc" and the name "hosts". "/hosts" has its slash at 0,
        // and the minimum of 1 keeps "/" as the folder. A bare "hosts" is looked up in ".". If the
        // listing fails or lacks the name, the size stays unknown and the download goes on.
        const auto slash = path.rfind('/');
        const std::string folder
            = slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        for (const auto& entry : sftp->list(folder))
            if (entry.name == name && !entry.isDir)
                size = static_cast<uint64_t>(entry.size);
    } catch (const std::exception&) {
    }
    ActivityItem entry = activity(ActivityType::download, server, path);
    entry.bytes = size;
    AiAuditDecision decision = AiAuditDecision::unrestricted;
    // No separate test for the local network is needed, because effectiveMode does not give `all`
    // for such a call.
    if (McpTools::effectiveMode(m_ctx) != AiExecMode::all) {
        McpEvent request = approvalEvent(McpApprovalKind::download, server);
        request.path = path;
        request.size = size;
        request.command = "download " + path;
        progress("Waiting for the user's approval");
        if (!mcpCalls(m_run).ask(m_run, m_call, request)) {
            entry.decision = AiAuditDecision::rejected;
            entry.status = ActivityStatus::cancelled;
            ActivityLog::add(entry);
            return textResult(kNotApproved, true);
        }
        decision = AiAuditDecision::approved;
    }
    entry.decision = decision;
    entry.startedAt = epochMs();
    entry.id = ActivityLog::add(entry);
    auto self = m_ctx.call;
    const std::string id = mcpCalls(m_run).addTransfer(self);
    transferEvent(id, server, McpApprovalKind::download, path, size, 0, McpTransferState::running);
    const auto began = std::chrono::steady_clock::now();
    std::string bytes;
    std::string failure;
    McpTransferState state = McpTransferState::done;
    try {
        // Both captures are copies, as the read runs on after a cancel. Its late result goes to
        // the shared state and is dropped, never to `bytes`.
        bytes = runCancellable<std::string>(
            m_call, [sftp, path] { return sftp->readBytes(path, kMaxDownload); });
    } catch (const std::exception& e) {
        state = self->cancelled() ? McpTransferState::cancelled : McpTransferState::failed;
        failure = e.what();
    }
    mcpCalls(m_run).removeTransfer(id);
    // `bytes` is still empty after a cancel or a failure, so this reports 0 then.
    transferEvent(id, server, McpApprovalKind::download, path, size, bytes.size(), state);
    entry.durationMs = elapsedMs(began);
    if (state != McpTransferState::done) {
        entry.status = state == McpTransferState::cancelled ? ActivityStatus::cancelled
                                                            : ActivityStatus::failed;
        entry.error = state == McpTransferState::cancelled ? keptCommandEnd(CommandEnd::cancelled)
                                                           : failure;
        ActivityLog::update(entry);
        return textResult(state == McpTransferState::cancelled ? "The download was cancelled."
                                                               : "The download failed: " + failure,
            true);
    }
    entry.status = ActivityStatus::done;
    entry.bytes = bytes.size();
    ActivityLog::update(entry);
    // JSON strings must be valid UTF-8, and nlohmann's dump throws on anything else, so such
    // content goes out as a base64 blob, and so does text with a zero byte in it.
    if (wire::isValidUtf8(bytes) && bytes.find('\0') == std::string::npos)
        return textResult(bytes, false);
    const std::string encoded = base64(bytes);
    return {{"content",
        json::array({{{"type", "resource"},
            {"resource",
                {{"uri", "file://" + path}, {"mimeType", "application/octet-stream"},
                    {"blob", encoded}}}}})}};
}

json ToolRun::screenshot(const json& args)
{
    const std::string reason = optionalText(args, "reason");
    const Server server = resolve(args);
    const auto desktop = desktopFor(server);
    // Must stand before the snapshot, so that no picture is taken of a desktop the user has not
    // allowed.
    allowDesktop(server, desktop, "Take a screenshot", reason);
    // The copy is made on the desktop's own thread; the encoding here, on the call's thread.
    const auto frame = desktop->snapshot(kScreenWait);
    if (!frame)
        throw ToolFailure("The remote desktop of " + server.name + " did not give its screen.");
    // The stride is four bytes a pixel with no padding: a width of 1920 makes rows of 7680 bytes.
    const std::string png
        = encodePng(frame->width, frame->height, frame->pixels.data(), size_t(frame->width) * 4);
    desktopUsed(server);
    return {{"content",
        json::array({{{"type", "image"}, {"data", base64(png)}, {"mimeType", "image/png"}},
            {{"type", "text"},
                {"text",
                    "The screen of " + server.name + ", " + std::to_string(frame->width) + " by "
                        + std::to_string(frame->height) + " pixels."}}})}};
}

json ToolRun::desktopInput(const json& args)
{
    if (!args.contains("actions"))
        throw McpRpcError(-32602, "The argument \"actions\" is required.");
    const std::string reason = optionalText(args, "reason");
    const Server server = resolve(args);
    const auto desktop = desktopFor(server);
    // Read before asking: the user sees what the tool will do, and nothing is asked for a
    // request that cannot run.
    const McpDesktopActions actions
        = McpDesktopActions::parse(args["actions"], desktop->width(), desktop->height());
    allowDesktop(server, desktop, actions.description, reason);
    // The consent may have come long after the call began, so the cancel and the revocation are
    // looked at once more right before the input is sent.
    if (m_call.cancelled())
        throw ToolFailure(m_call.cancelledText());
    if (McpAttachments::desktop(server.id).revoked)
        throw ToolFailure(kTakenBack);
    desktop->send(actions.inputs);
    desktopUsed(server);
    return textResult(
        "Sent to the remote desktop of " + server.name + ":\n" + actions.description, false);
}

} // namespace

// The names here must match those compared in McpTools::call, and the limits told to clients
// repeat checks made in the code: 1 to 600 seconds in runCommand, kMaxUpload and kMaxDownload. A
// change to one needs the other.
json McpTools::definitions()
{
    const json server = {{"type", json::array({"string", "integer"})},
        {"description",
            "The server: its id (a number or \"#id\") or its name, from list_servers."}};
    return json::array({
        {{"name", "list_servers"},
            {"description",
                "Lists the saved servers this token may use: id, name, group, and whether SSH "
                "or a remote desktop is available."},
            {"inputSchema", objectSchema(json::object(), {})}},
        {{"name", "run_command"},
            {"description",
                "Runs a shell command on a server over SSH and returns its exit code and "
                "output. Depending on the token's settings, the user may have to approve it "
                "first."},
            {"inputSchema",
                objectSchema({{"server", server},
                                 {"command", {{"type", "string"}, {"description", "The command."}}},
                                 {"reason",
                                     {{"type", "string"},
                                         {"description", "Why you run it, shown to the user."}}},
                                 {"timeout_seconds",
                                     {{"type", "integer"}, {"minimum", 1}, {"maximum", 600},
                                         {"description", "Time limit (default 120)."}}}},
                    {"server", "command"})}},
        {{"name", "upload_file"},
            {"description",
                "Writes a file on a server (at most 96 MiB). It is written under a temporary "
                "name and renamed when complete. The user may have to approve it."},
            {"inputSchema",
                objectSchema({{"server", server},
                                 {"path", {{"type", "string"}, {"description", "Remote path."}}},
                                 {"content_base64", {{"type", "string"}}},
                                 {"content_text", {{"type", "string"}}}},
                    {"server", "path"})}},
        {{"name", "download_file"},
            {"description",
                "Reads a file from a server (at most 32 MiB): text, or a base64 blob. The user "
                "may have to approve it."},
            {"inputSchema",
                objectSchema({{"server", server},
                                 {"path", {{"type", "string"}, {"description", "Remote path."}}}},
                    {"server", "path"})}},
        {{"name", "desktop_screenshot"},
            {"description",
                "Takes a picture (PNG) of a server's remote desktop, which Tarnwick opens when "
                "it is not open yet. The user allows a tool to use a desktop once per "
                "connection, and can take it back at any time."},
            {"inputSchema",
                objectSchema({{"server", server},
                                 {"reason",
                                     {{"type", "string"},
                                         {"description", "Why you use it, shown to the user."}}}},
                    {"server"})}},
        {{"name", "desktop_input"},
            {"description",
                "Moves and clicks the mouse, scrolls, presses keys and types text on a server's "
                "remote desktop, in the order given (at most 100 actions). Coordinates are "
                "pixels of the screen that desktop_screenshot shows. The user allows a tool to "
                "use a desktop once per connection, and can take it back at any time."},
            {"inputSchema",
                objectSchema({{"server", server},
                                 {"actions",
                                     {{"type", "array"}, {"minItems", 1}, {"maxItems", 100},
                                         {"items", McpDesktopActions::schema()}}},
                                 {"reason",
                                     {{"type", "string"},
                                         {"description", "Why you use it, shown to the user."}}}},
                    {"server", "actions"})}},
    });
}

// The mode to act on, in place of token.mode: a token set to `all` drops to the allowlist when its
// call comes over the local network. Code that reads token.mode directly would miss this.
AiExecMode McpTools::effectiveMode(const McpCallContext& context)
{
    const AiExecMode mode = context.token.mode;
    if (context.lan && mode == AiExecMode::all)
        return AiExecMode::allowlist;
    return mode;
}

// One of three grants is enough: all servers, the server's group, or its id. A server without a
// group is never matched by group, so an empty name in the token's list does not open the
// ungrouped ones.
bool McpTools::inScope(const McpTokenInfo& token, const Server& server)
{
    if (token.allServers)
        return true;
    if (!server.group.empty()
        && std::find(token.groups.begin(), token.groups.end(), server.group) != token.groups.end())
        return true;
    // The token's 32-bit id is widened for the comparison; narrowing the server's 64-bit id
    // instead could cut a large one down to a false match.
    return std::any_of(token.serverIds.begin(), token.serverIds.end(),
        [&](int32_t id) { return static_cast<int64_t>(id) == server.id; });
}

// Tells beforehand whether a call can wait for the user. It leans towards yes: an allowlisted
// command or a desktop already allowed still counts, since that is only known once the call runs.
bool McpTools::mayAsk(const std::string& tool, const McpCallContext& context)
{
    if (tool == "list_servers")
        return false;
    // A desktop asks once per connection, whatever the mode.
    if (tool == "desktop_screenshot" || tool == "desktop_input")
        return true;
    return effectiveMode(context) != AiExecMode::all || context.lan;
}

// Checks the request's form, then dispatches by name; an unknown name falls through to the
// McpRpcError at the end. Exceptions other than ToolFailure and CoreError pass on to the caller.
json McpTools::call(const McpCallContext& context, const json& params)
{
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
        throw McpRpcError(-32602, "tools/call needs a tool name.");
    const std::string name = params["name"];
    // Missing arguments become an empty object, which is all list_servers needs; an explicit null
    // is refused by the next check.
    const json args = params.value("arguments", json::object());
    if (!args.is_object())
        throw McpRpcError(-32602, "The arguments must be an object.");
    ToolRun run(context);
    try {
        if (name == "list_servers")
            return run.listServers();
        if (name == "run_command")
            return run.runCommand(args);
        if (name == "upload_file")
            return run.upload(args);
        if (name == "download_file")
            return run.download(args);
        if (name == "desktop_screenshot")
            return run.screenshot(args);
        if (name == "desktop_input")
            return run.desktopInput(args);
    } catch (const ToolFailure& e) {
        return textResult(e.what(), true);
    } catch (const CoreError& e) {
        // AI tools are told in English.
        return textResult(textOf(e).english(), true);
    }
    throw McpRpcError(-32602, "Unknown tool: " + name);
}

} // namespace tarnwick::core
