#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "local/local_shell_handle.h"

namespace tarnwick::core {

namespace {

void registerLocalOperations(Dispatcher& d)
{
    d.implement<ops::LocalOpenLocalShell>([](uint16_t columns, uint16_t rows, const std::string& home,
                                             const std::vector<protocol::LocalShellEnv>& env) {
        return LocalShellHandle::open({columns, rows, home, env});
    });
    d.implement<ops::LocalShellHandleWrite>(
        [](const std::shared_ptr<LocalShellHandle>& shell, const std::vector<uint8_t>& input) {
            shell->write(input);
        });
    d.implement<ops::LocalShellHandleResize>(
        [](const std::shared_ptr<LocalShellHandle>& shell, uint16_t columns, uint16_t rows) {
            shell->resize(columns, rows);
        });
    d.implement<ops::LocalShellHandleEvents>(
        [](const std::shared_ptr<LocalShellHandle>& shell, Sink<protocol::ShellEvent> sink) {
            shell->events(std::move(sink));
        });
    d.implement<ops::LocalShellHandleBusy>(
        [](const std::shared_ptr<LocalShellHandle>& shell) { return shell->busy(); });
    d.implement<ops::LocalShellHandleClose>(
        [](const std::shared_ptr<LocalShellHandle>& shell) { shell->close(); });
}

const ModuleRegistration kRegistration(&registerLocalOperations);

}  // namespace

}  // namespace tarnwick::core
