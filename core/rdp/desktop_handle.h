// One remote-desktop session, behind the app's DesktopHandle. A session thread of its own owns
// the FreeRDP instance; the calls here only queue work for it and read cached state, so they
// return at once.
#pragma once

#include "bridge/sink.h"
#include "protocol_types.h"
#include "store/server_directory.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

class DesktopHandle {
public:
    // What one connect asks for: the desktop size in pixels (0 takes the server's saved size)
    // and the scaling the remote side should apply, in percent.
    struct Request {
        uint16_t width = 0;
        uint16_t height = 0;
        uint32_t scalePercent = 100;
    };

    // Connects to `target` (a saved remote-desktop server) and checks its certificate against
    // `directory`'s trusted keys. Blocks until the session is up; throws
    // TypedFailure<ConnectFailure> (hostKeyUnknown / hostKeyChanged carry the certificate).
    static std::shared_ptr<DesktopHandle> connect(
        const ConnectTarget& target, const Request& request, ServerDirectory& directory);

    ~DesktopHandle();
    DesktopHandle(const DesktopHandle&) = delete;
    DesktopHandle& operator=(const DesktopHandle&) = delete;

    // Starts delivering events: first the current size and a full frame, then every change.
    // A second listener replaces the first.
    void listen(Sink<protocol::DesktopEvent> sink);
    void send(std::vector<protocol::DesktopInput> inputs);
    void setClipboard(std::string text);
    void resize(uint16_t width, uint16_t height, uint32_t scalePercent);
    [[nodiscard]] uint16_t width() const;
    [[nodiscard]] uint16_t height() const;

    // The screen as it is now: RGBA, row after row, `width` * 4 bytes a row.
    struct Frame {
        uint16_t width = 0;
        uint16_t height = 0;
        std::vector<uint8_t> pixels;
    };
    // A copy of the current screen, made on the session thread beside the events (the listener
    // keeps its stream). Nothing when the session has ended or does not answer within `wait`.
    [[nodiscard]] std::optional<Frame> snapshot(std::chrono::milliseconds wait) const;
    // Whether the session has ended, by either side.
    [[nodiscard]] bool ended() const;
    // Ends the session; the event stream gets its closed event and ends.
    void close();

    class Session;

private:
    explicit DesktopHandle(std::shared_ptr<Session> session);
    std::shared_ptr<Session> m_session; // Shared with the session thread.
};

} // namespace tarnwick::core
