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
    // The disk holding what was written has no room left: nothing of the write is stored.
    diskFull,
    // Work on a server was stopped, but the server did not confirm its end: it may still be
    // running there.
    endUnconfirmed,
};

inline constexpr std::string_view kProfileUnwritableMark = "\x1e"
                                                           "profile-unwritable\x1e";
inline constexpr std::string_view kDiskFullMark = "\x1e"
                                                  "disk-full\x1e";
inline constexpr std::string_view kEndUnconfirmedMark = "\x1e"
                                                        "end-unconfirmed\x1e";

// Whether a failure of `kind` is a write that was refused, so that nothing of it is stored.
[[nodiscard]] constexpr bool isRefusedWrite(FailureKind kind)
{
    return kind == FailureKind::profileUnwritable || kind == FailureKind::diskFull;
}

// The text sent for a failure of `kind`.
inline std::string markedFailure(FailureKind kind, std::string_view message)
{
    std::string out;
    if (kind == FailureKind::profileUnwritable)
        out = kProfileUnwritableMark;
    else if (kind == FailureKind::diskFull)
        out = kDiskFullMark;
    else if (kind == FailureKind::endUnconfirmed)
        out = kEndUnconfirmedMark;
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
    if (message.starts_with(kDiskFullMark)) {
        message.erase(0, kDiskFullMark.size());
        return FailureKind::diskFull;
    }
    if (message.starts_with(kEndUnconfirmedMark)) {
        message.erase(0, kEndUnconfirmedMark.size());
        return FailureKind::endUnconfirmed;
    }
    return FailureKind::other;
}

} // namespace tarnwick::protocol
