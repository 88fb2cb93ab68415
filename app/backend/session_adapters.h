// Direct session objects over backend handles. Each owns one reference to its handle and
// forwards every call to the handle's backend operation; dropping it releases the handle.
#pragma once

#include "app_api.h"
#include "local_shell.h"
#include "remote_desktop.h"
#include "remote_docker.h"
#include "remote_files.h"
#include "remote_forward.h"
#include "remote_metrics.h"
#include "remote_shell.h"

#include <memory>
#include <string>

namespace tarnwick {

std::shared_ptr<RemoteShell> wrapShell(std::shared_ptr<bindings::ShellHandle> handle);
std::shared_ptr<LocalShell> wrapLocalShell(std::shared_ptr<bindings::LocalShellHandle> handle);
std::shared_ptr<RemoteFiles> wrapFiles(std::shared_ptr<bindings::SftpHandle> handle);
// Each call passes `loginUser` to the engine, except logs, which the backend reads without one.
std::shared_ptr<RemoteDocker> wrapDocker(
    std::shared_ptr<bindings::SshConnection> connection, std::string loginUser);
// One sampler serves every sample taken through the returned object.
std::shared_ptr<RemoteMetrics> wrapMetrics(std::shared_ptr<bindings::SshConnection> connection,
    std::shared_ptr<bindings::MetricsSampler> sampler);
std::shared_ptr<RemoteForward> wrapForward(std::shared_ptr<bindings::ForwardHandle> handle);
std::shared_ptr<RemoteDesktop> wrapDesktop(std::shared_ptr<bindings::DesktopHandle> handle);
// The backend handle behind a desktop made by wrapDesktop; null for any other desktop.
std::shared_ptr<bindings::DesktopHandle> desktopHandleOf(
    const std::shared_ptr<RemoteDesktop>& desktop);

} // namespace tarnwick
