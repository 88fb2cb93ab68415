// Double clicks as a hand makes them: the real program on an Xvfb display of its own, its
// controls found over AT-SPI by their roles and names and their places on the screen, and the
// pointer moved and clicked by the X server's XTest extension, so the program reads the clicks
// from the server as it reads a mouse's, a double click's second press included. A server saved
// through its dialog (with a key made there and put on a real sshd) connects from its sidebar
// row; in its files a folder opens into it and a file opens in the editor; a folder of the file
// station opens too.
#include "support/atspi_tree.h"
#include "support/desktop_program.h"
#include "support/run_task.h"
#include "support/sshd_server.h"
#include "support/xtest_input.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tarnwick {
namespace {

using test::AtspiNode;
using test::AtspiTree;
using test::spinUntil;

// How long a step may take before the test gives up: sanitized builds beside other tests take
// well over a minute for a step at times. Nothing here waits on a fixed time.
constexpr int kWait = 180000;

QString roleText(const char* role)
{
    return QString::fromLatin1(role);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Moves the pointer onto the first showing object of one of `roles` whose name passes `named`,
// as a hand goes there first (a row may grow under the pointer), and double-clicks it near its
// left end, on its first line; false when no such object shows.
bool doubleClickOn(AtspiTree& ui, test::XTestInput& input, const QStringList& roles,
    const std::function<bool(const QString&)>& named)
{
    std::optional<AtspiNode> node;
    QRect box;
    if (!spinUntil(
            [&] {
                node = ui.find(roles, named);
                return node && !(box = ui.extents(*node)).isEmpty();
            },
            kWait))
        return false;
    if (!input.moveTo(box.center()))
        return false;
    // Where it stands once the pointer is over it: two reads alike.
    QRect settled;
    spinUntil(
        [&] {
            const QRect now = ui.extents(*node);
            const bool same = now == settled && !now.isEmpty();
            settled = now;
            return same;
        },
        kWait);
    const QPoint at(settled.left() + std::min(40, settled.width() / 2),
        settled.top() + std::min(settled.height(), 32) / 2);
    return input.doubleClick(at);
}

bool doubleClickOn(
    AtspiTree& ui, test::XTestInput& input, const QStringList& roles, const QString& name)
{
    return doubleClickOn(ui, input, roles, [&](const QString& n) { return n == name; });
}

TEST(RealDoubleClick, OpensAServerRowAFolderAFileAndAStationFolder)
{
    std::string why;
    if (!test::SshdServer::available(&why) || !test::XTestInput::available(&why))
        GTEST_SKIP() << why;
    test::SshdServer sshd;
    sshd.start();
    QTemporaryDir remote;
    ASSERT_TRUE(QDir(remote.path()).mkpath("inner"));
    writeFile(remote.filePath("notes.txt"), "opened by a double click\n");
    writeFile(remote.filePath("inner/deeper.txt"), "");

    test::DesktopProgram desktop(QStringLiteral("double-click"));
    const std::string up = desktop.start(QStringLiteral(TARNWICK_PROGRAM), {}, kWait);
    ASSERT_EQ(up, "") << desktop.output();
    test::XTestInput input(desktop.display());
    AtspiTree& ui = desktop.ui;
    const QStringList listItem {roleText("list item")};

    // A server for the sshd, signing in with a key made in its dialog and put on the server.
    ASSERT_TRUE(ui.press("Add server", kWait)) << ui.dump();
    ASSERT_TRUE(ui.type("Host", "127.0.0.1", kWait)) << ui.dump();
    ASSERT_TRUE(ui.type("Port", QString::number(sshd.port()), kWait));
    ASSERT_TRUE(ui.type("Name", "clicked", kWait));
    ASSERT_TRUE(
        ui.type("Username", QString::fromStdString(test::SshdServer::currentUser()), kWait));
    ASSERT_TRUE(ui.press("Private key", kWait));
    ASSERT_TRUE(ui.press("Generate key", kWait)) << ui.dump();
    std::optional<AtspiNode> publicKey;
    ASSERT_TRUE(spinUntil(
        [&] { return (publicKey = ui.find({roleText("text")}, "Public key")).has_value(); }, kWait))
        << ui.dump();
    sshd.authorizeKey(ui.text(*publicKey).toStdString());
    ASSERT_TRUE(ui.press("Save", kWait));
    ASSERT_TRUE(spinUntil([&] { return !ui.shows(roleText("dialog"), "Add server"); }, kWait))
        << ui.dump();

    // A double click on its sidebar row connects (a single one does nothing while it has no
    // terminal): first the question about its host key, then the terminal's tab.
    ASSERT_TRUE(doubleClickOn(ui, input, listItem, [](const QString& n) {
        return n.startsWith("clicked, ");
    })) << ui.dump();
    ASSERT_TRUE(ui.press("Trust and connect", kWait))
        << "the double click on the server's row did not connect\n"
        << ui.dump() << desktop.output();
    ASSERT_TRUE(
        spinUntil([&] { return ui.shows(roleText("page tab"), "clicked · Connected"); }, kWait))
        << ui.dump() << desktop.output();

    // Its files, at the test's folder typed into the path field.
    ASSERT_TRUE(ui.press("Files", kWait));
    std::optional<AtspiNode> path;
    ASSERT_TRUE(
        spinUntil([&] { return (path = ui.find({roleText("text")}, "Path")).has_value(); }, kWait))
        << ui.dump();
    ASSERT_TRUE(input.click(ui.extents(*path).center()));
    ASSERT_TRUE(spinUntil([&] { return (ui.states(*path) & (1ull << 12)) != 0; }, kWait))
        << "the path field did not take the keyboard"; // ATSPI_STATE_FOCUSED
    ASSERT_TRUE(ui.type("Path", remote.path(), kWait));
    ASSERT_TRUE(input.keys({"Return"}));
    ASSERT_TRUE(spinUntil([&] { return ui.text(*path) == remote.path(); }, kWait))
        << ui.text(*path).toStdString();

    // A double click on a file opens it in the editor.
    ASSERT_TRUE(doubleClickOn(ui, input, listItem, "notes.txt")) << ui.dump();
    std::optional<AtspiNode> editor;
    EXPECT_TRUE(spinUntil(
        [&] {
            return (editor = ui.find({roleText("text")}, "notes.txt"))
                && ui.text(*editor).contains("opened by a double click");
        },
        kWait))
        << "the double click on the file did not open it in the editor\n"
        << ui.dump();
    if (editor) {
        ASSERT_TRUE(ui.press("Close", kWait));
        ASSERT_TRUE(spinUntil([&] { return !ui.shows(roleText("dialog"), "notes.txt"); }, kWait));
    }

    // A double click on a folder opens it.
    ASSERT_TRUE(doubleClickOn(ui, input, listItem, "inner")) << ui.dump();
    EXPECT_TRUE(spinUntil(
        [&] {
            return ui.text(*path) == remote.filePath("inner")
                && ui.shows(roleText("list item"), "deeper.txt");
        },
        kWait))
        << "the double click on the folder did not open it; the path reads "
        << ui.text(*path).toStdString() << "\n"
        << ui.dump();

    // The file station, from the rail's menu (the menu by keyboard: it is a popup, which the
    // accessibility tree does not list), and a folder made there.
    std::optional<AtspiNode> menu = ui.find({roleText("push button")}, "Menu");
    ASSERT_TRUE(menu) << ui.dump();
    ASSERT_TRUE(input.click(ui.extents(*menu).center()));
    ASSERT_TRUE(input.keys({"Down", "Down", "Down", "Return"})); // Credentials, forwards, station
    ASSERT_TRUE(ui.press("New folder", kWait)) << ui.dump();
    ASSERT_TRUE(ui.type("Name", "Handover", kWait)) << ui.dump();
    ASSERT_TRUE(ui.press("Save", kWait));
    ASSERT_TRUE(spinUntil([&] { return !ui.shows(roleText("dialog"), "New folder"); }, kWait));

    // A double click on the folder's row opens it.
    ASSERT_TRUE(doubleClickOn(ui, input, {roleText("filler"), roleText("list item")}, "Handover"))
        << ui.dump();
    EXPECT_TRUE(
        spinUntil([&] { return ui.shows(roleText("label"), "This folder is empty"); }, kWait))
        << "the double click on the station's folder did not open it\n"
        << ui.dump();
}

} // namespace
} // namespace tarnwick
