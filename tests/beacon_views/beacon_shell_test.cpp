// The agents in the main window over a real profile: the rail's Agents shows the agents' side
// list in place of the servers, and its Overview opens the agents page.
#include "beacon/beacon_page.h"
#include "beacon/beacon_session.h"
#include "beacon/beacon_sidebar.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "support/shell_fixture.h"
#include "widgets/app_button.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace tarnwick::test {

TEST(BeaconShell, RailShowsTheSideListAndItOpensThePage)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    QWidget window;
    window.resize(1200, 720);
    auto* shell = new AppShell(*f.state, *f.themes, &f.window, &window);
    shell->resize(window.size());
    window.show();
    settle();
    auto* rail = shell->findChild<QAbstractButton*>("nav.beacon");
    ASSERT_NE(rail, nullptr);
    rail->click();
    settle();
    auto* sidebar = shell->findChild<BeaconSidebar*>("beacon.sidebar");
    ASSERT_NE(sidebar, nullptr);
    EXPECT_TRUE(sidebar->isVisible());
    // No service here: the profile is signed out, and the list says what agents need.
    auto* signIn = sidebar->findChild<AppButton*>("beacon.sidebar.signIn");
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_EQ(f.state->beacon().attachCount(), 1);

    shell->openPage(ShellPage::beacon);
    settle();
    BeaconPage* page = nullptr;
    for (auto* p : shell->findChildren<BeaconPage*>())
        if (p->isVisible())
            page = p;
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->findChild<QWidget*>("beacon.page.signedOut"), nullptr);
}

} // namespace tarnwick::test
