// Finding a session bus that runs without starting one: the variable, the user's bus socket,
// and the bus an earlier `dbus-launch` left on the X display.
#include "session_bus.h"

#include "support/private_session_bus.h"
#include "support/xvfb_display.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace tarnwick::host {
namespace {

// Passed in through SessionBusPlaces and used to build the selection's name, so the results do not
// depend on the account or computer that runs the tests.
const QByteArray kUser = "tester";
const QByteArray kMachine = "0123456789abcdef0123456789abcdef";

// Plays `dbus-launch` on a display: a window of its own owns the selection named after the user
// and the computer and carries the bus address, for as long as this object lives.
class AdvertisedBus {
public:
    // On a display that cannot be reached nothing is advertised. xcb_connect returns an object
    // even then, so the destructor has something to disconnect after the early return.
    AdvertisedBus(const QString& display, const QByteArray& user, const QByteArray& machine,
        const QByteArray& address)
        : m_c(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        const xcb_window_t window = xcb_generate_id(m_c);
        // Never mapped: the window is there only to own the selection and hold the property.
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // Written before the selection is claimed, so whoever finds an owner also finds the
        // address on its window.
        const xcb_atom_t property = atom("_DBUS_SESSION_BUS_ADDRESS");
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_STRING, 8,
            address.size(), address.constData());
        // For kUser and kMachine the name is
        // _DBUS_SESSION_BUS_SELECTION_tester_0123456789abcdef0123456789abcdef. A change in either
        // part makes it another selection.
        xcb_set_selection_owner(m_c, window,
            atom("_DBUS_SESSION_BUS_SELECTION_" + user + '_' + machine), XCB_CURRENT_TIME);
        // The requests above are only queued in this connection. Waiting for a reply means the
        // server has handled them, so a lookup over another connection sees the selection as soon
        // as the constructor returns.
        free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); // A round trip.
    }
    // Closing the connection makes the server destroy the window and drop its selection, which is
    // how an advertised bus disappears between cases.
    ~AdvertisedBus() { xcb_disconnect(m_c); }
    AdvertisedBus(const AdvertisedBus&) = delete;
    AdvertisedBus& operator=(const AdvertisedBus&) = delete;

private:
    xcb_atom_t atom(const QByteArray& name)
    {
        auto* reply = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, name.size(), name.constData()), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }

    xcb_connection_t* m_c;
};

// A dbus-daemon listening on the socket `path`.
class DaemonAt {
public:
    explicit DaemonAt(const QString& path)
    {
        // The address is percent-encoded because a D-Bus address allows few characters unescaped.
        // Slashes are kept, while "~", which Qt would leave alone, is encoded too: "run time~"
        // becomes "run%20time%7E".
        m_daemon.start(QStringLiteral("dbus-daemon"),
            {"--session", "--nofork", "--nopidfile", "--print-address=1",
                "--address=unix:path="
                    + QString::fromUtf8(QFile::encodeName(path).toPercentEncoding("/", "~"))});
        QDeadlineTimer deadline(10000);
        // The daemon prints its address once it listens. The loop ends on that line, on an early
        // exit or after ten seconds, and leaves the line unread for isUp().
        while (m_daemon.state() != QProcess::NotRunning && !m_daemon.canReadLine()
            && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
    }
    ~DaemonAt()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    // Holds because nothing reads the printed line; reading it would turn this false for a running
    // daemon.
    [[nodiscard]] bool isUp() const { return m_daemon.canReadLine(); }

private:
    QProcess m_daemon;
};

// Makes a real client connection, so an address counts only if a bus answers there. Qt keeps
// connections by name, so the name is released again afterwards.
bool reaches(const QByteArray& address, const char* name)
{
    const QString connectionName = QString::fromLatin1(name);
    const bool up
        = QDBusConnection::connectToBus(QString::fromUtf8(address), connectionName).isConnected();
    QDBusConnection::disconnectFromBus(connectionName);
    return up;
}

TEST(SessionBus, TheVariableComesFirstThenTheUsersBusSocketWhateverItsPathHolds)
{
    QTemporaryDir tmp;
    // The space, the tilde and the accented letter each need escaping in an address, so a path
    // pasted in as it stands would not do.
    const QString runtime = tmp.path() + "/run time~é";
    ASSERT_TRUE(QDir().mkpath(runtime));

    SessionBusPlaces places;
    places.runtimeFolder = runtime;
    EXPECT_EQ(findSessionBus(places), QByteArray()) << "no socket, no display: no bus";

    QFile notASocket(runtime + "/bus");
    ASSERT_TRUE(notASocket.open(QIODevice::WriteOnly));
    notASocket.close();
    EXPECT_EQ(findSessionBus(places), QByteArray()) << "a file that is not a socket";
    // The daemon has to create its socket under this very name, so the plain file must go first.
    ASSERT_TRUE(QFile::remove(runtime + "/bus"));

    DaemonAt daemon(runtime + "/bus");
    ASSERT_TRUE(daemon.isUp());
    const QByteArray found = findSessionBus(places);
    EXPECT_TRUE(found.startsWith("unix:path=")) << found.toStdString();
    // The path may be escaped in more than one valid way, so the test connects instead of
    // comparing the whole text.
    EXPECT_TRUE(reaches(found, "user-bus")) << found.toStdString();

    // The daemon still listens in the runtime folder, yet the given address comes back although
    // nothing is there: it is taken without being tried.
    places.address = "unix:path=/nonexistent/given";
    EXPECT_EQ(findSessionBus(places), places.address);
}

TEST(SessionBus, TheBusLeftOnTheDisplayIsTakenForItsUserAndComputerWhenItIsLocal)
{
    test::XvfbDisplay display(QStringLiteral("640x480x24"));
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp());
    const QByteArray address = bus.address().toUtf8();

    SessionBusPlaces places;
    places.display = display.name().toLatin1();
    places.user = kUser;
    places.machineId = kMachine;
    EXPECT_EQ(findSessionBus(places), QByteArray()) << "nothing left on the display yet";

    struct Case {
        const char* what;
        QByteArray user;
        QByteArray machine;
        QByteArray advertised;
        bool taken;
    };
    // The second and third cases advertise the live address, so only the selection's name can rule
    // them out. The last two have the right name and fail on the address; a list joined by ";" is
    // refused whole when one entry is a network one.
    const Case cases[] = {
        {"this user's bus on this computer", kUser, kMachine, address, true},
        {"another user's", "someone", kMachine, address, false},
        {"another computer's", kUser, "fedcba9876543210fedcba9876543210", address, false},
        {"one over the network", kUser, kMachine, "tcp:host=203.0.113.7,port=4000", false},
        {"one local address beside a network one", kUser, kMachine, address + ";tcp:host=x", false},
    };
    for (const Case& c : cases) {
        // Lives for one round, so each case starts from a display with nothing advertised.
        AdvertisedBus advertised(display.name(), c.user, c.machine, c.advertised);
        const QByteArray found = findSessionBus(places);
        if (c.taken) {
            EXPECT_EQ(found, address) << c.what;
            EXPECT_TRUE(reaches(found, "display-bus")) << c.what;
        } else {
            EXPECT_EQ(found, QByteArray()) << c.what;
        }
    }
    EXPECT_EQ(findSessionBus(places), QByteArray()) << "its owner has gone";

    // The user's own socket comes before the display's bus.
    QTemporaryDir runtime;
    // Declared after its folder, so the daemon stops before the folder is removed.
    DaemonAt daemon(runtime.path() + "/bus");
    ASSERT_TRUE(daemon.isUp());
    AdvertisedBus advertised(display.name(), kUser, kMachine, address);
    places.runtimeFolder = runtime.path();
    const QByteArray own = findSessionBus(places);
    EXPECT_TRUE(own.startsWith("unix:path=") && reaches(own, "own-bus")) << own.toStdString();
    EXPECT_NE(own, address);
    // With the socket out of the way the same display yields its bus, so it was passed over above,
    // not missing.
    places.runtimeFolder.clear();
    EXPECT_EQ(findSessionBus(places), address);
}

} // namespace
} // namespace tarnwick::host
