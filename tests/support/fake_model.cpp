/*
 * Plays a chat-completions server from a script of JSON steps. A POST is logged and given the next
 * step under m_mutex, then answer() picks the form of the reply from the step's fields; a streamed
 * step is first cut into pieces, which are then written in order. m_changed wakes tests waiting
 * for requests as well as answers that are pausing, so shutdown sets m_stopping and notifies
 * before it stops the server. A step has to be in the script before the request meant to take it
 * arrives.
 */
#include "support/fake_model.h"
#include "support/http_listen.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace tarnwick::test {

namespace {

using nlohmann::json;

std::string lower(std::string s)
{
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(s.begin(), s.end(), s.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Wraps a delta as one server-sent event; the blank line at the end closes it. finish_reason is
// null unless given, and usage is left out altogether when null.
std::string event(const json& delta, const json& finish = nullptr, const json& usage = nullptr)
{
    json chunk = {{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"},
        {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    if (!usage.is_null())
        chunk["usage"] = usage;
    return "data: " + chunk.dump() + "\n\n";
}

// One write of a streamed step, or a pause in which nothing is written.
struct Piece {
    std::string bytes;
    // Marks answer text, so that the time the first such piece was sent can be recorded.
    bool content = false;
    // Above 0, the piece is only a wait and its bytes are not written.
    int pauseMs = 0;
};

// The SSE pieces of a streamed step.
std::vector<Piece> pieces(const json& step)
{
    std::vector<Piece> out;
    bool calls = false;
    // The first key matched in this chain decides, so a chunk holding both "reasoning" and
    // "content" yields only the reasoning. A chunk with no known key is skipped.
    for (const json& chunk : step.value("chunks", json::array())) {
        if (chunk.contains("pause_ms")) {
            out.push_back({std::string(), false, chunk["pause_ms"].get<int>()});
        } else if (chunk.contains("reasoning")) {
            out.push_back({event({{"reasoning_content", chunk["reasoning"]}})});
        } else if (chunk.contains("content")) {
            out.push_back({event({{"content", chunk["content"]}}), true});
        } else if (chunk.contains("raw")) {
            // Sent as it stands, without the event framing: the script supplies "data: " and the
            // blank line itself, or leaves them out to send a broken stream.
            out.push_back({chunk["raw"].get<std::string>()});
        } else if (chunk.contains("tool_call")) {
            calls = true;
            const json& call = chunk["tool_call"];
            const std::string args = call.value("arguments", std::string("{}"));
            // At least 1, as it divides below.
            const int split = std::max(1, call.value("split", 1));
            const int index = call.value("index", 0);
            // Rounded up so that the pieces cover the whole text: 10 bytes split in 3 give a size
            // of 4 and pieces of 4, 4 and 2 bytes. A text shorter than the split ends in empty
            // pieces.
            const size_t size = (args.size() + split - 1) / split;
            // Each piece is whole characters, as a model's pieces are: a cut inside one would
            // be no text at all.
            const auto boundary = [&](size_t at) {
                at = std::min(args.size(), at);
                // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut at 4 inside a
                // two-byte character at 3 and 4 moves to 5. The end of one piece and the start of
                // the next come from the same calculation, so no byte is lost or sent twice.
                while (at < args.size() && (static_cast<unsigned char>(args[at]) & 0xC0) == 0x80)
                    ++at;
                return at;
            };
            for (int i = 0; i < split; ++i) {
                const size_t from = boundary(i * size);
                const std::string part = args.substr(from, boundary((i + 1) * size) - from);
                json fn = {{"arguments", part}};
                json entry = {{"index", index}};
                // Only the first piece names the call; the later ones are tied to it by the index
                // alone.
                if (i == 0) {
                    entry["id"] = call.value("id", std::string("call_1"));
                    entry["type"] = "function";
                    fn["name"] = call.value("name", std::string());
                }
                entry["function"] = fn;
                out.push_back({event({{"tool_calls", json::array({entry})}})});
            }
        }
    }
    // A finish given in the step wins over the one derived from the chunks.
    const json finish = step.value("finish", json(calls ? "tool_calls" : "stop"));
    out.push_back({event(json::object(), finish, step.value("usage", json()))});
    if (step.value("done", true))
        out.push_back({"data: [DONE]\n\n"});
    return out;
}

} // namespace

FakeModel::FakeModel()
    : m_server(std::make_unique<httplib::Server>())
{
    // A hanging or pausing answer keeps its thread for as long as it lasts; the other threads go
    // on serving, the log included.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(8); };
    m_server->Post(
        R"(/v1/chat/completions)", [this](const httplib::Request& req, httplib::Response& res) {
            Request logged;
            logged.method = req.method;
            logged.path = req.path;
            for (const auto& [name, value] : req.headers)
                logged.headers[lower(name)] = value;
            // Parsed without exceptions: a body that is not JSON is logged as a discarded value
            // and the request still takes a step.
            logged.body = json::parse(req.body, nullptr, false);
            json step;
            {
                std::lock_guard lock(m_mutex);
                // Logged and given its step under one lock, so with concurrent requests the log
                // order is also the order in which steps were taken.
                m_log.push_back(logged);
                if (m_next < m_steps.size())
                    step = m_steps[m_next++];
            }
            // Comes before the answer, so waitForRequests() can return while the reply is still
            // delayed or streaming.
            m_changed.notify_all();
            answer(logged, step, &res);
        });
    m_server->Get("/__log", [this](const httplib::Request&, httplib::Response& res) {
        json all = json::array();
        for (const Request& r : log())
            all.push_back(
                {{"method", r.method}, {"path", r.path}, {"headers", r.headers}, {"body", r.body}});
        res.set_content(all.dump(2), "application/json");
    });
    // Bound before the thread starts, so port() and baseUrl() are valid once the constructor
    // returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = listenInBackground(*m_server);
}

FakeModel::~FakeModel()
{
    {
        // Set under the mutex so that an answer about to wait cannot miss it. Without the wake-up,
        // the join below would last as long as the longest pause.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string FakeModel::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/v1";
}

void FakeModel::push(json step)
{
    std::lock_guard lock(m_mutex);
    m_steps.push_back(std::move(step));
}

void FakeModel::script(const std::vector<json>& steps)
{
    std::lock_guard lock(m_mutex);
    // Steps already taken stay in the vector and m_next counts past them, so adding more while
    // requests come in is fine.
    m_steps.insert(m_steps.end(), steps.begin(), steps.end());
}

std::vector<FakeModel::Request> FakeModel::log()
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

bool FakeModel::waitForRequests(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Counts since construction, not since this call.
    return m_changed.wait_for(lock, timeout, [&] { return m_log.size() >= count; });
}

bool FakeModel::waitForHangClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The count is never reset: after one hanging answer was closed, later calls return true at
    // once.
    return m_changed.wait_for(lock, timeout, [&] { return m_hangsClosed > 0; });
}

std::vector<std::chrono::steady_clock::time_point> FakeModel::firstContentSent()
{
    std::lock_guard lock(m_mutex);
    return m_firstContent;
}

std::vector<std::chrono::steady_clock::time_point> FakeModel::finishSent()
{
    std::lock_guard lock(m_mutex);
    return m_finish;
}

json FakeModel::text(const std::string& content)
{
    return {{"stream", true}, {"chunks", json::array({{{"content", content}}})}};
}

json FakeModel::toolCall(
    const std::string& id, const std::string& name, const json& arguments, int split)
{
    // The arguments are dumped to text because the protocol carries them as a string of JSON, and
    // it is this text that the split cuts up.
    return {{"stream", true},
        {"chunks",
            json::array({{{"tool_call",
                {{"id", id}, {"name", name}, {"arguments", arguments.dump()},
                    {"split", split}}}}})}};
}

void FakeModel::answer(const Request&, json step, void* response)
{
    auto& res = *static_cast<httplib::Response*>(response);
    if (step.is_null()) {
        res.status = 500;
        res.set_content(
            R"({"error":{"message":"the fake model has no step left"}})", "application/json");
        return;
    }
    // Checked ahead of the reply forms, so a delay combines with any of them. The wait releases
    // the mutex, and shutdown cuts it short.
    if (const int delay = step.value("delay_ms", 0); delay > 0) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(delay), [&] { return m_stopping; });
    }
    if (step.value("hang", false)) {
        res.set_chunked_content_provider(
            "text/event-stream", [this](size_t, httplib::DataSink& sink) {
                // Comments only: nothing the client takes as an answer. A write fails once the
                // client has gone.
                for (;;) {
                    {
                        std::unique_lock lock(m_mutex);
                        // Only the 20 ms running out leads to another write; shutdown ends the
                        // answer without counting it as closed by the client.
                        if (m_changed.wait_for(
                                lock, std::chrono::milliseconds(20), [&] { return m_stopping; }))
                            return false;
                    }
                    if (!sink.write(":\n", 2)) {
                        {
                            std::lock_guard lock(m_mutex);
                            ++m_hangsClosed;
                        }
                        m_changed.notify_all();
                        return false;
                    }
                }
            });
        return;
    }
    if (step.contains("status")) {
        res.status = step["status"].get<int>();
        const json body = {{"error",
            {{"message", step.value("message", std::string("failure"))}, {"type", "fake"},
                {"code", step.value("code", json())}}}};
        res.set_content(body.dump(), "application/json");
        return;
    }
    if (step.contains("json")) {
        res.set_content(step["json"].dump(), "application/json");
        return;
    }
    // Shared with the provider, which runs after this method has returned and must be copyable.
    auto parts = std::make_shared<std::vector<Piece>>(pieces(step));
    // Index of the finish chunk, the last piece or the one before "[DONE]". One content chunk
    // gives 3 pieces and index 1; with "done": false, 2 pieces and again index 1.
    const size_t finishAt = parts->size() - (step.value("done", true) ? 2 : 1);
    res.set_chunked_content_provider("text/event-stream",
        [this, parts, finishAt, first = true](size_t, httplib::DataSink& sink) mutable {
            for (size_t i = 0; i < parts->size(); ++i) {
                const auto& [bytes, content, pauseMs] = (*parts)[i];
                if (pauseMs > 0) {
                    std::unique_lock lock(m_mutex);
                    if (m_changed.wait_for(
                            lock, std::chrono::milliseconds(pauseMs), [&] { return m_stopping; }))
                        return false;
                    continue;
                }
                if (!sink.write(bytes.data(), bytes.size()))
                    return false;
                // Timed after the write went through. A step without content adds a finish time
                // but no content time, so the two lists need not line up by index.
                if ((content && first) || i == finishAt) {
                    const auto now = std::chrono::steady_clock::now();
                    std::lock_guard lock(m_mutex);
                    if (i == finishAt)
                        m_finish.push_back(now);
                    else
                        m_firstContent.push_back(now);
                    first = first && !content;
                }
            }
            // Ends the chunked body; without it the provider would be called again and send the
            // pieces anew.
            sink.done();
            return true;
        });
}

} // namespace tarnwick::test
