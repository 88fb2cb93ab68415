// Reads docker's machine-readable output (one JSON object per line) into the app's records.
// Lines that are not JSON objects (warnings, blank lines) are skipped; a field docker did not
// print is empty.
#pragma once

#include "protocol_types.h"

#include <string_view>
#include <vector>

namespace tarnwick::core::docker {

std::vector<protocol::DockerContainer> parseContainers(std::string_view output);
std::vector<protocol::DockerImage> parseImages(std::string_view output);
std::vector<protocol::DockerStats> parseStats(std::string_view output);
// Throws CoreError when the output holds no state object.
protocol::DockerContainerState parseState(std::string_view output);

} // namespace tarnwick::core::docker
