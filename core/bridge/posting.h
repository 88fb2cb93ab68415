// Posting to the app's ports: the function the app handed over, and the value trees it takes.
#pragma once

#include "core_abi.h"
#include "wire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::core {

// A value to post: null, bool, integer, double, text, bytes or a list of values.
struct PostedValue {
    using List = std::vector<PostedValue>;
    std::variant<std::monostate, bool, int64_t, double, std::string, wire::Bytes, List> value;

    PostedValue() = default;
    template <class T>
    explicit PostedValue(T v) : value(std::move(v))
    {
    }
};

// Makes the posted form of a value; records are posted as a list of their fields.
template <class T>
struct Posted;

template <>
struct Posted<int64_t> {
    static PostedValue make(int64_t v) { return PostedValue(v); }
};
template <>
struct Posted<bool> {
    static PostedValue make(bool v) { return PostedValue(v); }
};
template <>
struct Posted<std::string> {
    static PostedValue make(const std::string& v) { return PostedValue(v); }
};
template <class T>
struct Posted<std::optional<T>> {
    static PostedValue make(const std::optional<T>& v)
    {
        return v ? Posted<T>::make(*v) : PostedValue();
    }
};
template <class T>
struct Posted<std::vector<T>> {
    static PostedValue make(const std::vector<T>& v)
    {
        PostedValue::List items;
        items.reserve(v.size());
        for (const auto& item : v)
            items.push_back(Posted<T>::make(item));
        return PostedValue(std::move(items));
    }
};

// Remembers the app's post function (core_store_post_message).
void setPostFunction(CorePostMessageFn fn);

// Posts to a port; false when the port is closed or nothing can be posted yet.
bool post(int64_t port, const PostedValue& value);
// Posts a reply: a byte string made of `status` and `payload`.
bool postReply(int64_t port, uint8_t status, const uint8_t* payload, size_t size);

// Posts a reply whose first byte is already its status.
bool postRaw(int64_t port, const uint8_t* data, size_t size);

}  // namespace tarnwick::core
