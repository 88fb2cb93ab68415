// Handles: app-side references to live backend objects, counted on the backend's side.
#pragma once

#include "errors.h"
#include "protocol_types.h"

#include <cstdint>
#include <optional>

namespace tarnwick::bindings {

// Per handle type: the backend's add- and drop-reference entries, looked up on first use.
struct CoreArcStaticData {
    void (*increment)(uintptr_t address) = nullptr;
    void (*decrement)(uintptr_t address) = nullptr;

    // The data of one type; needs the ready bridge (else the not-initialised error).
    static const CoreArcStaticData& of(protocol::HandleType type);
};

// One counted reference: the backend address (absent once disposed) and the memory figure the
// backend reported for it.
struct CoreArc {
    std::optional<uint64_t> address;
    int32_t externalSize = 0;
    const CoreArcStaticData* staticData = nullptr;
};

// Base of every handle implementation. Owns one backend reference, dropped by `dispose` or,
// failing that, when the last app reference goes (the destructor stands in for a finalizer).
class CoreOpaque {
public:
    CoreOpaque(protocol::HandleType type, uint64_t address, int32_t externalSize);
    virtual ~CoreOpaque();
    CoreOpaque(const CoreOpaque&) = delete;
    CoreOpaque& operator=(const CoreOpaque&) = delete;

    // Drops the app's reference now; a second call does nothing.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return !m_arc.address.has_value(); }
    [[nodiscard]] protocol::HandleType handleType() const { return m_type; }
    [[nodiscard]] int32_t externalSize() const { return m_arc.externalSize; }

    // One more reference for a call that passes this handle; throws HandleDisposedError.
    [[nodiscard]] uint64_t shareForCall() const;

private:
    protocol::HandleType m_type;
    CoreArc m_arc;
};

}  // namespace tarnwick::bindings
