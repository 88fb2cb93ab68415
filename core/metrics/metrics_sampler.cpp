/*
 * Turns the text of one shell command run on the server into a metrics sample. sample() runs the
 * command and hands its output to take(), which under the mutex calls parse() with the counters
 * kept from the sample before and then stores the new ones. parse() cuts the output into named
 * sections and gives them to small readers; a missing or malformed part leaves its values empty or
 * zero, while a missing end marker rejects the whole output. parse() itself keeps no state, so it
 * can be run on text alone.
 */
#include "metrics/metrics_sampler.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "ssh/command_runner.h"
#include "text/text_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace tarnwick::core {

namespace {

using namespace std::chrono_literals;

// Given to CommandRunner::run() for the whole command, not for each tool in it.
constexpr auto kSampleTimeLimit = 30s;
// The same number as head -n 10 in command(), so raising it here alone brings no more processes.
constexpr size_t kProcessCount = 10;
constexpr size_t kMaxCommandText = 256;

using Sections = std::map<std::string, std::string, std::less<>>;

// Maps each marker name to the lines below it. Text before the first marker, such as a login
// banner, is dropped, and a name seen twice goes on adding to the same section. A marker with
// nothing under it still makes an empty section, which is how parse() finds "end".
Sections splitSections(std::string_view output)
{
    Sections sections;
    // Points into the map; std::map does not move its values when others are inserted, so the
    // pointer stays valid.
    std::string* current = nullptr;
    text::forEachLine(output, [&](std::string_view line) {
        if (line.substr(0, 2) == "@@") {
            current = &sections[std::string(line.substr(2))];
        } else if (current) {
            current->append(line);
            current->push_back('\n');
        }
    });
    return sections;
}

// A missing section reads as empty text, so the readers need no case of their own for it. The view
// points into the map and must not outlive it.
std::string_view section(const Sections& s, std::string_view name)
{
    const auto it = s.find(name);
    return it == s.end() ? std::string_view() : std::string_view(it->second);
}

// Splits at runs of white space, so column padding gives no empty words.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

template <class F> void forEachLine(std::string_view text, F&& fn)
{
    text::forEachLine(text, [&](std::string_view line) { fn(std::string(line)); });
}

// Takes digits alone: strtoull would also accept a sign and turn "-1" into a huge number. A value
// too large for 64 bits comes back as the largest one.
std::optional<uint64_t> unsignedNumber(const std::string& s)
{
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(s.c_str(), nullptr, 10);
}

// The whole text must be a number: "1.5" passes, "1.5x", "nan" and "inf" do not. Empty text needs
// its own check, as strtod stops at its end too and yields 0.
std::optional<double> realNumber(const std::string& s)
{
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Trims carriage returns and spaces at the end; a blank first line gives no value, even if later
// lines hold text.
std::optional<std::string> firstLine(std::string_view text)
{
    const auto end = text.find('\n');
    std::string line(text.substr(0, end));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    if (line.empty())
        return std::nullopt;
    return line;
}

// /proc/stat: the aggregate "cpu" line's jiffies and the number of "cpuN" lines.
void readStat(
    std::string_view text, protocol::MetricsSample& sample, MetricsSampler::Counters& counters)
{
    uint32_t cores = 0;
    forEachLine(text, [&](const std::string& line) {
        const auto w = words(line);
        if (w.empty() || w[0].rfind("cpu", 0) != 0)
            return;
        if (w[0] != "cpu") {
            ++cores;
            return;
        }
        // Example: "cpu 100 0 50 800 50 0 0 0" gives a total of 1000 and an idle part of 850
        // (words 4 and 5).
        uint64_t total = 0;
        uint64_t idle = 0;
        // user nice system idle iowait irq softirq steal (guest time is inside user already).
        for (size_t i = 1; i < w.size() && i <= 8; ++i) {
            const auto v = unsignedNumber(w[i]);
            // A malformed field leaves both counters empty, so that parse() gives no processor use
            // instead of a false one.
            if (!v)
                return;
            total += *v;
            if (i == 4 || i == 5)
                idle += *v;
        }
        counters.cpuTotal = total;
        counters.cpuIdle = idle;
    });
    sample.cores = cores;
}

// The first three words are the averages over 1, 5 and 15 minutes; with fewer words the sample
// keeps its defaults.
void readLoad(std::string_view text, protocol::MetricsSample& sample)
{
    const auto w = words(std::string(text));
    if (w.size() < 3)
        return;
    sample.load1 = realNumber(w[0]).value_or(0);
    sample.load5 = realNumber(w[1]).value_or(0);
    sample.load15 = realNumber(w[2]).value_or(0);
}

// /proc/meminfo, in kB.
void readMemory(std::string_view text, protocol::MetricsSample& sample)
{
    // Keyed by the name without its colon: "MemTotal: 8000000 kB" becomes MemTotal = 8000000.
    std::map<std::string, int64_t> kb;
    forEachLine(text, [&](const std::string& line) {
        const auto w = words(line);
        if (w.size() >= 2 && w[0].back() == ':') {
            if (const auto v = unsignedNumber(w[1]))
                kb[w[0].substr(0, w[0].size() - 1)] = static_cast<int64_t>(*v);
        }
    });
    auto get = [&](const char* key) -> std::optional<int64_t> {
        const auto it = kb.find(key);
        return it == kb.end() ? std::nullopt : std::optional<int64_t>(it->second);
    };
    // With 8000000 kB in total and 6000000 available, 2000000 kB are in use, stored as 2048000000
    // bytes. Without MemTotal both figures come out as 0.
    const int64_t total = get("MemTotal").value_or(0);
    int64_t available = 0;
    if (const auto a = get("MemAvailable"))
        available = *a;
    else // Kernels before 3.14.
        available
            = get("MemFree").value_or(0) + get("Buffers").value_or(0) + get("Cached").value_or(0);
    sample.memTotal = total * 1024;
    sample.memUsed = std::clamp<int64_t>(total - available, 0, total) * 1024;
    const int64_t swapTotal = get("SwapTotal").value_or(0);
    sample.swapTotal = swapTotal * 1024;
    // Without SwapFree the swap counts as unused.
    sample.swapUsed
        = std::clamp<int64_t>(swapTotal - get("SwapFree").value_or(swapTotal), 0, swapTotal) * 1024;
}

// /proc/net/dev: "iface: rx_bytes ... (8 receive fields) tx_bytes ...".
void readNetwork(std::string_view text, MetricsSampler::Counters& counters)
{
    uint64_t received = 0;
    uint64_t sent = 0;
    // Tells "no interface read" from "no bytes moved": without it a missing section would store 0,
    // and the next sample would report everything since boot as the traffic of one interval.
    bool any = false;
    forEachLine(text, [&](std::string line) {
        // Cutting at the colon, not at spaces, also reads lines where the first number directly
        // follows it, as in "eth0:123". The header lines have no colon and drop out here.
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            return;
        const auto name = words(line.substr(0, colon));
        if (name.size() != 1 || name[0] == "lo")
            return;
        const auto w = words(line.substr(colon + 1));
        if (w.size() < 9)
            return;
        const auto rx = unsignedNumber(w[0]);
        const auto tx = unsignedNumber(w[8]);
        if (!rx || !tx)
            return;
        received += *rx;
        sent += *tx;
        any = true;
    });
    if (any) {
        counters.netReceived = received;
        counters.netSent = sent;
    }
}

// df -P -B1: "source total used available capacity mount point (may hold spaces)".
std::vector<protocol::DiskUsage> readDisks(std::string_view text)
{
    std::vector<protocol::DiskUsage> disks;
    forEachLine(text, [&](const std::string& line) {
        const auto w = words(line);
        if (w.size() < 6)
            return;
        const auto total = unsignedNumber(w[1]);
        const auto used = unsignedNumber(w[2]);
        if (!total || !used || *total == 0)
            return; // The header, or a pseudo file system without size.
        // The search starts behind the capacity column, so slashes in the source are passed over
        // and a mount point keeps its spaces: in "/dev/sdb1 1000 400 600 40% /mnt/my disk" it
        // finds the blank after "40%" and yields "/mnt/my disk".
        const auto mountStart = line.find(" /", line.find(w[4]) + w[4].size());
        protocol::DiskUsage d;
        d.source = w[0];
        d.mount = mountStart == std::string::npos ? w[5] : line.substr(mountStart + 1);
        d.total = static_cast<int64_t>(*total);
        d.used = static_cast<int64_t>(*used);
        disks.push_back(std::move(d));
    });
    return disks;
}

// ps -eo pid=,user=,pcpu=,pmem=,rss=,args= (rss in KiB), heaviest first.
std::vector<protocol::ProcessInfo> readProcesses(std::string_view text)
{
    std::vector<protocol::ProcessInfo> processes;
    forEachLine(text, [&](const std::string& line) {
        // The first five columns are read word by word; the rest of the line is the command with
        // its inner spaces intact.
        std::istringstream in(line);
        std::string pid, user, cpu, mem, rss;
        if (!(in >> pid >> user >> cpu >> mem >> rss))
            return;
        const auto p = unsignedNumber(pid);
        const auto r = unsignedNumber(rss);
        if (!p || !r)
            return;
        std::string command;
        std::getline(in, command);
        command.erase(0, command.find_first_not_of(' '));
        // Cut first, then passed through validUtf8(): the limit counts bytes, so the cut may split
        // a character.
        if (command.size() > kMaxCommandText)
            command.resize(kMaxCommandText);
        protocol::ProcessInfo info;
        info.pid = static_cast<uint32_t>(*p);
        info.user = user;
        info.cpuPercent = realNumber(cpu);
        info.memPercent = realNumber(mem);
        info.rss = static_cast<int64_t>(*r) * 1024;
        info.command = CommandRunner::validUtf8(command);
        processes.push_back(std::move(info));
    });
    // Puts the heaviest first whatever order the text had; equal ones keep their order, and an
    // unreadable percentage ranks as 0.
    std::stable_sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) {
        return a.cpuPercent.value_or(0) > b.cpuPercent.value_or(0);
    });
    if (processes.size() > kProcessCount)
        processes.resize(kProcessCount);
    return processes;
}

// Prefers PRETTY_NAME, wherever it stands in the text, and falls back on NAME.
std::optional<std::string> osName(std::string_view osRelease)
{
    std::optional<std::string> pretty;
    std::optional<std::string> name;
    forEachLine(osRelease, [&](const std::string& line) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return;
        std::string value = line.substr(eq + 1);
        // Removes one pair of matching quotes; the size check keeps a lone quote from being taken
        // for a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
            && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.empty())
            return;
        const std::string key = line.substr(0, eq);
        if (key == "PRETTY_NAME")
            pretty = value;
        else if (key == "NAME")
            name = value;
    });
    return pretty ? pretty : name;
}

// Takes the first matching line that has a value and passes over later ones.
std::optional<std::string> cpuModel(std::string_view cpuinfo)
{
    std::optional<std::string> model;
    forEachLine(cpuinfo, [&](const std::string& line) {
        const auto colon = line.find(':');
        if (model || colon == std::string::npos)
            return;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        // x86 names it "model name"; ARM boards "Hardware" or "Model".
        if (key != "model name" && key != "Hardware" && key != "Model")
            return;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (!value.empty())
            model = value;
    });
    return model;
}

// lsblk -d -n -P -o NAME,MODEL,SIZE,TYPE: physical disks as "MODEL (SIZE)".
std::vector<std::string> diskModels(std::string_view text)
{
    // NAME="sda" MODEL="Disk X " SIZE="1T" TYPE="disk" becomes "Disk X (1T)", and with an empty
    // model "sda (1T)".
    std::vector<std::string> models;
    forEachLine(text, [&](const std::string& line) {
        std::map<std::string, std::string> fields;
        size_t pos = 0;
        // Walks from one key="value" pair to the next, so blanks within quotes do not split a
        // value; an unclosed quote ends the walk with the pairs read so far.
        while (pos < line.size()) {
            const auto eq = line.find("=\"", pos);
            if (eq == std::string::npos)
                break;
            const auto close = line.find('"', eq + 2);
            if (close == std::string::npos)
                break;
            std::string key = line.substr(pos, eq - pos);
            key.erase(0, key.find_first_not_of(' '));
            fields[key] = line.substr(eq + 2, close - eq - 2);
            pos = close + 1;
        }
        // Indexing the map gives empty text for a field that was not printed, so an absent TYPE or
        // SIZE skips the device.
        if (fields["TYPE"] != "disk" || fields["SIZE"].empty() || fields["SIZE"] == "0B")
            return;
        std::string model = fields["MODEL"];
        while (!model.empty() && model.back() == ' ')
            model.pop_back();
        models.push_back((model.empty() ? fields["NAME"] : model) + " (" + fields["SIZE"] + ")");
    });
    return models;
}

// From 3000000 to 3500000 bytes in 5 seconds is 100000 a second. An equal count gives 0, not an
// empty value. The check for a smaller count must precede the unsigned subtraction, which would
// wrap.
std::optional<double> rate(
    std::optional<uint64_t> now, std::optional<uint64_t> before, double seconds)
{
    if (!now || !before || *now < *before || seconds <= 0)
        return std::nullopt; // A counter that went back: the interface or the server restarted.
    return static_cast<double>(*now - *before) / seconds;
}

} // namespace

// The parts are joined by semicolons, so a tool that fails or is absent leaves its section empty
// and the rest still run.
const std::string& MetricsSampler::command()
{
    // LC_ALL=C keeps decimal points and untranslated output, whatever the server's language. The
    // marker names must match those parse() asks for, and @@end must stay last, as it shows that
    // the output arrived whole.
    static const std::string kCommand
        = "export LC_ALL=C; "
          "echo @@stat; cat /proc/stat; "
          "echo @@loadavg; cat /proc/loadavg; "
          "echo @@meminfo; cat /proc/meminfo; "
          "echo @@netdev; cat /proc/net/dev; "
          "echo @@uptime; cat /proc/uptime; "
          "echo @@df; df -P -B1 -x tmpfs -x devtmpfs -x overlay -x squashfs 2>/dev/null; "
          // Every process but this command's own: sshd starts the shell as a session leader, so
          // the session holds the shell and whatever it forks, however deep (ps, head, and any
          // subshell a login script makes it go through).
          "echo @@ps; ps --sid $$ --ppid $$ --pid $$ -N -o pid=,user:32=,pcpu=,pmem=,rss=,args= "
          "--sort=-pcpu 2>/dev/null | head -n 10; "
          "echo @@hostname; cat /proc/sys/kernel/hostname; "
          "echo @@os; cat /etc/os-release 2>/dev/null; "
          "echo @@kernel; uname -r; "
          "echo @@arch; uname -m; "
          "echo @@cpuinfo; grep -m 3 -E '^(model name|Hardware|Model)' /proc/cpuinfo; "
          "echo @@disks; lsblk -d -n -P -o NAME,MODEL,SIZE,TYPE 2>/dev/null; "
          "echo @@end";
    return kCommand;
}

// `counters` must not be the object inside `previous`, as it is cleared before the rates are
// computed.
protocol::MetricsSample MetricsSampler::parse(
    std::string_view output, const std::optional<Counters>& previous, Counters& counters)
{
    const Sections s = splitSections(output);
    // The last marker shows that the shell got to the end; output cut short is refused as a whole
    // rather than shown as zeros.
    if (s.find("end") == s.end())
        throw CoreError(
            CoreLanguage::pick("无法读取服务器的指标", "The server's metrics could not be read"));
    protocol::MetricsSample sample;
    counters = {};
    readStat(section(s, "stat"), sample, counters);
    readLoad(section(s, "loadavg"), sample);
    readMemory(section(s, "meminfo"), sample);
    readNetwork(section(s, "netdev"), counters);
    // The first word is the time since boot in seconds, with fractions. The sample keeps whole
    // seconds, the counters the exact value for the rates.
    const auto uptime = words(std::string(section(s, "uptime")));
    if (!uptime.empty())
        counters.uptimeSeconds = realNumber(uptime[0]);
    sample.uptime = static_cast<int64_t>(counters.uptimeSeconds.value_or(0));
    sample.disks = readDisks(section(s, "df"));
    sample.processes = readProcesses(section(s, "ps"));
    sample.specs.hostname = firstLine(section(s, "hostname"));
    sample.specs.os = osName(section(s, "os"));
    sample.specs.kernel = firstLine(section(s, "kernel"));
    sample.specs.arch = firstLine(section(s, "arch"));
    sample.specs.cpuModel = cpuModel(section(s, "cpuinfo"));
    sample.specs.diskModels = diskModels(section(s, "disks"));

    if (previous) {
        // If the total went from 1000 to 1400 and idle from 850 to 1150, 100 of 400 jiffies were
        // busy: 25 percent. The total must have grown, which rules out a division by zero and
        // counters that started anew; otherwise the value stays empty.
        if (counters.cpuTotal && previous->cpuTotal && counters.cpuIdle && previous->cpuIdle
            && *counters.cpuTotal > *previous->cpuTotal
            && *counters.cpuIdle >= *previous->cpuIdle) {
            const double total = static_cast<double>(*counters.cpuTotal - *previous->cpuTotal);
            const double idle = static_cast<double>(*counters.cpuIdle - *previous->cpuIdle);
            sample.cpuPercent = std::clamp(100.0 * (total - idle) / total, 0.0, 100.0);
        }
        if (counters.uptimeSeconds && previous->uptimeSeconds) {
            // Measured on the server's clock, so delays of the connection do not distort the
            // rates. After a restart it can be negative, and rate() then gives nothing.
            const double seconds = *counters.uptimeSeconds - *previous->uptimeSeconds;
            sample.netDown = rate(counters.netReceived, previous->netReceived, seconds);
            sample.netUp = rate(counters.netSent, previous->netSent, seconds);
        }
    }
    return sample;
}

protocol::MetricsSample MetricsSampler::take(std::string_view output)
{
    // Held over parse() too, so that reading the old counters and replacing them is one step.
    std::lock_guard lock(m_mutex);
    Counters counters;
    auto sample = parse(output, m_previous, counters);
    // Not reached if parse() throws: after refused output the next sample still compares with the
    // last good one.
    m_previous = counters;
    return sample;
}

protocol::MetricsSample MetricsSampler::sample(const std::shared_ptr<SshConnection>& connection)
{
    // Runs without the mutex, so a slow server does not hold up take(). If two samples overlap and
    // the older reading arrives last, its smaller uptime and totals give no rates. The exit status
    // is not used; the end marker decides in parse().
    const protocol::CommandOutput out = CommandRunner::run(connection, command(), kSampleTimeLimit);
    if (out.timedOut)
        throw CoreError(CoreLanguage::pick(
            "服务器未及时报告指标", "The server did not report its metrics in time"));
    return take(out.stdout_);
}

} // namespace tarnwick::core
