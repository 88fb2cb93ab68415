// Kinds of failure that the backend's error text carries in front of its message, so that the
// app can tell them apart without reading the message itself (whose language and wording are
// the backend's). The mark is taken off again where the app decodes the error.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::protocol {

enum class FailureKind {
    other,
    // The profile's database or its folder cannot be written: nothing of the write is stored.
    profileUnwritable,
};

inline constexpr std::string_view kProfileUnwritableMark = "\x1e"
                                                           "profile-unwritable\x1e";

// The text sent for a failure of `kind`.
inline std::string markedFailure(FailureKind kind, std::string_view message)
{
    std::string out;
    if (kind == FailureKind::profileUnwritable)
        out = kProfileUnwritableMark;
    out += message;
    return out;
}

// The kind a sent text carries; its mark is removed from `message`.
inline FailureKind takeFailureKind(std::string& message)
{
    if (message.starts_with(kProfileUnwritableMark)) {
        message.erase(0, kProfileUnwritableMark.size());
        return FailureKind::profileUnwritable;
    }
    return FailureKind::other;
}

} // namespace tarnwick::protocol
