// The exported C entry points of the backend library.
#include "app_callback.h"
#include "app_objects.h"
#include "backend_threads.h"
#include "core_abi.h"
#include "dispatcher.h"
#include "handle_registry.h"
#include "port_backlog.h"
#include "posting.h"
#include "worker_pool.h"

#include <cstdlib>

#define TW_EXPORT extern "C" __attribute__((visibility("default")))

using namespace tarnwick::core;

#ifndef TARNWICK_CONTENT_HASH
#define TARNWICK_CONTENT_HASH tarnwick::protocol::kContentHash
#endif

#ifdef TARNWICK_TEST_BACKEND
// A stand-in backend for tests can script raw replies and count what reaches it.
namespace tarnwick::core::test_backend {
bool scriptedSync(int32_t op, CoreSyncReply& reply);
bool scriptedAsync(int32_t op, int64_t port);
void noteDispatch();
} // namespace tarnwick::core::test_backend
#endif

TW_EXPORT void core_dispatch_async(
    int32_t op, int64_t port, uint8_t* buffer, int32_t capacity, int32_t length)
{
    (void)capacity;
#ifdef TARNWICK_TEST_BACKEND
    test_backend::noteDispatch();
    if (test_backend::scriptedAsync(op, port)) {
        std::free(buffer);
        return;
    }
#endif
    Dispatcher::instance().dispatchAsync(op, port, buffer, length);
    std::free(buffer);
}

TW_EXPORT CoreSyncReply core_dispatch_sync(
    int32_t op, uint8_t* buffer, int32_t capacity, int32_t length)
{
    (void)capacity;
#ifdef TARNWICK_TEST_BACKEND
    test_backend::noteDispatch();
    if (CoreSyncReply scripted {}; test_backend::scriptedSync(op, scripted)) {
        std::free(buffer);
        return scripted;
    }
#endif
    const CoreSyncReply reply = Dispatcher::instance().dispatchSync(op, buffer, length);
    std::free(buffer);
    return reply;
}

TW_EXPORT void core_free_sync_result(CoreSyncReply reply)
{
    std::free(reply.ptr);
}

TW_EXPORT uint8_t* core_buffer_new(int32_t capacity)
{
    return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity > 0 ? capacity : 1)));
}

TW_EXPORT uint8_t* core_buffer_resize(uint8_t* buffer, int32_t old_capacity, int32_t new_capacity)
{
    (void)old_capacity;
    if (new_capacity <= 0) {
        std::free(buffer);
        return nullptr;
    }
    return static_cast<uint8_t*>(std::realloc(buffer, static_cast<size_t>(new_capacity)));
}

TW_EXPORT uintptr_t core_app_object_register(void* object, int64_t handler_port)
{
    return static_cast<uintptr_t>(AppObjects::instance().add(object, handler_port));
}

TW_EXPORT void* core_app_object_lookup(uintptr_t address)
{
    return AppObjects::instance().lookup(address);
}

TW_EXPORT void core_app_object_release(uintptr_t address)
{
    AppObjects::instance().release(address);
}

TW_EXPORT void core_deliver_callback_output(
    int32_t call_id, uint8_t* buffer, int32_t capacity, int32_t length)
{
    (void)capacity;
    deliverCallbackOutput(call_id, buffer, length);
}

TW_EXPORT int32_t core_content_hash(void)
{
    return TARNWICK_CONTENT_HASH;
}

TW_EXPORT void core_store_post_message(CorePostMessageFn post)
{
    setPostFunction(post);
}

// Flow control beside the message layer: the app has handled `bytes` of the messages posted to
// `port` (see port_backlog.h). Any thread; never blocks for long.
TW_EXPORT void core_port_consumed(int64_t port, int64_t bytes)
{
    PortBacklog::consumed(port, bytes);
}

TW_EXPORT intptr_t core_init_runtime_api(void* data)
{
    const auto* api = static_cast<const CoreRuntimeApi*>(data);
    if (!api || api->version != CORE_RUNTIME_API_VERSION)
        return 1;
    (void)Dispatcher::instance(); // Registers the operations before the first call.
    return 0;
}

namespace {

// How long the end waits for the backend's threads once their waits are cut short.
constexpr auto kShutdownLimit = std::chrono::seconds(10);

// The app is ending: nothing more is posted to it, no thread waits on it, and every thread the
// backend started is stopped and joined before the process tears its globals down.
void onShutdown(void*)
{
    abandonCallbacks();
    WorkerPool::instance().shutdown();
    setPostFunction(nullptr);
    BackendThreads::instance().quiesce(kShutdownLimit);
}

} // namespace

TW_EXPORT CoreShutdownFn core_create_shutdown_callback(void)
{
    return &onShutdown;
}

#define TW_ARC_ENTRIES(Type)                                                                       \
    TW_EXPORT void tarnwick_core_arc_increment_strong_count_##Type(uintptr_t address)              \
    {                                                                                              \
        HandleRegistry::instance().increment(tarnwick::protocol::HandleType::Type, address);       \
    }                                                                                              \
    TW_EXPORT void tarnwick_core_arc_decrement_strong_count_##Type(uintptr_t address)              \
    {                                                                                              \
        HandleRegistry::instance().decrement(tarnwick::protocol::HandleType::Type, address);       \
    }
TW_FOR_EACH_HANDLE_TYPE(TW_ARC_ENTRIES)
#undef TW_ARC_ENTRIES
