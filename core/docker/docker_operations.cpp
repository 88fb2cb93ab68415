#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "docker/docker_client.h"
#include "docker/docker_command.h"
#include "docker/log_stream.h"
#include "ssh/ssh_connection.h"

namespace tarnwick::core {

namespace {

void registerDockerOperations(Dispatcher& d)
{
    d.implement<ops::SshConnectionDockerContainers>(&DockerClient::containers);
    d.implement<ops::SshConnectionDockerImages>(&DockerClient::images);
    d.implement<ops::SshConnectionDockerStats>(&DockerClient::stats);
    d.implement<ops::SshConnectionDockerState>(&DockerClient::state);
    d.implement<ops::SshConnectionDockerAction>(&DockerClient::act);
    d.implement<ops::SshConnectionDockerLogs>(&DockerClient::logs);
    d.implement<ops::LogStreamEvents>([](const std::shared_ptr<LogStream>& log,
                                          Sink<protocol::LogEvent> sink) { log->listen(sink); });
    d.implement<ops::LogStreamStop>([](const std::shared_ptr<LogStream>& log) { log->stop(); });
    d.implement<ops::DockerDockerShellCommand>(
        [](const std::string& name) { return docker::shellCommand(name); });
}

const ModuleRegistration kRegistration(&registerDockerOperations);

} // namespace

} // namespace tarnwick::core
