#include "ssh/group_end.h"

#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

#include <algorithm>
#include <random>

namespace tarnwick::core {

namespace {

// After TERM, how long the command has to end before KILL; after KILL, how long the server
// has to close its channel.
constexpr std::chrono::milliseconds kTermGrace {1000};
constexpr std::chrono::milliseconds kKillWait = kGroupEndGrace - kTermGrace;
// How long an end waits for the command's report of its process group when it has not come.
constexpr std::chrono::milliseconds kReportWait {500};
// The most digits a group id has in the report.
constexpr size_t kIdDigits = 12;

// Runs a short command of our own on a channel of its own and waits up to `limit` for it to
// end; false when it could not run or did not end in time.
bool runOwn(const std::shared_ptr<SshConnection>& connection, const std::string& command,
    std::chrono::milliseconds limit)
{
    auto state = std::make_shared<ChannelEnd>();
    std::shared_ptr<SshChannel> channel;
    try {
        const std::weak_ptr<SshConnection> weakConnection = connection;
        channel = connection->call([&] {
            auto opened = connection->openExec(command);
            opened->setHandlers({
                .onData = {},
                .onEof = {},
                .onClosed =
                    [state, weakConnection](std::optional<uint32_t> exitStatus) {
                        std::lock_guard lock(state->mutex);
                        state->closed(exitStatus, weakConnection);
                    },
            });
            return opened;
        });
    } catch (const std::exception&) {
        return false; // The connection went, or it has no channel to spare.
    }
    std::unique_lock lock(state->mutex);
    if (state->changed.wait_for(lock, limit, [&] { return state->ended; }))
        return state->exitStatus.has_value();
    lock.unlock();
    connection->post([channel] { channel->close(); });
    return false;
}

} // namespace

GroupReport::GroupReport()
{
    static thread_local std::mt19937_64 random {std::random_device {}()};
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
        m_nonce += kHex[random() % 16];
    m_start = "\036tarnwick-" + m_nonce + "-";
}

std::string GroupReport::wrapped(const std::string& command) const
{
    // Never the shell's last command, which a shell may exec in place of itself (an empty
    // command would make it so): the reporting sh is then the shell's child.
    return "/bin/sh -c 'printf \"\\036tarnwick-%s-%d\\036\" " + m_nonce + " \"$PPID\"'; true\n"
        + command;
}

void GroupReport::take(std::string_view data, std::string& out)
{
    if (m_past) {
        out.append(data);
        return;
    }
    m_held.append(data);
    const size_t at = m_held.find(m_start);
    if (at == std::string::npos) {
        // All but what may be the report's first bytes goes on.
        const size_t keep = std::min(m_held.size(), m_start.size() - 1);
        out.append(m_held, 0, m_held.size() - keep);
        m_held.erase(0, m_held.size() - keep);
        return;
    }
    out.append(m_held, 0, at);
    m_held.erase(0, at);
    const size_t end = m_held.find('\036', m_start.size());
    if (end == std::string::npos && m_held.size() - m_start.size() <= kIdDigits)
        return; // The rest of the report is still coming.
    if (end != std::string::npos && end - m_start.size() <= kIdDigits) {
        try {
            const long id = std::stol(m_held.substr(m_start.size(), end - m_start.size()));
            if (id > 1)
                m_group = id;
        } catch (const std::exception&) {
        }
        m_held.erase(0, end + 1);
    }
    finish(out);
}

void GroupReport::finish(std::string& out)
{
    out += m_held;
    m_held.clear();
    m_past = true;
}

void ChannelEnd::stdoutData(std::string_view data, std::string& out)
{
    const bool known = report.group().has_value();
    report.take(data, out);
    if (!known && report.group())
        changed.notify_all();
}

void ChannelEnd::closed(
    std::optional<uint32_t> status, const std::weak_ptr<SshConnection>& connection)
{
    const auto alive = connection.lock();
    exitStatus = status;
    lost = !status && (!alive || alive->isClosed());
    ended = true;
    changed.notify_all();
}

bool endGroupOnServer(const std::shared_ptr<SshConnection>& connection,
    const std::shared_ptr<SshChannel>& channel, ChannelEnd& end, std::unique_lock<std::mutex>& lock)
{
    const auto hasEnded = [&] { return end.ended; };
    const auto reported = [&] { return end.ended || end.report.group(); };
    // Each signal reaches the command once where that can be: a second TERM could cut short
    // the clean-up the first one started.
    const auto request = [&](const char* signal) {
        return connection->post([channel, signal] { channel->sendSignal(signal); });
    };
    for (const auto& [signal, wait] :
        {std::pair {"TERM", kTermGrace}, std::pair {"KILL", kKillWait}}) {
        const auto until = std::chrono::steady_clock::now() + wait;
        if (end.ended)
            break;
        bool requested = false;
        if (!end.report.group()) {
            if (!request(signal))
                break;
            requested = true;
            end.changed.wait_for(lock, std::min(wait, kReportWait), reported);
            if (end.ended)
                break;
        }
        if (const auto group = end.report.group()) {
            const std::string id = std::to_string(*group);
            lock.unlock();
            const bool killed = runOwn(connection,
                std::string("/bin/sh -c 'kill -") + signal + " -" + id + " " + id + " 2>/dev/null'",
                wait);
            lock.lock();
            if (!killed && !requested && !request(signal))
                break;
        }
        if (end.changed.wait_until(lock, until, hasEnded))
            break;
    }
    if (end.ended)
        return !end.lost;
    lock.unlock();
    connection->post([channel] { channel->close(); });
    lock.lock();
    return false;
}

} // namespace tarnwick::core
