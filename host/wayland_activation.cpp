/*
 * Passes an activation token to the compositor over the connection Qt already holds.
 * activateWithToken fetches the display and surface handles from Qt and gives them to
 * sendActivation, which does the protocol exchange. There a first roundtrip collects the
 * compositor's globals, and a second, after the request, waits for the compositor to process it.
 * The registry listener writes into an Offer on sendActivation's stack, so the registry must be
 * destroyed before that call returns.
 */
#include "wayland_activation.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

#include <cstring>

namespace tarnwick {

namespace {

Q_LOGGING_CATEGORY(lcActivation, "tarnwick.window")

struct Offer {
    // Zero stands for "not announced"; sendActivation checks for it before binding.
    uint32_t name = 0;
};

void announced(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        static_cast<Offer*>(data)->name = name;
}

// libwayland needs a function for this event too, even though the registry is too short-lived to
// act on a withdrawal.
void withdrawn(void*, wl_registry*, uint32_t)
{
}

const wl_registry_listener kRegistryListener = {announced, withdrawn};

} // namespace

bool sendActivation(wl_display* display, wl_surface* surface, const QByteArray& token)
{
    if (!display || !surface || token.isEmpty())
        return false;
    wl_event_queue* queue = wl_display_create_queue(display);
    // Objects created through the wrapper start out on its queue. Moving the registry to the queue
    // after creating it could let another thread dispatch its first events on the default queue.
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    Offer offer;
    wl_registry_add_listener(registry, &kRegistryListener, &offer);
    bool sent = false;
    // The listener runs inside this roundtrip, so offer.name means something only once it has
    // returned.
    if (wl_display_roundtrip_queue(display, queue) >= 0 && offer.name != 0) {
        auto* activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, offer.name, &xdg_activation_v1_interface, 1));
        xdg_activation_v1_activate(activation, token.constData(), surface);
        xdg_activation_v1_destroy(activation);
        sent = wl_display_roundtrip_queue(display, queue) >= 0;
    }
    // The queue goes last because the registry and the wrapper are attached to it.
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapped);
    wl_event_queue_destroy(queue);
    return sent;
}

bool activateWithToken(QWidget* window, const QString& token)
{
    if (!window || token.isEmpty() || QGuiApplication::platformName() != QLatin1String("wayland"))
        return false;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    // Null until the widget has a native window of its own.
    QWindow* handle = window->windowHandle();
    if (!native || !handle)
        return false;
    auto* display = static_cast<wl_display*>(
        native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
    auto* surface = static_cast<wl_surface*>(
        native->nativeResourceForWindow(QByteArrayLiteral("surface"), handle));
    const bool sent = sendActivation(display, surface, token.toUtf8());
    if (!sent)
        qCInfo(lcActivation) << "the compositor took no activation token";
    return sent;
}

} // namespace tarnwick
