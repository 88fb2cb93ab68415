// One channel of an SshConnection. Everything here runs on the connection's I/O thread only
// (see ssh_connection.h); other threads reach a channel through SshConnection::post/call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ssh_channel_struct;

namespace tarnwick::core {

class SshIoLoop;

class SshChannel : public std::enable_shared_from_this<SshChannel> {
public:
    struct Handlers {
        // Bytes as received, batched per poll round and at most kDeliverSlice a call; stderr
        // of exec channels separately.
        std::function<void(std::string_view data, bool isStderr)> onData;
        // The peer will send no more data.
        std::function<void()> onEof;
        // The channel has ended (peer close, close(), or the connection's end); called once,
        // after the last data. The exit status when the peer sent one.
        std::function<void(std::optional<uint32_t> exitStatus)> onClosed;
    };

    // Wraps a libssh channel that is open. Takes ownership. Made by SshConnection's openX.
    SshChannel(SshIoLoop& loop, ssh_channel_struct* channel);
    ~SshChannel();
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // Starts delivering events. Until then incoming data waits inside libssh (a channel used
    // through libssh's own reading calls, such as an SFTP channel, never sets handlers).
    void setHandlers(Handlers handlers);

    // Queues bytes to send; they leave as the peer's window allows. Queue after sendEof() or
    // after the end is ignored.
    void write(std::string_view bytes);
    [[nodiscard]] size_t pendingWrite() const { return m_outbox.size() - m_outboxSent; }
    void sendEof(); // After the queued bytes.
    void close(); // Drops unsent bytes; onClosed follows.

    // Output flow control: while paused, incoming data stays inside libssh, which then stops
    // granting the peer window, so the program at the other end waits. The end (EOF, close)
    // is delivered only after the data before it. Resuming delivers what waited (up to the
    // whole window libssh granted, about 1.2 MB), a slice at a time: a handler that pauses
    // again gets nothing more until the next resume.
    void setReadPaused(bool paused);
    // The most one onData call hands over.
    static constexpr size_t kDeliverSlice = 64 * 1024;
    [[nodiscard]] bool readPaused() const { return m_readPaused; }

    // Session-channel requests (blocking request-reply exchanges). Throw CoreError.
    void requestPty(uint32_t columns, uint32_t rows, const std::string& term = "xterm-256color");
    void changePtySize(uint32_t columns, uint32_t rows);
    void requestShell();
    void requestExec(const std::string& command);
    void requestSubsystem(const std::string& name);
    // Asks the server to send the signal ("TERM", "KILL": the name without "SIG") to the
    // channel's command. No answer comes: OpenSSH signals the command's process group where
    // the session runs under privilege separation (not for root), other servers may drop it.
    // Nothing once closed.
    void sendSignal(const char* name);

    [[nodiscard]] bool isClosed() const { return m_closed; }
    [[nodiscard]] std::optional<uint32_t> exitStatus() const { return m_exitStatus; }
    // The libssh channel (ssh_channel); null once closed.
    [[nodiscard]] ssh_channel_struct* raw() const { return m_channel; }

private:
    friend class SshIoLoop;
    friend struct SshChannelCallbacks;
    // Called by the loop after each poll round: sends queued bytes, delivers data and ends.
    void pump();
    // Moves what libssh holds for this channel into the inboxes.
    void takeBuffered();
    // Hands an inbox to onData in slices while reading is not paused (or regardless).
    void deliver(std::string& inbox, bool isStderr, bool evenIfPaused);
    // The connection is ending: what was taken from libssh goes on, paused or not.
    void deliverRest();
    // The connection ended under the channel.
    void abandon();
    void finish();

    SshIoLoop& m_loop; // Outlives its channels (it ends them before it goes).
    ssh_channel_struct* m_channel = nullptr; // Owned.
    std::shared_ptr<void> m_callbacks; // libssh callback table while handlers are set.
    Handlers m_handlers;
    std::string m_inbox;
    std::string m_inboxStderr;
    std::string m_outbox;
    size_t m_outboxSent = 0;
    bool m_eofWanted = false;
    bool m_eofSent = false;
    bool m_eofReceived = false;
    bool m_eofDelivered = false;
    bool m_closeReceived = false;
    bool m_closed = false;
    bool m_readPaused = false;
    std::optional<uint32_t> m_exitStatus;
};

} // namespace tarnwick::core
