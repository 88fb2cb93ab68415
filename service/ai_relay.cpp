/*
 * Passes an account's chat request to the configured upstream and books what it cost in ai_usage,
 * one row per account and month. relay checks region, allowance and rate, builds a reduced request
 * and starts one thread per call for the upstream exchange. That thread and the server's content
 * provider meet in a shared Passage, whose mutex and condition variable hand over the status, the
 * chunks and the end. A Meter counts the passing answer, and the charge is made once, at the
 * answer's end or when the connection is released. createSchema has to run before use is read or
 * charged.
 */
#include "ai_relay.h"

#include "http_json.h"
#include "service_log.h"
#include "net/json_reader.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <thread>

namespace tarnwick::service {

namespace {

using nlohmann::json;

// Both limits are per account: this one bounds the calls started, the next one those still
// running.
constexpr int kCallsPerMinute = 60;
constexpr int kCallsAtOnce = 4;
// The ceiling for max_tokens and also its default: a client's 100 stays 100, 20000 becomes 8192,
// and a missing, zero or negative value gives 8192.
constexpr int64_t kMaxTokensCap = 8192;

// Reads a comma-separated list in which the multiplier is optional: "a:2,b" gives a with 2 and b
// with the default 1. The order is kept because the first model answers a bare "builtin:".
std::vector<AiRelay::Model> parseModels(const std::string& text)
{
    std::vector<AiRelay::Model> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(start, end - start);
        // Has to move on before the check for an empty entry, or "a,,b" would loop forever. After
        // the last entry start is past the end of the text, which ends the loop.
        start = end + 1;
        if (entry.empty())
            continue;
        AiRelay::Model m;
        // The last colon splits, so an id may hold colons itself: "x:y:1.5" gives the id "x:y" and
        // 1.5. Such an id needs its multiplier written out, since "x:y" alone would try to read
        // "y" as a number.
        const size_t colon = entry.rfind(':');
        m.id = entry.substr(0, colon);
        if (colon != std::string::npos) {
            try {
                m.multiplier = std::stod(entry.substr(colon + 1));
            } catch (const std::exception&) {
                // stod throws one type for text that is no number and another for one out of
                // range; both end in the same message.
                throw std::invalid_argument("--ai-models takes ID:MULTIPLIER,…");
            }
        }
        // Written as a negated comparison so that NaN, which stod accepts as "nan", is refused
        // along with zero and negative numbers.
        if (m.id.empty() || !(m.multiplier > 0))
            throw std::invalid_argument("--ai-models takes ID:MULTIPLIER,…");
        out.push_back(m);
    }
    return out;
}

// "scheme://host:port" and the path before /chat/completions of the upstream's address.
std::pair<std::string, std::string> splitUpstream(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t slash = url.find('/', scheme + 3);
    std::string base = slash == std::string::npos ? url : url.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : url.substr(slash);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return {base, path + "/chat/completions"};
}

// Reads the relayed stream as it passes and counts what it can: the upstream's own usage, or
// the bytes of the request and the answer.
class Meter {
public:
    explicit Meter(uint64_t requestBytes)
        : m_requestBytes(requestBytes)
    {
    }
    // Network chunks may cut a line anywhere, so the unfinished tail waits in m_line until a later
    // chunk brings its newline. Only complete lines are parsed.
    void take(const char* data, size_t size)
    {
        m_line.append(data, size);
        size_t at;
        while ((at = m_line.find('\n')) != std::string::npos) {
            line(m_line.substr(0, at));
            m_line.erase(0, at + 1);
        }
        // Bounds the memory held for a line that does not end: beyond 1 MiB the tail is dropped
        // and not counted.
        if (m_line.size() > (1u << 20))
            m_line.clear();
    }
    // The counterpart of take for an answer that is one JSON document. It needs the complete body,
    // and it reads "message" where a streamed chunk carries "delta".
    void takeWhole(const std::string& body)
    {
        const json answer = net::parseJson(body);
        if (!answer.is_object())
            return;
        usageOf(answer);
        const json choices = answer.value("choices", json::array());
        if (choices.is_array() && !choices.empty() && choices[0].is_object())
            bytesOf(choices[0].value("message", json::object()));
    }
    [[nodiscard]] int64_t tokens() const
    {
        // Adding 3 before the division rounds up: 10 request bytes and 3 answer bytes give (13 +
        // 3) / 4 = 4 tokens. A reported usage replaces the estimate altogether.
        return m_usage >= 0 ? m_usage : static_cast<int64_t>((m_requestBytes + m_bytes + 3) / 4);
    }

private:
    void line(std::string text)
    {
        // Lines of an event stream may end in CR LF; take has cut only the LF.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        // Blank lines, comments and other fields of the event stream carry no answer text. The
        // space that may follow "data:" stays in, as JSON allows leading whitespace.
        if (text.rfind("data:", 0) != 0)
            return;
        const json chunk = net::parseJson(std::string_view(text).substr(5));
        if (!chunk.is_object())
            return;
        usageOf(chunk);
        const json choices = chunk.value("choices", json::array());
        if (choices.is_array() && !choices.empty() && choices[0].is_object())
            bytesOf(choices[0].value("delta", json::object()));
    }
    // Overwrites instead of adding, because total_tokens is already a sum: the last report wins. A
    // null usage, as chunks before the final one can carry, leaves the count alone.
    void usageOf(const json& object)
    {
        const json usage = object.value("usage", json());
        if (usage.is_object() && usage.value("total_tokens", json()).is_number_integer())
            m_usage = usage["total_tokens"].get<int64_t>();
    }
    // Adds up string lengths in bytes, not characters, for the text, the reasoning and the names
    // and arguments of tool calls. Members that are missing or of another type add nothing.
    void bytesOf(const json& delta)
    {
        if (!delta.is_object())
            return;
        for (const char* name : {"content", "reasoning_content", "reasoning"})
            if (const auto it = delta.find(name); it != delta.end() && it->is_string())
                m_bytes += it->get_ref<const std::string&>().size();
        const json calls = delta.value("tool_calls", json::array());
        if (calls.is_array())
            for (const json& c : calls)
                if (c.is_object() && c.value("function", json()).is_object())
                    for (const char* name : {"name", "arguments"})
                        if (const auto v = c["function"].value(name, json()); v.is_string())
                            m_bytes += v.get_ref<const std::string&>().size();
    }

    std::string m_line;
    uint64_t m_requestBytes;
    uint64_t m_bytes = 0;
    // Below zero means that no usage was reported, which keeps a reported 0 apart from none.
    int64_t m_usage = -1;
};

// What passes between the upstream thread and the client's connection.
struct Passage {
    // Guards the state that both threads use while the exchange runs. The thread member is left to
    // the server's side, which joins it.
    std::mutex mutex;
    std::condition_variable changed;
    bool headers = false; // The upstream's status is known.
    // Set after the upstream call has returned, whether it worked or not. The answer is over only
    // when this is set and chunks is empty.
    bool finished = false;
    // Set on the client's side; the upstream thread sees it when its next piece of data arrives
    // and then breaks off.
    bool clientGone = false;
    int status = 0;
    std::string contentType;
    std::deque<std::string> chunks;
    std::string errorBody;
    httplib::Error error = httplib::Error::Success;
    std::thread thread;
};

} // namespace

AiRelay::AiRelay(ServiceContext& context, Accounts& accounts)
    : m_context(context)
    , m_accounts(accounts)
    , m_allowance(context.options.aiAllowance)
{
    // Without an upstream the model list stays empty, and relay then answers region_closed. With
    // one, a bad model list or an unreadable key file throws here, so the object is not created
    // half configured.
    if (!context.options.aiUpstream.empty()) {
        m_models = parseModels(context.options.aiModels);
        if (m_models.empty())
            throw std::invalid_argument("--ai-upstream needs --ai-models");
        if (!context.options.aiUpstreamKeyFile.empty()) {
            std::ifstream in(context.options.aiUpstreamKeyFile);
            if (!in)
                throw std::runtime_error("cannot read " + context.options.aiUpstreamKeyFile);
            // Only the first line counts as the key. A trailing CR or space is cut because the key
            // goes into the Authorization header as it stands.
            std::getline(in, m_key);
            while (!m_key.empty() && (m_key.back() == '\r' || m_key.back() == ' '))
                m_key.pop_back();
        }
    }
}

AiRelay::~AiRelay() = default;

void AiRelay::createSchema()
{
    m_context.db->execute("CREATE TABLE IF NOT EXISTS ai_usage (account_id TEXT NOT NULL,"
                          " month TEXT NOT NULL, used BIGINT NOT NULL,"
                          " PRIMARY KEY (account_id, month))");
}

// The UTC month as YYYY-MM, the key under which use is booked. A new month finds no row and so
// starts at zero without any clean-up. gmtime_r fills a local struct, so request threads do not
// share a buffer.
std::string AiRelay::month() const
{
    const std::time_t now = static_cast<std::time_t>(m_context.now());
    std::tm tm {};
    gmtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m", &tm);
    return text;
}

int64_t AiRelay::used(const std::string& accountId)
{
    const auto row = m_context.db->queryOne(
        "SELECT used FROM ai_usage WHERE account_id = ? AND month = ?", {accountId, month()});
    return row ? integer((*row)[0]) : 0;
}

// Tries to add to the month's row and inserts one when the update touched none, both in one
// transaction.
void AiRelay::charge(const std::string& accountId, int64_t tokens)
{
    if (tokens <= 0)
        return;
    // Taken once, so that the update and the insert name the same month even when the month turns
    // between them.
    const std::string m = month();
    m_context.db->transaction([&] {
        if (m_context.db->execute(
                "UPDATE ai_usage SET used = used + ? WHERE account_id = ? AND month = ?",
                {tokens, accountId, m})
            == 0)
            m_context.db->execute("INSERT INTO ai_usage (account_id, month, used) VALUES (?, ?, ?)",
                {accountId, m, tokens});
    });
}

json AiRelay::usage(const std::string& accountId)
{
    const int64_t spent = used(accountId);
    const int64_t limit = m_allowance.load();
    json models = json::array();
    // A closed region lists no models, and the empty list in turn makes "available" false.
    if (m_regionOpen)
        for (const Model& m : m_models)
            models.push_back({{"id", m.id}, {"multiplier", m.multiplier}});
    // The allowance resets at the start of the next month, UTC.
    const std::time_t now = static_cast<std::time_t>(m_context.now());
    std::tm tm {};
    gmtime_r(&now, &tm);
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // tm_mon counts from 0, so December is 11 and the increment gives 12, which becomes January of
    // the next year. strftime prints the fields as they are, hence the carry by hand.
    if (++tm.tm_mon == 12) {
        tm.tm_mon = 0;
        ++tm.tm_year;
    }
    char resets[32];
    std::strftime(resets, sizeof resets, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return {{"available", !models.empty() && spent < limit}, {"used", spent}, {"limit", limit},
        {"resets_at", resets}, {"models", models}};
}

void AiRelay::install(httplib::Server& server)
{
    server.Get("/v1/ai/usage", guarded([this](const httplib::Request& req, httplib::Response& res) {
        answerJson(res, usage(m_accounts.authenticate(req).accountId));
    }));
    server.Post("/v1/ai/chat/completions",
        withBody(guarded(
            [this](const httplib::Request& req, httplib::Response& res) { relay(req, res); })));
}

void AiRelay::installTestRoutes(httplib::Server& server)
{
    server.Post(
        "/test/ai", withBody(guarded([this](const httplib::Request& req, httplib::Response& res) {
            // Each field is optional and takes effect on its own; one of the wrong type is
            // ignored.
            const json body = readJsonObject(req);
            if (const auto open = body.find("region_open");
                open != body.end() && open->is_boolean())
                m_regionOpen = open->get<bool>();
            if (const auto limit = body.find("limit");
                limit != body.end() && limit->is_number_integer())
                m_allowance = limit->get<int64_t>();
            if (const auto spent = body.find("used");
                spent != body.end() && spent->is_number_integer()) {
                const std::string m = month();
                m_context.db->execute(
                    "UPDATE ai_usage SET used = ? WHERE month = ?", {spent->get<int64_t>(), m});
                // Accounts without a row yet get one.
                for (const auto& row : m_context.db->query("SELECT id FROM accounts"))
                    if (!m_context.db->queryOne(
                            "SELECT used FROM ai_usage WHERE account_id = ? AND month = ?",
                            {text(row[0]), m}))
                        m_context.db->execute(
                            "INSERT INTO ai_usage (account_id, month, used) VALUES (?, ?, ?)",
                            {text(row[0]), m, spent->get<int64_t>()});
            }
            answerNoContent(res);
        })));
}

void AiRelay::reset()
{
    m_context.db->execute("DELETE FROM ai_usage");
    // The test route can change the region and the allowance too, so both go back to their
    // starting values along with the counts.
    m_regionOpen = true;
    m_allowance = m_context.options.aiAllowance;
}

// Runs the checks first and throws ApiError while the response is still unwritten; once the
// content provider is set, the status can no longer change.
void AiRelay::relay(const httplib::Request& req, httplib::Response& res)
{
    const Session session = m_accounts.authenticate(req);
    if (!m_regionOpen || m_models.empty())
        throw ApiError("region_closed");
    // Compares what is booked so far. This call's own cost is known only after its answer, so with
    // a limit of 100 an account at 99 may still start a call and end above the limit.
    if (used(session.accountId) >= m_allowance.load())
        throw ApiError("allowance_exhausted");
    int retryAfter = 0;
    // Comes after the region and allowance checks, so calls refused there do not use up the rate.
    if (!m_context.limits.take(
            "ai:" + session.accountId, kCallsPerMinute, 60, m_context.now(), &retryAfter)) {
        ApiError error("rate_limited");
        error.retryAfter = retryAfter;
        throw error;
    }

    // Only the fields of the request subset pass; the model is mapped to the upstream's.
    const json in = readJsonObject(req);
    const json model = in.value("model", json());
    if (!model.is_string() || model.get<std::string>().rfind("builtin:", 0) != 0)
        throw ApiError("invalid_request", "\"model\" is builtin: or builtin:<id>.");
    // Cuts the 8 characters of "builtin:". An empty rest picks the first configured model;
    // anything else has to equal a configured id exactly.
    const std::string wanted = model.get<std::string>().substr(8);
    const Model* chosen = wanted.empty() ? &m_models.front() : nullptr;
    for (const Model& m : m_models)
        if (m.id == wanted)
            chosen = &m;
    if (!chosen)
        throw ApiError("invalid_request", "No such model.");
    if (!in.value("messages", json()).is_array())
        throw ApiError("invalid_request", "\"messages\" is an array.");
    const bool stream = in.value("stream", false) == true;
    json out = {{"model", chosen->id}, {"messages", in["messages"]}, {"stream", stream}};
    // A streamed answer reports its usage only when asked to.
    if (stream)
        out["stream_options"] = {{"include_usage", true}};
    if (in.contains("tools") && in["tools"].is_array())
        out["tools"] = in["tools"];
    if (in.contains("tool_choice"))
        out["tool_choice"] = in["tool_choice"];
    int64_t maxTokens = kMaxTokensCap;
    if (const auto m = in.find("max_tokens");
        m != in.end() && m->is_number_integer() && m->get<int64_t>() > 0)
        maxTokens = std::min(maxTokens, m->get<int64_t>());
    out["max_tokens"] = maxTokens;

    {
        // The slot is taken after the request has been validated, so the refusals above have none
        // to give back. The first call of an account creates its entry at zero.
        std::lock_guard lock(m_runningMutex);
        if (m_runningPerAccount[session.accountId] >= kCallsAtOnce) {
            ApiError error("rate_limited");
            error.retryAfter = 1;
            throw error;
        }
        ++m_runningPerAccount[session.accountId];
    }
    // Has to run once for each slot taken: on the failure path below or when the response is
    // released. It holds its own copy of the account id, as it outlives this function, and erases
    // the entry at zero so that the map keeps only accounts with running calls.
    auto release = [this, account = session.accountId] {
        std::lock_guard lock(m_runningMutex);
        if (--m_runningPerAccount[account] <= 0)
            m_runningPerAccount.erase(account);
    };

    const auto [base, path] = splitUpstream(m_context.options.aiUpstream);
    std::string upstreamBody = out.dump();
    // Measured before the body is moved into the thread.
    const uint64_t requestBytes = upstreamBody.size();
    // Shared because the thread and the response callbacks go on using it after relay has
    // returned.
    auto passage = std::make_shared<Passage>();
    // The thread gets copies of the address, the body and the key, so it does not touch the relay
    // object or the request.
    passage->thread = std::thread(
        [passage, base = base, path = path, body = std::move(upstreamBody), key = m_key] {
            httplib::Client client(base);
            client.set_connection_timeout(15);
            // In seconds. A read that fails before the status is known is answered as
            // upstream_timeout below.
            client.set_read_timeout(120);
            httplib::Request up;
            up.method = "POST";
            up.path = path;
            up.body = body;
            up.set_header("Content-Type", "application/json");
            up.set_header("Accept", "text/event-stream");
            if (!key.empty())
                up.set_header("Authorization", "Bearer " + key);
            // Runs when the upstream's headers are in and before its body, so relay can settle the
            // client's status before any content passes.
            up.response_handler = [passage](const httplib::Response& r) {
                std::lock_guard lock(passage->mutex);
                passage->headers = true;
                passage->status = r.status;
                passage->contentType = r.get_header_value("Content-Type");
                passage->changed.notify_all();
                return true;
            };
            up.content_receiver = [passage](const char* data, size_t size, uint64_t, uint64_t) {
                std::lock_guard lock(passage->mutex);
                // Returning false makes httplib give up the upstream request.
                if (passage->clientGone)
                    return false;
                // Only the body of a success is queued for the client; that of a failure is kept
                // apart.
                if (passage->status >= 200 && passage->status < 300)
                    passage->chunks.emplace_back(data, size);
                else if (passage->errorBody.size() < 65536)
                    passage->errorBody.append(data, size);
                passage->changed.notify_all();
                return true;
            };
            httplib::Response response;
            httplib::Error error = httplib::Error::Success;
            client.send(up, response, error);
            std::lock_guard lock(passage->mutex);
            passage->error = error;
            passage->finished = true;
            passage->changed.notify_all();
        });

    {
        std::unique_lock lock(passage->mutex);
        // Waits for the end as well, because a failed connection never brings headers.
        passage->changed.wait(lock, [&] { return passage->headers || passage->finished; });
    }
    // The thread is joined before the throw because destroying a joinable std::thread ends the
    // process. The slot is given back here too, as no response callback will do it.
    if (!passage->headers || passage->status < 200 || passage->status >= 300) {
        passage->thread.join();
        release();
        if (!passage->headers)
            throw ApiError(
                passage->error == httplib::Error::Read ? "upstream_timeout" : "upstream_error");
        // The upstream's own rate limit is passed on as such; other failures look alike to the
        // client, and the status goes to the log.
        if (passage->status == 429)
            throw ApiError("rate_limited");
        logLine("ai upstream answered " + std::to_string(passage->status));
        throw ApiError("upstream_error");
    }

    // Counted once the answer has passed: tokens as the upstream reports them, else a quarter
    // of the bytes of the request and the answer, times the model's multiplier, rounded up.
    const std::string account = session.accountId;
    const double multiplier = chosen->multiplier;
    const bool streamed = passage->contentType.find("text/event-stream") != std::string::npos;
    auto meter = std::make_shared<Meter>(requestBytes);
    auto whole = std::make_shared<std::string>();
    // Counted before the answer's end reaches the client, so that usage read after a turn
    // includes it; an answer the client left early is counted as far as it went.
    auto charged = std::make_shared<std::atomic<bool>>(false);
    // exchange returns the old value, so the first caller sees false and charges, and later
    // callers see true and leave. The captures are copies or shared pointers because this runs
    // after relay's locals are gone.
    auto chargeOnce = [this, meter, whole, streamed, account, multiplier, charged] {
        if (charged->exchange(true))
            return;
        if (!streamed)
            meter->takeWhole(*whole);
        // A failed booking is logged and not thrown, since the answer has already been passed on.
        try {
            // 101 tokens at a multiplier of 1.5 make 151.5, booked as 152.
            charge(account,
                static_cast<int64_t>(std::ceil(static_cast<double>(meter->tokens()) * multiplier)));
        } catch (const std::exception& e) {
            logLine(std::string("ai usage not counted: ") + e.what());
        }
    };
    res.set_chunked_content_provider(
        streamed ? "text/event-stream" : "application/json",
        [passage, meter, streamed, whole, chargeOnce](size_t, httplib::DataSink& sink) {
            for (;;) {
                std::string chunk;
                {
                    std::unique_lock lock(passage->mutex);
                    // The queue is looked at before the end flag counts, so chunks still waiting
                    // when the upstream finishes are delivered.
                    passage->changed.wait(
                        lock, [&] { return !passage->chunks.empty() || passage->finished; });
                    if (passage->chunks.empty()) {
                        // The lock is dropped before the charge goes to the database.
                        lock.unlock();
                        chargeOnce();
                        sink.done();
                        return true;
                    }
                    // Taken out under the lock but written without it, so a slow client does not
                    // block the upstream thread from queueing.
                    chunk = std::move(passage->chunks.front());
                    passage->chunks.pop_front();
                }
                // Metered before the write, so a chunk the client fails to take is still counted.
                if (streamed)
                    meter->take(chunk.data(), chunk.size());
                else
                    whole->append(chunk);
                if (!sink.write(chunk.data(), chunk.size())) {
                    std::lock_guard lock(passage->mutex);
                    passage->clientGone = true;
                    return false;
                }
            }
        },
        [passage, release, chargeOnce](bool) {
            {
                std::lock_guard lock(passage->mutex);
                passage->clientGone = true; // Stops the upstream when the client left early.
            }
            // Waits until the upstream thread has stopped, so the Passage is not destroyed with a
            // running thread.
            if (passage->thread.joinable())
                passage->thread.join();
            release();
            // Does nothing when the provider reached the end; it charges for an answer that broke
            // off.
            chargeOnce();
        });
}

} // namespace tarnwick::service
