// The SFTP sessions that transfers run on, kept open between transfers so that one costs no
// channel set-up: first the session of the handle the transfer was started from, when nobody
// uses or waits for it; else one kept from an earlier transfer; else a new one. A transfer
// holds its session alone from start to end (its requests stay in flight between calls), and
// gives it back when done. One spare session is kept for a while; more are closed at once, so
// that idle channels do not take the server's channel slots.
#pragma once

#include "sftp/sftp_session.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick::core {

class SshConnection;

// A session held by one transfer; given back (or closed) when it goes.
class SftpLease {
public:
    using GiveBack = std::function<void(std::unique_ptr<SftpSession>)>;
    // A session the lease owns; given to `giveBack` at the end unless it is out of step.
    SftpLease(std::unique_ptr<SftpSession> owned, GiveBack giveBack);
    // A session owned elsewhere that outlives the lease.
    SftpLease(SftpSession& borrowed, std::unique_ptr<SftpSession::Hold> hold);
    ~SftpLease();
    SftpLease(SftpLease&&) noexcept;
    SftpLease(const SftpLease&) = delete;
    SftpLease& operator=(const SftpLease&) = delete;
    SftpLease& operator=(SftpLease&&) = delete;

    [[nodiscard]] SftpSession& session() const { return *m_session; }
    [[nodiscard]] const SftpSession::Hold& hold() const { return *m_hold; }
    [[nodiscard]] SftpSession* operator->() const { return m_session; }

private:
    std::unique_ptr<SftpSession> m_owned;
    SftpSession* m_session;
    std::unique_ptr<SftpSession::Hold> m_hold;
    GiveBack m_giveBack;
};

class TransferSessions {
public:
    // How long the spare session stays open unused.
    static constexpr auto kKeepSpare = std::chrono::seconds(30);

    // `own`: the handle's session (may be null), which must outlive every lease of it.
    TransferSessions(std::shared_ptr<SshConnection> connection, SftpSession* own);

    // Throws CoreError when a new session is needed and cannot be opened.
    SftpLease lease();

private:
    struct Spares {
        std::mutex mutex;
        std::unique_ptr<SftpSession> session;
        std::chrono::steady_clock::time_point since;
    };
    static void giveBack(const std::weak_ptr<Spares>& spares, std::unique_ptr<SftpSession> s);

    std::shared_ptr<SshConnection> m_connection;
    SftpSession* m_own;
    std::shared_ptr<Spares> m_spares;
};

} // namespace tarnwick::core
