// The backend's bridge entry points, looked up by name in the opened library.
#pragma once

#include "core_abi.h"
#include "core_opaque.h"
#include "native_binding.h"
#include "protocol_types.h"

#include <array>
#include <mutex>

namespace tarnwick::bindings {

class CoreLibWire {
public:
    explicit CoreLibWire(const NativeBinding& binding);

    decltype(&core_dispatch_async) dispatchAsync;
    decltype(&core_dispatch_sync) dispatchSync;
    decltype(&core_free_sync_result) freeSyncResult;
    decltype(&core_buffer_new) bufferNew;
    decltype(&core_buffer_resize) bufferResize;
    decltype(&core_app_object_register) appObjectRegister;
    decltype(&core_app_object_lookup) appObjectLookup;
    decltype(&core_app_object_release) appObjectRelease;
    decltype(&core_deliver_callback_output) deliverCallbackOutput;
    decltype(&core_store_post_message) storePostMessage;
    decltype(&core_port_consumed) portConsumed;
    decltype(&core_init_runtime_api) initRuntimeApi;
    decltype(&core_create_shutdown_callback) createShutdownCallback;

    // The add- and drop-reference entries of one handle type, resolved on first use.
    [[nodiscard]] const CoreArcStaticData& arcData(protocol::HandleType type) const;

private:
    const NativeBinding& m_binding;
    mutable std::array<CoreArcStaticData, protocol::kHandleTypeCount> m_arcs {};
};

} // namespace tarnwick::bindings
