// Finding the user's D-Bus session bus before anything connects to it. A client that finds no
// address in DBUS_SESSION_BUS_ADDRESS runs `dbus-launch --autolaunch` for every connection it
// opens; that program looks for the bus an earlier one started on the same X display (and
// starts one when there is none). Qt, the keychain's library and our own code each connect, so
// a start without the variable spawned it at least twice, the first time before the window
// could show. Looking for a running bus first and passing its address on makes those spawns
// unnecessary wherever there is a bus to find; where there is none, the clients still start
// one as before, so the keyring, notifications and the accessibility bus of such a session
// keep working.
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick::host {

// Where a session bus can be found.
struct SessionBusPlaces {
    QByteArray address; // DBUS_SESSION_BUS_ADDRESS as it stands.
    QString runtimeFolder; // XDG_RUNTIME_DIR: its "bus" socket is the user's bus.
    QByteArray display; // DISPLAY, where an earlier `dbus-launch` may have left its bus.
    QByteArray user; // The user's login name and this computer's D-Bus machine id, which
    QByteArray machineId; // name the bus `dbus-launch` leaves on the display.
};

// The address of a session bus that already runs: the given address; else the user's bus
// socket in the runtime folder (a socket the user owns); else the bus `dbus-launch` left on the
// X display for this user and computer, when its address is local (`unix:` only). Empty when
// there is none. Never starts anything.
[[nodiscard]] QByteArray findSessionBus(const SessionBusPlaces& places);

// This process's places. The machine id comes from /var/lib/dbus/machine-id or
// /etc/machine-id, as D-Bus reads it.
[[nodiscard]] SessionBusPlaces sessionBusPlacesOfThisProcess();

// Sets DBUS_SESSION_BUS_ADDRESS to the bus found when it is unset. Call first in main, before
// any thread runs (it changes the environment); where no bus is found, nothing changes.
void exportSessionBus();

} // namespace tarnwick::host
