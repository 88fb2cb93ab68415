// Times the GUI thread's share of an agent list refresh that is ours: reading the service's
// document of 200 agents (each with a full snapshot, four disks and two firing alerts) into
// BeaconList, and of 720 hourly metrics points into BeaconMetrics.
//   build/bench/beacon_read_bench [rounds]
#include "backend/beacon_data.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tarnwick;
using nlohmann::json;

namespace {

// Builds the agent list from fixed values, so each run reads the same text. Just the id, the name,
// the online flag and the used bytes of the disks depend on the index.
std::string listDocument(int agents)
{
    // Starts as an array rather than a default json, which is null: with zero agents the document
    // still holds [].
    json probes = json::array();
    for (int i = 0; i < agents; ++i) {
        json disks = json::array();
        for (const char* mount : {"/", "/boot", "/srv", "/var/lib/docker"})
            disks.push_back({{"mount", mount}, {"fs", "ext4"}, {"total", 100000000000},
                {"used", 40000000000 + i}, {"available", 60000000000}, {"inodes_total", 6553600},
                {"inodes_used", 120000}});
        // Adding i to a twelve-digit number keeps the id's last group at twelve digits: agent 5
        // ends in 100000000005. Agents whose index divides by 7 are offline, 29 of 200.
        probes.push_back({{"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)},
            {"name", "edge-" + std::to_string(i)}, {"created_at", "2026-01-01T00:00:00Z"},
            {"online", i % 7 != 0}, {"last_seen_at", "2026-12-16T23:59:50Z"}, {"version", "1.0.0"},
            {"boot_time", "2026-12-01T08:00:00Z"},
            {"system",
                {{"kernel", "6.1.0-18-amd64"},
                    {"os", {{"pretty_name", "Debian GNU/Linux 12 (bookworm)"}, {"name", "Debian"}}},
                    {"arch", "x86_64"}, {"cpu_model", "AMD EPYC 7B13"}, {"cpu_cores", 8},
                    {"memory_total", 17179869184}}},
            {"snapshot",
                {{"cpu", {{"usage", 23.5}, {"iowait", 0.4}, {"steal", 0.1}}},
                    {"load", {{"one", 0.5}, {"five", 0.4}, {"fifteen", 0.3}}},
                    {"procs", {{"total", 312}}},
                    {"memory",
                        {{"total", 17179869184}, {"used", 6179869184}, {"cached", 4179869184},
                            {"swap_total", 0}, {"swap_used", 0}}},
                    {"disks", disks}, {"disk_io", {{"read_bps", 10240.5}, {"write_bps", 40960.2}}},
                    {"network", {{"rx_bps", 123456.7}, {"tx_bps", 65432.1}}},
                    {"temperature", {{"celsius", 48.5}}}, {"uptime", 1300000}}},
            {"traffic",
                {{"since", "2026-12-01T00:00:00Z"}, {"rx_bytes", 123456789012},
                    {"tx_bytes", 23456789012}}},
            {"alerts",
                json::array({{{"kind", "cpu"}, {"since", "2026-12-16T23:00:00Z"}, {"value", 97}},
                    {{"kind", "disk"}, {"since", "2026-12-16T22:00:00Z"}, {"value", 93}}})}});
    }
    return json {{"probes", probes}, {"limits", {{"max_probes", 200}}}, {"latest_version", "1.1.0"}}
        .dump();
}

std::string metricsDocument(int points)
{
    json all = json::array();
    // One pair of numbers is copied into eight places of each point.
    const json stat = {{"avg", 12.5}, {"max", 40.25}};
    // The time is int arithmetic, one hour a step. The last of 720 points is 1767588400, and the
    // sum fits a 32-bit int up to i = 106245.
    for (int i = 0; i < points; ++i)
        all.push_back({{"t", 1765000000 + i * 3600}, {"cpu", {{"usage", stat}}},
            {"load", {{"one", stat}}}, {"memory", {{"used", stat}, {"total", 100}}},
            {"network", {{"rx_bps", stat}, {"tx_bps", stat}}},
            {"disk_io", {{"read_bps", stat}, {"write_bps", stat}}}, {"temperature", stat}});
    return json {{"resolution", "hour"}, {"points", all}}.dump();
}

// CPU time of this thread in milliseconds: what the GUI thread would spend, whatever else the
// machine runs beside it.
double threadMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Both parts become double before scaling, so fractions survive: 2 s and 500000 ns give
    // 2000.5. The clock counts this thread's own time, so just differences between two readings
    // matter.
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Needs at least one round, since it indexes the sorted times without a check; main sees to that.
// An even count takes the upper middle: 50 rounds give times[25], the 26th smallest.
template <class F> double medianMs(int rounds, F&& run)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const double start = threadMs();
        // What run() builds and drops inside its lambda is timed too, so freeing the parsed result
        // counts as part of reading.
        run();
        times.push_back(threadMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    // Both documents are built before the first timing, so writing the JSON costs the results
    // nothing.
    const std::string list = listDocument(200);
    const std::string metrics = metricsDocument(720);
    size_t agents = 0;
    const double listMs
        = medianMs(rounds, [&] { agents = BeaconList::fromJson(list).probes.size(); });
    size_t members = 0;
    // Parses the same text without filling BeaconList, to set beside listMs. The size is that of
    // the top-level object: probes, limits and latest_version make 3.
    const double parseMs = medianMs(rounds, [&] { members = json::parse(list).size(); });
    size_t points = 0;
    const double metricsMs
        = medianMs(rounds, [&] { points = BeaconMetrics::fromJson(metrics).points.size(); });
    std::printf("agent list of %zu agents (%zu KiB): %.2f ms CPU to read (median of %d)\n", agents,
        list.size() / 1024, listMs, rounds);
    std::printf("  of which parsing the JSON text (%zu members): %.2f ms CPU\n", members, parseMs);
    std::printf("metrics of %zu hourly points (%zu KiB): %.2f ms CPU to read (median of %d)\n",
        points, metrics.size() / 1024, metricsMs, rounds);
    return 0;
}
