// The command line of tarnwick-service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::service {

struct ListenAddress {
    std::string host; // An IP literal, without brackets.
    int port = 0;
};

struct ServiceOptions {
    std::vector<ListenAddress> listen; // --listen ADDR:PORT, repeatable; 127.0.0.1:8443 if none.
    std::string portFile; // --port-file: the bound ports, one a line, written once listening.
    std::string dataDir = "."; // --data
    std::string publicUrl; // --public-url; empty: the first listen address, once bound.
    std::string tlsCert; // --tls-cert PEM file (with --tls-key: HTTPS).
    std::string tlsKey;
    std::string outbox; // --mail outbox:FILE
    std::string logFile; // --log FILE; standard error by default.
    bool testMode = false; // --test-mode
    int threads = 32; // --threads: the request task queue's size.
    // --stop-when-closed FD: stop once FD (a pipe's reading end) reaches its end, i.e. when the
    // program that started the service and holds the writing end is gone. -1: none.
    int stopWhenClosed = -1;
    // The built-in AI relay: the chat-completions endpoint it forwards to (--ai-upstream URL,
    // the base before "/chat/completions"), the file holding that endpoint's key (0600), the
    // models offered as "id:multiplier,…" (the default first) and the monthly allowance in
    // tokens. Without an upstream the relay offers no model.
    std::string aiUpstream;
    std::string aiUpstreamKeyFile;
    std::string aiModels;
    int64_t aiAllowance = 1000000;

    [[nodiscard]] bool https() const { return !tlsCert.empty(); }
};

// Parses argv; throws std::invalid_argument with a message for the user on a bad command line.
ServiceOptions parseServiceOptions(const std::vector<std::string>& args);
// Whether `host` is a loopback IP literal: 127.0.0.0/8 or ::1.
bool isLoopbackLiteral(const std::string& host);
// The usage text.
const char* serviceUsage();

} // namespace tarnwick::service
