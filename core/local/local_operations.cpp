/*
 * Binds the local shell operations to LocalShellHandle: opening yields a shared handle, and the
 * other operations act on the handle they are given.
 */
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "local/local_shell_handle.h"

namespace tarnwick::core {

namespace {

void registerLocalOperations(Dispatcher& d)
{
    d.implement<ops::LocalOpenLocalShell>(
        [](uint16_t columns, uint16_t rows, const std::string& home,
            const std::vector<protocol::LocalShellEnv>& env) {
            return LocalShellHandle::open({columns, rows, home, env});
        });
    // Input is queued on the dispatching thread, so it keeps the order it was sent in.
    d.implement<ops::LocalShellHandleWrite>(
        [](Completion<Unit> done, const std::shared_ptr<LocalShellHandle>& shell,
            const std::vector<uint8_t>& input) { done.settle([&] { shell->write(input); }); });
    // A resize joins the same queue as input, and later bytes wait behind it, so the terminal sees
    // both in the order sent.
    d.implement<ops::LocalShellHandleResize>(
        [](Completion<Unit> done, const std::shared_ptr<LocalShellHandle>& shell, uint16_t columns,
            uint16_t rows) { done.settle([&] { shell->resize(columns, rows); }); });
    // Works once per shell: a second call throws, even after the first listener has gone.
    d.implement<ops::LocalShellHandleEvents>(
        [](const std::shared_ptr<LocalShellHandle>& shell, Sink<protocol::ShellEvent> sink) {
            shell->events(std::move(sink));
        });
    d.implement<ops::LocalShellHandleBusy>(
        [](const std::shared_ptr<LocalShellHandle>& shell) { return shell->busy(); });
    // Does not wait for the shell to exit; the listener learns of that from the closed event.
    d.implement<ops::LocalShellHandleClose>(
        [](Completion<Unit> done, const std::shared_ptr<LocalShellHandle>& shell) {
            done.settle([&] { shell->close(); });
        });
}

// Constructed during static initialisation, which hands over the function above without an
// explicit call.
const ModuleRegistration kRegistration(&registerLocalOperations);

} // namespace

} // namespace tarnwick::core
