// Host figures (CPU, memory, disks, network) of a server, one sample at a time.
#pragma once

#include "protocol_types.h"

#include <QCoro/QCoroTask>

namespace tarnwick {

class RemoteMetrics {
public:
    virtual ~RemoteMetrics() = default;

    virtual QCoro::Task<protocol::MetricsSample> sample() = 0;
};

}  // namespace tarnwick
