// Clipboard text both ways between a remote-desktop session and a server that speaks the
// clipboard channel.
#include "bridge/core_error.h"
#include "rdp/desktop_handle.h"
#include "support/core_post_box.h"
#include "support/desktop_threads.h"
#include "support/memory_server_directory.h"
#include "support/rdp_clipboard_server.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::core;
using protocol::ConnectFailure;
using protocol::DesktopEvent;
using protocol::DesktopEventKind;

// Connects to a clipboard server in two steps, trusting its certificate between them, and then
// checks one text in each direction. Text from the server arrives as an event on the post box port
// given to listen(), while text for the server goes out through setClipboard() and is read back
// from the server object.
TEST(DesktopClipboard, TextTravelsBothWays)
{
    test::RdpClipboardServer server("copied on the server");
    server.start();

    test::MemoryServerDirectory directory;
    ConnectTarget target;
    target.server.id = 3;
    target.server.host = "127.0.0.1";
    target.server.port = server.port();
    target.server.rdp = protocol::RdpOptions {};
    target.server.rdp->clipboard = protocol::RdpClipboard::both;
    target.username = "tester";
    directory.targets[3] = target;

    try {
        DesktopHandle::connect(target, {800, 600, 100}, directory);
        // Reached only if the connect does not throw; FAIL() also returns, so the rest of the test
        // never runs with an untrusted session.
        FAIL() << "an unknown certificate was accepted";
    } catch (const TypedFailure<ConnectFailure>& f) {
        ASSERT_EQ(f.value().kind, protocol::ConnectFailureKind::hostKeyUnknown);
        ASSERT_TRUE(f.value().hostKey);
        const auto& key = *f.value().hostKey;
        // The second connect passes this same directory, which is how it finds the certificate on
        // record.
        directory.trustHost(
            "127.0.0.1", server.port(), {key.algorithm, key.keyText, key.fingerprint});
    }
    auto desktop = DesktopHandle::connect(target, {800, 600, 100}, directory);
    ASSERT_TRUE(desktop);

    auto& box = test::CorePostBox::instance();
    const int64_t port = box.newPort();
    desktop->listen(Sink<DesktopEvent>(port));
    std::optional<std::string> received;
    // Other events, such as the size or frames, may come first and are skipped. A closed event, or
    // a message that does not start with 0, fails the test instead of leaving the loop waiting.
    while (!received) {
        const auto m = box.next(port);
        ASSERT_TRUE(m && !m->empty() && (*m)[0] == 0) << "the stream ended without clipboard text";
        // Byte 0 marks an event, and the event itself starts at byte 1.
        wire::Reader r(m->data() + 1, m->size() - 1);
        const auto e = wire::read<DesktopEvent>(r);
        if (e.kind == DesktopEventKind::clipboard)
            received = e.clipboardText;
        ASSERT_NE(e.kind, DesktopEventKind::closed) << e.message.value_or("");
    }
    EXPECT_EQ(*received, "copied on the server");

    desktop->setClipboard("copied here");
    EXPECT_EQ(server.waitForClientText(), "copied here");
    desktop->close();
    EXPECT_TRUE(test::desktopSessionsEnded());
}
