// Handing an activation token to the compositor: against a small compositor of our own
// (libwayland's server side over a socket pair) that offers wl_compositor and, when asked to,
// xdg_activation_v1 and records what it was told.
#include "wayland_activation.h"

#include <wayland-client.h>
#include <wayland-server.h>

#include "xdg-activation-v1-server-protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tarnwick {
namespace {

// The compositor's side, run on a thread of its own until destroyed.
class TinyCompositor {
public:
    // Globals and the client are set up before the loop's thread starts, because libwayland's
    // server objects are not made for use from two threads at once.
    explicit TinyCompositor(bool offerActivation)
    {
        m_display = wl_display_create();
        // The this pointer given here comes back as data in the bind functions, which hang it on
        // each resource so that the static handlers can find their compositor.
        wl_global_create(m_display, &wl_compositor_interface, 4, this, &bindCompositor);
        if (offerActivation)
            wl_global_create(m_display, &xdg_activation_v1_interface, 1, this, &bindActivation);
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        // The display's client takes over fds[0]. The other end is handed out by clientFd() and
        // belongs to whoever connects with it.
        wl_client_create(m_display, fds[0]);
        m_clientFd = fds[1];
        m_thread = std::thread([this] { wl_display_run(m_display); });
    }
    ~TinyCompositor()
    {
        // The loop must have ended before clients and display are destroyed, since the thread
        // works on both while it runs.
        wl_display_terminate(m_display);
        m_thread.join();
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
    }

    int clientFd() const { return m_clientFd; }
    std::string token()
    {
        std::lock_guard lock(m_mutex);
        return m_token;
    }
    // Null until an activate request has come in.
    wl_resource* surfaceActivated()
    {
        std::lock_guard lock(m_mutex);
        return m_activated;
    }
    wl_resource* surfaceMade()
    {
        std::lock_guard lock(m_mutex);
        return m_surface;
    }

private:
    // Runs on the loop's thread, as the other handlers do, so what the tests read is stored under
    // the mutex. Only the latest surface is remembered.
    static void createSurface(wl_client* client, wl_resource* compositor, uint32_t id)
    {
        auto* self = static_cast<TinyCompositor*>(wl_resource_get_user_data(compositor));
        wl_resource* surface = wl_resource_create(client, &wl_surface_interface, 4, id);
        wl_resource_set_implementation(surface, &kSurface, self, nullptr);
        std::lock_guard lock(self->m_mutex);
        self->m_surface = surface;
    }
    static void createRegion(wl_client*, wl_resource*, uint32_t) { }
    static void destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
    static void activate(
        wl_client*, wl_resource* activation, const char* token, wl_resource* surface)
    {
        auto* self = static_cast<TinyCompositor*>(wl_resource_get_user_data(activation));
        std::lock_guard lock(self->m_mutex);
        self->m_token = token;
        self->m_activated = surface;
    }
    // Does nothing but fill the middle slot of the table, where the protocol puts this request
    // between destroy and activate.
    static void getToken(wl_client*, wl_resource*, uint32_t) { }

    static void bindCompositor(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        wl_resource* r = wl_resource_create(client, &wl_compositor_interface, int(version), id);
        wl_resource_set_implementation(r, &kCompositor, data, nullptr);
    }
    static void bindActivation(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        wl_resource* r = wl_resource_create(client, &xdg_activation_v1_interface, int(version), id);
        wl_resource_set_implementation(r, &kActivation, data, nullptr);
    }

    // libwayland keeps a pointer to these tables rather than a copy, so they have to outlive the
    // resources; static members do.
    static const struct wl_compositor_interface kCompositor;
    static const struct wl_surface_interface kSurface;
    static const struct xdg_activation_v1_interface kActivation;

    wl_display* m_display = nullptr;
    int m_clientFd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_token;
    wl_resource* m_surface = nullptr;
    wl_resource* m_activated = nullptr;
};

const struct wl_compositor_interface TinyCompositor::kCompositor
    = {&TinyCompositor::createSurface, &TinyCompositor::createRegion};
// Surfaces are only made and named here; every other request stays unhandled.
const struct wl_surface_interface TinyCompositor::kSurface = [] {
    // The empty braces set every other entry to null, and libwayland aborts when a request arrives
    // for a null entry. A test that attaches or commits needs handlers added here.
    struct wl_surface_interface surface { };
    surface.destroy = &TinyCompositor::destroy;
    return surface;
}();
// The order of the entries is the protocol's order of requests, so it must not be changed.
const struct xdg_activation_v1_interface TinyCompositor::kActivation
    = {&TinyCompositor::destroy, &TinyCompositor::getToken, &TinyCompositor::activate};

// The client's side: a connection and one surface, as the toolkit would have them.
struct Client {
    // Takes over the descriptor, which wl_display_disconnect closes. Declare the client after its
    // TinyCompositor, so that it is destroyed first and disconnects while the other side still
    // runs.
    explicit Client(int fd)
        : display(wl_display_connect_to_fd(fd))
    {
        wl_registry* registry = wl_display_get_registry(display);
        static const wl_registry_listener listener
            = {[](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
                   // Binds version 4, the same version TinyCompositor offers; asking for more than
                   // is advertised is a protocol error.
                   if (std::strcmp(interface, wl_compositor_interface.name) == 0)
                       static_cast<Client*>(data)->compositor = static_cast<wl_compositor*>(
                           wl_registry_bind(r, name, &wl_compositor_interface, 4));
               },
                [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        // The registry's announcements have all been handled when this returns, so compositor is
        // set by now if the global exists.
        wl_display_roundtrip(display);
        wl_registry_destroy(registry);
        if (compositor)
            surface = wl_compositor_create_surface(compositor);
        // Creating a surface only queues a request. This second round trip makes sure
        // createSurface has run, so surfaceMade() is set before a test goes on.
        wl_display_roundtrip(display);
    }
    ~Client()
    {
        // Proxies belong to the connection, so they go before it is closed.
        if (surface)
            wl_surface_destroy(surface);
        if (compositor)
            wl_compositor_destroy(compositor);
        wl_display_disconnect(display);
    }

    wl_display* display;
    wl_compositor* compositor = nullptr;
    wl_surface* surface = nullptr;
};

TEST(WaylandActivation, TheTokenReachesTheCompositorForTheWindowsSurface)
{
    TinyCompositor compositor(true);
    Client client(compositor.clientFd());
    ASSERT_NE(client.surface, nullptr);
    EXPECT_TRUE(sendActivation(client.display, client.surface, "token-from-the-launcher"));
    // The compositor has read the request once the call returns.
    EXPECT_EQ(compositor.token(), "token-from-the-launcher");
    EXPECT_NE(compositor.surfaceActivated(), nullptr);
    // Both are the compositor's own resource for the surface, so equality shows that the token
    // came with this window's surface and not another.
    EXPECT_EQ(compositor.surfaceActivated(), compositor.surfaceMade());
    EXPECT_EQ(getenv("XDG_ACTIVATION_TOKEN"), nullptr) << "the environment is left alone";
}

// The surface can still be made because wl_compositor is offered either way; only the activation
// global is absent. Each call must report false, and the token must stay empty after all three.
TEST(WaylandActivation, ACompositorWithoutActivationIsToldNothing)
{
    TinyCompositor compositor(false);
    Client client(compositor.clientFd());
    ASSERT_NE(client.surface, nullptr);
    EXPECT_FALSE(sendActivation(client.display, client.surface, "token"));
    EXPECT_FALSE(sendActivation(client.display, nullptr, "token"));
    EXPECT_FALSE(sendActivation(client.display, client.surface, QByteArray()));
    EXPECT_TRUE(compositor.token().empty());
}

TEST(WaylandActivation, OffWaylandNothingIsSent)
{
    // The tests run offscreen: no compositor to tell.
    EXPECT_FALSE(activateWithToken(nullptr, QStringLiteral("token")));
}

} // namespace
} // namespace tarnwick
