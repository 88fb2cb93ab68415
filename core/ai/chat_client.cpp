/*
 * Sends one chat request and puts the answer together while it arrives. ChatClient::complete
 * builds the request, and net::stream hands the pieces of the body to AnswerReader::take, which
 * decides from the first visible character between server-sent events and one JSON object. Both
 * ways fill the same reply and tool call slots and inform the listener. Errors met while reading
 * are kept in m_error; finish, called once after the transfer, throws them or returns the reply.
 * The HTTP status is checked before finish.
 */
#include "ai/chat_client.h"

#include "account/service_errors.h"
#include "ai_endpoint_failure.h"
#include "ai/sse_reader.h"
#include "app/core_language.h"
#include "bridge/core_error.h"
#include "bridge/worker_pool.h"
#include "testing/test_switch.h"
#include "net/json_reader.h"

#include <chrono>

namespace tarnwick::core {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxJsonAnswer = 8u << 20;

std::string trimmedUrl(std::string url)
{
    while (!url.empty() && (url.back() == '/' || url.back() == ' '))
        url.pop_back();
    return url;
}

// The endpoint's own limit, or in the testing copy the knob's milliseconds when it is set, so
// that a test of the connect and silence limits does not wait for them.
std::chrono::milliseconds limit(std::string_view knob, std::chrono::milliseconds value)
{
    if (const auto given = TestSwitch::knob(knob)) {
        try {
            // stoll throws on text that is no number or does not fit; the endpoint's own limit
            // then stands.
            return std::chrono::milliseconds(std::stoll(*given));
        } catch (const std::exception&) {
        }
    }
    return value;
}

// A null or wrongly typed field reads as empty text. Endpoints do send "content": null beside tool
// calls, and get<std::string> would throw on it.
std::string textOf(const json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Reads one answer, streamed or not, and tells the listener as it goes.
class AnswerReader {
public:
    explicit AnswerReader(const ChatListener& listener)
        : m_listener(listener)
    {
    }

    // False: stop reading (the end, or an error kept for later).
    bool take(std::string_view piece)
    {
        if (m_mode == Mode::unknown) {
            // Pieces of nothing but white space are dropped and leave the choice open for the next
            // one.
            const size_t first = piece.find_first_not_of(" \t\r\n");
            if (first == std::string_view::npos)
                return true;
            m_mode = piece[first] == '{' ? Mode::json : Mode::events;
        }
        if (m_mode == Mode::json) {
            m_json.append(piece);
            if (m_json.size() > kMaxJsonAnswer) {
                m_error = unreadable();
                return false;
            }
            return true;
        }
        try {
            m_events.feed(piece, [this](std::string_view data) { event(data); });
        } catch (const std::length_error&) {
            m_error = unreadable();
        }
        return !m_done && !m_error;
    }

    ChatReply finish(long status)
    {
        if (m_mode == Mode::json && !m_error) {
            const json answer = tarnwick::net::parseJson(m_json);
            if (answer.is_discarded() || !answer.is_object())
                m_error = unreadable();
            else if (answer.contains("error"))
                m_error = ChatClient::errorText(status, m_json);
            else
                message(answer);
        } else if (m_mode == Mode::events && !m_done && !m_error) {
            try {
                // The end of the stream may still deliver a last event, so m_done, m_error and the
                // finish reason are tested after this.
                m_events.finish([this](std::string_view data) { event(data); });
            } catch (const std::length_error&) {
                m_error = unreadable();
            }
            // Some servers close without "[DONE]" once the choice has finished.
            if (!m_done && !m_error && m_reply.finishReason.empty())
                m_error = CoreLanguage::pick(
                    "AI 接口的回答没有结束就断开了", "The AI endpoint broke off its answer");
        } else if (m_mode == Mode::unknown) {
            m_error = unreadable();
        }
        if (m_error)
            throw CoreError(*m_error);
        // An answer may end while still reasoning. On an error the throw above comes first, and
        // reasoningDone is not called from here.
        endReasoning();
        for (size_t i = 0; i < m_calls.size(); ++i) {
            // Streamed slots are numbered by the endpoint: with calls 0 and 2, slot 1 exists but
            // is empty and is left out. A call 2 without an id becomes "call_2", by slot and not
            // by place in the reply; it needs some id because a tool's result must name its call.
            if (m_calls[i].name.empty())
                continue;
            if (m_calls[i].id.empty())
                m_calls[i].id = "call_" + std::to_string(i);
            m_reply.toolCalls.push_back(m_calls[i]);
        }
        return m_reply;
    }

private:
    enum class Mode { unknown, events, json };

    static CoreText unreadable()
    {
        return CoreLanguage::pick(
            "无法读取 AI 接口的回答", "The AI endpoint's answer could not be read");
    }

    void event(std::string_view data)
    {
        if (m_done || m_error)
            return;
        if (data == "[DONE]") {
            m_done = true;
            return;
        }
        const json chunk = tarnwick::net::parseJson(data);
        if (chunk.is_discarded() || !chunk.is_object()) {
            m_error = unreadable();
            return;
        }
        if (chunk.contains("error")) {
            // The stream is already under way with a success status, so the text is worded with
            // 200.
            m_error = ChatClient::errorText(200, std::string(data));
            return;
        }
        const auto choices = chunk.find("choices");
        // Not an error: a chunk that only reports usage has an empty choices array.
        if (choices == chunk.end() || !choices->is_array() || choices->empty())
            return;
        const json& choice = (*choices)[0];
        if (!choice.is_object())
            return;
        // Taken before the delta, which the last chunk may lack. The field is commonly null until
        // then, and the string test keeps a null from clearing a reason already read.
        if (const auto finish = choice.find("finish_reason");
            finish != choice.end() && finish->is_string())
            m_reply.finishReason = finish->get<std::string>();
        const auto delta = choice.find("delta");
        if (delta == choice.end() || !delta->is_object())
            return;
        // Endpoints differ in the name; stopping at the first with text keeps a piece sent under
        // both from being reported twice.
        for (const char* name : {"reasoning_content", "reasoning"}) {
            const std::string piece = textOf(delta->value(name, json()));
            if (!piece.empty()) {
                reasoning(piece);
                break;
            }
        }
        const std::string content = textOf(delta->value("content", json()));
        if (!content.empty()) {
            endReasoning();
            m_reply.content += content;
            if (m_listener.text)
                m_listener.text(content);
        }
        const auto calls = delta->find("tool_calls");
        if (calls != delta->end() && calls->is_array()) {
            endReasoning();
            for (const json& call : *calls) {
                if (!call.is_object())
                    continue;
                const json index = call.value("index", json(0));
                if (!index.is_number_unsigned() && !index.is_number_integer())
                    continue;
                const auto at = index.get<int64_t>();
                // The index comes from the endpoint and sizes the vector, so it is bounded to 0 to
                // 64. An unsigned value too big for int64_t turns negative and is dropped here
                // too.
                if (at < 0 || at > 64)
                    continue;
                // Resizing can move the slots, so the reference below is taken after it.
                if (static_cast<size_t>(at) >= m_calls.size())
                    m_calls.resize(static_cast<size_t>(at) + 1);
                ChatToolCall& into = m_calls[static_cast<size_t>(at)];
                // A call may arrive in fragments: arguments of {"a" and then :1} join into
                // {"a":1}. They are not parsed here, as a fragment alone need not be valid JSON.
                into.id += textOf(call.value("id", json()));
                if (const auto fn = call.find("function"); fn != call.end() && fn->is_object()) {
                    into.name += textOf(fn->value("name", json()));
                    into.arguments += textOf(fn->value("arguments", json()));
                }
            }
        }
    }

    // The unstreamed counterpart of event, with the listener called in the same order: reasoning,
    // its end, then text. Missing choices are an error here, since no later chunk can bring them.
    void message(const json& answer)
    {
        const auto choices = answer.find("choices");
        if (choices == answer.end() || !choices->is_array() || choices->empty()
            || !(*choices)[0].is_object()) {
            m_error = unreadable();
            return;
        }
        const json& choice = (*choices)[0];
        m_reply.finishReason = textOf(choice.value("finish_reason", json()));
        const json message = choice.value("message", json::object());
        if (!message.is_object())
            return;
        const std::string thought = textOf(message.value("reasoning_content", json()));
        if (!thought.empty())
            reasoning(thought);
        endReasoning();
        m_reply.content = textOf(message.value("content", json()));
        if (!m_reply.content.empty() && m_listener.text)
            m_listener.text(m_reply.content);
        const json calls = message.value("tool_calls", json::array());
        if (!calls.is_array())
            return;
        for (const json& call : calls) {
            if (!call.is_object())
                continue;
            ChatToolCall c;
            c.id = textOf(call.value("id", json()));
            const json fn = call.value("function", json::object());
            if (fn.is_object()) {
                c.name = textOf(fn.value("name", json()));
                c.arguments = textOf(fn.value("arguments", json()));
            }
            m_calls.push_back(c);
        }
    }

    void reasoning(const std::string& piece)
    {
        if (!m_reasoningStart)
            m_reasoningStart = Clock::now();
        if (m_listener.reasoning)
            m_listener.reasoning(piece);
    }

    // Called wherever reasoning may be over: at text, at tool calls and in finish. It acts once,
    // and only if reasoning began, so the callers need no check.
    void endReasoning()
    {
        if (!m_reasoningStart || m_reasoningDone)
            return;
        m_reasoningDone = true;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::now() - *m_reasoningStart)
                            .count();
        // Clamped, as the count would wrap past 4294967295 ms, about 49 days.
        if (m_listener.reasoningDone)
            m_listener.reasoningDone(static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX)));
    }

    const ChatListener& m_listener;
    Mode m_mode = Mode::unknown;
    SseReader m_events;
    std::string m_json;
    ChatReply m_reply;
    std::vector<ChatToolCall> m_calls;
    std::optional<CoreText> m_error;
    std::optional<Clock::time_point> m_reasoningStart;
    bool m_reasoningDone = false;
    bool m_done = false;
};

} // namespace

json ChatReply::message() const
{
    // Empty text goes out as null, and the arguments below as the string the model wrote, not as
    // parsed JSON.
    json m = {{"role", "assistant"}, {"content", content.empty() ? json() : json(content)}};
    if (!toolCalls.empty()) {
        json calls = json::array();
        for (const ChatToolCall& c : toolCalls)
            calls.push_back({{"id", c.id}, {"type", "function"},
                {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
        m["tool_calls"] = std::move(calls);
    }
    return m;
}

json ChatClient::body(
    const ChatEndpoint& endpoint, const json& messages, const json& tools, const json& toolChoice)
{
    json body = {{"model", endpoint.model}, {"messages", messages}, {"stream", true}};
    if (tools.is_array() && !tools.empty()) {
        body["tools"] = tools;
        body["tool_choice"] = toolChoice.is_null() ? json("auto") : toolChoice;
    }
    if (endpoint.maxTokens > 0)
        body["max_tokens"] = endpoint.maxTokens;
    return body;
}

// Looks for the words in error.message, then in error itself when it is text, then in a top-level
// message. Failing those, say for a proxy's HTML page, the first 300 bytes of the body are shown.
CoreText ChatClient::errorText(long status, const std::string& body)
{
    std::string message;
    const json answer = tarnwick::net::parseJson(body);
    if (answer.is_object()) {
        const json error = answer.value("error", json());
        if (error.is_object())
            message = textOf(error.value("message", json()));
        else if (error.is_string())
            message = error.get<std::string>();
        if (message.empty())
            message = textOf(answer.value("message", json()));
    }
    if (message.empty()) {
        message = body.substr(0, 300);
        while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
            message.pop_back();
    }
    const protocol::FailureWords words = protocol::aiEndpointFailureWords({status, message});
    return CoreText(words.zh, words.en);
}

ChatReply ChatClient::complete(const ChatEndpoint& endpoint, const json& messages,
    const json& tools, const json& toolChoice, const ChatListener& listener,
    const net::CancelFlag* cancel)
{
    net::HttpRequest request;
    request.method = "POST";
    request.url = trimmedUrl(endpoint.baseUrl) + "/chat/completions";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
    if (!endpoint.key.empty())
        request.headers.emplace_back("Authorization", "Bearer " + endpoint.key);
    // By default dump throws on invalid UTF-8, and one bad byte in a message would stop the whole
    // request; replace puts U+FFFD in its place.
    request.body = body(endpoint, messages, tools, toolChoice)
                       .dump(-1, ' ', false, json::error_handler_t::replace);
    request.proxy = endpoint.proxy;
    request.connectTimeout = limit("AI_CONNECT_MS", endpoint.connectTimeout);
    request.idleTimeout = limit("AI_SILENCE_MS", endpoint.idleTimeout);

    AnswerReader reader(listener);
    // A fast model's answer comes as thousands of events a second, each one for the GUI thread:
    // read below it, so it keeps its processor.
    net::HttpResponse response;
    runBelowTheGuiThread([&] {
        // A false from take asks for the transfer to end early, at [DONE] for instance, without
        // waiting for the server to close.
        response = net::stream(
            request, [&](std::string_view piece) { return reader.take(piece); }, cancel);
    });
    // Comes before finish, so that an error kept by the reader never hides the endpoint's own
    // refusal.
    if (response.status < 200 || response.status >= 300) {
        if (endpoint.service) {
            const json answer = tarnwick::net::parseJson(response.body);
            const json error = answer.is_object() ? answer.value("error", json()) : json();
            // Without a code in text, as when a gateway answers in the relay's place, the general
            // wording below applies.
            if (error.is_object() && error.value("code", json()).is_string()) {
                std::optional<int64_t> retryAfter;
                // operator[] on a const json must not be given a missing key; the test here rules
                // that out.
                if (error.value("retry_after", json()).is_number_integer())
                    retryAfter = error["retry_after"].get<int64_t>();
                throw CoreError(serviceErrorText(error["code"].get<std::string>(), retryAfter));
            }
        }
        throw CoreError(errorText(response.status, response.body));
    }
    return reader.finish(response.status);
}

} // namespace tarnwick::core
