/*
 * Puts values and replies into the C message form and hands them to the app's post function, which
 * is kept in one atomic pointer. A value tree goes through toCore, which points into the caller's
 * strings and byte vectors instead of copying them; a reply skips the tree and goes out as one
 * byte string. What a message points at has to live until the post function returns.
 */
#include "posting.h"

#include <atomic>
#include <cstring>

namespace tarnwick::core {

namespace {

std::atomic<CorePostMessageFn> g_post{nullptr};

// Builds the C form of a value tree; `storage` keeps the nested lists alive.
CoreValue toCore(const PostedValue& v, std::vector<std::vector<CoreValue>>& storage)
{
    CoreValue out{};
    struct Visitor {
        CoreValue& out;
        std::vector<std::vector<CoreValue>>& storage;
        void operator()(std::monostate) { out.type = CORE_VALUE_NULL; }
        void operator()(bool b)
        {
            out.type = CORE_VALUE_BOOL;
            out.value.as_bool = b;
        }
        void operator()(int64_t i)
        {
            out.type = CORE_VALUE_INT64;
            out.value.as_int64 = i;
        }
        void operator()(double d)
        {
            out.type = CORE_VALUE_DOUBLE;
            out.value.as_double = d;
        }
        void operator()(const std::string& s)
        {
            out.type = CORE_VALUE_STRING;
            out.value.as_bytes.data = reinterpret_cast<const uint8_t*>(s.data());
            out.value.as_bytes.length = static_cast<int64_t>(s.size());
        }
        void operator()(const wire::Bytes& b)
        {
            out.type = CORE_VALUE_BYTES;
            out.value.as_bytes.data = b.data();
            out.value.as_bytes.length = static_cast<int64_t>(b.size());
        }
        void operator()(const PostedValue::List& l)
        {
            std::vector<CoreValue> items;
            items.reserve(l.size());
            for (const auto& item : l)
                items.push_back(toCore(item, storage));
            // Moving a vector keeps its heap buffer, so pointers taken to inner lists stay valid
            // even when `storage` itself grows.
            storage.push_back(std::move(items));
            out.type = CORE_VALUE_LIST;
            out.value.as_list.items = storage.back().data();
            out.value.as_list.length = static_cast<int64_t>(l.size());
        }
    };
    std::visit(Visitor{out, storage}, v.value);
    return out;
}

}  // namespace

void setPostFunction(CorePostMessageFn fn)
{
    g_post.store(fn);
}

bool post(int64_t port, const PostedValue& value)
{
    // Loaded once, so the pointer tested is also the one called if setPostFunction runs meanwhile.
    const auto fn = g_post.load();
    if (!fn)
        return false;
    std::vector<std::vector<CoreValue>> storage;
    // Only spares regrowth for small trees; one with more than eight lists works as well.
    storage.reserve(8);
    const CoreValue message = toCore(value, storage);
    return fn(port, &message);
}

bool postReply(int64_t port, uint8_t status, const uint8_t* payload, size_t size)
{
    const auto fn = g_post.load();
    if (!fn)
        return false;
    // One allocation for the common case; the app copies the bytes before `fn` returns.
    uint8_t small[256];
    std::vector<uint8_t> large;
    uint8_t* data = small;
    // 255 payload bytes and the status fill the stack buffer exactly; a payload of 256 goes to the
    // heap.
    if (size + 1 > sizeof small) {
        large.resize(size + 1);
        data = large.data();
    }
    data[0] = status;
    // A reply without payload may come with a null pointer, which memcpy must not be given even
    // for zero bytes.
    if (size)
        std::memcpy(data + 1, payload, size);
    CoreValue message{};
    message.type = CORE_VALUE_BYTES;
    message.value.as_bytes.data = data;
    message.value.as_bytes.length = static_cast<int64_t>(size + 1);
    return fn(port, &message);
}

// Passes the caller's buffer on as it is, without a copy, so it must stay unchanged until this
// returns.
bool postRaw(int64_t port, const uint8_t* data, size_t size)
{
    const auto fn = g_post.load();
    if (!fn)
        return false;
    CoreValue message{};
    message.type = CORE_VALUE_BYTES;
    message.value.as_bytes.data = data;
    message.value.as_bytes.length = static_cast<int64_t>(size);
    return fn(port, &message);
}

}  // namespace tarnwick::core
