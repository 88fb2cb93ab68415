// View choices made while the disk under the profile is full: the profile lives on a small disk
// of the test's own (small_disk_profile.h), filled to its last byte once the profile is open, so
// the profile's next write fails as SQLite's "database or disk is full". Skipped where no small
// disk can be mounted (not root, or no CAP_SYS_ADMIN).
#include "small_disk_profile.h"

#include "cloud/cloud_layout.h"
#include "cloud/cloud_sidebar.h"
#include "servers/sidebar.h"
#include "platform/method_channel.h"
#include "settings/settings_page.h"
#include "shell/app_shell.h"
#include "shell/app_state_settings.h"

namespace tarnwick::test {
namespace {

class FullDisk : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        initBackend();
        tellRefusedWrites();
    }
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        ASSERT_TRUE(tmp.isValid());
        const SmallDisk probe(tmp.path().toStdString() + "/probe-disk", 1 << 20);
        if (!probe.mounted())
            GTEST_SKIP() << "A full disk cannot be made here (" << probe.why() << ")";
    }

    // Opens a profile of its own for `c` on a small disk, fills the disk, makes the choice, then
    // frees the disk and opens the profile again.
    void check(const ViewChoice& c)
    {
        SCOPED_TRACE(c.kind);
        std::unique_ptr<SmallDisk> disk;
        const auto profile
            = profileOnSmallDisk(tmp.path() + "/" + QString::fromUtf8(c.kind).replace(' ', '-'),
                keychain, disk, 16 << 20);
        ASSERT_TRUE(profile) << disk->why();
        profile->open();
        if (c.keep)
            c.keep(*profile);
        run(profile->settings->drain());
        ASSERT_TRUE(profile->lock());
        // Told as what happened.
        keepChoice(c, *profile,
            [](const QString& text) { return text.contains("disk is full", Qt::CaseInsensitive); });
        profile->unlock();
        profile->close();
        profile->open();
        EXPECT_TRUE(c.storedBefore(*profile)) << "nothing of the choice was stored";
    }

    QTemporaryDir tmp;
    std::shared_ptr<MemoryLocation> keychain = std::make_shared<MemoryLocation>();
};

TEST_F(FullDisk, AViewChoiceTakesEffectAndItsFailureIsToldOnce)
{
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
