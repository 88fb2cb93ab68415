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
    // --mail smtp://HOST:PORT (STARTTLS, or plain SMTP to a loopback literal) or
    // smtps://HOST:PORT (TLS from the first byte), with --mail-from ADDRESS, optionally
    // --mail-credentials FILE ("user:password", a 0600 file) and --mail-ca-file PEM.
    std::string mailHost; // A name or an IP literal, without brackets.
    int mailPort = 0;
    bool mailImplicitTls = false;
    std::string mailFrom;
    std::string mailCredentials;
    std::string mailCaFile;
    std::string logFile; // --log FILE; standard error by default.
    // --agent-signing-key FILE: the 32-byte Ed25519 seed (a 0600 file) that signs the agent
    // files' manifest; empty: agent-signing.key in the data folder, made at first start.
    std::string agentSigningKey;
    bool testMode = false; // --test-mode
    int threads = 32; // --threads: the request task queue's size.
    // --connections-per-address N: connections one client address may hold at once (0: no cap,
    // for a service behind a reverse proxy, where every connection comes from the proxy).
    int connectionsPerAddress = 16;
    // --request-deadline SECONDS: the time a request has to arrive, head and body (an admitted
    // file upload's body apart).
    int64_t requestDeadlineMs = 60 * 1000;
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
    // Browser sign-in with a real provider: the client id the provider knows this service by
    // (--apple-client-id; empty: no provider outside test mode), its sign-in page, the address
    // of its published keys (a JWKS) and the issuer its identity tokens name.
    std::string appleClientId;
    std::string appleAuthorizeUrl = "https://appleid.apple.com/auth/authorize";
    std::string appleKeysUrl = "https://appleid.apple.com/auth/keys";
    std::string appleIssuer = "https://appleid.apple.com";

    [[nodiscard]] bool https() const { return !tlsCert.empty(); }
};

// Parses argv; throws std::invalid_argument with a message for the user on a bad command line.
ServiceOptions parseServiceOptions(const std::vector<std::string>& args);
// Whether `host` is a loopback IP literal: 127.0.0.0/8 or ::1.
bool isLoopbackLiteral(const std::string& host);
// Whether `url` is https, or plain http to a loopback literal.
bool isSecureOrLoopbackUrl(const std::string& url);
// The usage text.
const char* serviceUsage();

} // namespace tarnwick::service
