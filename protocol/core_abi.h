// The C interface between the application and the backend library: the entry points the
// backend exports and the message form it posts to the application's ports.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A message posted to a port: a tree of plain values. The poster owns it; the receiving side
// copies what it needs before the post function returns.
enum CoreValueType {
    CORE_VALUE_NULL = 0,
    CORE_VALUE_BOOL = 1,
    CORE_VALUE_INT64 = 2,
    CORE_VALUE_DOUBLE = 3,
    CORE_VALUE_STRING = 4, // UTF-8 bytes, not terminated
    CORE_VALUE_BYTES = 5,
    CORE_VALUE_LIST = 6,
};

typedef struct CoreValue CoreValue;
struct CoreValue {
    int32_t type; // enum CoreValueType
    union {
        bool as_bool;
        int64_t as_int64;
        double as_double;
        struct {
            const uint8_t* data;
            int64_t length;
        } as_bytes; // also CORE_VALUE_STRING
        struct {
            const CoreValue* items;
            int64_t length;
        } as_list;
    } value;
};

// Posts a message to a port from any thread. False when the port is closed or unknown.
typedef bool (*CorePostMessageFn)(int64_t port, const CoreValue* message);

// What `core_init_runtime_api` receives: the version of this interface the app speaks.
typedef struct {
    int32_t version;
} CoreRuntimeApi;
#define CORE_RUNTIME_API_VERSION 1

// A synchronous reply (16 bytes by value): status byte and payload.
typedef struct {
    uint8_t* ptr;
    int32_t len;
    int32_t padding;
} CoreSyncReply;

// Status bytes that open every reply.
#define CORE_STATUS_OK 0
#define CORE_STATUS_ERROR 1
#define CORE_STATUS_END 2
#define CORE_STATUS_PANIC 3

// Messages on the callback handler port (lists whose first element is one of these).
#define CORE_CALLBACK_RELEASE 0
#define CORE_CALLBACK_INVOKE 2

// Entry points. Buffers handed to dispatch or delivery become the backend's.
void core_dispatch_async(
    int32_t op, int64_t port, uint8_t* buffer, int32_t capacity, int32_t length);
CoreSyncReply core_dispatch_sync(int32_t op, uint8_t* buffer, int32_t capacity, int32_t length);
void core_free_sync_result(CoreSyncReply reply);
uint8_t* core_buffer_new(int32_t capacity);
// A new capacity of 0 frees the buffer and returns null (used when encoding fails halfway).
uint8_t* core_buffer_resize(uint8_t* buffer, int32_t old_capacity, int32_t new_capacity);
uintptr_t core_app_object_register(void* object, int64_t handler_port);
void* core_app_object_lookup(uintptr_t address);
void core_app_object_release(uintptr_t address);
void core_deliver_callback_output(
    int32_t call_id, uint8_t* buffer, int32_t capacity, int32_t length);
int32_t core_content_hash(void);
void core_store_post_message(CorePostMessageFn post);
// Flow control: the app has handled `bytes` of the byte messages posted to `port` (each
// message counted whole, status byte included). Shell and log output pauses while about
// 1 MiB posted to its port is not yet reported.
void core_port_consumed(int64_t port, int64_t bytes);
intptr_t core_init_runtime_api(void* data);
typedef void (*CoreShutdownFn)(void*);
CoreShutdownFn core_create_shutdown_callback(void);

#ifdef __cplusplus
}
#endif
