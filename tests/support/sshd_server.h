// A real OpenSSH sshd for tests: its own config, generated host key and authorized keys in a
// private temporary folder, listening on a free 127.0.0.1 port, run as a non-daemon child and
// stopped in teardown. Key sign-in works for the current user; password and keyboard-
// interactive sign-in need the test account that scripts/setup creates when run as root.
#pragma once

#include "support/child_process.h"

#include <cstdint>
#include <string>

namespace tarnwick::test {

// An SSH key pair made with ssh-keygen.
struct TestKeyPair {
    std::string privateKey; // OpenSSH PEM text.
    std::string publicKey; // "ssh-ed25519 AAAA... comment"
};

class SshdServer {
public:
    // The account with a password that scripts/setup creates (as root only).
    static constexpr const char* kTestUser = "tarnwick-test";
    static constexpr const char* kTestPassword = "tarnwick-test-password";

    SshdServer();
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    // Whether sshd can run here, and why not.
    static bool available(std::string* why = nullptr);
    // Whether the password account exists (and sshd runs as root, which PAM sign-in needs).
    static bool passwordAccountAvailable(std::string* why = nullptr);
    // The name of the user the tests run as.
    static std::string currentUser();

    // Starts sshd; throws std::runtime_error with sshd's log when it does not come up.
    // `extraConfig` lines are appended to the generated sshd_config.
    void start(const std::string& extraConfig = {});
    void stop();

    [[nodiscard]] uint16_t port() const { return m_port; }
    // The listening sshd; each connection is served by a child of it.
    [[nodiscard]] pid_t pid() const { return m_process.pid(); }
    [[nodiscard]] const std::string& dir() const { return m_dir; }
    // The host key's public line, and its parts ("ssh-ed25519", base64 text).
    [[nodiscard]] std::string hostKeyAlgorithm() const;
    [[nodiscard]] std::string hostKeyText() const;
    [[nodiscard]] std::string log() const;

    // Adds a public key line to the authorized keys of every user of this sshd.
    void authorizeKey(const std::string& publicKey);
    // Makes a new key pair in this server's folder (optionally with a passphrase); its file
    // is `path` when given.
    TestKeyPair makeKeyPair(const std::string& passphrase = {}, const std::string& type = "ed25519",
        std::string* path = nullptr);
    // A key pair made once per server and authorized: the usual key for signing in.
    const TestKeyPair& userKey();
    // Its private key's file path (for OpenSSH's ssh -i).
    [[nodiscard]] std::string userKeyPath() const { return m_dir + "/user_key"; }

private:
    std::string m_dir;
    uint16_t m_port = 0;
    ChildProcess m_process;
    TestKeyPair m_userKey;
    int m_keyCount = 0;
};

} // namespace tarnwick::test
