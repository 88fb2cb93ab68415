/*
 * Binds the SSH operations of the bridge to the code that carries them out: each handler passes
 * its arguments on to the connection, probe, command runner, shell handle or server directory.
 * Handlers take two shapes. Those without a Completion answer by returning or throwing, while
 * those given `done` report through it, at once for shell input or later from a callback for the
 * ping. The registration object at the end hands the whole table over.
 */
#include "app/core_language.h"
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "ssh/command_runner.h"
#include "ssh/connect_failures.h"
#include "ssh/server_probe.h"
#include "ssh/shell_handle.h"
#include "ssh/ssh_connection.h"
#include "store/server_directory.h"

namespace tarnwick::core {

namespace {

void registerSshOperations(Dispatcher& d)
{
    d.implement<ops::SshConnect>(
        [](int64_t serverId, const std::shared_ptr<AuthPromptCallback>& onAuth) {
            return SshConnection::connect(serverId, onAuth);
        });
    d.implement<ops::SshTrustHostKey>(
        [](const std::string& host, uint16_t port, const protocol::HostKeyInfo& key) {
            // Checked before the directory is touched, so an empty key ends in an error and
            // trustHost is not called.
            if (key.keyText.empty())
                throw CoreError(
                    CoreLanguage::pick("要信任的主机密钥为空", "The host key to trust is empty"));
            ServerDirectory::current()->trustHost(
                host, port, KnownHostKey {key.algorithm, key.keyText, key.fingerprint});
        });
    d.implement<ops::SshProbeServer>(
        [](int64_t serverId) { return ServerProbe::probeForApp(serverId); });

    d.implement<ops::SshConnectionRunCommand>(
        [](const std::shared_ptr<SshConnection>& c, const std::string& command, uint32_t seconds) {
            return CommandRunner::run(c, command, std::chrono::seconds(seconds));
        });
    // Answered from the I/O thread when the reply comes; no thread waits for it.
    d.implement<ops::SshConnectionPingMs>(
        [](Completion<uint32_t> done, const std::shared_ptr<SshConnection>& c) {
            // The callback holds its own copy of `done`, since this handler returns before the
            // reply arrives and a reference would dangle by then. When `error` is set, `ms` is
            // ignored.
            c->ping(10000, [done](uint32_t ms, std::exception_ptr error) {
                if (error)
                    done.fail(error);
                else
                    done.resolve(ms);
            });
        });
    d.implement<ops::SshConnectionProxyLabel>(
        [](const std::shared_ptr<SshConnection>& c) { return c->proxyLabel(); });
    d.implement<ops::SshConnectionIsClosed>(
        [](const std::shared_ptr<SshConnection>& c) { return c->isClosed(); });
    d.implement<ops::SshConnectionDisconnect>(
        [](const std::shared_ptr<SshConnection>& c) { c->disconnect(); });
    d.implement<ops::SshConnectionOpenShell>(
        [](const std::shared_ptr<SshConnection>& c, uint32_t columns, uint32_t rows,
            const std::optional<std::string>& command) {
            return ShellHandle::open(c, columns, rows, command);
        });

    // Input is queued on the dispatching thread, so it keeps the order it was sent in.
    d.implement<ops::ShellHandleWrite>(
        [](Completion<Unit> done, const std::shared_ptr<ShellHandle>& shell,
            const wire::Bytes& input) {
            // The lambda captures by reference, so it relies on settle running it before this
            // handler returns. The string is built from the byte range, not from a C string, so
            // zero bytes in the input are kept.
            done.settle([&] { shell->write(std::string(input.begin(), input.end())); });
        });
    d.implement<ops::ShellHandleResize>(
        [](Completion<Unit> done, const std::shared_ptr<ShellHandle>& shell, uint32_t columns,
            uint32_t rows) { done.settle([&] { shell->resize(columns, rows); }); });
    d.implement<ops::ShellHandleClose>(
        [](Completion<Unit> done, const std::shared_ptr<ShellHandle>& shell) {
            done.settle([&] { shell->close(); });
        });
    d.implement<ops::ShellHandleEvents>(
        [](const std::shared_ptr<ShellHandle>& shell, Sink<protocol::ShellEvent> sink) {
            shell->attach(std::move(sink));
        });
}

// Constructed during static initialization. The function has internal linkage, so this pointer is
// the only way to reach it.
const ModuleRegistration kRegistration(&registerSshOperations);

} // namespace

} // namespace tarnwick::core
