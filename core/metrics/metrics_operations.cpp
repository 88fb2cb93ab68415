/*
 * Binds the metrics operations to the dispatcher: one creates a sampler, the other samples a
 * connection with it. Callers keep using the same sampler, since it holds the counters for the
 * rates.
 */
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "metrics/metrics_sampler.h"
#include "ssh/ssh_connection.h"

namespace tarnwick::core {

namespace {

void registerMetricsOperations(Dispatcher& d)
{
    d.implement<ops::MetricsSamplerCreate>([] { return std::make_shared<MetricsSampler>(); });
    d.implement<ops::SshConnectionSampleMetrics>(
        [](const std::shared_ptr<SshConnection>& c,
            const std::shared_ptr<MetricsSampler>& sampler) { return sampler->sample(c); });
}

const ModuleRegistration kRegistration(&registerMetricsOperations);

} // namespace

} // namespace tarnwick::core
