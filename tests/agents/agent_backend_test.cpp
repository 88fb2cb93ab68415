// The monitoring agents end to end, through the bridge as the app calls them, against the
// reference service on loopback: the agent's report from a fixture /proc as the agent list
// shows it, the installer run as the test user with a prefix, and the install over a real sshd
// whose PATH holds a stand-in sudo (it reads the password from standard input and logs its
// arguments) and systemctl.
#include "backend/beacon_install_cancel.h"
#include "backend/core_backend.h"
#include "beacon/beacon_commands.h"
#include "beacon/beacon_install_dialog.h"
#include "beacon/beacon_install_session.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "scripted_beacon.h"
#include "support/http_listen.h"
#include "support/server_processes.h"
#include "sync/sync_controller.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_tag.h"
#include "widgets/kit_accessibility.h"
#include "backend/core_connection.h"
#include "store/store_fixture.h"
#include "support/service_server.h"
#include "support/sshd_server.h"

#include <httplib.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::test {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

ServiceServer* g_service = nullptr; // Owned by the environment.
std::vector<std::string> g_secrets; // Passwords and tokens the backend's log must not hold.

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void writeText(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// Starts the service, gives the backend its address and the manifest key, and keeps the
// backend's standard error to look for secrets at the end.
class AgentEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        m_service = std::make_unique<ServiceServer>();
        g_service = m_service.get();
        ::setenv("TARNWICK_SERVICE_URL", m_service->url().c_str(), 1);
        httplib::Client client(m_service->url());
        const auto key = client.Get("/test/agents/signing-key");
        ASSERT_TRUE(key && key->status == 200);
        ::setenv("TARNWICK_TEST_AGENT_PUBLIC_KEY",
            json::parse(key->body)["public_key"].get<std::string>().c_str(), 1);
        m_stderrCopy = ::dup(STDERR_FILENO);
        std::fflush(stderr);
        const int log = ::open(m_backendLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(log, 0);
        ::dup2(log, STDERR_FILENO);
        ::close(log);
    }

    void TearDown() override
    {
        std::fflush(stderr);
        ::dup2(m_stderrCopy, STDERR_FILENO);
        ::close(m_stderrCopy);
        const std::string backend = fileText(m_backendLog);
        std::remove(m_backendLog.c_str());
        g_service = nullptr;
        m_service.reset();
        EXPECT_NE(backend.find("GET /v1/agents"), std::string::npos) << backend;
        for (const auto& secret : g_secrets)
            EXPECT_EQ(backend.find(secret), std::string::npos) << secret << " in\n" << backend;
    }

private:
    std::unique_ptr<ServiceServer> m_service;
    std::string m_backendLog
        = testing::TempDir() + "/agent-backend-" + std::to_string(::getpid()) + ".log";
    int m_stderrCopy = -1;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new AgentEnvironment);

struct Ran {
    int status = -1;
    std::string output;
};

// Runs a shell command here (no terminal: setsid), with its standard error in the output.
Ran shell(const std::string& command)
{
    Ran ran;
    FILE* pipe = ::popen(("setsid -w sh -c '" + command + "' </dev/null 2>&1").c_str(), "r");
    if (!pipe)
        return ran;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        ran.output.append(buffer, n);
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

class Agents : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_NE(g_service, nullptr);
        g_service->reset();
        api::app::setCoreLanguage(true);
        run(api::sync::syncSetClient("Linux 12", "0.1.0"));
        const std::string email = "agents@example.test";
        run(api::sync::syncRequestLoginCode(email));
        const SyncPendingLogin pending
            = run(api::sync::syncLogin(email, g_service->lastCode(email), "pc", "0.1.0"));
        openProfile(QString::fromStdString("profiles/" + pending.accountId));
        run(api::sync::syncAdoptLogin());
        m_dir = makeTempDir("tarnwick-agents");
        ::chmod(m_dir.c_str(), 0755);
    }
    void TearDown() override
    {
        ::unsetenv("TARNWICK_TEST_AGENT_COPY_HOLD");
        api::app::setCoreLanguage(false);
        removeTree(m_dir);
    }

    static ServiceServer& service() { return *g_service; }

    // A new agent: its id and one-time token.
    std::pair<std::string, std::string> createAgent(const std::string& name)
    {
        const json created = json::parse(run(api::beacon::beaconCreate(name)));
        g_secrets.push_back(created["token"]);
        return {created["probe"]["id"], created["token"]};
    }

    // The installer and the agent as the service hands them out, in `folder`.
    void download(const std::string& folder)
    {
        const std::string url = run(api::beacon::beaconInstallScriptUrl());
        const std::string path = url.substr(service().url().size());
        httplib::Client client(service().url());
        for (const char* name : {"install.sh", "tarnwick-agent.sh"}) {
            const auto file = client.Get((path.substr(0, path.rfind('/') + 1) + name).c_str());
            ASSERT_TRUE(file && file->status == 200);
            writeText(folder + "/" + name, file->body);
        }
    }

    // Installs into `prefix` as this user without a service manager; the installer's output.
    Ran install(const std::string& prefix, const std::optional<std::string>& token)
    {
        download(m_dir + "/release");
        std::string env = "TARNWICK_AGENT_PREFIX=" + prefix + " TARNWICK_AGENT_INIT=none ";
        if (token) {
            writeText(m_dir + "/token", *token + "\n", 0600);
            env += "TARNWICK_AGENT_TOKEN_FILE=" + m_dir + "/token ";
        }
        return shell(env + "sh " + m_dir + "/release/install.sh");
    }

    static std::string agentScript(const std::string& prefix)
    {
        return prefix + "/usr/local/lib/tarnwick-agent/tarnwick-agent.sh";
    }

    static json probe(const std::string& id, json* whole = nullptr)
    {
        json list = json::parse(run(api::beacon::beaconList("Etc/UTC")));
        if (whole)
            *whole = list;
        for (const auto& p : list["probes"])
            if (p["id"] == id)
                return p;
        ADD_FAILURE() << "no agent " << id << " in " << list;
        return {};
    }

    std::string m_dir;
};

// --- the report from a fixture /proc ---------------------------------------------------------

struct ProcSample {
    const char* uptime;
    const char* cpu;
    const char* disk;
    const char* net;
};

void writeProc(const std::string& root, const ProcSample& s)
{
    writeText(root + "/proc/uptime", std::string(s.uptime) + " 5000.00\n");
    writeText(root + "/proc/stat",
        "cpu  " + std::string(s.cpu)
            + " 0 0\ncpu0 1 0 1 1 0 0 0 0 0 0\n"
              "cpu1 1 0 1 1 0 0 0 0 0 0\nintr 1\nbtime 1700000000\n");
    writeText(root + "/proc/loadavg", "0.50 0.40 0.30 2/345 999\n");
    writeText(root + "/proc/meminfo",
        "MemTotal:        2000000 kB\nMemFree:          500000 kB\nMemAvailable:    1500000 kB\n"
        "Buffers:            1000 kB\nCached:           300000 kB\nSwapCached:            0 kB\n"
        "SReclaimable:      20000 kB\nSwapTotal:        100000 kB\nSwapFree:          60000 kB\n");
    writeText(root + "/proc/diskstats",
        "   7       0 loop0 9 0 999999 0 9 0 999999 0 0 0 0\n"
        "   8       0 sda "
            + std::string(s.disk)
            + " 0 0 0 0\n"
              "   8       1 sda1 5 0 888888 0 5 0 888888 0 0 0 0\n");
    writeText(root + "/proc/net/dev",
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets\n"
        "    lo: 99999 9 0 0 0 0 0 0 99999 9 0 0 0 0 0 0\n"
        "  eth0: "
            + std::string(s.net) + "\n");
    writeText(root + "/proc/cpuinfo",
        "processor\t: 0\nmodel name\t: Test CPU @ 2.00GHz\n\nprocessor\t: 1\n"
        "model name\t: Test CPU @ 2.00GHz\n\n");
    writeText(root + "/proc/mounts",
        "/dev/sda1 / ext4 rw 0 0\ntmpfs /run tmpfs rw 0 0\n/dev/sdb1 /srv\\040data xfs rw 0 0\n");
    writeText(root + "/sys/class/thermal/thermal_zone0/temp", "45000\n");
    writeText(root + "/sys/class/thermal/thermal_zone1/temp", "51500\n");
    writeText(root + "/df",
        "#!/bin/sh\ncase \"$1\" in --output*) exit 1 ;; esac\nif [ \"$2\" = -i ]; then cat <<EOF\n"
        "Filesystem Inodes IUsed IFree IUse% Mounted on\n/dev/sda1 65536 1000 64536 2% /\n"
        "tmpfs 250 1 249 1% /run\n/dev/sdb1 0 0 0 - /srv data\nEOF\nelse cat <<EOF\n"
        "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
        "/dev/sda1 1000000 400000 500000 45% /\ntmpfs 1000 0 1000 0% /run\n"
        "/dev/sdb1 2000 1000 1000 50% /srv data\nEOF\nfi\n",
        0755);
}

// Every member path of a JSON value ("snapshot.disks[].mount"), arrays of objects merged.
void paths(const json& value, const std::string& at, std::set<std::string>& out)
{
    if (value.is_object()) {
        for (const auto& [name, inner] : value.items())
            paths(inner, at.empty() ? name : at + "." + name, out);
    } else if (value.is_array() && !value.empty() && value.front().is_object()) {
        for (const auto& inner : value)
            paths(inner, at + "[]", out);
    } else {
        out.insert(at);
    }
}

std::map<std::string, std::string> osRelease()
{
    std::map<std::string, std::string> os;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        os[line.substr(0, eq)] = value;
    }
    return os;
}

} // namespace

TEST_F(Agents, AReportFromAFixtureProcIsListedMemberByMember)
{
    const auto [id, token] = createAgent("box");
    const std::string prefix = m_dir + "/root";
    ASSERT_EQ(install(prefix, token).status, 0);
    const std::string fixture = m_dir + "/fixture";
    const std::string env = "TARNWICK_AGENT_PREFIX=" + prefix + " TARNWICK_PROC=" + fixture
        + "/proc TARNWICK_SYS=" + fixture + "/sys TARNWICK_DF=" + fixture + "/df ";
    // The first report takes two samples of the same files (rates 0); the second one's rates
    // run from those to the next.
    writeProc(fixture,
        {"1000.00", "100 0 100 700 50 0 0 50", "100 0 2000 0 50 0 4000",
            "10000 10 0 0 0 0 0 0 5000 5 0 0 0 0 0 0"});
    const Ran first = shell(env + "sh " + agentScript(prefix) + " once");
    ASSERT_EQ(first.status, 0) << first.output;
    service().advanceClock(10);
    writeProc(fixture,
        {"1010.00", "300 0 200 1300 100 0 0 100", "100 0 22480 0 50 0 44960",
            "20000 20 0 0 0 0 0 0 7500 8 0 0 0 0 0 0"});
    const Ran second = shell(env + "sh " + agentScript(prefix) + " once");
    ASSERT_EQ(second.status, 0) << second.output;

    json list;
    const json p = probe(id, &list);
    EXPECT_EQ(list["limits"]["max_probes"], 3);
    EXPECT_EQ(list["latest_version"], "1.0.0");
    utsname names {};
    ::uname(&names);
    auto os = osRelease();
    const json disks = json::parse(R"([
        {"mount":"/","fs":"ext4","total":1024000000,"used":409600000,"available":512000000,
         "inodes_total":65536,"inodes_used":1000},
        {"mount":"/srv data","fs":"xfs","total":2048000,"used":1024000,"available":1024000}])");
    const std::pair<const char*, json> expected[] = {
        {"/id", id},
        {"/name", "box"},
        {"/online", true},
        {"/version", "1.0.0"},
        {"/boot_time", "2023-11-14T22:13:20Z"},
        {"/system/kernel", names.release},
        {"/system/os/pretty_name", os["PRETTY_NAME"]},
        {"/system/os/name", os["NAME"]},
        {"/system/arch", names.machine},
        {"/system/cpu_model", "Test CPU @ 2.00GHz"},
        {"/system/cpu_cores", 2},
        {"/system/memory_total", 2048000000},
        {"/snapshot/cpu/usage", 35.0},
        {"/snapshot/cpu/iowait", 5.0},
        {"/snapshot/cpu/steal", 5.0},
        {"/snapshot/load/one", 0.5},
        {"/snapshot/load/five", 0.4},
        {"/snapshot/load/fifteen", 0.3},
        {"/snapshot/procs/total", 345},
        {"/snapshot/memory/total", 2048000000},
        {"/snapshot/memory/used", 512000000},
        {"/snapshot/memory/cached", 327680000},
        {"/snapshot/memory/swap_total", 102400000},
        {"/snapshot/memory/swap_used", 40960000},
        {"/snapshot/disks", disks},
        {"/snapshot/disk_io/read_bps", 1048576.0},
        {"/snapshot/disk_io/write_bps", 2097152.0},
        {"/snapshot/network/rx_bps", 1000.0},
        {"/snapshot/network/tx_bps", 250.0},
        {"/snapshot/temperature/celsius", 51.5},
        {"/snapshot/uptime", 1010},
        {"/traffic/rx_bytes", 10000},
        {"/traffic/tx_bytes", 2500},
        {"/alerts", json::array()},
    };
    for (const auto& [pointer, value] : expected) {
        SCOPED_TRACE(pointer);
        const json::json_pointer at(pointer);
        ASSERT_TRUE(p.contains(at)) << p;
        if (value.is_number_float())
            EXPECT_NEAR(p[at].get<double>(), value.get<double>(), 0.005);
        else
            EXPECT_EQ(p[at], value);
    }
    for (const char* time : {"/created_at", "/last_seen_at", "/traffic/since"})
        EXPECT_TRUE(p[json::json_pointer(time)].is_string()) << time;

    // Exactly the members the app's readers take (the virtualization pair only where
    // systemd-detect-virt finds one).
    std::set<std::string> got;
    paths(p, "", got);
    got.erase("system.virtualization.name");
    got.erase("system.virtualization.kind");
    const std::set<std::string> members = {"id", "name", "created_at", "online", "last_seen_at",
        "version", "boot_time", "system.kernel", "system.os.pretty_name", "system.os.name",
        "system.arch", "system.cpu_model", "system.cpu_cores", "system.memory_total",
        "snapshot.cpu.usage", "snapshot.cpu.iowait", "snapshot.cpu.steal", "snapshot.load.one",
        "snapshot.load.five", "snapshot.load.fifteen", "snapshot.procs.total",
        "snapshot.memory.total", "snapshot.memory.used", "snapshot.memory.cached",
        "snapshot.memory.swap_total", "snapshot.memory.swap_used", "snapshot.disks[].mount",
        "snapshot.disks[].fs", "snapshot.disks[].total", "snapshot.disks[].used",
        "snapshot.disks[].available", "snapshot.disks[].inodes_total",
        "snapshot.disks[].inodes_used", "snapshot.disk_io.read_bps", "snapshot.disk_io.write_bps",
        "snapshot.network.rx_bps", "snapshot.network.tx_bps", "snapshot.temperature.celsius",
        "snapshot.uptime", "traffic.since", "traffic.rx_bytes", "traffic.tx_bytes", "alerts"};
    EXPECT_EQ(got, members);
    if (p["system"].contains("virtualization")) {
        EXPECT_TRUE(p["system"]["virtualization"]["name"].is_string());
        EXPECT_TRUE(p["system"]["virtualization"]["kind"] == "container"
            || p["system"]["virtualization"]["kind"] == "vm");
    }

    // The metrics of those two reports, one bucket.
    const json metrics = json::parse(run(api::beacon::beaconMetrics(id, 0, 0)));
    EXPECT_EQ(metrics["resolution"], "minute");
    EXPECT_FALSE(metrics["points"].empty());
}

TEST_F(Agents, OnceOnThisMachinesProcReports)
{
    const auto [id, token] = createAgent("here");
    const std::string prefix = m_dir + "/root";
    ASSERT_EQ(install(prefix, token).status, 0);
    const Ran once
        = shell("TARNWICK_AGENT_PREFIX=" + prefix + " sh " + agentScript(prefix) + " once");
    ASSERT_EQ(once.status, 0) << once.output;
    const json p = probe(id);
    EXPECT_EQ(p["online"], true);
    EXPECT_GT(p["system"]["cpu_cores"].get<int>(), 0);
    EXPECT_GT(p["snapshot"]["memory"]["total"].get<int64_t>(), 0);
    EXPECT_FALSE(p["snapshot"]["disks"].empty()) << p;
    EXPECT_GT(p["snapshot"]["uptime"].get<int64_t>(), 0);
}

TEST_F(Agents, InstallerAsThisUserWithAPrefixThenHelloAndARotatedToken)
{
    const auto [id, token] = createAgent("box");
    const std::string prefix = m_dir + "/root";
    const Ran installed = install(prefix, token);
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_NE(installed.output.find("::tarnwick stage=setup\n"), std::string::npos);
    EXPECT_NE(installed.output.find("::tarnwick version=1.0.0\n"), std::string::npos);
    EXPECT_NE(installed.output.find("::tarnwick token=accepted\n"), std::string::npos)
        << installed.output;
    EXPECT_EQ(installed.output.find(token), std::string::npos);

    // The token is kept for root and the agent's group, and never on a command line.
    for (const char* file : {"token", "auth.curlrc", "auth.wgetrc"}) {
        struct stat info { };
        ASSERT_EQ(::stat((prefix + "/etc/tarnwick-agent/" + file).c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0640u) << file;
    }
    EXPECT_EQ(fileText(prefix + "/etc/tarnwick-agent/token"), token + "\n");
    EXPECT_EQ(fileText(prefix + "/etc/tarnwick-agent/auth.curlrc"),
        "header = \"Authorization: Bearer " + token + "\"\n");
    EXPECT_TRUE(fs::exists(prefix + "/usr/local/lib/tarnwick-agent/uninstall.sh"));

    const std::string hello
        = "TARNWICK_AGENT_PREFIX=" + prefix + " sh " + agentScript(prefix) + " hello";
    EXPECT_EQ(shell(hello).output, "accepted\n");
    EXPECT_EQ(shell("sh " + agentScript(prefix) + " version").output, "1.0.0\n");

    // A new token: the installed one is refused at once.
    const json rotated = json::parse(run(api::beacon::beaconRotateToken(id)));
    g_secrets.push_back(rotated["token"]);
    const Ran refused = shell(hello);
    EXPECT_EQ(refused.output, "rejected\n");
    EXPECT_EQ(refused.status, 1);

    // Installing again is an update: without a token and a terminal it keeps the one in place;
    // with the new one it is accepted again.
    const Ran kept = install(prefix, std::nullopt);
    ASSERT_EQ(kept.status, 0) << kept.output;
    EXPECT_NE(kept.output.find("::tarnwick token=rejected\n"), std::string::npos) << kept.output;
    const Ran again = install(prefix, rotated["token"].get<std::string>());
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("::tarnwick token=accepted\n"), std::string::npos);
    EXPECT_EQ(shell(hello).output, "accepted\n");

    // A token file holding something else installs nothing new.
    writeText(m_dir + "/bad-token", "not-a-token\n", 0600);
    const Ran bad = shell("TARNWICK_AGENT_PREFIX=" + prefix
        + " TARNWICK_AGENT_INIT=none "
          "TARNWICK_AGENT_TOKEN_FILE="
        + m_dir + "/bad-token sh " + m_dir + "/release/install.sh");
    EXPECT_NE(bad.status, 0);
    EXPECT_EQ(shell(hello).output, "accepted\n");

    const Ran removed = shell(
        "TARNWICK_AGENT_INIT=none sh " + prefix + "/usr/local/lib/tarnwick-agent/uninstall.sh");
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(prefix + "/etc/tarnwick-agent"));
    EXPECT_FALSE(fs::exists(prefix + "/usr/local/lib/tarnwick-agent"));
}

// A PATH of this machine's programs but one.
std::string pathWithout(const std::string& folder, const std::string& program)
{
    fs::create_directories(folder);
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            const std::string name = entry.path().filename();
            std::error_code taken;
            if (name != program && !fs::exists(fs::symlink_status(folder + "/" + name, taken)))
                fs::create_symlink(entry.path(), folder + "/" + name);
        }
    }
    return folder;
}

// The agent posts with GNU wget where there is one (it costs half of curl's start), else with
// curl; the installer fetches with curl, else wget. Each path, the other program taken away.
TEST_F(Agents, TheInstallerAndTheAgentWithWgetAloneAndWithCurlAlone)
{
    if (shell("command -v wget && command -v curl").status != 0)
        GTEST_SKIP() << "wget or curl is not installed (scripts/setup installs them)";
    const auto [id, token] = createAgent("wget");
    const std::string path = pathWithout(m_dir + "/no-curl", "curl");
    ASSERT_FALSE(fs::exists(fs::symlink_status(path + "/curl")));
    // Only the installer: it fetches the agent from the release it came from, with wget.
    download(m_dir + "/release");
    fs::remove(m_dir + "/release/tarnwick-agent.sh");
    writeText(m_dir + "/token", token + "\n", 0600);
    const std::string prefix = m_dir + "/root";
    const std::string env = "PATH=" + path + " TARNWICK_AGENT_PREFIX=" + prefix + " ";
    const Ran installed = shell(env + "TARNWICK_AGENT_INIT=none TARNWICK_AGENT_TOKEN_FILE=" + m_dir
        + "/token sh " + m_dir + "/release/install.sh");
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_NE(installed.output.find("::tarnwick stage=download|percent=0\n"
                                    "::tarnwick stage=download|percent=100\n"),
        std::string::npos)
        << installed.output;
    // hello through wget and auth.wgetrc: the token in a file, never on a command line.
    EXPECT_NE(installed.output.find("::tarnwick token=accepted\n"), std::string::npos)
        << installed.output;

    const Ran once = shell(env + "sh " + agentScript(prefix) + " once");
    ASSERT_EQ(once.status, 0) << once.output;
    const json p = probe(id);
    EXPECT_EQ(p["online"], true);
    EXPECT_GT(p["snapshot"]["memory"]["total"].get<int64_t>(), 0);

    // With curl alone the agent reports as well.
    const std::string curlOnly = "PATH=" + pathWithout(m_dir + "/no-wget", "wget")
        + " TARNWICK_AGENT_PREFIX=" + prefix + " ";
    service().advanceClock(10);
    const Ran byCurl = shell(curlOnly + "sh " + agentScript(prefix) + " once");
    EXPECT_EQ(byCurl.status, 0) << byCurl.output;
    EXPECT_EQ(shell(curlOnly + "sh " + agentScript(prefix) + " hello").output, "accepted\n");

    // A refused token reads as refused: wget's status line is read back.
    g_secrets.push_back(json::parse(run(api::beacon::beaconRotateToken(id)))["token"]);
    const Ran refused = shell(env + "sh " + agentScript(prefix) + " hello");
    EXPECT_EQ(refused.output, "rejected\n");
    service().advanceClock(10);
    const Ran report = shell(env + "sh " + agentScript(prefix) + " once");
    EXPECT_NE(report.status, 0);
    EXPECT_NE(report.output.find("the service refused the token"), std::string::npos)
        << report.output;
    EXPECT_EQ(shell(curlOnly + "sh " + agentScript(prefix) + " hello").output, "rejected\n");
}

// An address that redirects elsewhere: neither wget nor curl follows it, so the token's header
// never reaches the other host.
TEST_F(Agents, APostIsNeverRedirectedWithTheToken)
{
    if (shell("command -v wget && command -v curl").status != 0)
        GTEST_SKIP() << "wget or curl is not installed (scripts/setup installs them)";
    const auto [id, token] = createAgent("redirect");
    const std::string prefix = m_dir + "/root";
    ASSERT_EQ(install(prefix, token).status, 0);
    httplib::Server elsewhere;
    std::atomic<int> reached {0};
    elsewhere.Post(".*", [&](const httplib::Request&, httplib::Response& answer) {
        ++reached;
        answer.status = 204;
    });
    const int elsewherePort = elsewhere.bind_to_any_port("127.0.0.1");
    httplib::Server redirecting;
    redirecting.Post(".*", [&](const httplib::Request& request, httplib::Response& answer) {
        answer.set_redirect(
            "http://127.0.0.1:" + std::to_string(elsewherePort) + request.path, 307);
    });
    const int redirectingPort = redirecting.bind_to_any_port("127.0.0.1");
    std::thread one = listenInBackground(elsewhere);
    std::thread two = listenInBackground(redirecting);
    // Both listen once bound: a connection waits in the queue until the threads accept it.
    writeText(prefix + "/etc/tarnwick-agent/agent.conf",
        "url=http://127.0.0.1:" + std::to_string(redirectingPort) + "\n", 0640);
    for (const std::string& path :
        {std::string("$PATH"), pathWithout(m_dir + "/no-wget", "wget")}) {
        SCOPED_TRACE(path);
        const std::string env = "PATH=" + path + " TARNWICK_AGENT_PREFIX=" + prefix + " ";
        EXPECT_EQ(shell(env + "sh " + agentScript(prefix) + " hello").output, "unknown\n");
        EXPECT_NE(shell(env + "sh " + agentScript(prefix) + " once").status, 0);
    }
    elsewhere.stop();
    redirecting.stop();
    one.join();
    two.join();
    EXPECT_EQ(reached.load(), 0);
}

// OpenRC cannot run here: its service file and the commands the installer gives rc-update and
// rc-service (stand-ins that log them) are checked as text.
TEST_F(Agents, UnderOpenRcTheInstallerWritesASupervisedServiceAndRemovesIt)
{
    const auto [id, token] = createAgent("openrc");
    const std::string standIn = m_dir + "/openrc";
    fs::create_directories(standIn);
    for (const char* name : {"rc-update", "rc-service"})
        writeText(standIn + "/" + name,
            std::string("#!/bin/sh\nprintf \"%s %s\\n\" ") + name + " \"$*\" >> " + standIn
                + "/rc.log\n",
            0755);
    download(m_dir + "/release");
    writeText(m_dir + "/token", token + "\n", 0600);
    const std::string prefix = m_dir + "/root";
    const std::string env = "PATH=" + standIn + ":$PATH TARNWICK_AGENT_PREFIX=" + prefix
        + " TARNWICK_AGENT_INIT=openrc ";
    const Ran installed = shell(
        env + "TARNWICK_AGENT_TOKEN_FILE=" + m_dir + "/token sh " + m_dir + "/release/install.sh");
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_NE(installed.output.find("::tarnwick token=accepted\n"), std::string::npos)
        << installed.output;
    const std::string lib = prefix + "/usr/local/lib/tarnwick-agent";
    const std::string service = prefix + "/etc/init.d/tarnwick-agent";
    EXPECT_EQ(fileText(service),
        "#!/sbin/openrc-run\n"
        "description=\"Tarnwick monitoring agent\"\n"
        "supervisor=supervise-daemon\n"
        "command=/bin/sh\n"
        "command_args=\""
            + lib
            + "/tarnwick-agent.sh run\"\n"
              "command_user=\"tarnwick-agent:tarnwick-agent\"\n"
              "respawn_delay=10\n"
              "depend() { need net; }\n");
    struct stat info { };
    ASSERT_EQ(::stat(service.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_FALSE(fs::exists(prefix + "/etc/systemd"));
    EXPECT_EQ(fileText(standIn + "/rc.log"),
        "rc-update add tarnwick-agent default\nrc-service tarnwick-agent restart\n");

    // Installing again changes nothing but restarts it; removing it stops and drops it.
    ASSERT_EQ(shell(env + "TARNWICK_AGENT_TOKEN_FILE=" + m_dir + "/token sh " + m_dir
                  + "/release/install.sh")
                  .status,
        0);
    fs::remove(standIn + "/rc.log");
    const Ran removed = shell(env + "sh " + lib + "/uninstall.sh");
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(fileText(standIn + "/rc.log"),
        "rc-service tarnwick-agent stop\nrc-update del tarnwick-agent default\n");
    EXPECT_FALSE(fs::exists(service));
    EXPECT_FALSE(fs::exists(lib));
}

TEST_F(Agents, TheServicesDocumentsReadThroughTheBackendEntries)
{
    const CoreBackend& backend = CoreBackend::instance();
    const BeaconCreated created = run(backend.beaconCreate("entries"));
    g_secrets.push_back(created.token.toStdString());
    EXPECT_EQ(created.probe.name, "entries");
    EXPECT_FALSE(created.probe.lastSeenAt); // Never reported.
    EXPECT_TRUE(created.token.startsWith("twa_"));

    // A report with a disk that has no mount.
    const std::string id = created.probe.id.toStdString();
    const json report = {{"version", "1.0.0"}, {"boot_time", 1700000000},
        {"system", {{"kernel", "6.1.0"}, {"os", {{"pretty_name", "Debian 12"}}}, {"cpu_cores", 2}}},
        {"snapshot",
            {{"cpu", {{"usage", 12.5}}}, {"memory", {{"total", 1000}, {"used", 250}}},
                {"disks",
                    json::array({{{"fs", "tmpfs"}, {"total", 10}},
                        {{"mount", "/"}, {"fs", "ext4"}, {"total", 100}, {"used", 40},
                            {"available", 60}}})}}},
        {"counters", {{"rx_bytes", 10}, {"tx_bytes", 20}}}};
    httplib::Client client(service().url());
    ASSERT_EQ(
        client.Post(("/test/agents/" + id + "/report").c_str(), report.dump(), "application/json")
            ->status,
        204);

    const BeaconList list = run(backend.beaconList("Etc/GMT-8"));
    ASSERT_EQ(list.probes.size(), 1u);
    const BeaconProbe& p = list.probes[0];
    EXPECT_EQ(p.id, created.probe.id);
    EXPECT_TRUE(p.online);
    ASSERT_TRUE(p.lastSeenAt);
    EXPECT_LE(std::abs(p.lastSeenAt->secsTo(QDateTime::currentDateTime())), 600);
    EXPECT_EQ(p.bootTime, QDateTime::fromSecsSinceEpoch(1700000000));
    EXPECT_EQ(p.version, "1.0.0");
    ASSERT_TRUE(p.system);
    EXPECT_EQ(p.system->osName, "Debian 12");
    ASSERT_TRUE(p.snapshot);
    EXPECT_EQ(p.snapshot->cpuUsage, 12.5);
    ASSERT_EQ(p.snapshot->disks.size(), 1u);
    EXPECT_EQ(p.snapshot->fullestDisk()->mount, "/");
    EXPECT_EQ(list.maxProbes, 3);
    EXPECT_EQ(list.latestVersion, "1.0.0");
    // A zone the service does not know is its refusal, passed on.
    EXPECT_FALSE(failureOf(backend.beaconList("Mars/Olympus")).empty());

    const QDateTime now = QDateTime::currentDateTime();
    const BeaconMetrics metrics = run(backend.beaconMetrics(p.id, now.addSecs(-3600), now));
    EXPECT_FALSE(metrics.hourly);
    ASSERT_FALSE(metrics.points.empty());
    ASSERT_TRUE(metrics.points.back().memory);
    EXPECT_DOUBLE_EQ(metrics.points.back().memory->avg, 25.0);
    EXPECT_TRUE(run(backend.beaconMetrics(p.id, now.addDays(-30), now)).hourly);

    // Rules: all seven kinds in order; a save answers what the service kept.
    std::vector<BeaconRule> rules = run(backend.beaconAlertRules());
    ASSERT_EQ(rules.size(), 7u);
    for (size_t i = 0; i < rules.size(); ++i)
        EXPECT_EQ(rules[i].kind, kBeaconAlertKinds[i]);
    EXPECT_FALSE(rules[1].enabled);
    const std::vector<BeaconRule> kept = run(
        backend.beaconSetAlertRules({rules[1].copyWith(true, 3, 85.0), rules[6].copyWith(false)}));
    ASSERT_EQ(kept.size(), 7u);
    EXPECT_TRUE(kept[1].enabled);
    EXPECT_EQ(kept[1].threshold, 85.0);
    EXPECT_EQ(kept[1].minutes, 3);
    EXPECT_FALSE(kept[6].enabled);
    EXPECT_EQ(kept[3].threshold, 90.0); // Unnamed kinds stay.
    EXPECT_FALSE(
        failureOf(backend.beaconSetAlertRules({rules[1].copyWith(true, 3, 101.0)})).empty());

    // Ten minutes without a report: an offline event, still firing.
    EXPECT_TRUE(run(backend.beaconAlertEvents()).empty());
    service().advanceClock(600);
    const BeaconList later = run(backend.beaconList(""));
    ASSERT_EQ(later.probes.size(), 1u);
    EXPECT_FALSE(later.probes[0].online);
    const std::vector<BeaconEvent> events = run(backend.beaconAlertEvents());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, BeaconAlertKind::offline);
    EXPECT_EQ(events[0].probeName, "entries");
    EXPECT_FALSE(events[0].resolvedAt);

    const QString token = run(backend.beaconRotateToken(p.id));
    g_secrets.push_back(token.toStdString());
    EXPECT_TRUE(token.startsWith("twa_"));
    EXPECT_NE(token, created.token);
    EXPECT_FALSE(
        failureOf(backend.beaconRotateToken("00000000-0000-0000-0000-000000000000")).empty());
}

TEST_F(Agents, TheCopyableCommandsRunTheScriptOnlyWhenItsChecksumHolds)
{
    const auto [id, token] = createAgent("copied");
    const QString url = QString::fromStdString(run(api::beacon::beaconInstallScriptUrl()));
    const std::optional<QString> install = beaconInstallCommand(url);
    const std::optional<QString> uninstall = beaconUninstallCommand(url);
    ASSERT_TRUE(install && uninstall) << url.toStdString();
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    const std::string standIn = m_dir + "/stand-in";
    fs::create_directories(standIn);
    writeText(m_dir + "/token", token + "\n", 0600);
    const std::string prefix = m_dir + "/root";
    // The command as the user pastes it, with the stand-in sudo first on PATH.
    const auto paste = [&](const QString& command) {
        const std::string script = m_dir + "/pasted.sh";
        writeText(script,
            "PATH=" + std::string(source ? source : ".") + "/tests/agents/fake_bin:$PATH\n"
                + "export TARNWICK_STANDIN_DIR=" + standIn + " TARNWICK_AGENT_PREFIX=" + prefix
                + " TARNWICK_AGENT_INIT=none TARNWICK_AGENT_TOKEN_FILE=" + m_dir + "/token"
                + " TMPDIR=" + standIn + "\n" // mktemp's file goes with the test's folder.
                + command.toStdString() + "\n");
        return shell("sh " + script);
    };

    const Ran installed = paste(*install);
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_NE(fileText(standIn + "/sudo.log").find("sh /"), std::string::npos);
    EXPECT_TRUE(fs::exists(agentScript(prefix)));
    EXPECT_EQ(
        shell("TARNWICK_AGENT_PREFIX=" + prefix + " sh " + agentScript(prefix) + " hello").output,
        "accepted\n");

    const Ran removed = paste(*uninstall);
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(agentScript(prefix)));

    // A script changed on the way: sha256sum refuses it and sudo is never called.
    std::remove((standIn + "/sudo.log").c_str());
    httplib::Client client(service().url());
    ASSERT_EQ(
        client
            .Post("/test/agents/tamper", json {{"file", "install.sh"}}.dump(), "application/json")
            ->status,
        204);
    for (const QString& command : {*install, *uninstall}) {
        const Ran refused = paste(command);
        EXPECT_NE(refused.status, 0) << refused.output;
        EXPECT_NE(refused.output.find("FAILED"), std::string::npos) << refused.output;
        EXPECT_FALSE(fs::exists(standIn + "/sudo.log"));
        EXPECT_FALSE(fs::exists(agentScript(prefix)));
    }
}

} // namespace tarnwick::test

// --- over SSH --------------------------------------------------------------------------------

namespace tarnwick::test {

namespace {

QCoro::Task<std::optional<std::vector<std::string>>> noAnswers(AuthChallenge)
{
    co_return std::nullopt;
}

constexpr const char* kSudoPassword = "Plum-Tree-4471!";

// Samples every process's command line while it lives.
class PsSampler {
public:
    // With `seen`: the file is made once a sample shows the install running (the systemctl
    // stand-in holds the install until then, so the install cannot end between two samples).
    explicit PsSampler(std::string seen = {})
        : m_thread([this, seen] {
            bool told = false;
            while (!m_stop) {
                const std::string sample = shell("ps -eo args").output;
                m_samples += sample;
                if (!seen.empty() && !told && sample.find("install.sh") != std::string::npos) {
                    writeText(seen, "");
                    told = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }
    ~PsSampler() { stop(); }
    const std::string& stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_samples;
    }

private:
    std::atomic<bool> m_stop {false};
    std::string m_samples;
    std::thread m_thread;
};

class AgentsOverSsh : public Agents {
protected:
    // Starts sshd with the stand-ins first on PATH and connects as a user that is not root:
    // the password account when the tests run as root, else this user. False: skipped.
    bool connect()
    {
        if (!SshdServer::available(&m_skip))
            return false;
        const bool asRoot = ::geteuid() == 0;
        if (asRoot && !SshdServer::passwordAccountAvailable(&m_skip))
            return false;
        m_root = m_dir + "/server/root";
        m_tmp = m_dir + "/server/tmp";
        m_standIn = m_dir + "/server/stand-in";
        for (const auto& dir : {m_root, m_tmp, m_standIn}) {
            fs::create_directories(dir);
            ::chmod(dir.c_str(), 0755);
            if (asRoot) {
                const passwd* user = ::getpwnam(SshdServer::kTestUser);
                [[maybe_unused]] const int changed
                    = ::chown(dir.c_str(), user->pw_uid, user->pw_gid);
            }
        }
        ::chmod((m_dir + "/server").c_str(), 0755);
        writeText(m_standIn + "/sudo-password", std::string(kSudoPassword) + "\n", 0644);
        g_secrets.push_back(kSudoPassword);
        const char* source = std::getenv("TARNWICK_SOURCE_DIR");
        const std::string standIns = std::string(source ? source : ".") + "/tests/agents/fake_bin";
        std::string bin = standIns;
        if (!m_standInsOnPath.empty()) {
            bin = m_dir + "/server/bin";
            fs::create_directories(bin);
            ::chmod(bin.c_str(), 0755);
            for (const std::string& name : m_standInsOnPath)
                fs::create_symlink(standIns + "/" + name, bin + "/" + name);
        }
        sshd.start("SetEnv PATH=" + bin + ":/usr/bin:/bin TARNWICK_STANDIN_DIR=" + m_standIn
            + " TARNWICK_AGENT_PREFIX=" + m_root
            + (m_init.empty() ? "" : " TARNWICK_AGENT_INIT=" + m_init) + " TMPDIR=" + m_tmp
            + (m_runOnce ? " TARNWICK_STANDIN_RUN_ONCE=1" : ""));
        Server server
            = newServer("agent host", "127.0.0.1", asRoot ? AuthMethod::password : AuthMethod::key);
        server.port = sshd.port();
        Credentials credentials;
        if (asRoot) {
            server.username = SshdServer::kTestUser;
            credentials.password = SshdServer::kTestPassword;
        } else {
            server.username = SshdServer::currentUser();
            credentials.privateKey = sshd.userKey().privateKey;
        }
        m_user = server.username;
        const Server saved = save(server, credentials);
        run(api::ssh::trustHostKey("127.0.0.1", sshd.port(),
            HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), ""}));
        m_connection
            = std::make_shared<CoreConnection>(run(api::ssh::connect(saved.id, &noAnswers), 60000));
        return true;
    }

    struct Install {
        std::optional<BeaconInstallOutcome> outcome;
        std::string failure;
        std::vector<BeaconInstallProgress> progress;
    };
    // Installs as the app does; cancels when `cancelWhen` answers true for a progress item.
    Install install(const BeaconServerCheck& check, std::optional<std::string> token,
        const std::function<bool(const BeaconInstallProgress&)>& cancelWhen = {},
        std::string url = {})
    {
        Install result;
        auto cancel = std::make_shared<BeaconInstallCancel>();
        if (url.empty())
            url = run(api::beacon::beaconInstallScriptUrl());
        try {
            result.outcome = run(m_connection->beaconInstall(
                                     cancel, check,
                                     [&](BeaconInstallProgress item) {
                                         result.progress.push_back(item);
                                         if (cancelWhen && !cancel->cancelled() && cancelWhen(item))
                                             cancel->cancel();
                                     },
                                     url, std::string(kSudoPassword), std::move(token)),
                120000);
        } catch (const BackendError& e) {
            result.failure = describeError(e);
        }
        return result;
    }

    // The temporary folders the install left on the server.
    [[nodiscard]] std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_tmp))
            names.push_back(entry.path().filename());
        return names;
    }

    SshdServer sshd;
    std::shared_ptr<CoreConnection> m_connection;
    std::string m_root, m_tmp, m_standIn, m_user, m_skip;
    bool m_runOnce = false; // The stand-in systemctl runs one report when the agent restarts.
    std::string m_init = "systemd"; // The server's service manager as the knob says; "": detected.
    std::vector<std::string> m_standInsOnPath; // Empty: all of them.
};

#define CONNECT_OR_SKIP()                                                                          \
    if (!connect())                                                                                \
    GTEST_SKIP() << m_skip

// As a build without a key of its own: the program trusts the key the service publishes.
class WithoutBuiltInKey {
public:
    WithoutBuiltInKey() { ::unsetenv("TARNWICK_TEST_AGENT_PUBLIC_KEY"); }
    ~WithoutBuiltInKey() { ::setenv("TARNWICK_TEST_AGENT_PUBLIC_KEY", m_saved.c_str(), 1); }
    WithoutBuiltInKey(const WithoutBuiltInKey&) = delete;
    WithoutBuiltInKey& operator=(const WithoutBuiltInKey&) = delete;

private:
    std::string m_saved = [] {
        const char* set = std::getenv("TARNWICK_TEST_AGENT_PUBLIC_KEY");
        return std::string(set ? set : "");
    }();
};

// The key the service publishes now (base64), as anyone reads it.
std::string publishedKey()
{
    httplib::Client client(g_service->url());
    const auto answer = client.Get("/agent/signing-key");
    if (!answer || answer->status != 200)
        return {};
    return json::parse(answer->body)["public_key"];
}

// Signs the agent files with a new key from now on; its base64.
std::string replaceServiceKey()
{
    return json::parse(g_service->testRoute("/test/agents/signing-key", "{}", 200))["public_key"];
}

// "SHA256:" and the unpadded base64 of the key's SHA-256, computed here on its own.
std::string fingerprintOf(const std::string& key64)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromBase64(QByteArray::fromStdString(key64)), QCryptographicHash::Sha256);
    return "SHA256:" + digest.toBase64(QByteArray::OmitTrailingEquals).toStdString();
}

constexpr const char* kKeyChanged
    = "The online service now signs the agent files with another key, which this profile does "
      "not trust yet; nothing was run on the server. Retry to see the new key's fingerprint and "
      "decide whether to trust it.";

// The reference service behind a slow link: every call passes through on loopback, but the agent
// files come one byte every 200 ms (a manifest alone takes a minute or more).
class TrickleProxy {
public:
    explicit TrickleProxy(std::string upstream)
        : m_upstream(std::move(upstream))
    {
        const auto pass = [this](const httplib::Request& request, httplib::Response& response) {
            forward(request, response);
        };
        m_server.Get(".*", pass);
        m_server.Post(".*", pass);
        m_server.Put(".*", pass);
        m_server.Patch(".*", pass);
        m_server.Delete(".*", pass);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = listenInBackground(m_server);
    }
    ~TrickleProxy()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_server.stop();
        m_thread.join();
    }
    TrickleProxy(const TrickleProxy&) = delete;
    TrickleProxy& operator=(const TrickleProxy&) = delete;

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Run on the proxy's thread as the first byte of an agent file goes out.
    void onTrickle(std::function<void()> action) { m_onTrickle = std::move(action); }
    [[nodiscard]] bool trickled() const { return m_trickled; }
    // Whether a whole agent file reached the caller.
    [[nodiscard]] bool delivered() const { return m_delivered; }

private:
    void forward(const httplib::Request& request, httplib::Response& response)
    {
        httplib::Client client(m_upstream);
        httplib::Request up;
        up.method = request.method;
        up.path = request.target;
        for (const auto& [name, value] : request.headers)
            if (name == "Authorization" || name == "Accept" || name == "User-Agent"
                || name == "Content-Type")
                up.headers.emplace(name, value);
        up.body = request.body;
        const httplib::Result answer = client.send(up);
        if (!answer) {
            response.status = 502;
            return;
        }
        response.status = answer->status;
        static const std::regex kAgentFile("^/agent/[0-9a-f]{64}/.*");
        if (answer->status != 200 || !std::regex_match(request.path, kAgentFile)) {
            response.set_content(answer->body, answer->get_header_value("Content-Type"));
            return;
        }
        auto body = std::make_shared<std::string>(answer->body);
        response.set_content_provider(body->size(), "application/octet-stream",
            [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0 && !m_trickled.exchange(true) && m_onTrickle)
                    m_onTrickle();
                if (!sink.write(body->data() + offset, 1))
                    return false;
                if (offset + 1 == body->size()) {
                    m_delivered = true;
                    return true;
                }
                std::unique_lock lock(m_mutex);
                return !m_wake.wait_for(
                    lock, std::chrono::milliseconds(200), [this] { return m_stopping; });
            });
    }

    std::string m_upstream;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::function<void()> m_onTrickle;
    std::atomic<bool> m_trickled {false};
    std::atomic<bool> m_delivered {false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

// Signed in through a TrickleProxy in front of the reference service.
class AgentsOverASlowLink : public AgentsOverSsh {
protected:
    void SetUp() override
    {
        m_proxy = std::make_unique<TrickleProxy>(g_service->url());
        ::setenv("TARNWICK_SERVICE_URL", m_proxy->url().c_str(), 1);
        AgentsOverSsh::SetUp();
    }
    void TearDown() override
    {
        AgentsOverSsh::TearDown();
        ::setenv("TARNWICK_SERVICE_URL", g_service->url().c_str(), 1);
        m_proxy.reset();
    }

    std::unique_ptr<TrickleProxy> m_proxy;
};

} // namespace

TEST_F(AgentsOverSsh, CheckSudoAndInstallWithTheStagesInOrderAndNoSecretInSight)
{
    CONNECT_OR_SKIP();
    const BeaconServerCheck check = run(m_connection->beaconCheck(), 60000);
    EXPECT_EQ(check.privilege, BeaconPrivilege::sudoPassword);
    EXPECT_EQ(check.init, BeaconInit::systemd);
    EXPECT_EQ(check.downloader, BeaconDownloader::curl);
    EXPECT_EQ(check.user, m_user);
    EXPECT_FALSE(check.installed);
    EXPECT_FALSE(check.blocker) << *check.blocker;
    EXPECT_EQ(check.label, osRelease()["PRETTY_NAME"]);

    EXPECT_EQ(failureOf(m_connection->beaconVerifySudo("not the password")),
        "sudo did not accept this password.");
    run(m_connection->beaconVerifySudo(kSudoPassword), 60000);

    const auto [id, token] = createAgent("over ssh");
    writeText(m_standIn + "/hold-until-seen", "");
    PsSampler ps(m_standIn + "/seen");
    const Install done = install(check, token);
    const std::string& samples = ps.stop();
    ASSERT_TRUE(done.outcome) << done.failure;
    EXPECT_EQ(done.outcome->tokenStatus, BeaconTokenStatus::accepted) << done.outcome->output;
    EXPECT_EQ(done.outcome->version, "1.0.0");
    EXPECT_NE(done.outcome->output.find("The Tarnwick agent 1.0.0 is installed"), std::string::npos)
        << done.outcome->output;

    // Download (its percent rising to 100), then set-up.
    ASSERT_FALSE(done.progress.empty());
    EXPECT_EQ(done.progress.front().stage, BeaconInstallStage::download);
    EXPECT_EQ(done.progress.back().stage, BeaconInstallStage::setup);
    double percent = -1;
    bool setup = false;
    for (const auto& item : done.progress) {
        if (item.stage == BeaconInstallStage::setup) {
            setup = true;
            EXPECT_FALSE(item.percent);
            continue;
        }
        EXPECT_FALSE(setup) << "a download item after set-up began";
        ASSERT_TRUE(item.percent);
        EXPECT_GE(*item.percent, percent);
        percent = *item.percent;
    }
    EXPECT_EQ(percent, 100.0);

    // The password and the token went on standard input only.
    const std::string sudoLog = fileText(m_standIn + "/sudo.log");
    EXPECT_NE(sudoLog.find("-S -k -p  env TARNWICK_AGENT_TOKEN_FILE="), std::string::npos)
        << sudoLog;
    const std::string systemctlLog = fileText(m_standIn + "/systemctl.log");
    EXPECT_EQ(systemctlLog, "daemon-reload\nenable tarnwick-agent\nrestart tarnwick-agent\n");
    EXPECT_NE(samples.find("install.sh"), std::string::npos) << "ps saw no install running";
    std::string progressText;
    for (const auto& item : done.progress)
        progressText += item.message;
    for (const std::string& secret : {std::string(kSudoPassword), token}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(sudoLog.find(secret), std::string::npos);
        EXPECT_EQ(systemctlLog.find(secret), std::string::npos);
        EXPECT_EQ(samples.find(secret), std::string::npos);
        EXPECT_EQ(done.outcome->output.find(secret), std::string::npos);
        EXPECT_EQ(progressText.find(secret), std::string::npos);
    }
    EXPECT_TRUE(leftovers().empty());

    // What it set up: a locked-down unit and the token for root and the agent only.
    const std::string unit = fileText(m_root + "/etc/systemd/system/tarnwick-agent.service");
    for (const char* line : {"User=tarnwick-agent\n", "NoNewPrivileges=yes\n",
             "ProtectSystem=strict\n", "ProtectHome=yes\n", "PrivateTmp=yes\n",
             "CapabilityBoundingSet=\n", "Restart=always\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
    EXPECT_NE(
        unit.find("ReadWritePaths=" + m_root + "/var/lib/tarnwick-agent\n"), std::string::npos);
    struct stat info { };
    ASSERT_EQ(::stat((m_root + "/etc/tarnwick-agent/token").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // Checked again, it is installed; an update keeps the token and is accepted.
    const BeaconServerCheck after = run(m_connection->beaconCheck(), 60000);
    EXPECT_EQ(after.installed, "1.0.0");
    const Install update = install(after, std::nullopt);
    ASSERT_TRUE(update.outcome) << update.failure;
    EXPECT_EQ(update.outcome->tokenStatus, BeaconTokenStatus::accepted);
    EXPECT_EQ(json::parse(run(api::beacon::beaconList("Etc/UTC")))["probes"].size(), 1u);
}

TEST_F(AgentsOverSsh, ACancelDuringTheDownloadFailsAndLeavesNoFolder)
{
    CONNECT_OR_SKIP();
    const BeaconServerCheck check = run(m_connection->beaconCheck(), 60000);
    const std::string checkedSudo = fileText(m_standIn + "/sudo.log"); // "sudo -n true"
    const auto [id, token] = createAgent("cancelled");
    // The copy stops after its first part, so the cancel comes in the middle of it.
    ::setenv("TARNWICK_TEST_AGENT_COPY_HOLD", "1", 1);
    const Install cancelled = install(check, token, [](const auto&) { return true; });
    EXPECT_FALSE(cancelled.outcome);
    EXPECT_EQ(cancelled.failure, "The install was cancelled.");
    ASSERT_FALSE(cancelled.progress.empty());
    EXPECT_EQ(cancelled.progress.front().stage, BeaconInstallStage::download);
    // The server's shell removed its folder before the channel closed.
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(fileText(m_standIn + "/sudo.log"), checkedSudo); // nothing ran as root
    EXPECT_FALSE(fs::exists(m_root + "/etc/tarnwick-agent"));
}

// A cancel while the set-up runs (here a step of it that sleeps and would then leave a marker)
// ends it on the server with all it started before the install fails as cancelled; what it
// printed is shown without the report of its process group.
TEST_F(AgentsOverSsh, ACancelDuringTheSetupEndsItOnTheServer)
{
    CONNECT_OR_SKIP();
    const BeaconServerCheck check = run(m_connection->beaconCheck(), 60000);
    const auto [id, token] = createAgent("cancelled in set-up");
    const LingeringCommand lingering = lingeringCommand(m_standIn);
    writeText(m_standIn + "/linger", lingering.command + "\n");
    bool lingered = false;
    const Install cancelled = install(check, token, [&](const BeaconInstallProgress& item) {
        if (item.stage != BeaconInstallStage::setup
            || item.message.find("started\n") == std::string::npos)
            return false;
        lingered = processRunsWith(lingering.token);
        return true;
    });
    EXPECT_TRUE(lingered);
    EXPECT_FALSE(cancelled.outcome);
    EXPECT_EQ(cancelled.failure, "The install was cancelled.");
    ASSERT_FALSE(cancelled.progress.empty());
    EXPECT_EQ(cancelled.progress.back().stage, BeaconInstallStage::setup);
    for (const auto& item : cancelled.progress) {
        EXPECT_FALSE(std::regex_search(item.message, std::regex("tarnwick-[0-9a-f]{16}-")))
            << item.message;
        EXPECT_EQ(item.message.find('\036'), std::string::npos) << item.message;
    }
    EXPECT_TRUE(noProcessLeftWith(lingering.token)) << processesWith(lingering.token).size();
    EXPECT_FALSE(lingering.markerExists());
    // Ended by TERM, the install's shells cleared their folders.
    EXPECT_TRUE(leftovers().empty());
    for (const int pid : processesWith(lingering.token))
        ::kill(pid, SIGKILL);
}

// A cancel while the agent files are still coming stops their download: the install fails as
// cancelled before the first file could have arrived, and nothing reaches the server.
TEST_F(AgentsOverASlowLink, ACancelStopsASlowDownloadOfTheAgentFiles)
{
    CONNECT_OR_SKIP();
    const BeaconServerCheck check = run(m_connection->beaconCheck(), 60000);
    const std::string checkedSudo = fileText(m_standIn + "/sudo.log");
    const auto [id, token] = createAgent("slow link");
    const std::string published = run(api::beacon::beaconInstallScriptUrl());
    const std::string url = m_proxy->url() + published.substr(service().url().size());

    auto cancel = std::make_shared<BeaconInstallCancel>();
    QPointer<QCoreApplication> app(QCoreApplication::instance());
    m_proxy->onTrickle([app, cancel] {
        QMetaObject::invokeMethod(
            app, [cancel] { cancel->cancel(); }, Qt::QueuedConnection);
    });
    std::string failure;
    std::vector<BeaconInstallProgress> progress;
    try {
        (void)run(m_connection->beaconInstall(
                      cancel, check, [&](BeaconInstallProgress item) { progress.push_back(item); },
                      url, std::string(kSudoPassword), token),
            120000);
    } catch (const BackendError& e) {
        failure = describeError(e);
    }
    EXPECT_EQ(failure, "The install was cancelled.");
    EXPECT_TRUE(cancel->cancelled());
    EXPECT_TRUE(m_proxy->trickled());
    EXPECT_FALSE(m_proxy->delivered());
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(fileText(m_standIn + "/sudo.log"), checkedSudo);
}

TEST_F(AgentsOverSsh, TamperedFilesFailBeforeAnythingRunsOnTheServer)
{
    CONNECT_OR_SKIP();
    const BeaconServerCheck check = run(m_connection->beaconCheck(), 60000);
    const std::string checkedSudo = fileText(m_standIn + "/sudo.log"); // "sudo -n true"
    const auto [id, token] = createAgent("tampered");
    const std::string key = std::getenv("TARNWICK_TEST_AGENT_PUBLIC_KEY");
    httplib::Client client(service().url());
    struct Case {
        const char* file; // served with one byte changed
        const char* key; // the key this build checks with, when not the service's
    };
    for (const Case c : {Case {"install.sh", nullptr}, {"tarnwick-agent.sh", nullptr},
             {"manifest.json", nullptr}, {"", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="}}) {
        SCOPED_TRACE(std::string(c.file) + (c.key ? " with another key" : ""));
        ASSERT_EQ(
            client.Post("/test/agents/tamper", json {{"file", c.file}}.dump(), "application/json")
                ->status,
            204);
        if (c.key)
            ::setenv("TARNWICK_TEST_AGENT_PUBLIC_KEY", c.key, 1);
        const Install refused = install(check, token);
        ::setenv("TARNWICK_TEST_AGENT_PUBLIC_KEY", key.c_str(), 1);
        EXPECT_FALSE(refused.outcome);
        EXPECT_EQ(refused.failure,
            "The agent files from the online service did not pass the signature and checksum "
            "checks; nothing was run on the server.");
        EXPECT_TRUE(refused.progress.empty());
        EXPECT_TRUE(leftovers().empty());
        EXPECT_EQ(fileText(m_standIn + "/sudo.log"), checkedSudo);
    }
    // The installer named at another address than the signed-in service's is not fetched.
    const std::string url = run(api::beacon::beaconInstallScriptUrl());
    const std::string elsewhere = "http://127.0.0.2:" + std::to_string(service().port())
        + url.substr(service().url().size());
    const Install foreign = install(check, token, {}, elsewhere);
    EXPECT_EQ(foreign.failure,
        "The install script's address is not on the signed-in account's online service.");
    EXPECT_EQ(fileText(m_standIn + "/sudo.log"), checkedSudo);

    // Untouched, the same install goes through.
    ASSERT_EQ(
        client.Post("/test/agents/tamper", json {{"file", ""}}.dump(), "application/json")->status,
        204);
    const Install installed = install(check, token);
    EXPECT_TRUE(installed.outcome) << installed.failure;
}

TEST_F(AgentsOverSsh, WithoutABuiltInKeyTheServicesKeyIsTrustedAtFirstUseAndAChangeWaitsForTheUser)
{
    CONNECT_OR_SKIP();
    const WithoutBuiltInKey noBuiltInKey;
    const BeaconServerCheck check = run(m_connection->beaconCheck(), 60000);
    const std::string first = publishedKey();
    ASSERT_FALSE(first.empty());

    // The first use trusts the key the service publishes, and an install checks with it.
    const BeaconSigningKey trusted = run(api::beacon::beaconSigningKey());
    EXPECT_FALSE(trusted.builtIn);
    EXPECT_EQ(trusted.fingerprint, fingerprintOf(first));
    EXPECT_FALSE(trusted.offered);
    const auto [id, token] = createAgent("first key");
    const Install installed = install(check, token);
    ASSERT_TRUE(installed.outcome) << installed.failure;

    // The service signs with another key: refused before anything runs on the server, and the
    // key trusted before is still the one shown, beside the new one.
    const std::string second = replaceServiceKey();
    ASSERT_NE(second, first);
    const std::string sudoBefore = fileText(m_standIn + "/sudo.log");
    const Install refused = install(check, std::nullopt);
    EXPECT_FALSE(refused.outcome);
    EXPECT_EQ(refused.failure, kKeyChanged);
    EXPECT_TRUE(refused.progress.empty());
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(fileText(m_standIn + "/sudo.log"), sudoBefore);
    const BeaconSigningKey changed = run(api::beacon::beaconSigningKey());
    EXPECT_EQ(changed.fingerprint, fingerprintOf(first));
    ASSERT_TRUE(changed.offered);
    EXPECT_EQ(*changed.offered, fingerprintOf(second));

    // Only the key whose fingerprint the user saw is trusted: another one changes nothing.
    EXPECT_EQ(failureOf(api::beacon::beaconTrustSigningKey(fingerprintOf(first))),
        "The online service's key changed again, so it was not trusted. Check its fingerprint "
        "once more.");
    EXPECT_EQ(run(api::beacon::beaconSigningKey()), changed);
    EXPECT_EQ(install(check, std::nullopt).failure, kKeyChanged);
    run(api::beacon::beaconTrustSigningKey(*changed.offered));
    const BeaconSigningKey accepted = run(api::beacon::beaconSigningKey());
    EXPECT_EQ(accepted.fingerprint, fingerprintOf(second));
    EXPECT_FALSE(accepted.offered);
    const Install updated = install(check, std::nullopt);
    EXPECT_TRUE(updated.outcome) << updated.failure;

    // A build's own key counts alone: the service's key is neither read nor trusted, and files
    // signed by another key fail the signature.
    ::setenv("TARNWICK_TEST_AGENT_PUBLIC_KEY", first.c_str(), 1);
    const BeaconSigningKey builtIn = run(api::beacon::beaconSigningKey());
    EXPECT_TRUE(builtIn.builtIn);
    EXPECT_EQ(builtIn.fingerprint, fingerprintOf(first));
    EXPECT_FALSE(builtIn.offered);
    EXPECT_EQ(failureOf(api::beacon::beaconTrustSigningKey(fingerprintOf(second))),
        "This program checks the agent files with its own built-in key only.");
    EXPECT_EQ(install(check, std::nullopt).failure,
        "The agent files from the online service did not pass the signature and checksum "
        "checks; nothing was run on the server.");
}

} // namespace tarnwick::test

// --- the install dialog end to end -----------------------------------------------------------

namespace tarnwick::test {

namespace {

// The real backend, with a create that waits until the test lets it go on.
class HeldCreate final : public CoreBackend {
public:
    mutable bool waiting = false;
    std::shared_ptr<Pending<Unit>> gate = std::make_shared<Pending<Unit>>();

    QCoro::Task<BeaconCreated> beaconCreate(QString name) const override
    {
        waiting = true;
        co_await awaitAnswer(gate);
        BeaconCreated created = co_await CoreBackend::instance().beaconCreate(name);
        co_return created;
    }
};

class InstallDialog : public AgentsOverSsh {
protected:
    // The app in English as the backend is: what the dialog keeps to show reads in the app's
    // language.
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        AgentsOverSsh::SetUp();
        SyncPreview preview;
        preview.state = protocol::SyncState::ready;
        sync.showPreview(preview);
        window.resize(900, 700);
        window.show();
    }
    void TearDown() override
    {
        AgentsOverSsh::TearDown();
        useLocalizations(AppLocalizationsZh());
    }

    // Opens the dialog for the fixture's server over its connection; null when skipped.
    void open(const CoreBackend& backend = CoreBackend::instance())
    {
        agents = std::make_unique<BeaconSession>(
            sync, backend, BeaconSession::Calls::service(), BeaconClock::system());
        BeaconInstallDialogOptions options;
        options.openAgent = [this](QString id) { opened = id; };
        options.makeSession = [this](BeaconSession& a, protocol::Server s, bool update) {
            std::shared_ptr<RemoteConnection> connection = m_connection;
            return new BeaconInstallSession(
                a,
                [connection](protocol::Server) -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
                    co_return connection;
                },
                std::move(s), update);
        };
        protocol::Server server;
        server.id = 1;
        server.name = "agent host";
        dialogTask.emplace(showBeaconInstallDialog(&window, *agents, options, server, false));
    }

    // The control on view with that key (a rebuild leaves the old one hidden until deleted).
    template <class W = QWidget> W* find(const QString& key)
    {
        for (W* w : window.findChildren<W*>(key))
            if (w->isVisibleTo(&window))
                return w;
        return nullptr;
    }
    // The text of a fingerprint as the dialog shows it, or why it is not shown whole: the
    // user compares it character by character, so none may be cut off at the right.
    std::string fingerprintShown(const QString& key)
    {
        settle();
        QWidget* view = find(key);
        if (!view)
            return "(not shown)";
        QString text;
        if (auto* edit = qobject_cast<QTextEdit*>(view)) {
            const QSizeF needed = edit->document()->size();
            if (needed.width() > edit->viewport()->width() + 0.5
                || needed.height() > edit->viewport()->height() + 0.5)
                return "(cut off inside its view)";
            text = edit->toPlainText();
        } else if (auto* label = qobject_cast<QLabel*>(view)) {
            const QFontMetrics metrics(label->font());
            for (const QString& word : label->text().split(u' '))
                if (metrics.horizontalAdvance(word) > label->contentsRect().width())
                    return "(cut off inside its view)";
            text = label->text();
        } else {
            return "(not text)";
        }
        // Nor may a parent cut the view off.
        QRect shown = view->rect();
        for (QWidget* w = view; w != &window && w->parentWidget(); w = w->parentWidget()) {
            shown.translate(w->pos());
            const QRect parent = w->parentWidget()->rect();
            shown.setLeft(std::max(shown.left(), parent.left()));
            shown.setRight(std::min(shown.right(), parent.right()));
        }
        if (shown.width() < view->width())
            return "(cut off by the dialog)";
        return text.toStdString();
    }
    BeaconInstallSession* session() { return window.findChild<BeaconInstallSession*>(); }
    // Each step shown as a screen reader hears it: its name, then how far it is (the row's
    // description), and what its mark says where that differs.
    QStringList stepsHeard()
    {
        QStringList out;
        QWidget* list = find("beacon.install.steps");
        if (!list)
            return out;
        for (QWidget* row : list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!row->objectName().startsWith(QStringLiteral("beacon.install.step.")))
                continue;
            QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(row);
            const QString state = heard->text(QAccessible::Description);
            QString mark = QStringLiteral("(no mark)");
            for (int i = 0; i < heard->childCount(); ++i)
                if (heard->child(i)->role() == QAccessible::Graphic)
                    mark = heard->child(i)->text(QAccessible::Name);
            out << heard->text(QAccessible::Name) + QStringLiteral(": ") + state
                    + (mark == state ? QString() : QStringLiteral(" (mark: ") + mark + u')');
        }
        return out;
    }
    static QString stateHeard(BeaconStepState state)
    {
        switch (state) {
        case BeaconStepState::pending:
            return tx(u"Waiting", u"等待中");
        case BeaconStepState::running:
            return tx(u"In progress", u"进行中");
        case BeaconStepState::done:
            return tx(u"Done", u"已完成");
        case BeaconStepState::failed:
            return tx(u"Failed", u"失败");
        case BeaconStepState::skipped:
            break;
        }
        return {};
    }
    static QStringList stepNames()
    {
        return {tx(u"Create the agent in your account", u"在账号里创建探针"),
            tx(u"Download and verify", u"下载并校验"), tx(u"Install and start", u"安装并启动"),
            tx(u"Wait for the first report", u"等待第一次上报")};
    }
    // What `stepsHeard` should give for the session's states now.
    QStringList stepsAsTheSessionHasThem()
    {
        QStringList out;
        int i = 0;
        for (const BeaconInstallStep step : kBeaconInstallSteps) {
            const BeaconStepState state = session()->stepState(step);
            if (state != BeaconStepState::skipped)
                out << stepNames()[i] + QStringLiteral(": ") + stateHeard(state);
            ++i;
        }
        return out;
    }
    bool phaseIs(BeaconInstallPhase phase) { return session() && session()->phase() == phase; }
    // Ready, and the dialog on view with its form (under load the dialog may show after the
    // session is ready).
    bool formShown()
    {
        return phaseIs(BeaconInstallPhase::ready)
            && find<QLineEdit>(QStringLiteral("beacon.install.password"));
    }
    void press(const QString& key)
    {
        auto* button = find<QAbstractButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        button->click();
    }

    SyncController sync {QStringLiteral("0.1.0"), QStringLiteral("pc"), nullptr};
    QWidget window;
    std::unique_ptr<BeaconSession> agents;
    std::optional<QCoro::Task<void>> dialogTask;
    std::optional<QString> opened;
};

} // namespace

TEST_F(InstallDialog, AddOverSshThePasswordThenTheFirstReportAndTheAgentOnline)
{
    m_runOnce = true;
    CONNECT_OR_SKIP();
    open();
    ASSERT_TRUE(settleUntil([&] { return formShown(); }));
    EXPECT_EQ(accessibleNameOf(find("beacon.install.tag")), tx(u"New install", u"首次安装"));
    auto* name = find<QLineEdit>("beacon.install.name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "agent host");
    auto* password = find<QLineEdit>("beacon.install.password");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // This run checks with the key the test gives the backend, as a build's own.
    EXPECT_EQ(fingerprintShown("beacon.install.signingKey"),
        fingerprintOf(std::getenv("TARNWICK_TEST_AGENT_PUBLIC_KEY"))
            + tx(u" · built in", u" · 内置").toStdString());

    // Empty: "Required"; wrong: back to the form with sudo's refusal under the field.
    press("beacon.install.go");
    settle();
    EXPECT_EQ(session()->passwordError(), tx(u"Required", u"必填"));
    password->setText("not the password");
    press("beacon.install.go");
    ASSERT_TRUE(settleUntil([&] {
        return phaseIs(BeaconInstallPhase::ready) && session()->passwordError().has_value();
    }));
    EXPECT_EQ(*session()->passwordError(), "sudo did not accept this password.");
    EXPECT_FALSE(session()->running());
    EXPECT_TRUE(json::parse(run(api::beacon::beaconList("")))["probes"].empty());

    name->setText("  web-1 ");
    password->setText(kSudoPassword);
    emit password->returnPressed(); // Enter installs.
    ASSERT_TRUE(settleUntil([&] { return phaseIs(BeaconInstallPhase::installing); }));
    // Done, and the dialog redrawn with the result (the banner follows the session's change).
    ASSERT_TRUE(settleUntil([&] {
        return phaseIs(BeaconInstallPhase::done) && find<AppBanner>("beacon.install.result");
    })) << (session()->error() ? session()->error()->toStdString() : "");
    EXPECT_TRUE(session()->reported()) << fileText(m_standIn + "/once.log");
    for (const BeaconInstallStep step : kBeaconInstallSteps)
        EXPECT_EQ(session()->stepState(step), BeaconStepState::done) << int(step);
    // A screen reader hears each step done, not only sees its check mark.
    QStringList allDone;
    for (const QString& name : stepNames())
        allDone << name + QStringLiteral(": ") + tx(u"Done", u"已完成");
    EXPECT_EQ(stepsHeard(), allDone);
    auto* result = find<AppBanner>("beacon.install.result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->accessibleName(),
        tx(u"Installed. The first report has arrived.", u"安装完成,已经收到第一次上报。"));
    // The password field left the form with its row, yet lives on until the dialog closes and
    // clears it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChildren<QLineEdit*>("beacon.install.password").size(), 1);

    // The agent session's list holds the agent, named as typed, online.
    ASSERT_TRUE(agents->list());
    ASSERT_EQ(agents->list()->probes.size(), 1u);
    const BeaconProbe& probe = agents->list()->probes[0];
    EXPECT_EQ(probe.name, "web-1");
    EXPECT_TRUE(probe.online);
    EXPECT_EQ(session()->probeId(), probe.id);

    press("beacon.install.open");
    ASSERT_TRUE(settleUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(*opened, probe.id);
    EXPECT_TRUE(settleUntil([&] { return session() == nullptr; })); // Gone with the dialog.
    // The password never reached the backend's log (checked at the end) nor the server's logs.
    EXPECT_EQ(fileText(m_standIn + "/sudo.log").find(kSudoPassword), std::string::npos);
}

TEST_F(InstallDialog, ABlockedServerIsToldAsTheInstallerFindsItAndNoAbsentSudoIsOffered)
{
    m_init.clear(); // The service manager found as on a real server.
    m_standInsOnPath = {"systemctl"}; // A systemctl on the path, and no sudo.
    CONNECT_OR_SKIP();
    for (const char* dir : {"/usr/bin/", "/bin/"})
        if (fs::exists(std::string(dir) + "sudo"))
            GTEST_SKIP() << "this machine has a sudo of its own";
    // What the install script itself asks before it sets anything up.
    bool runs = fs::is_directory("/run/systemd/system");
    for (const char* dir : {"/usr/bin/", "/bin/"})
        for (const char* name : {"openrc-run", "rc-service"})
            runs = runs || fs::exists(std::string(dir) + name);
    open();
    ASSERT_TRUE(settleUntil([&] {
        return phaseIs(BeaconInstallPhase::blocked) && find<AppBanner>("beacon.install.blocker");
    }));
    ASSERT_TRUE(session()->blocker());
    // The backend speaks English here, as in the tests above.
    EXPECT_EQ(*session()->blocker(),
        runs ? "The login user cannot become root (there is no sudo); sign in as root or install "
               "sudo."
             : "Neither systemd nor OpenRC runs on this server; the agent needs one of them.");
    auto* access = find<QLabel>("beacon.install.access");
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->text(), QString::fromStdString(m_user) + tx(u", no sudo", u",没有 sudo"));
}

// An agent deleted in the app but still running on the server: the dialog asks the agent
// whether its token still works before it offers anything, and offers no update that would
// keep what is gone, but a new agent, named like the server, whose token the install hands the
// server. The agent the account still has is offered its update.
TEST_F(InstallDialog, AnAgentDeletedInTheAppButLeftOnTheServerIsInstalledAgainAsANewOne)
{
    m_runOnce = true;
    CONNECT_OR_SKIP();
    const auto [id, token] = createAgent("old");
    const Install first = install(run(m_connection->beaconCheck(), 60000), token);
    ASSERT_TRUE(first.outcome) << first.failure;
    const auto noteShown = [&](const QString& text) {
        for (auto* label : window.findChildren<QLabel*>())
            if (label->isVisibleTo(&window) && label->text() == text)
                return true;
        return false;
    };
    const QString updateNote = tx(u"Updates to the latest version. The agent and its history "
                                  u"stay as they are.",
        u"更新到最新版本。探针和历史数据保持不变。");
    const QString newNote = tx(u"The name defaults to the server's name and is stored by "
                               u"Tarnwick. The server's address and account are not uploaded.",
        u"名称默认用服务器的名称,会保存到 Tarnwick;服务器的地址和账号不会上传。");

    // Still in the account: its update.
    open();
    ASSERT_TRUE(settleUntil([&] { return formShown(); }));
    EXPECT_EQ(session()->installedToken(), BeaconTokenStatus::accepted);
    EXPECT_EQ(find<QLineEdit>("beacon.install.name"), nullptr);
    EXPECT_TRUE(noteShown(updateNote));
    EXPECT_EQ(find<AppButton>("beacon.install.go")->text(), tx(u"Update", u"更新"));
    press("beacon.install.dismiss");
    ASSERT_TRUE(settleUntil([&] { return session() == nullptr && dialogTask->isReady(); }));

    // Deleted in the app; the closed dialog gave its connection up, so the next one connects
    // anew.
    run(api::beacon::beaconDelete(id));
    const auto servers = run(api::servers::listServers());
    ASSERT_EQ(servers.size(), 1u);
    m_connection = std::make_shared<CoreConnection>(
        run(api::ssh::connect(servers[0].id, &noAnswers), 60000));
    open();
    ASSERT_TRUE(settleUntil([&] { return formShown(); }))
        << session()->error().value_or(QString()).toStdString();
    EXPECT_EQ(session()->installedToken(), BeaconTokenStatus::rejected);
    EXPECT_EQ(accessibleNameOf(find("beacon.install.tag")),
        tx(u"Installed ", u"已安装 ") + QStringLiteral("1.0.0"));
    auto* name = find<QLineEdit>("beacon.install.name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "agent host");
    EXPECT_TRUE(noteShown(newNote));
    EXPECT_FALSE(noteShown(updateNote));
    EXPECT_EQ(find<AppButton>("beacon.install.go")->text(), tx(u"Install", u"安装"));
    find<QLineEdit>("beacon.install.password")->setText(kSudoPassword);
    press("beacon.install.go");
    ASSERT_TRUE(settleUntil([&] {
        return phaseIs(BeaconInstallPhase::done) && find<AppBanner>("beacon.install.result");
    })) << (session()->error() ? session()->error()->toStdString() : "");
    EXPECT_EQ(session()->stepState(BeaconInstallStep::create), BeaconStepState::done);
    // The account has the new agent, and the server its token: the agent reported with it.
    EXPECT_TRUE(session()->reported()) << fileText(m_standIn + "/once.log");
    ASSERT_TRUE(agents->list());
    ASSERT_EQ(agents->list()->probes.size(), 1u);
    EXPECT_EQ(agents->list()->probes[0].name, "agent host");
    EXPECT_EQ(session()->probeId(), agents->list()->probes[0].id);
}

TEST_F(InstallDialog, ACancelWhileTheAgentIsCreatedDeletesItAgain)
{
    CONNECT_OR_SKIP();
    HeldCreate held;
    open(held);
    ASSERT_TRUE(settleUntil([&] { return formShown(); }));
    find<QLineEdit>("beacon.install.password")->setText(kSudoPassword);
    press("beacon.install.go");
    ASSERT_TRUE(settleUntil([&] { return held.waiting; }));
    EXPECT_EQ(session()->running(), BeaconInstallStep::create);
    ASSERT_TRUE(session()->canCancel());
    // The dialog shows the running step (and its cancel button) in a turn of its own.
    ASSERT_TRUE(settleUntil([&] { return find<QAbstractButton>("beacon.install.cancel"); }));
    // A screen reader hears which step runs and which wait, as the marks show them.
    const QStringList names = stepNames();
    EXPECT_EQ(stepsHeard(),
        (QStringList {names[0] + ": " + tx(u"In progress", u"进行中"),
            names[1] + ": " + tx(u"Waiting", u"等待中"),
            names[2] + ": " + tx(u"Waiting", u"等待中"),
            names[3] + ": " + tx(u"Waiting", u"等待中")}));
    press("beacon.install.cancel");
    // Cancelling, with the button off until the step answers.
    EXPECT_TRUE(settleUntil([&] {
        auto* cancel = find<QAbstractButton>("beacon.install.cancel");
        return session()->cancelling() && cancel && !cancel->isEnabled();
    }));
    held.gate->answer({}); // The agent is created after all…
    ASSERT_TRUE(settleUntil([&] { return phaseIs(BeaconInstallPhase::failed); }));
    EXPECT_EQ(*session()->error(),
        tx(u"Cancelled. If the server was left partly installed, just install again.",
            u"已取消。如果服务器上只装了一部分,重新安装一次即可。"));
    EXPECT_EQ(session()->stepState(BeaconInstallStep::download), BeaconStepState::pending);
    ASSERT_TRUE(settleUntil([&] { return find<QWidget>("beacon.install.retry") != nullptr; }));
    EXPECT_EQ(stepsHeard(), stepsAsTheSessionHasThem());
    // …and deleted again; nothing ran as root.
    ASSERT_TRUE(settleUntil(
        [&] { return json::parse(run(api::beacon::beaconList("")))["probes"].empty(); }));
    EXPECT_EQ(
        fileText(m_standIn + "/sudo.log").find("env TARNWICK_AGENT_TOKEN_FILE"), std::string::npos);
    EXPECT_NE(find<QWidget>("beacon.install.retry"), nullptr);
}

// A cancel while the set-up runs, where the server can't confirm the install's end (a process of
// it went into a session of its own and holds the install's output open, so ending the
// install's process group does not end the command): the dialog says that the install may still
// be running there, in the language in force, instead of that it was cancelled.
TEST_F(InstallDialog, ACancelWhoseEndTheServerDidNotConfirmSaysItMayStillBeRunningThere)
{
    CONNECT_OR_SKIP();
    const LingeringCommand lingering = lingeringCommand(m_standIn);
    writeText(m_standIn + "/linger", "echo started; setsid " + lingering.token + " & wait\n");
    struct Cleanup {
        std::string token;
        ~Cleanup()
        {
            for (const int pid : processesWith(token))
                ::kill(pid, SIGKILL);
        }
    } cleanup {lingering.token};
    open();
    ASSERT_TRUE(settleUntil([&] { return formShown(); }));
    find<QLineEdit>("beacon.install.password")->setText(kSudoPassword);
    press("beacon.install.go");
    ASSERT_TRUE(settleUntil([&] {
        return session() && session()->running() == BeaconInstallStep::setup
            && session()->output().contains("started");
    }));
    ASSERT_TRUE(processRunsWith(lingering.token));
    ASSERT_TRUE(settleUntil([&] { return find<QAbstractButton>("beacon.install.cancel"); }));
    press("beacon.install.cancel");
    // The backend waits for the end the signals should bring, then gives up on it.
    ASSERT_TRUE(test::spinUntil([&] { return phaseIs(BeaconInstallPhase::failed); }, 30000));
    EXPECT_EQ(*session()->error(),
        "The install was cancelled, but the server did not confirm its end; it may still be "
        "running there.");
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(*session()->error(), "安装已取消,但服务器没有确认它已结束,可能仍在运行。");
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(session()->stepState(BeaconInstallStep::setup), BeaconStepState::pending);
    EXPECT_TRUE(processRunsWith(lingering.token)) << "it was still running there";
}

// At every step the keyboard is in the form, on the step's field or its main button, never on
// the frame's Close button, so that Enter, pressed as a hand would, goes on.
TEST_F(InstallDialog, TheKeyboardIsOnEachStepsMainControlAndEnterGoesOn)
{
    m_runOnce = true;
    CONNECT_OR_SKIP();
    QApplication::setActiveWindow(&window);
    HeldCreate held;
    open(held);
    const auto focused = [&]() -> QWidget* {
        QWidget* w = QApplication::focusWidget();
        return w ? w : window.focusWidget();
    };
    const auto focusedKey = [&] {
        settle();
        return focused() ? focused()->objectName().toStdString() : std::string("(none)");
    };
    const auto hit = [&](Qt::Key key) {
        ASSERT_NE(focused(), nullptr);
        QTest::keyClick(focused(), key);
    };
    ASSERT_TRUE(settleUntil([&] { return formShown(); }));
    EXPECT_EQ(focusedKey(), "beacon.install.password");
    QTest::keyClicks(focused(), QString::fromLatin1(kSudoPassword));
    hit(Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return held.waiting; }));
    ASSERT_TRUE(settleUntil([&] { return find<QAbstractButton>("beacon.install.cancel"); }));
    EXPECT_EQ(focusedKey(), "beacon.install.cancel");
    hit(Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return session() && session()->cancelling(); }));
    held.gate->answer({});
    ASSERT_TRUE(settleUntil([&] { return find<QWidget>("beacon.install.retry") != nullptr; }));
    EXPECT_EQ(focusedKey(), "beacon.install.retry");
    hit(Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return formShown() && !session()->passwordError(); }));
    EXPECT_EQ(focusedKey(), "beacon.install.password");

    // Installed this time: on "Open agent", which Enter presses.
    auto* password = find<QLineEdit>("beacon.install.password");
    ASSERT_NE(password, nullptr);
    if (password->text() != QString::fromLatin1(kSudoPassword)) {
        password->clear();
        QTest::keyClicks(password, QString::fromLatin1(kSudoPassword));
    }
    hit(Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] {
        return phaseIs(BeaconInstallPhase::done) && find<QWidget>("beacon.install.open");
    })) << (session()->error() ? session()->error()->toStdString() : "");
    EXPECT_EQ(focusedKey(), "beacon.install.open");
    hit(Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return opened.has_value(); }));
    EXPECT_TRUE(settleUntil([&] { return session() == nullptr; }));
}

TEST_F(InstallDialog, AChangedServiceKeyShowsBothFingerprintsAndInstallsOnlyOnceTrusted)
{
    // In English, whose form labels leave the fields least room.
    struct InEnglish {
        InEnglish() { useLocalizations(AppLocalizationsEn()); }
        ~InEnglish() { useLocalizations(AppLocalizationsZh()); }
    } english;
    m_runOnce = true;
    CONNECT_OR_SKIP();
    const WithoutBuiltInKey noBuiltInKey;
    const std::string first = run(api::beacon::beaconSigningKey()).fingerprint; // trusted now
    const std::string second = fingerprintOf(replaceServiceKey());
    open();
    ASSERT_TRUE(settleUntil([&] { return formShown(); }));
    ASSERT_TRUE(session()->keyChanged());
    auto* banner = find<AppBanner>("beacon.install.keyChanged");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->accessibleName(),
        tx(u"The online service now signs the agent files with another key. Trust it only if you "
           u"know why it changed (for example, the service's operator replaced the key); until "
           u"then nothing is installed.",
            u"在线服务现在用另一把密钥签名探针文件。只有确知更换原因(例如服务的运营者换了密钥)"
            u"时才信任它;在此之前不会安装任何东西。"));
    EXPECT_EQ(fingerprintShown("beacon.install.keyTrusted"), first);
    EXPECT_EQ(fingerprintShown("beacon.install.keyOffered"), second);
    EXPECT_EQ(find("beacon.install.signingKey"), nullptr);

    // Neither the button nor Enter installs while the change is not accepted.
    EXPECT_FALSE(find<QAbstractButton>("beacon.install.go")->isEnabled());
    auto* password = find<QLineEdit>("beacon.install.password");
    password->setText(kSudoPassword);
    emit password->returnPressed();
    settle();
    EXPECT_TRUE(phaseIs(BeaconInstallPhase::ready));
    EXPECT_TRUE(json::parse(run(api::beacon::beaconList("")))["probes"].empty());

    press("beacon.install.trustKey");
    ASSERT_TRUE(
        settleUntil([&] { return !session()->keyChanged() && find("beacon.install.signingKey"); }));
    EXPECT_EQ(fingerprintShown("beacon.install.signingKey"), second);
    EXPECT_EQ(find<AppBanner>("beacon.install.keyChanged"), nullptr);
    EXPECT_EQ(run(api::beacon::beaconSigningKey()).fingerprint, second);
    auto* go = find<QAbstractButton>("beacon.install.go");
    ASSERT_TRUE(go->isEnabled());
    find<QLineEdit>("beacon.install.password")->setText(kSudoPassword);
    go->click();
    ASSERT_TRUE(settleUntil([&] {
        return phaseIs(BeaconInstallPhase::done) && find<AppBanner>("beacon.install.result");
    })) << (session()->error() ? session()->error()->toStdString() : "");
    EXPECT_TRUE(session()->reported()) << fileText(m_standIn + "/once.log");
}

} // namespace tarnwick::test
