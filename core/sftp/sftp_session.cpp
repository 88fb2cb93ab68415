/*
 * Opens an SFTP channel on an SSH connection and passes callers' work to the connection's I/O
 * thread, while the calling thread waits on a future or, with start(), is handed that future. Work
 * takes one of two paths: a posted closure that runs in one go, or an activity stepped until it
 * reports its end. Ahead of either, a caller draws a numbered turn or presents a Hold that already
 * owns one, so that exchanges of different callers do not mix on the channel. What the work throws
 * travels back through a promise.
 */
#include "sftp/sftp_session.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/sftp_packets.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <future>
#include <utility>

namespace tarnwick::core {

std::atomic<uint64_t> SftpSession::s_opened {0};

// A failed start throws out of the constructor, so ~SftpSession does not run and the failing
// branch itself must free what it opened. m_sftp is set last, once the SFTP handshake has
// succeeded.
SftpSession::SftpSession(std::shared_ptr<SshConnection> connection)
    : m_connection(std::move(connection))
{
    SshConnection* c = m_connection.get();
    runOnIoThread(*c, [&] {
        SshConnection::BlockingScope blocking(*c);
        ssh_session session = c->session();
        // The channel is opened here rather than by sftp_new, so that a refusal reads as one.
        ssh_channel channel = ssh_channel_new(session);
        if (!channel || ssh_channel_open_session(channel) != SSH_OK) {
            const std::string reason = ssh_get_error(session);
            if (channel)
                ssh_channel_free(channel);
            throw CoreError(CoreLanguage::pick("无法打开通道 (Failed to open channel): ",
                                "Failed to open channel: ")
                + reason);
        }
        const auto startFailed = [&] {
            return CoreError(CoreLanguage::pick("无法启动 SFTP: ", "Cannot start SFTP: ")
                + ssh_get_error(session));
        };
        if (ssh_channel_request_subsystem(channel, "sftp") != SSH_OK) {
            // The error copies libssh's text before the channel is closed and freed, since later
            // libssh calls can overwrite the session's message.
            const CoreError error = startFailed();
            ssh_channel_close(channel);
            ssh_channel_free(channel);
            throw error;
        }
        sftp_session sftp = sftp_new_channel(session, channel);
        if (!sftp) {
            const CoreError error = startFailed();
            ssh_channel_close(channel);
            ssh_channel_free(channel);
            throw error;
        }
        if (sftp_init(sftp) != SSH_OK) {
            const CoreError error = startFailed();
            sftp_free(sftp); // Frees the channel too.
            throw error;
        }
        m_sftp = sftp;
    });
    ++s_opened;
}

namespace {

// An SFTP session on its way to the connection's thread, where sftp_free() ends its channel as
// well. Refused, or dropped unrun because the connection ended first, it frees only its own
// memory: its channel belongs to the SSH session, which frees its channels with it, and the
// SSH session may be ending on its own thread meanwhile.
class SftpRelease {
public:
    explicit SftpRelease(sftp_session sftp)
        : m_sftp(sftp)
    {
    }
    SftpRelease(const SftpRelease&) = delete;
    SftpRelease& operator=(const SftpRelease&) = delete;
    ~SftpRelease()
    {
        if (m_sftp) {
            m_sftp->channel = nullptr;
            sftp_free(m_sftp);
        }
    }
    // Clears m_sftp before freeing, so the destructor that follows finds null and does not free
    // the session twice.
    void freeOnIoThread() { sftp_free(std::exchange(m_sftp, nullptr)); }

private:
    sftp_session m_sftp;
};

} // namespace

SftpSession::~SftpSession()
{
    // The closure shares ownership of the release: if post() refuses it or it is dropped unrun,
    // the last owner's destructor does the freeing. This destructor does not wait for either.
    auto release = std::make_shared<SftpRelease>(m_sftp);
    m_connection->post([release] { release->freeOnIoThread(); });
}

bool SftpSession::connectionClosed() const
{
    return m_connection->isClosed();
}

void runOnIoThread(SshConnection& connection, const std::function<void()>& fn)
{
    // Only the queued request holds the promise, so dropping it unrun breaks the promise.
    auto promise = std::make_unique<std::promise<void>>();
    auto future = promise->get_future();
    // fn can be captured by reference because the caller stays in get() until the closure has run
    // or been dropped, and the closure does not touch fn after keeping the promise.
    const bool queued
        = connection.post([p = std::shared_ptr<std::promise<void>>(std::move(promise)), &fn] {
              try {
                  fn();
                  p->set_value();
              } catch (...) {
                  p->set_exception(std::current_exception());
              }
          });
    if (!queued)
        throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
    try {
        future.get();
    } catch (const std::future_error&) {
        throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
    }
}

// Unlike runOnIoThread(), this returns before fn has run, so the closure takes fn over by move;
// anything fn itself refers to must outlive the run.
std::future<void> startOnIoThread(SshConnection& connection, std::function<void()> fn)
{
    auto promise = std::make_unique<std::promise<void>>();
    auto future = promise->get_future();
    const bool queued = connection.post(
        [p = std::shared_ptr<std::promise<void>>(std::move(promise)), fn = std::move(fn)] {
            try {
                fn();
                p->set_value();
            } catch (...) {
                p->set_exception(std::current_exception());
            }
        });
    if (!queued) {
        // A refusal is delivered through the future too, not thrown here. The stored exception
        // outlives this local promise, because the future shares its state.
        std::promise<void> refused;
        refused.set_exception(std::make_exception_ptr(
            CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"))));
        return refused.get_future();
    }
    return future;
}

namespace {

// The steps of one runSteps() call. The caller waits for the promise, so `step` (and what it
// refers to) lives until the promise is kept; it is not touched after that.
class SteppedWork final : public Activity {
public:
    SteppedWork(
        SshConnection& connection, sftp_session sftp, const std::function<bool(sftp_session)>& step)
        : m_connection(connection)
        , m_sftp(sftp)
        , m_step(step)
    {
    }

    std::future<void> result() { return m_promise.get_future(); }

    Step step() override
    {
        // Once finished, the caller may have returned and m_step may dangle, so a further call
        // must stop here.
        if (m_finished)
            return Step::Done;
        try {
            bool done = false;
            {
                // The inner block ends the blocking scope before the promise is kept, and also
                // when the step throws.
                SshConnection::BlockingScope blocking(m_connection);
                done = m_step(m_sftp);
            }
            if (!done)
                return Step::Busy;
            m_finished = true;
            m_promise.set_value();
        } catch (...) {
            m_finished = true;
            m_promise.set_exception(std::current_exception());
        }
        return Step::Done;
    }

    void onClosed() override
    {
        // A promise can be kept just once; setting it again would throw std::future_error.
        if (m_finished)
            return;
        m_finished = true;
        m_promise.set_exception(std::make_exception_ptr(
            CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"))));
    }

private:
    SshConnection& m_connection;
    sftp_session m_sftp;
    const std::function<bool(sftp_session)>& m_step;
    std::promise<void> m_promise;
    bool m_finished = false;
};

} // namespace

// Draws a ticket and sleeps until it is served. With m_serving at 3 and m_next at 5, the caller
// gets ticket 5 and waits until the turns 3 and 4 have ended.
SftpSession::Turns::Turn::Turn(Turns& turns)
    : m_turns(turns)
{
    std::unique_lock lock(m_turns.m_mutex);
    const uint64_t ticket = m_turns.m_next++;
    m_turns.m_changed.wait(lock, [&] { return m_turns.m_serving == ticket; });
}

std::unique_ptr<SftpSession::Turns::Turn> SftpSession::Turns::Turn::tryTake(Turns& turns)
{
    std::lock_guard lock(turns.m_mutex);
    // Equal counters mean no ticket is outstanding. With both at 4, m_next becomes 5 and the
    // caller owns ticket 4; the private constructor then draws no second one.
    if (turns.m_serving != turns.m_next)
        return nullptr;
    ++turns.m_next;
    return std::unique_ptr<Turn>(new Turn(turns, true));
}

SftpSession::Turns::Turn::~Turn()
{
    {
        std::lock_guard lock(m_turns.m_mutex);
        ++m_turns.m_serving;
    }
    // Wakes all waiters because each waits for a different number: notify_one could wake one whose
    // ticket is not up and leave the right one asleep.
    m_turns.m_changed.notify_all();
}

std::unique_ptr<SftpSession::Hold> SftpSession::hold()
{
    return std::make_unique<Hold>(std::make_unique<Turns::Turn>(m_turns));
}

std::unique_ptr<SftpSession::Hold> SftpSession::tryHold()
{
    auto turn = Turns::Turn::tryTake(m_turns);
    return turn ? std::make_unique<Hold>(std::move(turn)) : nullptr;
}

void SftpSession::runSteps(const std::function<bool(sftp_session_struct*)>& step)
{
    const Turns::Turn turn(m_turns);
    runStepsHeld(step);
}

// The Hold is proof that the caller already has the turn. Calling the overload without it while
// holding the session would draw a later ticket and wait for the caller's own turn to end,
// forever.
void SftpSession::runSteps(const Hold&, const std::function<bool(sftp_session_struct*)>& step)
{
    runStepsHeld(step);
}

void SftpSession::runStepsHeld(const std::function<bool(sftp_session_struct*)>& step)
{
    auto work = std::make_shared<SteppedWork>(*m_connection, m_sftp, step);
    // The future must be taken before `work` is moved into the closure. From then on this function
    // keeps no reference to the work, so dropping it breaks the promise and wakes the caller.
    auto result = work->result();
    const bool queued = m_connection->post(
        [c = m_connection.get(), work = std::move(work)]() mutable { c->addActivity(work); });
    if (!queued)
        throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
    try {
        result.get();
    } catch (const std::future_error&) {
        // Dropped unregistered: the connection ended.
        throw CoreError(CoreLanguage::pick("连接已关闭", "The connection is closed"));
    }
}

void SftpSession::runBlocking(const std::function<void()>& fn)
{
    const Turns::Turn turn(m_turns);
    runHeld(fn);
}

void SftpSession::runHeld(const std::function<void()>& fn)
{
    runOnIoThread(*m_connection, [&] {
        SshConnection::BlockingScope blocking(*m_connection);
        fn();
    });
}

// The closure captures `this`, so the session as well as the Hold must be kept until the future is
// ready.
std::future<void> SftpSession::start(const Hold&, std::function<void(sftp_session_struct*)> fn)
{
    return startOnIoThread(*m_connection, [this, fn = std::move(fn)] {
        SshConnection::BlockingScope blocking(*m_connection);
        fn(m_sftp);
    });
}

CoreText SftpSession::error(const CoreText& what, const std::string& path) const
{
    // SSH_FX_OK here means that no SFTP status explains the failure, so the SSH session's own text
    // is used; if that is empty, the general failure wording stands in. Call this before another
    // SFTP request replaces the status.
    const int code = sftp_get_error(m_sftp);
    CoreText reason = code == SSH_FX_OK ? CoreText::same(ssh_get_error(m_connection->session()))
                                        : sftpReason(static_cast<uint32_t>(code));
    if (reason.empty())
        reason = sftpReason(SSH_FX_FAILURE);
    return what + " " + path + ": " + reason;
}

} // namespace tarnwick::core
