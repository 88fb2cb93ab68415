/*
 * Drives one libssh channel from the connection's I/O thread, keeping what libssh reports apart
 * from what the handlers are told. Callbacks and takeBuffered() fill the inboxes and set flags;
 * writers fill the outbox. pump() then moves it all on: queued bytes out first, then received
 * data, then EOF, then the end. Pausing holds data back in libssh and delays EOF and the end
 * behind it. However the channel ends, finish() frees it and reports the end once.
 */
#include "ssh/ssh_channel.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "ssh/ssh_io_loop.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>

namespace tarnwick::core {

// libssh calls these during a poll; they only record, the loop's pump() delivers.
struct SshChannelCallbacks {
    // The return value tells libssh how many bytes were consumed; those not counted stay in its
    // buffer.
    static int data(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* user)
    {
        auto* self = static_cast<SshChannel*>(user);
        if (self->m_readPaused)
            return 0; // Left in libssh's buffer, which holds the peer's window shut.
        auto& inbox = isStderr ? self->m_inboxStderr : self->m_inbox;
        inbox.append(static_cast<const char*>(data), len);
        return static_cast<int>(len);
    }
    static void eof(ssh_session, ssh_channel, void* user)
    {
        static_cast<SshChannel*>(user)->m_eofReceived = true;
    }
    static void close(ssh_session, ssh_channel, void* user)
    {
        static_cast<SshChannel*>(user)->m_closeReceived = true;
    }
    static void exitStatus(ssh_session, ssh_channel, int status, void* user)
    {
        static_cast<SshChannel*>(user)->m_exitStatus = static_cast<uint32_t>(status);
    }
};

namespace {

// The most that one ssh_channel_write() call is given.
constexpr size_t kWriteSlice = 256 * 1024;

[[noreturn]] void throwChannelError(ssh_session session, const std::string& what)
{
    throw CoreError(what + ": " + ssh_get_error(session));
}

} // namespace

SshChannel::SshChannel(SshIoLoop& loop, ssh_channel_struct* channel)
    : m_loop(loop)
    , m_channel(channel)
{
}

// finish() leaves m_channel null, so this frees only a channel that has not ended, and without
// calling onClosed. The callbacks go first because they point to this object.
SshChannel::~SshChannel()
{
    // Open channels are held by their loop, so this runs on the I/O thread while one is open.
    if (m_channel) {
        if (m_callbacks)
            ssh_remove_channel_callbacks(
                m_channel, static_cast<ssh_channel_callbacks>(m_callbacks.get()));
        ssh_channel_free(m_channel);
    }
}

void SshChannel::setHandlers(Handlers handlers)
{
    m_handlers = std::move(handlers);
    // A later call only swaps the handlers; the registered table forwards to this object and stays
    // valid.
    if (!m_channel || m_callbacks)
        return;
    auto table = std::make_shared<ssh_channel_callbacks_struct>();
    *table = {};
    table->userdata = this;
    table->channel_data_function = &SshChannelCallbacks::data;
    table->channel_eof_function = &SshChannelCallbacks::eof;
    table->channel_close_function = &SshChannelCallbacks::close;
    table->channel_exit_status_function = &SshChannelCallbacks::exitStatus;
    // Stores the table's size, by which libssh tells which callbacks the struct has room for.
    ssh_callbacks_init(table.get());
    ssh_set_channel_callbacks(m_channel, table.get());
    // libssh keeps only a pointer to the table, so it has to live until the callbacks are removed.
    m_callbacks = table;
    // Anything libssh buffered before the handlers came.
    takeBuffered();
    // The callbacks do not fire again for an EOF or close that came before they were registered,
    // so the current state is read once.
    if (ssh_channel_is_eof(m_channel))
        m_eofReceived = true;
    if (ssh_channel_is_closed(m_channel))
        m_closeReceived = true;
    // An exit status that came before the handlers (libssh keeps it). Asking waits in blocking
    // mode unless the channel has ended.
    ssh_session session = ssh_channel_get_session(m_channel);
    if (!ssh_is_blocking(session) || m_closeReceived) {
        const int status = ssh_channel_get_exit_status(m_channel);
        // A negative value means that no status has come.
        if (status >= 0)
            m_exitStatus = static_cast<uint32_t>(status);
    }
}

// Reads both streams, stdout as 0 and stderr as 1, until nothing is left; zero, EOF and errors all
// end a stream's loop. The bytes only land in the inboxes, and pump() delivers them later.
void SshChannel::takeBuffered()
{
    for (int isStderr = 0; isStderr < 2 && m_channel; ++isStderr) {
        char buffer[16384];
        for (;;) {
            const int n = ssh_channel_read_nonblocking(m_channel, buffer, sizeof buffer, isStderr);
            if (n <= 0)
                break;
            (isStderr ? m_inboxStderr : m_inbox).append(buffer, static_cast<size_t>(n));
        }
    }
}

void SshChannel::setReadPaused(bool paused)
{
    if (m_readPaused == paused)
        return;
    m_readPaused = paused;
    // What waited inside libssh; reading it also opens the peer's window again.
    if (!paused && m_channel && m_callbacks)
        takeBuffered();
}

void SshChannel::write(std::string_view bytes)
{
    if (m_closed || m_eofWanted || bytes.empty())
        return;
    // Sent bytes are skipped by an offset, not erased after each partial write; the buffer is
    // reset once all of it has gone.
    if (m_outboxSent > 0 && m_outboxSent == m_outbox.size()) {
        m_outbox.clear();
        m_outboxSent = 0;
    }
    m_outbox.append(bytes);
}

// Only notes the wish: pump() sends the EOF when the outbox is empty, and write() ignores further
// bytes from now on.
void SshChannel::sendEof()
{
    m_eofWanted = true;
}

void SshChannel::close()
{
    if (m_closed)
        return;
    m_outbox.clear();
    m_outboxSent = 0;
    // onClosed runs inside this call, before close() returns.
    finish();
}

void SshChannel::requestPty(uint32_t columns, uint32_t rows, const std::string& term)
{
    if (ssh_channel_request_pty_size(
            m_channel, term.c_str(), static_cast<int>(columns), static_cast<int>(rows))
        != SSH_OK)
        throwChannelError(ssh_channel_get_session(m_channel),
            CoreLanguage::pick("终端请求被拒绝", "The terminal was refused"));
}

void SshChannel::changePtySize(uint32_t columns, uint32_t rows)
{
    if (!m_channel)
        throw CoreError(CoreLanguage::pick("通道已关闭", "The channel is closed"));
    // A size change gets no reply from the server, so only a failure to send it counts as an
    // error.
    if (ssh_channel_change_pty_size(m_channel, static_cast<int>(columns), static_cast<int>(rows))
        == SSH_ERROR)
        throwChannelError(ssh_channel_get_session(m_channel),
            CoreLanguage::pick("调整终端大小失败", "Resizing the terminal failed"));
}

void SshChannel::requestShell()
{
    if (ssh_channel_request_shell(m_channel) != SSH_OK)
        throwChannelError(ssh_channel_get_session(m_channel),
            CoreLanguage::pick("Shell 请求被拒绝", "The shell was refused"));
}

void SshChannel::requestExec(const std::string& command)
{
    if (ssh_channel_request_exec(m_channel, command.c_str()) != SSH_OK)
        throwChannelError(ssh_channel_get_session(m_channel),
            CoreLanguage::pick("命令请求被拒绝", "The command was refused"));
}

void SshChannel::requestSubsystem(const std::string& name)
{
    if (ssh_channel_request_subsystem(m_channel, name.c_str()) != SSH_OK)
        throwChannelError(ssh_channel_get_session(m_channel),
            CoreLanguage::pick("子系统请求被拒绝", "The subsystem was refused"));
}

void SshChannel::sendSignal(const char* name)
{
    if (m_channel && !m_closed)
        ssh_channel_request_send_signal(m_channel, name);
}

// The order matters: EOF goes out only after the last queued byte, and the handlers hear of the
// peer's EOF and close only after the data before them.
void SshChannel::pump()
{
    if (m_closed)
        return;
    // Send what the peer's window allows, a slice at a time.
    while (m_channel && pendingWrite() > 0) {
        // A zero window means the peer takes nothing for now. The rest stays queued for a later
        // round.
        const uint32_t window = ssh_channel_window_size(m_channel);
        if (window == 0)
            break;
        // With 1 MiB pending and a window of 100000 this writes 100000 bytes; with a 2 MiB window,
        // 256 KiB per pass.
        const size_t n = std::min({pendingWrite(), static_cast<size_t>(window), kWriteSlice});
        const int written = ssh_channel_write(
            m_channel, m_outbox.data() + m_outboxSent, static_cast<uint32_t>(n));
        // A failed write is treated as the end of the channel and not thrown, so data already
        // received is still delivered before finish().
        if (written == SSH_ERROR) {
            m_closeReceived = true;
            break;
        }
        if (written == 0)
            break;
        m_outboxSent += static_cast<size_t>(written);
    }
    if (m_outboxSent > 0 && m_outboxSent == m_outbox.size()) {
        m_outbox.clear();
        m_outboxSent = 0;
    }
    if (m_eofWanted && !m_eofSent && pendingWrite() == 0 && m_channel) {
        ssh_channel_send_eof(m_channel);
        m_eofSent = true;
    }
    // Without these handlers, nothing is delivered, yet a close by the peer must still release the
    // channel.
    if (!m_handlers.onData && !m_handlers.onClosed) {
        if (m_closeReceived)
            finish();
        return; // Not delivering (yet).
    }
    deliver(m_inbox, false, false);
    deliver(m_inboxStderr, true, false);
    if (m_readPaused)
        return; // The end comes after the output that waits before it.
    if (m_eofReceived && !m_eofDelivered) {
        m_eofDelivered = true;
        if (m_handlers.onEof)
            m_handlers.onEof();
    }
    if (m_closeReceived)
        finish();
}

void SshChannel::deliver(std::string& inbox, bool isStderr, bool evenIfPaused)
{
    // Nobody takes the data, so it is dropped to keep the inbox from growing.
    if (!m_handlers.onData) {
        inbox.clear();
        return;
    }
    // A slice at a time, so that a handler which pauses reading after a slice (the output
    // backlog is full) gets no more than that slice past its limit; the rest waits here.
    while (!inbox.empty() && m_handlers.onData && (evenIfPaused || !m_readPaused)) {
        // The handler gets a view of this local string, not of the inbox, which can grow during
        // the call if the handler resumes reading.
        std::string data;
        // An inbox of 150 KiB goes out as 64, 64 and 22 KiB; the last part is swapped out without
        // a copy.
        if (inbox.size() <= kDeliverSlice) {
            data.swap(inbox);
        } else {
            data.assign(inbox, 0, kDeliverSlice);
            inbox.erase(0, kDeliverSlice);
        }
        m_handlers.onData(data, isStderr);
    }
}

// Ignores the pause because no later round will come to deliver the rest.
void SshChannel::deliverRest()
{
    if (m_closed)
        return;
    deliver(m_inbox, false, true);
    deliver(m_inboxStderr, true, true);
}

void SshChannel::abandon()
{
    m_closeReceived = true;
    if (!m_closed)
        finish();
}

void SshChannel::finish()
{
    if (m_closed)
        return;
    // Set before anything else, so that a close() from within onClosed returns at once.
    m_closed = true;
    if (m_channel) {
        // Removed before the table is released and the channel closed, so that libssh holds no
        // pointer to freed memory.
        if (m_callbacks)
            ssh_remove_channel_callbacks(
                m_channel, static_cast<ssh_channel_callbacks>(m_callbacks.get()));
        m_callbacks.reset();
        ssh_channel_close(m_channel);
        ssh_channel_free(m_channel);
        m_channel = nullptr;
    }
    // Moved out first, because clearing the handlers releases whatever they captured. onClosed is
    // called last, when the channel is already fully closed.
    auto onClosed = std::move(m_handlers.onClosed);
    m_handlers = {};
    if (onClosed)
        onClosed(m_exitStatus);
}

} // namespace tarnwick::core
