/*
 * Examines a server over SSH and installs the agent there as root. The check script's key=value
 * lines become a verdict, and install takes from it whether to refuse and how to become root. The
 * release is fetched and verified on this side, then fed to a shell script on the server through
 * standard input, in a fixed order and with the sizes written into the script. The reply is split
 * into marker lines, which drive the progress, and plain output. ChannelRun joins the connection's
 * callbacks and the waiting caller through one mutex-guarded state.
 */
#include "beacon/beacon_installer.h"

#include "account/account_session.h"
#include "app/core_language.h"
#include "beacon/agent_release_check.h"
#include "beacon/beacon_install_job.h"
#include "bridge/core_error.h"
#include "net/http_client.h"
#include "services/service_address.h"
#include "ssh/command_runner.h"
#include "ssh/group_end.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "testing/test_switch.h"
#include "text/redactor.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace tarnwick::core {

namespace {

using namespace std::chrono_literals;
using protocol::BeaconDownloader;
using protocol::BeaconInit;
using protocol::BeaconInstallStage;
using protocol::BeaconPrivilege;
using protocol::BeaconTokenStatus;

// Reads only: nothing on the server changes. Knobs of the tests' server stand in for a root
// install (TARNWICK_AGENT_PREFIX, TARNWICK_AGENT_INIT). systemd counts only where it runs, as the
// install script tests it: a systemctl on the path of a container without systemd does not.
constexpr const char* kCheckScript = R"SH(PATH="$PATH:/usr/sbin:/sbin"
printf 'arch=%s\n' "$(uname -m 2>/dev/null)"
printf 'uid=%s\n' "$(id -u 2>/dev/null)"
printf 'user=%s\n' "$(id -un 2>/dev/null)"
if [ -n "${TARNWICK_AGENT_INIT:-}" ]; then printf 'init=%s\n' "$TARNWICK_AGENT_INIT"
elif [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then echo init=systemd
elif command -v openrc-run >/dev/null 2>&1 || command -v rc-service >/dev/null 2>&1; then echo init=openrc
fi
command -v curl >/dev/null 2>&1 && echo downloader=curl
command -v wget >/dev/null 2>&1 && echo downloader=wget
if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null 2>&1; then
  if sudo -n true </dev/null >/dev/null 2>&1; then echo sudo=nopassword; else echo sudo=password; fi
fi
a="${TARNWICK_AGENT_PREFIX:-}/usr/local/lib/tarnwick-agent/tarnwick-agent.sh"
[ -r "$a" ] && sed -n 's/^VERSION="\([0-9A-Za-z.+-]*\)"$/installed=\1/p' "$a" | head -n 1
for f in /etc/os-release /usr/lib/os-release; do
  if [ -r "$f" ]; then sed -n 's/^PRETTY_NAME=/os=/p' "$f" | head -n 1; break; fi
done
)SH";

CoreText text(const char* chinese, const char* english)
{
    return CoreLanguage::pick(chinese, english);
}

// Takes off one matching pair of quotes, as os-release values carry them: "Debian" in double
// quotes becomes Debian. The size test keeps a lone quote character from counting as both ends.
std::string unquoted(std::string value)
{
    if (value.size() >= 2
        && ((value.front() == '"' && value.back() == '"')
            || (value.front() == '\'' && value.back() == '\'')))
        value = value.substr(1, value.size() - 2);
    return value;
}

// A token is "twa_" and 43 characters of the URL-safe base64 alphabet, 47 in all. That also rules
// out line breaks, spaces and shell characters.
bool validToken(const std::string& token)
{
    if (token.size() != 4 + 43 || token.compare(0, 4, "twa_") != 0)
        return false;
    return token.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-", 4)
        == std::string::npos;
}

// An exec channel whose output arrives while the caller writes to it and waits. Its command
// is sent behind the report of its process group, which never reaches the output.
class ChannelRun {
public:
    ChannelRun(std::shared_ptr<SshConnection> connection, const std::string& command)
        : m_connection(std::move(connection))
        , m_state(std::make_shared<State>())
    {
        // The handlers share the state, so it outlives this object if a callback comes late. The
        // connection is captured weakly, so a stored handler does not keep it alive.
        auto state = m_state;
        const std::weak_ptr<SshConnection> weakConnection = m_connection;
        const std::string wrapped = state->report.wrapped(command);
        // Opening the channel and setting its handlers happen within one call on the connection,
        // so no output can slip in between.
        m_channel = m_connection->call([&] {
            auto channel = m_connection->openExec(wrapped);
            channel->setHandlers({
                .onData =
                    [state](std::string_view data, bool isStderr) {
                        // Standard error goes straight to the output, while standard output passes
                        // through stdoutData, which keeps the process group's report out of it.
                        std::lock_guard lock(state->mutex);
                        if (isStderr)
                            state->output.append(data);
                        else
                            state->stdoutData(data, state->output);
                        state->changed.notify_all();
                    },
                .onEof = {},
                .onClosed =
                    [state, weakConnection](std::optional<uint32_t> exitStatus) {
                        // Both steps share one lock, so a waiter cannot see the end before the
                        // report has been dealt with in the output.
                        std::lock_guard lock(state->mutex);
                        state->report.finish(state->output);
                        state->closed(exitStatus, weakConnection);
                    },
            });
            return channel;
        });
    }
    // Closing is only posted, so destruction does not wait for the server. It covers every way out
    // of the callers, exceptions included.
    ~ChannelRun() { close(); }
    ChannelRun(const ChannelRun&) = delete;
    ChannelRun& operator=(const ChannelRun&) = delete;

    void write(std::string bytes)
    {
        // The lambda owns the bytes and a share of the channel, so the write still works if this
        // object goes first. A later sendEof relies on posts running in the order they were made.
        m_connection->post([channel = m_channel, bytes = std::move(bytes)]() mutable {
            channel->write(bytes);
            // The copy of a secret in the outbox is the channel's; ours goes now.
            std::fill(bytes.begin(), bytes.end(), '\0');
        });
    }
    void sendEof()
    {
        m_connection->post([channel = m_channel] { channel->sendEof(); });
    }
    void close()
    {
        m_connection->post([channel = m_channel] { channel->close(); });
    }
    // Ends the command on the server with what it started, as a stopped command is ended;
    // false when its end could not be confirmed there (it may still be running).
    bool end()
    {
        // endGroupOnServer receives the lock already held, together with the state it guards.
        std::unique_lock lock(m_state->mutex);
        return endGroupOnServer(m_connection, m_channel, *m_state, lock);
    }
    // Wakes a wait() from any thread, also once this object is gone.
    [[nodiscard]] std::function<void()> nudger() const
    {
        // Captures the state and not `this`, which is what lets the function be called after the
        // object is destroyed.
        return [state = m_state] {
            std::lock_guard lock(state->mutex);
            state->nudged = true;
            state->changed.notify_all();
        };
    }

    struct Event {
        std::string output; // What arrived since the last wait.
        bool ended = false;
        bool lost = false; // Ended with the connection: the command may still run there.
        std::optional<uint32_t> exitStatus;
    };
    // Returns on output, end or nudge, or after `limit` with an empty event. The condition is
    // tested before sleeping, so anything that came between two waits is picked up at once.
    Event wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_for(lock, limit,
            [&] { return m_state->nudged || m_state->ended || !m_state->output.empty(); });
        // One nudge wakes one wait; the next sleeps again unless something new came.
        m_state->nudged = false;
        Event event;
        // The swap empties the shared buffer, so each byte is handed out once.
        event.output.swap(m_state->output);
        event.ended = m_state->ended;
        event.exitStatus = m_state->exitStatus;
        event.lost = m_state->lost;
        // A dead connection may never deliver onClosed. Without this test a caller looping until
        // `ended` would not stop.
        if (!event.ended && m_connection->isClosed())
            event.ended = event.lost = true;
        return event;
    }

private:
    struct State : ChannelEnd {
        std::string output; // Stdout and stderr as they come, without the report.
        bool nudged = false;
    };
    std::shared_ptr<SshConnection> m_connection;
    std::shared_ptr<State> m_state;
    std::shared_ptr<SshChannel> m_channel; // Touched on the connection's I/O thread only.
};

CoreText cancelledText()
{
    return text("安装已取消。", "The install was cancelled.");
}

// Output as the app may see it: the secrets of this run replaced, then the one redactor.
std::string clean(std::string output, const std::optional<std::string>& password,
    const std::optional<std::string>& token)
{
    // The secrets are replaced before the UTF-8 repair and the redactor, since either could change
    // the text so that a secret no longer matches.
    for (const auto& secret : {password, token}) {
        if (!secret || secret->empty())
            continue;
        for (auto at = output.find(*secret); at != std::string::npos; at = output.find(*secret, at))
            output.replace(at, secret->size(), "[redacted]");
    }
    return Redactor::redact(CommandRunner::validUtf8(output)).text;
}

} // namespace

// A single quote cannot stand inside single quotes in a shell, so it closes them, adds an escaped
// quote and reopens them: it's becomes 'it'\''s'. Everything else passes unchanged.
std::string BeaconInstaller::quote(const std::string& value)
{
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Works on the text alone, without a connection. Of a repeated key the first value counts, except
// for downloader, whose values are all gathered.
protocol::BeaconServerCheck BeaconInstaller::readCheck(
    const std::string& output, CoreText* blockerWords)
{
    std::map<std::string, std::string> facts;
    std::vector<std::string> downloaders;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first '=' splits, so a value may hold more of them. Lines with none, such as a
        // login banner, are skipped.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "downloader")
            downloaders.push_back(value);
        else if (!facts.contains(key))
            facts[key] = value;
    }

    protocol::BeaconServerCheck check {};
    // The subscript gives an empty string for a fact the server did not print, so a missing value
    // and an empty one are treated alike from here on.
    const std::string arch = facts["arch"];
    check.detail = arch;
    check.label = unquoted(facts["os"]);
    if (check.label.empty())
        check.label = "Linux";
    check.user = facts["user"];
    if (facts["init"] == "systemd")
        check.init = BeaconInit::systemd;
    else if (facts["init"] == "openrc")
        check.init = BeaconInit::openRc;
    // curl wins when both are there, whatever order they were printed in.
    if (std::find(downloaders.begin(), downloaders.end(), "curl") != downloaders.end())
        check.downloader = BeaconDownloader::curl;
    else if (std::find(downloaders.begin(), downloaders.end(), "wget") != downloaders.end())
        check.downloader = BeaconDownloader::wget;
    // Root needs no sudo, so the uid is looked at first. Output with neither uid 0 nor a known
    // sudo line ends as unavailable.
    if (facts["uid"] == "0")
        check.privilege = BeaconPrivilege::root;
    else if (facts["sudo"] == "nopassword")
        check.privilege = BeaconPrivilege::sudoNoPassword;
    else if (facts["sudo"] == "password")
        check.privilege = BeaconPrivilege::sudoPassword;
    else
        check.privilege = BeaconPrivilege::unavailable;
    if (!facts["installed"].empty())
        check.installed = facts["installed"];

    // The two architectures under both names `uname -m` may give them.
    const bool archOk = arch == "x86_64" || arch == "amd64" || arch == "aarch64" || arch == "arm64";
    // A test server without a service manager says so through its knob ("none").
    const bool initOk = check.init || facts["init"] == "none";
    // Only the first obstacle is reported, in the order architecture, init, downloader, root. An
    // aarch64 server running systemd that lacks both a downloader and sudo is told about the
    // downloader.
    std::optional<CoreText> blocker;
    if (!archOk)
        blocker = CoreText("监控代理只支持 x86_64 和 aarch64 服务器,这台是 "
                + (arch.empty() ? std::string("未知架构") : arch) + "。",
            "The agent runs on x86_64 and aarch64 servers; this one is "
                + (arch.empty() ? std::string("unknown") : arch) + ".");
    else if (!initOk)
        blocker = text("这台服务器上没有运行 systemd 或 OpenRC,监控代理需要其中之一。",
            "Neither systemd nor OpenRC runs on this server; the agent needs one of them.");
    else if (!check.downloader)
        blocker = text("这台服务器上没有 curl 或 wget,请先安装其中之一。",
            "Neither curl nor wget is installed on this server; install one of them first.");
    else if (check.privilege == BeaconPrivilege::unavailable)
        blocker = text("登录用户无法成为 root(没有 sudo),请以 root 登录或安装 sudo。",
            "The login user cannot become root (there is no sudo); sign in as root or install "
            "sudo.");
    // The check carries the message as one string; blockerWords, when given, receives the CoreText
    // it came from.
    if (blocker) {
        check.blocker = blocker->str();
        if (blockerWords)
            *blockerWords = *blocker;
    }
    check.flag = !check.blocker.has_value();
    return check;
}

protocol::BeaconServerCheck BeaconInstaller::check(
    const std::shared_ptr<SshConnection>& connection, CoreText* blockerWords)
{
    // Quoting makes the whole script one argument of `sh -c`, so the login shell does not
    // interpret any of it.
    const auto output = CommandRunner::run(connection, "sh -c " + quote(kCheckScript), 30s);
    if (output.timedOut)
        throw CoreError(text("检查服务器超时。", "Checking the server took too long."));
    return readCheck(output.stdout_, blockerWords);
}

void BeaconInstaller::verifySudo(
    const std::shared_ptr<SshConnection>& connection, const std::string& password)
{
    // sudo reads the password up to the line break, so the rest would be taken as another attempt.
    if (password.find('\n') != std::string::npos || password.find('\r') != std::string::npos)
        throw CoreError(
            text("sudo 密码不能包含换行。", "The sudo password cannot hold a line break."));
    // -k makes sudo ignore a remembered login, so success proves this password. -S reads it from
    // standard input, and exec makes sudo's exit status that of the command.
    ChannelRun run(connection, "sh -c " + quote("exec sudo -S -p '' -k true 2>/dev/null"));
    run.write(password + "\n");
    // With the input ended, a wrong password fails instead of leaving sudo waiting for a second
    // try.
    run.sendEof();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        // The short limit brings the loop back to the deadline test at least about once a second
        // while the server is silent.
        const auto event = run.wait(1s);
        if (event.ended) {
            if (event.exitStatus && *event.exitStatus == 0)
                return;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            break;
    }
    throw CoreError(text("sudo 没有接受这个密码。", "sudo did not accept this password."));
}

protocol::BeaconInstallOutcome BeaconInstaller::install(
    const std::shared_ptr<SshConnection>& connection, const std::string& scriptUrl,
    const protocol::BeaconServerCheck& check, const std::optional<std::string>& sudoPassword,
    const std::optional<std::string>& token, const std::shared_ptr<BeaconInstallJob>& job)
{
    // The checks that need no network come first, then the download and its verification, and only
    // then does anything start on the server.
    if (job->isCancelled())
        throw CoreError(cancelledText());
    if (check.blocker)
        throw CoreError(*check.blocker);
    // Prefix of the final command. It stays empty for root.
    std::string become;
    switch (check.privilege) {
    case BeaconPrivilege::root:
        break;
    case BeaconPrivilege::sudoNoPassword:
        become = "sudo -n ";
        break;
    case BeaconPrivilege::sudoPassword:
        if (!sudoPassword || sudoPassword->empty())
            throw CoreError(text("需要 sudo 密码。", "The sudo password is needed."));
        if (sudoPassword->find_first_of("\r\n") != std::string::npos)
            throw CoreError(
                text("sudo 密码不能包含换行。", "The sudo password cannot hold a line break."));
        // -k: a credential sudo still holds must not leave the password unread on the input.
        become = "sudo -S -k -p '' ";
        break;
    case BeaconPrivilege::unavailable:
        throw CoreError(text("登录用户无法成为 root。", "The login user cannot become root."));
    }
    if (token && !validToken(*token))
        throw CoreError(text("这不是监控代理的令牌。", "This is not an agent token."));

    // Everything that runs on the server is checked first: a mismatch stops here.
    const auto session = AccountSession::load(false);
    if (!session)
        throw CoreError(ServiceAddress::notSignedInMessage());
    // A cancel stops the download itself, however slowly the files come.
    const net::CancelFlag stop([&job] { return job->isCancelled(); });
    // Optional because it is filled inside the try block and read after it.
    std::optional<CheckedRelease> fetched;
    try {
        fetched = AgentReleaseCheck::fetch(scriptUrl, session->origin, &stop);
    } catch (const CoreError&) {
        // A download stopped by a cancel fails like any other, so the job is asked which it was
        // and the user sees the cancel, not a download error.
        if (job->isCancelled())
            throw CoreError(cancelledText());
        throw;
    }
    // Catches a cancel that came too late to stop the download.
    if (job->isCancelled())
        throw CoreError(cancelledText());
    const CheckedRelease& release = *fetched;

    const size_t installSize = release.installScript.size();
    const size_t agentSize = release.agentScript.size();
    const size_t tokenSize = token ? token->size() : 0;
    const size_t total = installSize + agentSize + tokenSize;
    // Whole percent of all bytes sent, rounded down: an installer of 3000 bytes, an agent script
    // of 6000 and a token of 47 give 3000 * 100 / 9047 = 33 after the first file. The maximum
    // guards the division against a total of zero.
    const auto percent
        = [&](size_t done) { return std::to_string(done * 100 / std::max<size_t>(total, 1)); };
    // Every exit, also one through a trapped signal, removes the temporary folder, and the umask
    // keeps its files private to the login user. `take` cuts one file out of the shared input:
    // with bs=1, dd consumes exactly the given number of bytes and leaves the next file's first
    // byte unread, where larger blocks could come up short on a pipe. The size test turns an input
    // that ended early into exit 71, so a half-copied file is not run.
    std::string script = "exec 2>&1\n"
                         "umask 077\n"
                         "d=$(mktemp -d \"${TMPDIR:-/tmp}/tarnwick-agent.XXXXXXXX\") || exit 70\n"
                         "trap 'rm -rf \"$d\"' EXIT\n"
                         "trap 'exit 129' HUP\ntrap 'exit 130' INT\ntrap 'exit 143' TERM\n"
                         "trap 'exit 141' PIPE\n"
                         "take() { dd of=\"$1\" bs=1 count=\"$2\" 2>/dev/null; "
                         "[ \"$(wc -c < \"$1\")\" -eq \"$2\" ]; }\n"
                         "echo '::tarnwick stage=download|percent=0'\n"
                         "take \"$d/install.sh\" "
        + std::to_string(installSize)
        + " || exit 71\necho '::tarnwick stage=download|percent=" + percent(installSize)
        + "'\ntake \"$d/tarnwick-agent.sh\" " + std::to_string(agentSize) + " || exit 71\n";
    std::string environment;
    if (token) {
        // The token travels as a file and only its path is in the environment, so it does not show
        // in a process list.
        script += "take \"$d/token\" " + std::to_string(tokenSize) + " || exit 71\n";
        environment = "TARNWICK_AGENT_TOKEN_FILE=\"$d/token\" ";
    }
    // `env` comes after sudo because sudo may clear the environment it was given. There is no
    // exec, so the shell remains to remove the folder, and its exit status is that of this last
    // command.
    script += "echo '::tarnwick stage=download|percent=100'\n" + become + "env " + environment
        + "sh \"$d/install.sh\"\n";

    ChannelRun run(connection, "sh -c " + quote(script));
    // If the cancel came during the preparation, the nudge runs at once and the first wait returns
    // without delay.
    job->onCancel(run.nudger());
    // Clears the action on every way out, exceptions included, so a later cancel has nothing left
    // to wake.
    struct Unregister {
        const std::shared_ptr<BeaconInstallJob>& job;
        ~Unregister() { job->onCancel({}); }
    } unregister {job};

    // The order must match the reads in the script: installer, agent script, token, then the
    // password line, which sudo reads once the copies are done.
    std::string input = release.installScript + release.agentScript;
    if (token)
        input += *token;
    // "-S" appears only in the prefix for sudo with a password, and in that case the password was
    // found present and not empty above.
    if (become.find("-S") != std::string::npos)
        input += *sudoPassword + "\n";
    // Tests hold the copy half way, to cancel in the middle of it.
    const bool hold = TestSwitch::knob("AGENT_COPY_HOLD").has_value();
    // At most 1024 bytes go out and the input stays open, so the script is left waiting inside its
    // first copy.
    if (hold)
        run.write(input.substr(0, std::min<size_t>(1024, installSize)));
    else {
        run.write(input);
        run.sendEof();
    }
    // write took its own copy, so this one, with the token and password in it, can be wiped now.
    std::fill(input.begin(), input.end(), '\0');

    BeaconInstallStage stage = BeaconInstallStage::download;
    std::optional<double> lastPercent;
    std::string output; // Without the markers.
    // Output arrives in arbitrary pieces, so a marker may be split between two waits; the
    // unfinished end is kept until its line break comes.
    std::string partial; // A line not yet ended.
    std::optional<std::string> version;
    BeaconTokenStatus tokenStatus = BeaconTokenStatus::unknown;
    bool cancelled = false;
    bool endedThere = true; // The server confirmed the install's end.
    // After a cancel in the copy: when to end the install if the server has not ended it.
    auto endAt = std::chrono::steady_clock::time_point::max();
    std::optional<uint32_t> exitStatus;
    for (;;) {
        // The limit bounds how long a cancel could go unseen; the nudge normally wakes the wait
        // sooner.
        const auto event = run.wait(200ms);
        partial += event.output;
        bool changed = false;
        for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
            std::string line = partial.substr(0, end);
            partial.erase(0, end + 1);
            constexpr std::string_view kMarker = "::tarnwick ";
            if (line.compare(0, kMarker.size(), kMarker) != 0) {
                output += line + "\n";
                changed = true;
                continue;
            }
            // For example, "stage=download|percent=33" gives two fields, which set the stage and
            // then lastPercent to 33.
            std::istringstream fields(line.substr(kMarker.size()));
            for (std::string field; std::getline(fields, field, '|');) {
                // A field without '=' becomes a key with an empty value.
                const auto eq = field.find('=');
                const std::string key = field.substr(0, eq);
                const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
                if (key == "stage") {
                    // Any value other than "setup" counts as download. The percentage belongs to
                    // the copy, so it is dropped when the set-up starts.
                    stage = value == "setup" ? BeaconInstallStage::setup
                                             : BeaconInstallStage::download;
                    if (stage == BeaconInstallStage::setup)
                        lastPercent.reset();
                } else if (key == "percent") {
                    // std::stod throws on text that is no number or out of range; the percentage
                    // is then unknown, and the install goes on.
                    try {
                        lastPercent = std::clamp(std::stod(value), 0.0, 100.0);
                    } catch (const std::exception&) {
                        lastPercent.reset();
                    }
                } else if (key == "version" && !value.empty() && value.size() <= 32) {
                    // An empty version or one longer than 32 characters is passed over, and the
                    // release's own version is returned at the end instead.
                    version = value;
                } else if (key == "token") {
                    tokenStatus = value == "accepted" ? BeaconTokenStatus::accepted
                        : value == "rejected"         ? BeaconTokenStatus::rejected
                                                      : BeaconTokenStatus::unknown;
                }
            }
            // Each marker is reported on its own: a batch that ends the download and starts the
            // set-up still shows the download at 100.
            if (!cancelled)
                job->progress(
                    {stage, stage == BeaconInstallStage::download ? lastPercent : std::nullopt,
                        clean(output, sudoPassword, token)});
            // The report just made already holds the plain lines before this marker, so they need
            // no second one.
            changed = false;
        }
        // Plain lines after the last marker of a batch are reported together, once.
        if (changed && !cancelled)
            job->progress(
                {stage, stage == BeaconInstallStage::download ? lastPercent : std::nullopt,
                    clean(output, sudoPassword, token)});
        // Looked at after the output is handled, because the last event can bring both the final
        // lines and the end.
        if (event.ended) {
            exitStatus = event.exitStatus;
            endedThere = !event.lost;
            break;
        }
        if (!cancelled && job->isCancelled()) {
            // From here on no progress is posted, though output is still read until the command
            // ends.
            cancelled = true;
            if (stage == BeaconInstallStage::download) {
                // Ends the copy: the server's shell sees the end of its input, stops and clears
                // its folder; the channel closes when it has.
                run.sendEof();
                endAt = std::chrono::steady_clock::now() + 5s;
            } else {
                // The set-up (perhaps under sudo) is ended with all it started.
                endedThere = run.end();
                break;
            }
        }
        // The five seconds after a cancel in the copy have passed and the shell has not stopped by
        // itself, so its whole process group is ended.
        if (std::chrono::steady_clock::now() >= endAt) {
            endedThere = run.end();
            break;
        }
    }
    // A last line without a line break is still part of the output.
    output += partial;
    // The job is asked again because a cancel may arrive together with the command's end, before
    // the loop has noticed it. An end that was not confirmed gets its own error type, so callers
    // can tell it from a plain cancel.
    if ((cancelled || job->isCancelled()) && !endedThere)
        throw EndUnconfirmedError(text("安装已取消,但服务器没有确认它已结束,可能仍在运行。",
            "The install was cancelled, but the server did not confirm its end; it may still "
            "be running there."));
    // A cancel outranks the exit status: even an install that finished with 0 is then reported as
    // cancelled.
    if (cancelled || job->isCancelled())
        throw CoreError(cancelledText());
    const std::string shown = clean(output, sudoPassword, token);
    // No exit status means the connection went before the command reported one, which counts as a
    // failure.
    if (!exitStatus || *exitStatus != 0) {
        // The last line that is not blank at the end usually names the cause: from "copying",
        // "disk full" and an empty line, "disk full" goes into the message. It is taken from the
        // cleaned text, so no secret of this run gets into the error.
        std::string last = shown;
        while (!last.empty() && last.back() == '\n')
            last.pop_back();
        if (const auto cut = last.rfind('\n'); cut != std::string::npos)
            last = last.substr(cut + 1);
        CoreText message = exitStatus
            ? text("服务器上的安装失败了(退出码 ", "The install failed on the server (exit status ")
                + std::to_string(*exitStatus) + text(")", ")")
            : text("安装中途连接断开了", "The connection ended during the install");
        if (!last.empty())
            message += ": " + last;
        throw CoreError(message);
    }
    // The version the installer reported comes first; without one, that of the verified release is
    // returned.
    return {tokenStatus, version ? version : std::optional<std::string>(release.version), shown};
}

} // namespace tarnwick::core
