// Wall-clock time as stored in the profile database: milliseconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarnwick::core {

inline int64_t epochMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tarnwick::core
