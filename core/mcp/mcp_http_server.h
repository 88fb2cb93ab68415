// The MCP service's HTTP server: cpp-httplib's request handling over connections that count
// what they read, so that nobody without a token can make the program hold what they send.
//
// A request may read its request line and headers (64 KiB in all) and a body only once its
// handler has admitted one, after the Host, Origin and token checks, and only as many bytes as
// it admitted; a read past that fails. A connection whose request left its body unread, or ran
// over, closes after the answer, so unread bytes are never read as the next request.
//
// Threads: each connection is served on one thread of the server's pool, which also runs the
// handlers of its requests; admitBody, bodyRead and peerGone speak of the request that thread
// serves.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace tarnwick::core {

class McpHttpServer final : public httplib::Server {
public:
    // What a request's line and headers may take.
    static constexpr size_t kHeaderBytes = 64 * 1024;

    McpHttpServer();

    // Lets the handler on this thread read its request's body: at most `bytes` more off the
    // connection, framing and compression included.
    static void admitBody(size_t bytes);
    // The handler on this thread read its request's body to the end: the connection may carry
    // another request.
    static void bodyRead();
    // The client of the request on this thread has closed its connection (or reset it) while
    // its answer is being made.
    static bool peerGone();

private:
    bool process_and_close_socket(socket_t sock) override;
};

} // namespace tarnwick::core
