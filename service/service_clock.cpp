/*
 * Formats epoch seconds as UTC text; gmtime_r fills a local struct, so concurrent calls share
 * nothing.
 */
#include "service_clock.h"

#include <ctime>

namespace tarnwick::service {

std::string isoTime(int64_t epochSeconds)
{
    const time_t t = static_cast<time_t>(epochSeconds);
    tm parts {};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace tarnwick::service
