// What the agent costs a server, and what its reports cost the service.
//
// 1. The agent: CPU time (the agent and every program it starts) and process starts per report
//    of `tarnwick-agent.sh once`, beside the bare post of the same report with curl and with
//    wget (what any agent written in sh must pay), rounds in turns, medians. The goal is at most 30
//    ms a report at the 10 s interval. Process starts per report of the `run` loop are counted
//    under strace, apart.
// 2. The service: CPU time of tarnwick-service per report from 1 000 agents, each reporting
//    once per (test-clock) 10 s, beside the same agents' hello, rounds in turns, medians; and
//    so the reports one core ingests a second.
#include "support/child_process.h"
#include "support/service_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick::test;
using nlohmann::json;

namespace {

// Measures CPU time from outside the programs under test: cpuOf runs a command to its end and
// takes its usage from wait4, while processCpu and loopCpu read the counters of a running process
// from /proc. main signs in to its own ServiceServer, creates an agent and lays out its files in a
// temporary directory, then times single runs, the loop, and the loop under strace. The agent part
// has to come first, because the report.json it leaves is the body posted in the service part. The
// service's clock is moved by hand between measurements instead of waiting out the interval.
double median(std::vector<double> v)
{
    // Sorts its own copy, so the caller's order stays. Takes the upper middle value without
    // averaging: the eighth smallest of 15, the fourth smallest of six.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs sh -c `command`; the CPU seconds it and its children used.
double cpuOf(const std::string& command)
{
    const pid_t pid = ::fork();
    // If the shell can't be started, the child leaves through _exit with 127, so it doesn't run on
    // into the parent's code or flush a copy of the parent's output buffers.
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // wait4 fills this with the usage of the shell and of the descendants that were waited for. A
    // program left running in the background would be missing from the figure.
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // A failure is only printed; the time used is still returned and enters the medians, so the
    // output on stderr has to be read along with the results.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    // User and system time together: 12000 and 3000 microseconds give 0.015 s.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a process has used so far.
double processCpu(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so reading starts after the last one. From "812 (sh) S 1" this leaves "S 1", so
    // the first word read is field 3. The process must still exist: for an empty text substr
    // throws.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    // i is the field's number as /proc counts them, from 3 on; 14 is user time and 15 system time,
    // in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    // At 100 ticks a second, 7 ticks are 0.07 s. One tick is then 10 ms, too coarse for a single
    // request, which is why sweep divides the cost of a thousand.
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A file that can't be opened gives an empty string, not an error.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ServiceServer service;
    httplib::Client client(service.url());
    // The requests share one connection where they can, so the service's figures aren't mostly the
    // cost of accepting connections.
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const std::string email = "bench@example.test";
    // Has to come before the login, which reads the code this request caused from the service.
    client.Post("/v1/auth/code", json {{"email", email}}.dump(), "application/json");
    const auto login = client.Post("/v1/auth/login",
        json {{"email", email}, {"code", service.lastCode(email)},
            {"device", {{"name", "bench"}, {"platform", "Linux"}, {"app_version", "0"}}}}
            .dump(),
        "application/json");
    if (!login || login->status != 200) {
        std::fprintf(stderr, "cannot sign in: %s\n", login ? login->body.c_str() : "no answer");
        return 1;
    }
    const std::string session = json::parse(login->body)["token"];
    const httplib::Headers bearer {{"Authorization", "Bearer " + session}};
    // The account ends up with 1000 agents, the one created next and 999 more in the second part,
    // so its limit is raised first.
    client.Post("/test/plan",
        json {{"email", email}, {"plan_id", "free"}, {"limits", {{"max_probes", 1001}}}}.dump(),
        "application/json");

    // --- 1. the agent ---
    const auto createdAnswer
        = client.Post("/v1/agents", bearer, json {{"name", "bench"}}.dump(), "application/json");
    if (!createdAnswer || createdAnswer->status != 201) {
        std::fprintf(stderr, "cannot create an agent: %s\n",
            createdAnswer ? createdAnswer->body.c_str() : "no answer");
        return 1;
    }
    const auto created = json::parse(createdAnswer->body);
    const std::string token = created["token"];
    const std::string dir = makeTempDir("tarnwick-agent-bench");
    // mkdir makes one level at a time, so the parents come first below.
    const std::string conf = dir + "/etc/tarnwick-agent";
    ::mkdir((dir + "/etc").c_str(), 0755);
    ::mkdir(conf.c_str(), 0750);
    ::mkdir((dir + "/var").c_str(), 0755);
    ::mkdir((dir + "/var/lib").c_str(), 0755);
    ::mkdir((dir + "/var/lib/tarnwick-agent").c_str(), 0750);
    writeFile(conf + "/agent.conf", "url=" + service.url() + "\n");
    // The same token in the formats of curl and of wget. The bare posts below read these files
    // too, which keeps the token off their command lines.
    writeFile(conf + "/auth.curlrc", "header = \"Authorization: Bearer " + token + "\"\n");
    writeFile(conf + "/auth.wgetrc", "header = Authorization: Bearer " + token + "\n");
    std::string script = readAll(TARNWICK_AGENT_SCRIPT);
    // 15 is the length of the placeholder. Only its first occurrence is replaced, and replace
    // throws if the script doesn't hold it.
    script.replace(script.find("@AGENT_VERSION@"), 15, "1.0.0");
    writeFile(dir + "/tarnwick-agent.sh", script, 0755);
    const std::string agent
        = "TARNWICK_AGENT_PREFIX=" + dir + " sh " + dir + "/tarnwick-agent.sh once";
    // The agent's run writes this file and the bare posts send it again, so the agent must have
    // run once before them.
    const std::string report = dir + "/var/lib/tarnwick-agent/report.json";
    const std::string post = "curl -sS -o /dev/null -K " + conf
        + "/auth.curlrc -H 'Content-Type: application/json' --data-binary @" + report + " "
        + service.url() + "/v1/agent/report";
    const std::string wgetPost = "WGETRC=" + conf
        + "/auth.wgetrc wget -q -t 1 --max-redirect=0 -O /dev/null --header='Content-Type: "
          "application/json' --post-file="
        + report + " " + service.url() + "/v1/agent/report";
    cpuOf(agent); // the first report takes its first sample
    service.advanceClock(10);

    constexpr int kRounds = 15;
    std::vector<double> agentCpu, postCpu, wgetCpu, startCpu;
    for (int round = 0; round < kRounds; ++round) {
        // Taking turns spreads a change in the machine's load over all the columns. The posts use
        // the same token, so the clock moves on by one interval after each; a round takes 30 s of
        // the service's time.
        agentCpu.push_back(cpuOf(agent));
        service.advanceClock(10);
        postCpu.push_back(cpuOf(post));
        service.advanceClock(10);
        wgetCpu.push_back(cpuOf(wgetPost));
        service.advanceClock(10);
        startCpu.push_back(cpuOf("/bin/true"));
    }

    // The loop as a server runs it: each report's CPU time, the agent and its programs.
    service.advanceClock(10);
    const pid_t loop = ::fork();
    if (loop == 0) {
        ::setenv("TARNWICK_AGENT_PREFIX", dir.c_str(), 1);
        const std::string path = dir + "/tarnwick-agent.sh";
        ::execl("/bin/sh", "sh", path.c_str(), "run", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Unlike processCpu this adds fields 16 and 17, the time of children that have ended and been
    // waited for, since the loop does much of its work through other programs. A program still
    // running isn't in the sum yet.
    const auto loopCpu = [&] {
        std::ifstream in("/proc/" + std::to_string(loop) + "/stat");
        std::string all((std::istreambuf_iterator<char>(in)), {});
        std::istringstream fields(all.substr(all.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 17 && fields >> field; ++i)
            if (i >= 14) // utime, stime, and the children's it waited for
                ticks += std::stod(field);
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    };
    constexpr int kLoopReports = 6;
    const std::string reportPath = dir + "/var/lib/tarnwick-agent/report.json";
    // The file's change time in nanoseconds, used as the sign of a new report. If stat fails the
    // result is 0.
    const auto modified = [&] {
        struct stat info { };
        ::stat(reportPath.c_str(), &info);
        return info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    };
    std::vector<double> loopReports;
    int64_t last = modified();
    // Read right after the fork, so the first difference also holds the start of the shell and the
    // script.
    double cpuBefore = loopCpu();
    // Watched from outside: a report is done when its file changed and the post went out, well
    // inside the 10 s that follow.
    while (static_cast<int>(loopReports.size()) < kLoopReports) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (modified() == last)
            continue;
        last = modified();
        // The file can change before the post has gone out. The wait lets the post's program end
        // and be counted, and the next reading still falls before the next report.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double now = loopCpu();
        // The counters only grow, so the difference is what was used since the last reading: 0.11
        // s and then 0.14 s give 0.03 s.
        loopReports.push_back(now - cpuBefore);
        cpuBefore = now;
    }
    ::kill(loop, SIGTERM);
    ::waitpid(loop, nullptr, 0);
    // The loop again under strace, timed (-ttt): the programs and forks between the end of its
    // first report and the end of its seventh, so a df run once a minute is counted too.
    const std::string trace = dir + "/trace";
    int execs = 0, forks = 0;
    constexpr int kTracedReports = 6;
    // Asking for the version is a cheap test that strace can be run. Without it this part is
    // skipped and the results say so.
    bool traced = runProgram({"strace", "-V"}) == 0;
    if (traced) {
        service.advanceClock(10);
        const pid_t tracer = ::fork();
        if (tracer == 0) {
            ::setenv("TARNWICK_AGENT_PREFIX", dir.c_str(), 1);
            const std::string path = dir + "/tarnwick-agent.sh";
            ::execlp("strace", "strace", "-f", "-qq", "-ttt", "-e",
                "trace=execve,clone,clone3,fork,vfork", "-o", trace.c_str(), "/bin/sh",
                path.c_str(), "run", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Change times of the report file, in nanoseconds since the epoch. The loop below gathers
        // seven of them, which enclose six whole reports.
        std::vector<int64_t> ends;
        int64_t seen = modified();
        while (static_cast<int>(ends.size()) <= kTracedReports) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (modified() == seen)
                continue;
            seen = modified();
            ends.push_back(seen);
        }
        // Leaves the last report's post time to go out before the loop is stopped.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The loop ends, and strace with it.
        std::ifstream children(
            "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
        for (pid_t child = 0; children >> child;)
            ::kill(child, SIGTERM);
        ::waitpid(tracer, nullptr, 0);
        // Read only after the waitpid above has returned, when strace has ended and written its
        // last lines.
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) {
            // "<pid> <seconds.micros> execve(…) = 0", or its "<… execve resumed> … = 0".
            std::istringstream fields(line);
            std::string pid;
            double at = 0;
            fields >> pid >> at;
            // A double holding today's epoch seconds is exact to about a quarter of a microsecond,
            // finer than the microseconds in the trace, so the product can be compared with the
            // file times.
            const auto ns = static_cast<int64_t>(at * 1e9);
            // Open at the start and closed at the end, so the first report's work is left out and
            // the seventh's is in. A line that doesn't parse has time 0 and is dropped here.
            if (ns <= ends.front() || ns > ends.back())
                continue;
            // Only successful starts count. A call split over two lines shows its result on the
            // second one alone, so it is counted once.
            if (line.find("execve") != std::string::npos && line.find(" = 0") != std::string::npos)
                ++execs;
            // Here a split call is counted at its first line, and the resumed one is left out, so
            // it too counts once. The text "fork(" also matches vfork.
            if ((line.find("clone(") != std::string::npos
                    || line.find("clone3(") != std::string::npos
                    || line.find("fork(") != std::string::npos)
                && line.find("= ?") == std::string::npos
                && line.find("resumed") == std::string::npos)
                ++forks;
        }
    }
    const size_t reportBytes = readAll(report).size();
    std::printf("agent report (%d rounds in turns, medians)\n", kRounds);
    std::printf("  one process start here     %6.1f ms CPU (/bin/true)\n", median(startCpu) * 1e3);
    std::printf("  tarnwick-agent.sh once     %6.1f ms CPU per report\n", median(agentCpu) * 1e3);
    std::printf(
        "  curl post of that report   %6.1f ms CPU (the post alone)\n", median(postCpu) * 1e3);
    std::printf(
        "  wget post of that report   %6.1f ms CPU (what the agent posts with, where there is GNU "
        "wget)\n",
        median(wgetCpu) * 1e3);
    // The mean is printed beside the median because the median passes over the one report in six
    // that runs df.
    double loopMean = 0;
    for (const double r : loopReports)
        loopMean += r / kLoopReports;
    // The share of a core is the CPU time over the 10 s interval: 0.03 s per report is 0.30 %.
    std::printf("  `run`, per report          %6.1f ms CPU (median of %d; goal <= 30 ms at 10 s: "
                "%.2f %% of a core); mean %.1f ms with df once a minute\n",
        median(loopReports) * 1e3, kLoopReports, median(loopReports) / 10.0 * 100, loopMean * 1e3);
    if (traced)
        std::printf("  `run`, process starts      %.2f programs (execve) and %.2f forks per report "
                    "(over %d reports)\n",
            double(execs) / kTracedReports, double(forks) / kTracedReports, kTracedReports);
    else
        std::printf("  process starts: strace is not installed\n");
    std::printf("  report size                %zu bytes\n", reportBytes);

    // --- 2. the service: 1 000 agents ---
    constexpr int kAgents = 1000;
    // Starts with the agent of the first part, so the loop from 1 adds 999 and the list holds
    // kAgents tokens.
    std::vector<std::string> tokens {token};
    for (int i = 1; i < kAgents; ++i) {
        // True once, at i = 500. By then the session has created 500 agents, under the 600 calls,
        // and 61 s puts the rest into a new minute.
        if (i % 500 == 0)
            service.advanceClock(61); // a login session makes 600 calls a minute at most
        const auto answer = client.Post("/v1/agents", bearer,
            json {{"name", "agent-" + std::to_string(i)}}.dump(), "application/json");
        if (!answer || answer->status != 201) {
            std::fprintf(stderr, "cannot create agent %d: %s\n", i,
                answer ? answer->body.c_str() : "no answer");
            return 1;
        }
        tokens.push_back(json::parse(answer->body)["token"]);
    }
    const std::string body = readAll(report);
    // Posts the same payload once for each agent, one after another. The pair holds the service's
    // CPU seconds per call and the wall time of the whole sweep: 0.5 s of CPU over 1000 agents
    // gives 0.0005.
    const auto sweep = [&](const char* path, const std::string& payload) {
        const double before = processCpu(service.pid());
        const auto started = std::chrono::steady_clock::now();
        for (const auto& t : tokens) {
            const auto answer = client.Post(
                path, {{"Authorization", "Bearer " + t}}, payload, "application/json");
            if (!answer || answer->status >= 300)
                std::fprintf(stderr, "%s: %d\n", path, answer ? answer->status : 0);
        }
        const double wall
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return std::pair {(processCpu(service.pid()) - before) / kAgents, wall};
    };
    constexpr int kServiceRounds = 5;
    std::vector<double> reportCpu, helloCpu, reportWall;
    for (int round = 0; round < kServiceRounds; ++round) {
        const auto [cpu, wall] = sweep("/v1/agent/report", body);
        reportCpu.push_back(cpu);
        reportWall.push_back(wall);
        // Uses the same client, tokens and loop with an empty object as the body, so the gap to
        // the report's figure is the cost of handling a report.
        helloCpu.push_back(sweep("/v1/agent/hello", "{}").first);
        // Moves the service on by one interval, so each agent's next report comes 10 s after its
        // last.
        service.advanceClock(10);
    }
    const double perReport = median(reportCpu);
    std::printf("service, %d agents (%d rounds in turns, medians)\n", kAgents, kServiceRounds);
    std::printf("  report                     %6.3f ms CPU each (1 000 in %.2f s wall)\n",
        perReport * 1e3, median(reportWall));
    std::printf("  hello                      %6.3f ms CPU each\n", median(helloCpu) * 1e3);
    // At 0.0005 s a report, one core takes 2000 reports a second, and 100 a second use 0.05 s of
    // CPU, which prints as 5.0 %.
    std::printf("  one core ingests           %6.0f reports/s; 1 000 agents every 10 s need 100/s "
                "(%.1f %% of a core)\n",
        1.0 / perReport, perReport * 100 * 100);
    removeTree(dir);
    return 0;
}
