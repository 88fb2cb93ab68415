// A scripted chat-completions endpoint for tests: cpp-httplib on 127.0.0.1, port 0. Each
// request to POST /v1/chat/completions takes the next step of the script:
//   {"stream":true,"chunks":[{"reasoning":"…"},{"content":"…"},
//        {"tool_call":{"id","name","arguments","split":3,"index":0}},{"raw":"bytes"},
//        {"pause_ms":N}],                           (a pause writes nothing for N ms)
//    "finish":"stop","usage":{…},"done":true}         an SSE answer ("done": false leaves out
//                                                   the closing "[DONE]")
//   {"json":{…}}                                    one JSON answer, not streamed
//   {"status":429,"message":"…"}                    an error answer in the usual shape
//   {"delay_ms":N, …}                               waits first, then answers as the rest says
//   {"hang":true}                                   sends nothing until the client goes away
// With no step left it answers 500. Every request is logged with its headers and body
// (log(), and GET /__log as JSON).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tarnwick::test {

class FakeModel {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers; // Names lower-cased.
        nlohmann::json body;
    };

    FakeModel();
    ~FakeModel();
    FakeModel(const FakeModel&) = delete;
    FakeModel& operator=(const FakeModel&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    // "http://127.0.0.1:PORT/v1"
    [[nodiscard]] std::string baseUrl() const;

    void push(nlohmann::json step);
    void script(const std::vector<nlohmann::json>& steps);

    [[nodiscard]] std::vector<Request> log();
    // Waits until `count` requests have come; false after `timeout`.
    bool waitForRequests(
        size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until a hanging answer saw its client go away; false after `timeout`.
    bool waitForHangClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // When the first content chunk of each streamed answer was handed to the socket, and when
    // its last piece (the finish chunk, before "[DONE]") was.
    [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> firstContentSent();
    [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> finishSent();

    // Step builders.
    static nlohmann::json text(const std::string& content);
    static nlohmann::json toolCall(const std::string& id, const std::string& name,
        const nlohmann::json& arguments, int split = 3);

private:
    void answer(const Request& request, nlohmann::json step, void* response);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<nlohmann::json> m_steps;
    size_t m_next = 0;
    std::vector<Request> m_log;
    size_t m_hangsClosed = 0;
    std::vector<std::chrono::steady_clock::time_point> m_firstContent;
    std::vector<std::chrono::steady_clock::time_point> m_finish;
    bool m_stopping = false;
};

} // namespace tarnwick::test
