// A remote-desktop session: frames and size changes in, input out.
#pragma once

#include "bindings/stream.h"
#include "protocol_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

class RemoteDesktop {
public:
    virtual ~RemoteDesktop() = default;

    // The size when the session opened; later sizes arrive as events.
    [[nodiscard]] virtual int width() = 0;
    [[nodiscard]] virtual int height() = 0;
    virtual bindings::Stream<protocol::DesktopEvent> events() = 0;
    virtual void send(std::vector<protocol::DesktopInput> inputs) = 0;
    virtual void setClipboard(std::string text) = 0;
    virtual void resize(int width, int height, uint32_t scalePercent) = 0;
    virtual void close() = 0;
};

}  // namespace tarnwick
