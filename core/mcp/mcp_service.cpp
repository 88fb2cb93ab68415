#include "mcp/mcp_service.h"

#include "mcp/mcp_calls.h"
#include "mcp/mcp_http_server.h"
#include "mcp/mcp_request_guard.h"
#include "mcp/mcp_rpc_reader.h"
#include "mcp/mcp_token_store.h"
#include "mcp/mcp_tools.h"

#include "app/core_language.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"
#include "store/epoch_clock.h"
#include "testing/test_switch.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <thread>

namespace tarnwick::core {

namespace {

using namespace protocol;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxUploadBody = 128u << 20; // A 96 MiB file in base64, with room.
// What an admitted body may take off the connection beside its own bytes: chunk framing and
// compression that gains nothing.
constexpr size_t kBodyWireRoom = 64 * 1024;
constexpr int kMaxCalls = 16;
constexpr int kMaxCallsPerToken = 4;
constexpr auto kSessionIdle = std::chrono::hours(1);
constexpr auto kKeepAlive = std::chrono::seconds(15);
// How often a streamed call looks whether its client is still connected between messages.
constexpr auto kPeerCheck = std::chrono::milliseconds(250);
constexpr auto kActivityEvery = std::chrono::seconds(10);
// Each listener's pool: 16 calls in flight, as many requests refused or answered at once, and
// their keep-alive connections. Local-network listeners have pools of their own.
constexpr size_t kPoolThreads = 48;

const std::vector<std::string> kVersions = {"2025-11-25", "2025-06-18", "2025-03-26"};

struct Session {
    int64_t tokenId = 0;
    std::string client;
    Clock::time_point lastUsed;
};

struct Listener {
    std::string address; // Empty for the loopback listener.
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
};

std::string randomHex(size_t bytes)
{
    std::vector<uint8_t> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), raw.data(), raw.size());
    out.pop_back();
    return out;
}

json rpcError(const json& id, int code, const std::string& message)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json rpcResult(const json& id, json result)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// With the charset named, cpp-httplib leaves the body as it is: it compresses a body typed
// exactly "application/json" for a client that accepts it (every fetch-based client does), with
// Brotli at its slowest setting, which cost an SDK client about 10 ms a call here and would take
// seconds for a large download; nothing is gained on loopback.
constexpr const char* kJsonType = "application/json; charset=utf-8";

void answerJson(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_content(body.dump(), kJsonType);
}

std::string header(const httplib::Request& req, const char* name)
{
    return req.has_header(name) ? req.get_header_value(name) : std::string();
}

} // namespace

// One run of the service: from mcpStart to the end of its event stream.
class McpRun : public std::enable_shared_from_this<McpRun> {
public:
    McpRun(std::shared_ptr<McpConnectCallback> connect, Sink<McpEvent> sink)
        : m_connect(std::move(connect))
        , m_sink(std::move(sink))
    {
    }

    bool listen(uint16_t port, CoreText* error);
    std::vector<std::string> setLan(const std::vector<std::string>& addresses);
    void stop();
    void decide(const std::string& id, bool allow, const std::string& command);
    void cancelTransfer(const std::string& id);

    void post(const McpEvent& e) { m_sink.add(e); }
    [[nodiscard]] uint16_t port() const { return m_port; }
    [[nodiscard]] bool stopping() const { return m_stopping.load(); }
    [[nodiscard]] McpCalls& calls() { return m_calls; }
    [[nodiscard]] const std::shared_ptr<McpConnectCallback>& connect() const { return m_connect; }

private:
    std::unique_ptr<Listener> makeListener(const std::string& address);
    // Runs the listener's accept loop on its thread once it has started.
    static void startAccepting(Listener& l);
    void guard(const Listener& listener, const httplib::Request& req, httplib::Response& res,
        bool* handled);
    void handlePost(bool lan, const httplib::Request& req, const httplib::ContentReader& content,
        httplib::Response& res);
    void handleDelete(const httplib::Request& req, httplib::Response& res);
    std::optional<McpTokenInfo> authenticate(
        bool lan, const httplib::Request& req, httplib::Response& res);
    void refuse(McpRefusalKind kind, const std::optional<McpTokenInfo>& token,
        const httplib::Request& req, httplib::Response& res);
    void noteActivity(
        const McpTokenInfo& token, const std::string& client, const std::string& address);
    void callTool(const McpCallContext& context, const json& id, const json& params, bool streamed,
        httplib::Response& res);

    std::shared_ptr<McpConnectCallback> m_connect;
    Sink<McpEvent> m_sink;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping {false};
    McpCalls m_calls;

    std::mutex m_mutex; // Guards everything below; never held while waiting.
    std::vector<std::unique_ptr<Listener>> m_listeners; // [0]: 127.0.0.1.
    std::vector<std::string> m_lanAddresses;
    std::vector<std::string> m_allowedHosts;
    std::map<std::string, Session> m_sessions;
    std::map<int64_t, Clock::time_point> m_lastActivity;
};

std::unique_ptr<Listener> McpRun::makeListener(const std::string& address)
{
    auto l = std::make_unique<Listener>();
    l->address = address;
    l->server = std::make_unique<McpHttpServer>();
    auto& svr = *l->server;
    svr.new_task_queue = [] { return new httplib::ThreadPool(kPoolThreads); };
    svr.set_payload_max_length(kMaxUploadBody);
    svr.set_keep_alive_timeout(5);
    // Answers go out at once, not after the peer's delayed acknowledgement.
    svr.set_tcp_nodelay(true);
    const Listener* self = l.get();
    const bool lan = !address.empty();
    // Every request is answered here or by a handler that reads its body itself, so no body is
    // read before the handler has checked the token.
    svr.set_pre_routing_handler([this, self](const httplib::Request& req, httplib::Response& res) {
        bool handled = false;
        guard(*self, req, res, &handled);
        if (!handled && req.path != "/mcp") {
            handled = true;
            res.status = 404;
        } else if (!handled && req.method != "POST" && req.method != "DELETE") {
            handled = true;
            res.status = 405;
            res.set_header("Allow", "POST, DELETE");
        }
        return handled ? httplib::Server::HandlerResponse::Handled
                       : httplib::Server::HandlerResponse::Unhandled;
    });
    svr.Post("/mcp",
        [this, lan](const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& content) { handlePost(lan, req, content, res); });
    svr.Delete("/mcp",
        [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader&) {
            handleDelete(req, res);
        });
    return l;
}

void McpRun::guard(
    const Listener&, const httplib::Request& req, httplib::Response& res, bool* handled)
{
    std::vector<std::string> allowed;
    {
        std::lock_guard lock(m_mutex);
        allowed = m_allowedHosts;
    }
    std::optional<std::string> origin;
    if (req.has_header("Origin"))
        origin = req.get_header_value("Origin");
    if (const auto why = McpRequestGuard::refusal(
            header(req, "Host"), origin, header(req, "Sec-Fetch-Site"), allowed)) {
        *handled = true;
        res.status = 403;
        res.set_content(*why, "text/plain");
    }
}

void McpRun::startAccepting(Listener& l)
{
    httplib::Server* svr = l.server.get();
    l.thread = std::thread([svr] { svr->listen_after_bind(); });
    // httplib's stop() does nothing until the thread has entered its accept loop; a listener
    // stopped before that (an exposure withdrawn at once) would accept for ever and its join
    // would never return. The loop starts at once, so this wait is short.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!svr->is_running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

bool McpRun::listen(uint16_t port, CoreText* error)
{
    auto l = makeListener({});
    int bound = 0;
    if (port == 0)
        bound = l->server->bind_to_any_port("127.0.0.1");
    else if (l->server->bind_to_port("127.0.0.1", port))
        bound = port;
    if (bound <= 0) {
        *error = CoreLanguage::pick("无法在端口 ", "Could not listen on port ")
            + std::to_string(port)
            + CoreLanguage::pick(" 上监听(可能已被占用)", " (it may be in use)");
        return false;
    }
    m_port = static_cast<uint16_t>(bound);
    startAccepting(*l);
    std::lock_guard lock(m_mutex);
    m_allowedHosts = McpRequestGuard::allowedHosts(m_port, m_lanAddresses);
    m_listeners.push_back(std::move(l));
    return true;
}

std::vector<std::string> McpRun::setLan(const std::vector<std::string>& addresses)
{
    for (const auto& a : addresses) {
        if (a == "0.0.0.0" || a == "::" || !McpRequestGuard::isPrivateLanAddress(a))
            throw CoreError(
                CoreLanguage::pick("不是私有局域网地址:", "Not a private network address: ") + a);
        if (!McpRequestGuard::isAssignedHere(a))
            throw CoreError(
                CoreLanguage::pick("此地址不属于这台电脑:", "This computer has no address ") + a);
    }
    std::vector<std::unique_ptr<Listener>> closing;
    std::vector<std::unique_ptr<Listener>> opened;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            throw CoreError(CoreLanguage::pick("MCP 服务未运行", "The MCP service is not running"));
        for (auto it = m_listeners.begin() + 1; it != m_listeners.end();) {
            if (std::find(addresses.begin(), addresses.end(), (*it)->address) == addresses.end()) {
                closing.push_back(std::move(*it));
                it = m_listeners.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& l : closing) {
        l->server->stop();
        if (l->thread.joinable())
            l->thread.join();
    }
    std::vector<std::string> urls;
    std::vector<std::string> exposed;
    for (const auto& a : addresses) {
        urls.push_back(McpRequestGuard::urlFor(a, m_port));
        if (std::find(exposed.begin(), exposed.end(), a) != exposed.end())
            continue;
        exposed.push_back(a);
        bool open = false;
        {
            std::lock_guard lock(m_mutex);
            for (auto& l : m_listeners)
                open = open || l->address == a;
        }
        if (open)
            continue;
        auto l = makeListener(a);
        if (!l->server->bind_to_port(a, m_port)) {
            for (auto& o : opened) {
                o->server->stop();
                o->thread.join();
            }
            throw CoreError(CoreLanguage::pick("无法在 ", "Could not listen on ") + a + ":"
                + std::to_string(m_port));
        }
        startAccepting(*l);
        opened.push_back(std::move(l));
    }
    std::lock_guard lock(m_mutex);
    for (auto& l : opened)
        m_listeners.push_back(std::move(l));
    m_lanAddresses = exposed;
    m_allowedHosts = McpRequestGuard::allowedHosts(m_port, m_lanAddresses);
    return urls;
}

void McpRun::stop()
{
    m_stopping = true;
    // Approvals first, so the user's panel clears at once, then the calls, then the listeners
    // (whose pools finish the requests still answering).
    m_calls.withdrawAll([this](const std::string& id) {
        McpEvent e = McpCalls::event(McpEventKind::withdrawn);
        e.id = id;
        post(e);
    });
    m_calls.cancelAll(McpCallEnd::serviceStopped);
    std::vector<std::unique_ptr<Listener>> listeners;
    {
        std::lock_guard lock(m_mutex);
        listeners = std::move(m_listeners);
        m_listeners.clear();
        m_sessions.clear();
    }
    for (auto& l : listeners)
        l->server->stop();
    for (auto& l : listeners)
        if (l->thread.joinable())
            l->thread.join();
    m_sink.close();
}

void McpRun::decide(const std::string& id, bool allow, const std::string& command)
{
    m_calls.decide(id, allow, command);
}

void McpRun::cancelTransfer(const std::string& id)
{
    m_calls.cancelTransfer(id);
}

void McpRun::refuse(McpRefusalKind kind, const std::optional<McpTokenInfo>& token,
    const httplib::Request& req, httplib::Response& res)
{
    // One event for every refused request, each naming its client: the app tells the user how
    // many calls were refused and from where, so none may be left out. A client that keeps
    // retrying costs an event per request it makes, no more than the request itself costs here;
    // the app draws a run of them once.
    McpEvent e = McpCalls::event(McpEventKind::refused);
    e.tokenId = token ? token->id : 0;
    e.tokenName = token ? token->name : std::string();
    e.refusalKind = kind;
    const std::string agent = header(req, "User-Agent");
    e.client = req.remote_addr + (agent.empty() ? "" : " (" + agent + ")");
    post(e);
    if (kind == McpRefusalKind::lanNotAllowed) {
        answerJson(res, 403,
            rpcError(nullptr, -32001, "This token may not be used from the local network."));
        return;
    }
    res.set_header("WWW-Authenticate", "Bearer realm=\"tarnwick\"");
    static const char* texts[] = {"A bearer token is required.", "Unknown token.",
        "This token is paused.", "This token has expired."};
    answerJson(res, 401, rpcError(nullptr, -32001, texts[static_cast<int>(kind)]));
}

std::optional<McpTokenInfo> McpRun::authenticate(
    bool lan, const httplib::Request& req, httplib::Response& res)
{
    const std::string auth = header(req, "Authorization");
    const std::string scheme = "bearer ";
    std::string lowered = auth.substr(0, scheme.size());
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
        [](unsigned char c) { return std::tolower(c); });
    if (auth.empty() || lowered != scheme) {
        refuse(McpRefusalKind::missing, std::nullopt, req, res);
        return std::nullopt;
    }
    std::string secret = auth.substr(scheme.size());
    while (!secret.empty() && secret.back() == ' ')
        secret.pop_back();
    const auto token = McpTokenStore::find(secret);
    sodium_memzero(secret.data(), secret.size());
    if (!token) {
        refuse(McpRefusalKind::unknown, std::nullopt, req, res);
        return std::nullopt;
    }
    const int64_t now = epochMs() / 1000;
    if (!token->enabled) {
        refuse(McpRefusalKind::paused, token, req, res);
        return std::nullopt;
    }
    if (token->expiresAt && now >= *token->expiresAt) {
        refuse(McpRefusalKind::expired, token, req, res);
        return std::nullopt;
    }
    if (lan && !token->lan) {
        refuse(McpRefusalKind::lanNotAllowed, token, req, res);
        return std::nullopt;
    }
    McpTokenStore::touch(token->id, now);
    return token;
}

void McpRun::noteActivity(
    const McpTokenInfo& token, const std::string& client, const std::string& address)
{
    {
        std::lock_guard lock(m_mutex);
        auto& last = m_lastActivity[token.id];
        const auto now = Clock::now();
        if (last != Clock::time_point {} && now - last < kActivityEvery)
            return;
        last = now;
    }
    McpEvent e = McpCalls::event(McpEventKind::activity);
    e.tokenId = token.id;
    e.tokenName = token.name;
    e.client = client;
    e.clientAddress = address;
    post(e);
}

void McpRun::handleDelete(const httplib::Request& req, httplib::Response& res)
{
    const std::string id = header(req, "Mcp-Session-Id");
    if (id.empty()) {
        answerJson(res, 400, rpcError(nullptr, -32000, "Mcp-Session-Id is required."));
        return;
    }
    std::lock_guard lock(m_mutex);
    res.status = m_sessions.erase(id) ? 200 : 404;
}

namespace {

// Reads the body of a request whose token was accepted, counting its bytes as they come out of
// the framing and any decompression: up to the upload size (the 1 MiB rule for everything else
// needs the body's method). False when it was answered instead: too large or unreadable.
bool readBody(const httplib::Request& req, const httplib::ContentReader& content,
    httplib::Response& res, std::string* body)
{
    const auto tooLarge = [&res] {
        answerJson(res, 413, rpcError(nullptr, -32600, "The request is larger than 128 MiB."));
        return false;
    };
    if (req.has_header("Content-Length")
        && req.get_header_value<uint64_t>("Content-Length") > kMaxUploadBody)
        return tooLarge();
    McpHttpServer::admitBody(kMaxUploadBody + kMaxUploadBody / 4 + kBodyWireRoom);
    bool over = false;
    const bool read = content([&](const char* data, size_t size) {
        over = size > kMaxUploadBody - body->size();
        if (!over)
            body->append(data, size);
        return !over;
    });
    if (over || res.status == 413)
        return tooLarge();
    if (!read) {
        // httplib's status: 415 for an encoding it does not know, 400 for a body cut short.
        const int status = res.status == 415 ? 415 : 400;
        answerJson(res, status, rpcError(nullptr, -32700, "The request body could not be read."));
        return false;
    }
    McpHttpServer::bodyRead();
    return true;
}

} // namespace

void McpRun::handlePost(bool lan, const httplib::Request& req,
    const httplib::ContentReader& content, httplib::Response& res)
{
    const std::string type = header(req, "Content-Type");
    if (type.rfind("application/json", 0) != 0) {
        answerJson(res, 415, rpcError(nullptr, -32700, "The body must be JSON."));
        return;
    }
    const auto token = authenticate(lan, req, res);
    if (!token)
        return;
    std::string text;
    if (!readBody(req, content, res, &text))
        return;

    auto read = McpRpcReader::read(text);
    std::string().swap(text);
    if (const auto* refused = std::get_if<McpRpcRefusal>(&read)) {
        answerJson(res, refused->status, rpcError(refused->id, refused->code, refused->message));
        return;
    }
    auto& request = std::get<McpRpcRequest>(read);
    const std::string& method = request.method;
    const bool notification = request.notification;
    const json& id = request.id;
    const json& params = request.params;

    if (method == "initialize") {
        const std::string asked = McpRpcReader::text(params, "protocolVersion");
        const bool known = std::find(kVersions.begin(), kVersions.end(), asked) != kVersions.end();
        std::string client;
        if (params.contains("clientInfo"))
            client = McpRpcReader::text(params["clientInfo"], "name");
        const std::string session = randomHex(16);
        {
            std::lock_guard lock(m_mutex);
            m_sessions[session] = Session {token->id, client, Clock::now()};
        }
        noteActivity(*token, client, lan ? req.remote_addr : std::string());
        res.set_header("Mcp-Session-Id", session);
        answerJson(res, 200,
            rpcResult(id,
                {{"protocolVersion", known ? asked : kVersions.front()},
                    {"capabilities", {{"tools", {{"listChanged", false}}}}},
                    {"serverInfo", {{"name", "tarnwick"}, {"version", "1.0"}}},
                    {"instructions",
                        "Tools to work on the user's saved Linux servers. Commands and "
                        "transfers may wait for the user's approval."}}));
        return;
    }

    const std::string sessionId = header(req, "Mcp-Session-Id");
    if (sessionId.empty()) {
        answerJson(res, 400, rpcError(id, -32000, "Mcp-Session-Id is required."));
        return;
    }
    std::string client;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(sessionId);
        if (it != m_sessions.end() && Clock::now() - it->second.lastUsed > kSessionIdle) {
            m_sessions.erase(it);
            it = m_sessions.end();
        }
        if (it == m_sessions.end() || it->second.tokenId != token->id) {
            answerJson(res, 404, rpcError(id, -32001, "Session not found."));
            return;
        }
        it->second.lastUsed = Clock::now();
        client = it->second.client;
    }
    const std::string version = header(req, "MCP-Protocol-Version");
    if (!version.empty()
        && std::find(kVersions.begin(), kVersions.end(), version) == kVersions.end()) {
        answerJson(res, 400, rpcError(id, -32000, "Unsupported MCP-Protocol-Version: " + version));
        return;
    }
    noteActivity(*token, client, lan ? req.remote_addr : std::string());

    if (notification) {
        if (method == "notifications/cancelled" && params.contains("requestId"))
            m_calls.cancelRequest(sessionId, params["requestId"].dump());
        res.status = 202;
        return;
    }
    if (method == "ping") {
        answerJson(res, 200, rpcResult(id, json::object()));
        return;
    }
    if (method == "tools/list") {
        answerJson(res, 200, rpcResult(id, {{"tools", McpTools::definitions()}}));
        return;
    }
    if (method != "tools/call") {
        answerJson(res, 200, rpcError(id, -32601, "Method not found: " + method));
        return;
    }
    McpCallContext context;
    context.token = *token;
    context.client = client;
    context.lan = lan;
    context.peer = req.remote_addr;
    context.sessionId = sessionId;
    context.requestKey = id.dump();
    if (params.contains("_meta") && params["_meta"].is_object()
        && params["_meta"].contains("progressToken"))
        context.progressToken = params["_meta"]["progressToken"];
    const bool streamed = header(req, "Accept").find("text/event-stream") != std::string::npos
        && McpTools::mayAsk(McpRpcReader::text(params, "name"), context);
    callTool(context, id, params, streamed, res);
}

void McpRun::callTool(const McpCallContext& base, const json& id, const json& params, bool streamed,
    httplib::Response& res)
{
    auto call = m_calls.begin(
        base.token.id, base.sessionId, base.requestKey, kMaxCalls, kMaxCallsPerToken);
    if (!call) {
        answerJson(res, 200,
            rpcError(id, -32000,
                "Too many calls in flight (16 in all, 4 per token); try again when one ends."));
        return;
    }
    McpCallContext context = base;
    context.call = call;
    context.run = shared_from_this();
    const auto work = [context, id, params]() {
        json answer;
        try {
            answer = rpcResult(id, McpTools::call(context, params));
        } catch (const McpRpcError& e) {
            answer = rpcError(id, e.code, e.what());
        } catch (const std::exception& e) {
            answer = rpcResult(id,
                {{"content", json::array({{{"type", "text"}, {"text", e.what()}}})},
                    {"isError", true}});
        }
        return answer;
    };
    // The call runs on its own thread. A client that closed its connection cancels the call
    // (ending its command on the server, withdrawing its approval) within a peer check: the
    // socket shows its end at once, while a write would only fail after it.
    if (!streamed) {
        // One plain answer: this thread watches the connection until it is ready.
        std::thread runner([call, work] { call->finish(work().dump()); });
        std::string answer;
        for (;;) {
            auto next = call->next(kPeerCheck);
            if (next.last) {
                answer = std::move(*next.message);
                break;
            }
            // Progress has nowhere to go in a plain answer; only the end of the peer counts.
            if (!next.message && !call->cancelled() && McpHttpServer::peerGone())
                call->cancel(McpCallEnd::clientGone);
        }
        runner.join();
        m_calls.end(call);
        res.status = 200;
        res.set_content(answer, kJsonType);
        return;
    }
    // This request streams the call's progress, a keep-alive every 15 s, and the answer.
    auto runner = std::make_shared<std::thread>([call, work] {
        const json answer = work();
        call->finish(answer.dump());
    });
    McpCalls* calls = &m_calls;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [call, runner](size_t, httplib::DataSink& sink) {
            auto written = Clock::now();
            for (;;) {
                auto next = call->next(kPeerCheck);
                if (!next.message) {
                    if (sink.is_writable && !sink.is_writable()) {
                        call->cancel(McpCallEnd::clientGone);
                        return false;
                    }
                    if (Clock::now() - written < kKeepAlive)
                        continue;
                    if (!sink.write(": keep-alive\n\n", 14)) {
                        call->cancel(McpCallEnd::clientGone);
                        return false;
                    }
                    written = Clock::now();
                    continue;
                }
                const std::string event = "event: message\ndata: " + *next.message + "\n\n";
                if (!sink.write(event.data(), event.size())) {
                    call->cancel(McpCallEnd::clientGone);
                    return false;
                }
                written = Clock::now();
                if (next.last) {
                    sink.done();
                    return true;
                }
            }
        },
        [call, runner, calls](bool) {
            call->cancel(McpCallEnd::clientGone);
            if (runner->joinable())
                runner->join();
            calls->end(call);
        });
}

namespace {

// The end of a run's stop, which a new start waits for (its port must be free again).
struct StopDone {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;

    void wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return done; });
    }
    void finish()
    {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
};

std::mutex g_runMutex;
std::shared_ptr<McpRun> g_run;
std::shared_ptr<StopDone> g_stopping;

std::shared_ptr<McpRun> currentRun()
{
    std::lock_guard lock(g_runMutex);
    return g_run;
}

} // namespace

void McpService::start(
    uint16_t port, std::shared_ptr<McpConnectCallback> connect, Sink<McpEvent> sink)
{
    // At the backend's end the service stops: its listeners and calls end and are joined.
    static std::once_flag hooked;
    std::call_once(hooked, [] { BackendThreads::instance().addStopHook(&McpService::stop); });
    stop();
    std::shared_ptr<StopDone> stopping;
    {
        std::lock_guard lock(g_runMutex);
        stopping = g_stopping;
    }
    if (stopping)
        stopping->wait();
    auto run = std::make_shared<McpRun>(std::move(connect), sink);
    // Tests run beside each other: the testing copy listens where the knob says (0: a free port).
    if (const auto knob = TestSwitch::knob("MCP_PORT")) {
        try {
            port = static_cast<uint16_t>(std::stoul(*knob));
        } catch (const std::exception&) {
        }
    }
    CoreText error;
    if (!run->listen(port, &error)) {
        McpEvent e = McpCalls::event(McpEventKind::failed);
        // In both languages, so the app words it anew while it shows it.
        e.detail = sentText(error, error.str());
        sink.add(e);
        sink.close();
        return;
    }
    {
        std::lock_guard lock(g_runMutex);
        g_run = run;
    }
    McpEvent e = McpCalls::event(McpEventKind::started);
    e.detail = McpRequestGuard::urlFor("127.0.0.1", run->port());
    run->post(e);
}

void McpService::stop()
{
    std::shared_ptr<McpRun> run;
    {
        std::lock_guard lock(g_runMutex);
        run = std::move(g_run);
        g_run.reset();
        if (!run)
            return;
        auto before = g_stopping;
        auto done = std::make_shared<StopDone>();
        g_stopping = done;
        // The GUI thread never waits for this: it ends the run's calls and listeners.
        BackendThreads::instance().start("tw-mcp-stop", [run, before, done] {
            if (before)
                before->wait();
            run->stop();
            done->finish();
        });
    }
    McpAttachments::clear();
}

void McpService::attach(int64_t serverId, std::shared_ptr<SshConnection> connection)
{
    McpAttachments::attach(serverId, std::move(connection));
}

void McpService::attachDesktop(int64_t serverId, std::shared_ptr<DesktopHandle> desktop)
{
    McpAttachments::attachDesktop(serverId, std::move(desktop));
}

void McpService::detach(int64_t serverId)
{
    McpAttachments::detach(serverId);
}

void McpService::revokeDesktop(int64_t serverId)
{
    McpAttachments::revokeDesktop(serverId);
}

void McpService::hostTrusted(int64_t serverId, const std::string& fingerprints)
{
    McpAttachments::hostTrusted(serverId, fingerprints);
}

void McpService::tokenDeleted(int64_t tokenId)
{
    if (auto run = currentRun())
        run->calls().cancelToken(tokenId, McpCallEnd::tokenDeleted);
}

void McpService::tokenPaused(int64_t tokenId)
{
    if (auto run = currentRun())
        run->calls().cancelToken(tokenId, McpCallEnd::tokenPaused);
}

void McpService::allTokensPaused()
{
    if (auto run = currentRun())
        run->calls().cancelAll(McpCallEnd::tokenPaused);
}

void McpService::decide(const std::string& requestId, bool allow, const std::string& command)
{
    if (auto run = currentRun())
        run->decide(requestId, allow, command);
}

void McpService::cancelTransfer(const std::string& transferId)
{
    if (auto run = currentRun())
        run->cancelTransfer(transferId);
}

std::vector<std::string> McpService::setLan(const std::vector<std::string>& addresses)
{
    auto run = currentRun();
    if (!run)
        throw CoreError(CoreLanguage::pick("MCP 服务未运行", "The MCP service is not running"));
    return run->setLan(addresses);
}

void mcpPost(McpRun& run, const McpEvent& e)
{
    run.post(e);
}
bool mcpStopping(const McpRun& run)
{
    return run.stopping();
}
McpCalls& mcpCalls(McpRun& run)
{
    return run.calls();
}
const std::shared_ptr<McpConnectCallback>& mcpConnect(const McpRun& run)
{
    return run.connect();
}

} // namespace tarnwick::core
