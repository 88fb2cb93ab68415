// View choices made while the disk under the profile is full. The test runs itself again in a
// mount namespace of its own (unshare), on a small tmpfs mounted there, and fills that file
// system to its last byte once the profile is open: the profile's next write fails as SQLite's
// "database or disk is full". Skipped where no mount namespace can be made (not root, or no
// CAP_SYS_ADMIN).
#include "unwritable_profile.h"

#include "cloud/cloud_layout.h"
#include "cloud/cloud_sidebar.h"
#include "servers/sidebar.h"
#include "platform/method_channel.h"
#include "settings/settings_page.h"
#include "shell/app_shell.h"
#include "shell/app_state_settings.h"

#include <QCoreApplication>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace tarnwick::test {
namespace {

// Set for the run inside the namespace: the folder the tmpfs is mounted on.
constexpr char kFullDiskFolder[] = "TARNWICK_TEST_FULL_DISK";

// Writes to `path` until the file system holding it has no byte left; false when something
// other than a full disk stopped the writes.
bool fillUp(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<char> block(64 * 1024, 'x');
    bool full = false;
    // Whole blocks while they fit, then single bytes up to the very end.
    for (size_t size : {block.size(), size_t(1)}) {
        while (::write(fd, block.data(), size) > 0) { }
        full = errno == ENOSPC;
        if (!full)
            break;
    }
    ::close(fd);
    return full;
}

class FullDisk : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        initBackend();
        tellRefusedWrites();
    }
    void SetUp() override { useLocalizations(AppLocalizationsEn()); }

    // Opens a profile of its own for `c`, fills the disk, makes the choice, then frees the disk
    // and opens the profile again.
    void check(const ViewChoice& c)
    {
        SCOPED_TRACE(c.kind);
        const QString folder = QString::fromLocal8Bit(qgetenv(kFullDiskFolder));
        const QString filler = folder + "/filler";
        Profile profile(folder + "/" + QString::fromUtf8(c.kind).replace(' ', '-'), keychain);
        profile.open();
        if (c.keep)
            c.keep(profile);
        run(profile.settings->drain());
        ASSERT_TRUE(fillUp(filler));
        // Told as what happened.
        keepChoice(c, profile,
            [](const QString& text) { return text.contains("disk is full", Qt::CaseInsensitive); });
        QFile::remove(filler);
        profile.close();
        profile.open();
        EXPECT_TRUE(c.storedBefore(profile)) << "nothing of the choice was stored";
    }

    std::shared_ptr<MemoryLocation> keychain = std::make_shared<MemoryLocation>();
};

// Runs this test binary's full-disk tests again inside a mount namespace with a 16 MiB tmpfs.
void runInNamespace()
{
    QProcess probe;
    probe.start("unshare", {"--mount", "true"});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit
        || probe.exitCode() != 0)
        GTEST_SKIP() << "No mount namespace can be made here, so the disk cannot be filled";
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kFullDiskFolder, mountPoint.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The mount is the namespace's own: nothing outside sees it, and it goes with the child.
    const QString script = "mount -t tmpfs -o size=16m,mode=0700 tarnwick-full \"$0\" || exit 77; "
                           "exec \"$@\"";
    child.start("unshare",
        {"--mount", "--propagation", "private", "--", "sh", "-c", script, mountPoint.path(),
            QCoreApplication::applicationFilePath(), "--gtest_filter=FullDisk.*"});
    ASSERT_TRUE(child.waitForFinished(240000)) << "the run on a full disk did not end";
    const QByteArray output = child.readAll();
    if (child.exitCode() == 77)
        GTEST_SKIP() << "No tmpfs can be mounted here: " << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
}

TEST_F(FullDisk, AViewChoiceTakesEffectAndItsFailureIsToldOnce)
{
    if (qEnvironmentVariableIsEmpty(kFullDiskFolder)) {
        runInNamespace();
        return;
    }
    check({
        .kind = "addresses hidden",
        .keep = [](Profile& p) { savedServer(p, "kept"); },
        .act =
            [](Profile& p, QWidget& w) {
                auto* sidebar = new Sidebar(*p.state, {}, false, &w);
                sidebar->setGeometry(w.rect());
                sidebar->show();
                clickNamed("sidebar.mask");
            },
        .inForce = [](Profile& p) { return p.state->maskHosts(); },
        .storedBefore = [](Profile& p) { return !p.state->maskHosts(); },
    });
    check({
        .kind = "servers hidden",
        .act =
            [](Profile& p, QWidget& w) {
                auto* channel = new MethodChannel("tarnwick/window", &w);
                auto* shell = new AppShell(*p.state, *p.themes, channel, &w);
                shell->setGeometry(w.rect());
                shell->show();
                clickNamed("nav.servers");
            },
        .inForce =
            [](Profile& p) {
                auto* rail = shownNamed("nav.servers");
                return !p.state->sidebarOpen() && rail && rail->accessibleName() == "Show servers";
            },
        .storedBefore = [](Profile& p) { return p.state->sidebarOpen(); },
    });
    check({
        .kind = "section folded",
        .act =
            [](Profile& p, QWidget& w) {
                auto* sidebar = new CloudSidebar(*p.state, {}, false, &w);
                sidebar->setGeometry(0, 0, CloudSidebar::kWidth, w.height());
                sidebar->show();
                clickNamed("cloud.section-note");
            },
        .inForce = [](Profile& p) { return p.state->cloudLayout().isCollapsed("note"); },
        .storedBefore = [](Profile& p) { return !p.state->cloudLayout().isCollapsed("note"); },
    });
    check({
        .kind = "font family typed",
        .keep
        = [](Profile& p) { run(p.themes->setTerminalFont(TerminalFont {}.copyWith("Menlo", 13))); },
        .act =
            [](Profile& p, QWidget& w) {
                auto* page = new SettingsPage(
                    new AppStateSettings(*p.state, &w), *p.themes, SettingsCategory::terminal, &w);
                page->setGeometry(w.rect());
                page->show();
                auto* field = waitShown<QLineEdit>("settings.terminalFont");
                ASSERT_TRUE(field);
                field->setFocus();
                field->end(false);
                QTest::keyClicks(field, "XYZ");
            },
        .inForce = [](Profile& p) { return p.themes->terminalFont().family == "MenloXYZ"; },
        .storedBefore = [](Profile& p) { return p.themes->terminalFont().family == "Menlo"; },
        .field = "settings.terminalFont",
        .typed = "MenloXYZ",
    });
}

} // namespace
} // namespace tarnwick::test
