// The settings reached from the application view of a real open profile: the host's
// "openSettings", Ctrl+, and the start page's row open the shell's settings page, which reads
// and changes the profile's own state.
#include "profile/backend_fixture.h"

#include "platform/method_channel.h"
#include "settings/library_licenses.h"
#include "settings/settings_page.h"
#include "shell/app_shell.h"
#include "shell/start_row.h"
#include "shell/tarnwick_app.h"
#include "theme/license_registry.h"
#include "widgets/app_button.h"
#include "widgets/app_switch.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>

namespace tarnwick {
namespace {

using test::run;
using test::spinUntil;

class AppViewSettingsTest : public test::ProfilesFixture {
protected:
    void SetUp() override
    {
        ProfilesFixture::SetUp();
        run(controller->start());
        ASSERT_NE(controller->state(), nullptr);
        view = std::make_unique<TarnwickApp>(*controller->state(), *controller, channel);
        view->resize(900, 600);
        view->show();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void TearDown() override
    {
        view.reset();
        run(controller->close());
    }

    SettingsPage* shownPage()
    {
        SettingsPage* page = nullptr;
        spinUntil([&] {
            page = view->findChild<SettingsPage*>(QStringLiteral("shell.settings"));
            return page && page->isVisible();
        });
        return page;
    }

    void closeSettings()
    {
        view->shell()->closePage(ShellPage::settings);
        ASSERT_FALSE(view->findChild<SettingsPage*>(QStringLiteral("shell.settings")));
    }

    MethodChannel channel {QStringLiteral("tarnwick/window")};
    std::unique_ptr<TarnwickApp> view;
};

TEST_F(AppViewSettingsTest, EveryWayInOpensTheSettingsPage)
{
    channel.sendToApp(QStringLiteral("openSettings"), {});
    SettingsPage* page = shownPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->category(), SettingsCategory::general);
    // A click on a category: the shell keeps it while the tab stays open.
    emit page->categoryRequested(SettingsCategory::about);
    EXPECT_EQ(page->category(), SettingsCategory::about);
    view->openSettings(SettingsCategory::general);
    closeSettings();

    QTest::keyClick(view.get(), Qt::Key_Comma, Qt::ControlModifier);
    page = shownPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->category(), SettingsCategory::general);
    closeSettings();

    auto* row = view->findChild<StartRow*>(QStringLiteral("start.settings"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_NE(shownPage(), nullptr);
}

TEST_F(AppViewSettingsTest, TheWindowReadsAndChangesTheProfilesState)
{
    view->openSettings(SettingsCategory::about);
    SettingsPage* window = shownPage();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("about.version"))->text(), "1.0");
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("about.system"))->text(), "Linux x86_64");
    // Without an update controller the card says this build does not update itself.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("about.update.status"))->text(),
        "This build doesn't check for updates (development build).");

    view->openSettings(SettingsCategory::general);
    auto* probe = window->findChild<AppSwitch*>(QStringLiteral("settings.autoProbe"));
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(probe->value());
    QTest::mouseClick(probe, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !controller->state()->autoProbe(); }));
    // The switch follows the state's notification.
    EXPECT_TRUE(spinUntil([&] { return !probe->value(); }));

    // A profile without servers has nothing to export.
    QTest::mouseClick(
        window->findChild<AppButton*>(QStringLiteral("exchange.export")), Qt::LeftButton);
    auto* notice = window->findChild<QLabel*>(QStringLiteral("exchange.notice"));
    ASSERT_TRUE(spinUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text(), "There are no servers to export yet.");
}

TEST(LicensePage, ListsTheFontsAndLibrariesWithTheirTexts)
{
    LicenseRegistry::reset();
    registerFontLicenses();
    registerLibraryLicenses();
    QStringList names;
    int withText = 0;
    for (const LicenseEntry& entry : LicenseRegistry::collect()) {
        names << entry.packages;
        if (!entry.paragraphs.isEmpty())
            ++withText;
    }
    for (const char* expected : {"Lucide", "JetBrains Mono", "Qt", "libssh", "SQLite", "libsodium",
             "libvterm", "FreeRDP", "QtKeychain", "QCoro", "Noto Sans CJK", "Noto Color Emoji"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected;
    // The libraries' texts come from their installed packages.
    EXPECT_GE(withText, 10);
    LicenseRegistry::reset();
}

} // namespace
} // namespace tarnwick
