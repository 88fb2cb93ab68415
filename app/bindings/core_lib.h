// CoreLib: the one entry to the backend library. `init` opens the library, checks that it was
// built from the same operation table, wires the call layer and runs the backend's
// initialisers; every operation wrapper goes through `CoreLib::instance().ready()`.
#pragma once

#include "core_lib_api.h"
#include "core_lib_wire.h"
#include "native_binding.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

namespace tarnwick::bindings {

class CoreLib {
public:
    struct State {
        NativeBinding binding;
        CoreLibWire wire;
        CoreLibApiImpl api;

        explicit State(NativeBinding b);
        [[nodiscard]] const CoreLibWire& wireRef() const { return wire; }
    };

    // The process-wide object, made on first use.
    static CoreLib& instance();

    // Opens and initialises the backend. Throws StateError when called a second time or when
    // the backend was built from another operation table.
    static QCoro::Task<void> init();
    // Ends the backend before the process does: nothing is posted to the app any more, and
    // every thread the backend started is stopped and joined. Called once the app's windows
    // and event loop are done; without it, it runs while the process tears its globals down.
    static void shutdown();

    // The ready state; throws the not-initialised StateError before `init` has wired it.
    [[nodiscard]] State& ready();
    [[nodiscard]] bool isReady() const { return m_state != nullptr; }

private:
    CoreLib() = default;
    std::unique_ptr<State> m_state; // Never cleared once set.
};

// Shorthands used by the operation wrappers.
[[nodiscard]] inline CoreLibApiImpl& coreApi()
{
    return CoreLib::instance().ready().api;
}

} // namespace tarnwick::bindings
