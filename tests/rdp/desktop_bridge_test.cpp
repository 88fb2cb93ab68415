// A remote-desktop session the way the app opens one: through the bridge to the real backend
// library, with the server saved in a real profile database and its certificate trusted there.
#include "bindings/call_support.h"
#include "store/store_fixture.h"
#include "support/rdp_shadow_server.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

using namespace tarnwick::bindings;

// Takes one saved server through a whole session: the first connect fails and hands over the
// certificate, trusting that certificate lets the same call succeed, and the event stream is then
// read until it finishes. Both connects name the server by its saved id, so the row has to be
// stored before them. Trust is recorded by host and port, the same pair the row was saved with.
class DesktopBridgeTest : public StoreTest { };

TEST_F(DesktopBridgeTest, TrustTheCertificateConnectAndWatch)
{
    RdpShadowServer shadow;
    shadow.start();
    Server server = newServer("desktop", "127.0.0.1", AuthMethod::password);
    server.port = shadow.port();
    server.username = "tester";
    server.rdp = RdpOptions {};
    Credentials credentials;
    credentials.password = "not-checked";
    const Server saved = save(server, credentials);

    std::optional<ConnectFailure> failure;
    try {
        run(api::rdp::connectDesktop(saved.id, 1024, 768, 100), 60000);
    } catch (const TypedError<ConnectFailure>& e) {
        // If the connect throws nothing, this stays empty and the check after the block fails the
        // test.
        failure = e.value();
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, ConnectFailureKind::hostKeyUnknown) << failure->message;
    ASSERT_TRUE(failure->hostKey.has_value());
    EXPECT_EQ(failure->hostKey->algorithm, "x509-cert");
    run(api::ssh::trustHostKey("127.0.0.1", shadow.port(), *failure->hostKey));

    const auto desktop = run(api::rdp::connectDesktop(saved.id, 1024, 768, 100), 60000);
    EXPECT_EQ(desktop->width(), RdpShadowServer::kWidth);
    EXPECT_EQ(desktop->height(), RdpShadowServer::kHeight);

    auto events = desktop->events();
    std::optional<DesktopEvent> size;
    std::optional<DesktopEvent> frame;
    bool closed = false;
    // The coroutine reaches its captures through the lambda object, a temporary that lives only
    // until this statement ends, so the task has to finish inside run().
    run(
        [&]() -> QCoro::Task<void> {
            while (auto event = co_await events.next()) {
                if (event->kind == DesktopEventKind::resized && !size)
                    size = *event;
                if (event->kind == DesktopEventKind::frame && !frame) {
                    frame = *event;
                    // Runs once, on the first frame. The loop keeps reading afterwards, because
                    // the closed event arrives on the same stream.
                    desktop->close();
                }
                closed = closed || event->kind == DesktopEventKind::closed;
            }
        }(),
        60000);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, RdpShadowServer::kWidth);
    EXPECT_EQ(size->height, RdpShadowServer::kHeight);
    ASSERT_TRUE(frame.has_value());
    // Four bytes a pixel: an 800 x 600 frame holds 1,920,000 bytes.
    EXPECT_EQ(frame->pixels.size(), size_t(frame->width) * frame->height * 4);
    EXPECT_TRUE(closed);
}

} // namespace

} // namespace tarnwick::test
