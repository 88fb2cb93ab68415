// The settings reached from the application view of a real open profile: the host's
// "openSettings", Ctrl+, and the placeholder's button open the window, which reads and changes
// the profile's own state.
#include "profile/backend_fixture.h"

#include "platform/method_channel.h"
#include "settings/library_licenses.h"
#include "settings/settings_page.h"
#include "settings/settings_window.h"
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

    SettingsWindow* shownWindow()
    {
        SettingsWindow* window = nullptr;
        spinUntil([&] {
            window = view->settingsWindow();
            return window && window->isVisible();
        });
        return window;
    }

    MethodChannel channel {QStringLiteral("tarnwick/window")};
    std::unique_ptr<TarnwickApp> view;
};

TEST_F(AppViewSettingsTest, EveryWayInOpensTheSameWindow)
{
    channel.sendToApp(QStringLiteral("openSettings"), {});
    SettingsWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->page()->category(), SettingsCategory::general);
    window->page()->setCategory(SettingsCategory::about);
    window->hide();

    QTest::keyClick(view.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(shownWindow(), window);
    window->hide();

    auto* button = view->findChild<AppButton*>(QStringLiteral("shell.placeholder.settings"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(shownWindow(), window);
}

TEST_F(AppViewSettingsTest, TheWindowReadsAndChangesTheProfilesState)
{
    view->openSettings(SettingsCategory::about);
    SettingsWindow* window = shownWindow();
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
             "libvterm", "FreeRDP", "QtKeychain", "QCoro", "Noto Sans CJK"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected;
    // The libraries' texts come from their installed packages.
    EXPECT_GE(withText, 10);
    LicenseRegistry::reset();
}

} // namespace
} // namespace tarnwick
