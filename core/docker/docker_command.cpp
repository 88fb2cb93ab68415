#include "docker/docker_command.h"

#include "app/core_language.h"
#include "bridge/core_error.h"

namespace tarnwick::core::docker {

namespace {

bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Docker names are short; ids are 64 hex digits.
constexpr size_t kMaxName = 255;

} // namespace

bool isContainerName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxName || !isAlnum(name.front()))
        return false;
    for (const char c : name) {
        if (!isAlnum(c) && c != '_' && c != '.' && c != '-')
            return false;
    }
    return true;
}

std::string quotedContainer(std::string_view name)
{
    if (!isContainerName(name))
        throw CoreError(CoreLanguage::pick("无效的容器名称: ", "Not a valid container name: ")
            + std::string(name.substr(0, 80)));
    // Docker's name characters hold no quote, so the word cannot end early.
    return "'" + std::string(name) + "'";
}

std::string containersCommand()
{
    return "docker ps --all --no-trunc --format '{{json .}}'";
}

std::string imagesCommand()
{
    return "docker images --no-trunc --format '{{json .}}'";
}

std::string statsCommand()
{
    return "docker stats --no-stream --no-trunc --format '{{json .}}'";
}

std::string stateCommand(std::string_view container)
{
    return "docker inspect --type container --format '{{json .State}}' "
        + quotedContainer(container);
}

std::string actionCommand(protocol::DockerAction action, std::string_view container)
{
    const char* verb = "start";
    switch (action) {
    case protocol::DockerAction::start:
        verb = "start";
        break;
    case protocol::DockerAction::stop:
        verb = "stop";
        break;
    case protocol::DockerAction::restart:
        verb = "restart";
        break;
    }
    return std::string("docker ") + verb + " " + quotedContainer(container);
}

std::string logsCommand(std::string_view container, std::optional<uint32_t> tail, bool follow)
{
    std::string command = "docker logs";
    if (follow)
        command += " --follow";
    command += " --tail " + (tail ? std::to_string(*tail) : std::string("all"));
    return command + " " + quotedContainer(container);
}

std::string shellCommand(std::string_view container)
{
    return "docker exec -it " + quotedContainer(container)
        + " sh -c 'command -v bash >/dev/null 2>&1 && exec bash || exec sh'";
}

} // namespace tarnwick::core::docker
