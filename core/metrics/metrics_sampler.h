// Gathering a Linux server's metrics over SSH: one command per sample prints /proc texts and a
// few standard tools' output in marked sections; the parser turns them into a MetricsSample.
// Rates (processor use, network) come from the difference to the sampler's previous sample, so
// the first sample has none.
#pragma once

#include "protocol_types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

class SshConnection;

class MetricsSampler {
public:
    // The counters a rate is computed from, as read at one moment of the server's clock.
    struct Counters {
        std::optional<double> uptimeSeconds; // The server's clock for the network rate.
        std::optional<uint64_t> cpuTotal; // Jiffies of all kinds, all processors.
        std::optional<uint64_t> cpuIdle; // Idle and I/O wait.
        std::optional<uint64_t> netReceived; // Bytes over all interfaces but loopback.
        std::optional<uint64_t> netSent;
    };

    // The one command a sample runs: POSIX shell, sections marked by lines "@@name".
    static const std::string& command();

    // Parses one sample's output; `previous` (when given) provides the rates. `counters`
    // receives this sample's counters.
    static protocol::MetricsSample parse(
        std::string_view output, const std::optional<Counters>& previous, Counters& counters);

    // Runs the command on the connection and updates this sampler. Not on the connection's I/O
    // thread. Throws CoreError when the command cannot run.
    protocol::MetricsSample sample(const std::shared_ptr<SshConnection>& connection);

    // Parses and keeps the counters for the next sample (what sample() does with the output).
    protocol::MetricsSample take(std::string_view output);

private:
    std::mutex m_mutex; // One sample at a time updates the counters.
    std::optional<Counters> m_previous;
};

} // namespace tarnwick::core
