/*
 * Writes scrubbed, timestamped lines to one process-wide stream. openServiceLog chooses it and
 * logLine writes to it under the same mutex, so lines from different threads do not mix.
 */
#include "service_log.h"

#include "service_clock.h"

#include "net/log_scrubber.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace tarnwick::service {

namespace {

std::mutex g_mutex;
FILE* g_file = nullptr;

} // namespace

void openServiceLog(const std::string& path)
{
    std::lock_guard lock(g_mutex);
    if (path.empty())
        return;
    // "a" keeps earlier lines; "e" closes the descriptor on exec.
    g_file = std::fopen(path.c_str(), "ae");
    if (!g_file)
        throw std::runtime_error("cannot open the log file " + path);
}

void logLine(std::string_view line)
{
    // Real time, so a ServiceClock moved by tests does not shift the log.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string text = isoTime(now) + " " + net::scrubLog(line) + "\n";
    std::lock_guard lock(g_mutex);
    FILE* out = g_file ? g_file : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

} // namespace tarnwick::service
