#include "docker/docker_client.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "docker/docker_command.h"
#include "docker/docker_output.h"
#include "docker/log_stream.h"
#include "ssh/command_runner.h"
#include "ssh/ssh_connection.h"

namespace tarnwick::core {

namespace {

using namespace std::chrono_literals;

// docker stats samples for about two seconds; a busy daemon may take longer.
constexpr auto kDockerTimeLimit = 60s;

// Runs one docker command and returns its standard output; a failure carries docker's own
// words.
std::string runDocker(const std::shared_ptr<SshConnection>& connection, const std::string& command,
    const std::string& loginUser)
{
    const protocol::CommandOutput out = CommandRunner::run(connection, command, kDockerTimeLimit);
    if (out.timedOut)
        throw CoreError(CoreLanguage::pick("Docker 未及时响应", "Docker did not answer in time"));
    if (out.exitCode == 0u)
        return out.stdout_;
    if (out.exitCode == 127u)
        throw CoreError(
            CoreLanguage::pick("此服务器未安装 Docker", "Docker is not installed on this server"));
    const std::string& err = out.stderr_;
    if (err.find("permission denied") != std::string::npos
        && err.find("docker.sock") != std::string::npos)
        throw CoreError(CoreLanguage::pick("用户 ", "The user ") + loginUser
            + CoreLanguage::pick(
                " 无权在此服务器上使用 Docker", " may not use Docker on this server"));
    const auto first = err.find_first_not_of(" \r\n");
    if (first == std::string::npos)
        throw CoreError(CoreLanguage::pick("Docker 执行失败", "Docker failed")
            + (out.exitCode ? CoreLanguage::pick(",状态码 ", " with status ")
                        + std::to_string(*out.exitCode)
                            : std::string()));
    const auto end = err.find('\n', first);
    throw CoreError(err.substr(first, end == std::string::npos ? std::string::npos : end - first));
}

} // namespace

std::vector<protocol::DockerContainer> DockerClient::containers(
    const Connection& c, const std::string& loginUser)
{
    return docker::parseContainers(runDocker(c, docker::containersCommand(), loginUser));
}

std::vector<protocol::DockerImage> DockerClient::images(
    const Connection& c, const std::string& loginUser)
{
    return docker::parseImages(runDocker(c, docker::imagesCommand(), loginUser));
}

std::vector<protocol::DockerStats> DockerClient::stats(
    const Connection& c, const std::string& loginUser)
{
    return docker::parseStats(runDocker(c, docker::statsCommand(), loginUser));
}

protocol::DockerContainerState DockerClient::state(
    const Connection& c, const std::string& container, const std::string& loginUser)
{
    return docker::parseState(runDocker(c, docker::stateCommand(container), loginUser));
}

void DockerClient::act(const Connection& c, protocol::DockerAction action,
    const std::string& container, const std::string& loginUser)
{
    runDocker(c, docker::actionCommand(action, container), loginUser);
}

std::shared_ptr<LogStream> DockerClient::logs(
    const Connection& c, const std::string& container, std::optional<uint32_t> tail, bool follow)
{
    // The container's stdout and stderr interleaved as written.
    return LogStream::open(c, docker::logsCommand(container, tail, follow) + " 2>&1");
}

} // namespace tarnwick::core
