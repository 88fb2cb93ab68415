#include "glib_session_bus.h"

#include <gio/gio.h>

namespace tarnwick::test {

void keepProcessWhenSessionBusCloses()
{
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection)
        return;
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // The reference is kept for the process's life: GLib holds the shared connection weakly,
    // and libsecret must get this one rather than a new one.
}

}  // namespace tarnwick::test
