/*
 * Tries up to three places in turn for a session bus: a given address, a socket in the runtime
 * folder, then a property on the X display. An empty QByteArray stands for "nothing here" at each
 * step, so a failed check simply lets the next place have its turn. The places are gathered apart
 * from the search, so the search itself reads no environment variable. Only the export step
 * changes the environment.
 */
#include "session_bus.h"

#include <QFile>
#include <QList>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::host {

namespace {

constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
// What `dbus-launch` reads of the address property, in 32-bit units.
constexpr uint32_t kAddressLongs = 1024;

// A path as a value in a D-Bus address: bytes outside the plain set as %xx.
QByteArray escapedAddressValue(const QByteArray& value)
{
    // Qt already leaves letters, digits and "-._~" alone. The first argument also spares "/" and
    // "*"; the second forces "~" to be escaped, since D-Bus does not count it as plain. "/run/a
    // b~/bus" becomes "/run/a%20b%7E/bus".
    return value.toPercentEncoding("/*", "~");
}

QByteArray userBusAddress(const QString& runtimeFolder)
{
    if (runtimeFolder.isEmpty())
        return {};
    const QByteArray path = QFile::encodeName(runtimeFolder + QStringLiteral("/bus"));
    struct stat info { };
    // stat follows a symbolic link, so the type and owner checked are those of the link's target.
    if (::stat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode)
        || info.st_uid != ::getuid())
        return {};
    return "unix:path=" + escapedAddressValue(path);
}

// Only a bus on this computer: an address that sent the login over the network is not taken
// from a property any client of the display could have set.
bool isLocalAddress(const QByteArray& address)
{
    if (address.isEmpty())
        return false;
    // An address may list alternatives separated by ";", and a client may use whichever works, so
    // one foreign entry refuses the whole list: "unix:path=/a;tcp:host=b" gives false. A trailing
    // ";" leaves an empty last entry, which is refused too.
    for (const QByteArray& entry : address.split(';')) {
        if (!entry.startsWith("unix:"))
            return false;
        for (const char c : entry)
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
                return false;
    }
    return true;
}

// xcb allocates replies with malloc and leaves them to the caller, so they need free rather than
// delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// The address property on the owner of `dbus-launch`'s selection, as it writes them: the
// selection "_DBUS_SESSION_BUS_SELECTION_<user>_<machine id>", the property
// "_DBUS_SESSION_BUS_ADDRESS" (a string).
QByteArray displayBusAddress(
    const QByteArray& display, const QByteArray& user, const QByteArray& machineId)
{
    // The selection's name is built from the user and the machine id, so without either there is
    // nothing to ask for and no connection is opened.
    if (display.isEmpty() || user.isEmpty() || machineId.isEmpty())
        return {};
    std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(display.constData(), nullptr));
    // xcb_connect reports failure through the connection's error state, not a null pointer; the
    // failed object still has to be disconnected, which the deleter does.
    if (!c || xcb_connection_has_error(c.get()))
        return {};
    const QByteArray selectionName = "_DBUS_SESSION_BUS_SELECTION_" + user + '_' + machineId;
    const QByteArray propertyName = "_DBUS_SESSION_BUS_ADDRESS";
    // Names no one has made yet mean no bus was ever left here; asking does not make them.
    const auto selectionCookie = xcb_intern_atom(
        c.get(), 1, static_cast<uint16_t>(selectionName.size()), selectionName.constData());
    // Both requests go out before either reply is awaited, so the two lookups share one round
    // trip.
    const auto propertyCookie = xcb_intern_atom(
        c.get(), 1, static_cast<uint16_t>(propertyName.size()), propertyName.constData());
    const Reply<xcb_intern_atom_reply_t> selection(
        xcb_intern_atom_reply(c.get(), selectionCookie, nullptr));
    const Reply<xcb_intern_atom_reply_t> property(
        xcb_intern_atom_reply(c.get(), propertyCookie, nullptr));
    if (!selection || !property || selection->atom == XCB_ATOM_NONE
        || property->atom == XCB_ATOM_NONE)
        return {};
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c.get(), xcb_get_selection_owner(c.get(), selection->atom), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return {};
    // The length counts 32-bit units, so 1024 of them allow at most 4096 bytes. The 0 after the
    // connection leaves the property in place for other readers.
    const Reply<xcb_get_property_reply_t> value(xcb_get_property_reply(c.get(),
        xcb_get_property(
            c.get(), 0, owner->owner, property->atom, XCB_ATOM_STRING, 0, kAddressLongs),
        nullptr));
    // A missing property still gives a reply, but with no type, so the type check catches it.
    // Format 8 makes the value's length a count of bytes.
    if (!value || value->type != XCB_ATOM_STRING || value->format != 8)
        return {};
    QByteArray address(static_cast<const char*>(xcb_get_property_value(value.get())),
        xcb_get_property_value_length(value.get()));
    // The stored string may include its closing NUL, which isLocalAddress would refuse as a byte
    // below 0x21.
    while (address.endsWith('\0'))
        address.chop(1);
    return isLocalAddress(address) ? address : QByteArray();
}

QByteArray readMachineId()
{
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A usual file is 32 digits and a line break, 33 bytes, so 64 is enough; a longer text
        // fails the size check and the next file is tried.
        const QByteArray id = file.read(64).trimmed();
        const bool hex = id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
        if (hex)
            return id;
    }
    return {};
}

QByteArray loginName()
{
    // sysconf gives -1 when it knows no limit; the buffer is then 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? size : 16384, '\0');
    struct passwd entry { };
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    // pw_name points into the local buffer, so the name is copied out before the buffer goes.
    return QByteArray(found->pw_name);
}

} // namespace

QByteArray findSessionBus(const SessionBusPlaces& places)
{
    if (!places.address.isEmpty())
        return places.address;
    if (QByteArray address = userBusAddress(places.runtimeFolder); !address.isEmpty())
        return address;
    return displayBusAddress(places.display, places.user, places.machineId);
}

SessionBusPlaces sessionBusPlacesOfThisProcess()
{
    SessionBusPlaces places;
    places.address = qgetenv(kAddressVariable);
    places.runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    places.display = qgetenv("DISPLAY");
    // The user and machine id matter only to the display search, which a set address makes
    // needless. Left empty, they make displayBusAddress give up at once.
    if (places.address.isEmpty() && !places.display.isEmpty()) {
        places.user = loginName();
        places.machineId = readMachineId();
    }
    return places;
}

void exportSessionBus()
{
    const SessionBusPlaces places = sessionBusPlacesOfThisProcess();
    // qgetenv gives an empty value both for an unset variable and for one set to nothing, so
    // either case goes on to the search.
    if (!places.address.isEmpty())
        return;
    const QByteArray address = findSessionBus(places);
    if (!address.isEmpty())
        qputenv(kAddressVariable, address);
}

} // namespace tarnwick::host
