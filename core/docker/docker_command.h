// The docker command lines the backend runs on a server. Container ids and names reach them as
// one single-quoted word each, and only when they keep to Docker's own name characters.
#pragma once

#include "protocol_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core::docker {

// True for names Docker itself accepts ([a-zA-Z0-9][a-zA-Z0-9_.-]*); ids are such names too.
bool isContainerName(std::string_view name);

// The name as one single-quoted shell word; throws CoreError for a name Docker would not give.
std::string quotedContainer(std::string_view name);

std::string containersCommand();
std::string imagesCommand();
std::string statsCommand();
std::string stateCommand(std::string_view container);
std::string actionCommand(protocol::DockerAction action, std::string_view container);
// Without a tail the whole log; with follow it keeps coming until stopped.
std::string logsCommand(std::string_view container, std::optional<uint32_t> tail, bool follow);
// A login shell inside the container: bash when it has one, else sh.
std::string shellCommand(std::string_view container);

} // namespace tarnwick::core::docker
