// What a command leaves behind on a test sshd, which runs on this machine as the test user:
// its processes, found by a text unique to the command in their command lines, and the file
// it would have made had it run to its end.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace tarnwick::test {

// Processes whose command line (the arguments joined by spaces) `matches`; this process and
// zombies (which have no command line) left out.
inline std::vector<int> processesWhere(const std::function<bool(const std::string&)>& matches)
{
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int pid = std::stoi(name);
        if (pid == ::getpid())
            continue;
        std::string line;
        try {
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue; // It ended while being read.
        }
        for (char& c : line)
            if (c == '\0')
                c = ' ';
        if (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (matches(line))
            found.push_back(pid);
    }
    return found;
}

// Processes whose command line contains `text`.
inline std::vector<int> processesWith(const std::string& text)
{
    return processesWhere(
        [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Processes whose command line is `line` itself: the command, not a shell that runs it.
inline std::vector<int> processesRunning(const std::string& line)
{
    return processesWhere([&](const std::string& own) { return own == line; });
}

// Asks until `condition` holds (true) or `limit` has passed (false).
inline bool holdsWithin(std::chrono::milliseconds limit, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Asks until no process with `text` is left (true) or `limit` has passed (false).
inline bool noProcessLeftWith(
    const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return holdsWithin(limit, [&] { return processesWith(text).empty(); });
}

// Asks until a process with `text` runs (true) or `limit` has passed (false).
inline bool processRunsWith(
    const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return holdsWithin(limit, [&] { return !processesWith(text).empty(); });
}

// A command that says "started", sleeps half a minute and then makes `marker`: stopped on the
// server, none of its processes is left and the marker never appears. `token` is in the
// command line of each of its processes and of no other.
struct LingeringCommand {
    std::string command;
    std::string token;
    std::string marker;

    [[nodiscard]] bool markerExists() const { return std::filesystem::exists(marker); }
};

inline LingeringCommand lingeringCommand(const std::string& folder)
{
    static std::atomic<int> counter {0};
    std::random_device random;
    const std::string unique = std::to_string(::getpid() % 1000) + std::to_string(random() % 1000)
        + std::to_string(++counter);
    LingeringCommand c;
    c.token = "sleep 30." + unique;
    c.marker = folder + "/marker-" + unique;
    c.command = "echo started; " + c.token + "; touch '" + c.marker + "'";
    return c;
}

} // namespace tarnwick::test
