/*
 * Fills a table of typed function pointers from the opened library. The constructor resolves the
 * fixed entry points at once, so a missing one fails there, while the reference-counting pair of a
 * handle type is looked up when first asked for and then kept.
 */
#include "core_lib_wire.h"

#include <string>

namespace tarnwick::bindings {

namespace {

template <class F> F entry(const NativeBinding& binding, const char* name)
{
    return reinterpret_cast<F>(binding.lookup(name));
}

} // namespace

// The declared function gives both the pointer type and, as text, the name to look up:
// core_dispatch_sync is searched as "core_dispatch_sync".
#define TW_ENTRY(member, symbol) member(entry<decltype(&symbol)>(binding, #symbol))

CoreLibWire::CoreLibWire(const NativeBinding& binding)
    : TW_ENTRY(dispatchAsync, core_dispatch_async)
    , TW_ENTRY(dispatchSync, core_dispatch_sync)
    , TW_ENTRY(freeSyncResult, core_free_sync_result)
    , TW_ENTRY(bufferNew, core_buffer_new)
    , TW_ENTRY(bufferResize, core_buffer_resize)
    , TW_ENTRY(appObjectRegister, core_app_object_register)
    , TW_ENTRY(appObjectLookup, core_app_object_lookup)
    , TW_ENTRY(appObjectRelease, core_app_object_release)
    , TW_ENTRY(deliverCallbackOutput, core_deliver_callback_output)
    , TW_ENTRY(storePostMessage, core_store_post_message)
    , TW_ENTRY(portConsumed, core_port_consumed)
    , TW_ENTRY(initRuntimeApi, core_init_runtime_api)
    , TW_ENTRY(createShutdownCallback, core_create_shutdown_callback)
    , m_binding(binding)
{
}

#undef TW_ENTRY

const CoreArcStaticData& CoreLibWire::arcData(protocol::HandleType type) const
{
    auto& data = m_arcs.at(static_cast<size_t>(type));
    // `decrement` is filled last and so marks a complete pair: if its lookup throws, the next call
    // resolves both again.
    if (!data.decrement) {
        const std::string name(protocol::kHandleTypeNames.at(static_cast<size_t>(type)));
        using Fn = void (*)(uintptr_t);
        data.increment = reinterpret_cast<Fn>(
            m_binding.lookup(("tarnwick_core_arc_increment_strong_count_" + name).c_str()));
        data.decrement = reinterpret_cast<Fn>(
            m_binding.lookup(("tarnwick_core_arc_decrement_strong_count_" + name).c_str()));
    }
    return data;
}

} // namespace tarnwick::bindings
