// The settings reached from the application view of a real open profile: the host's
// "openSettings", Ctrl+, and the start page's row open the shell's settings page, which reads
// and changes the profile's own state.
#include "profile/backend_fixture.h"

#include "ai/ai_review_status.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "mcp/mcp_controller.h"
#include "platform/method_channel.h"
#include "settings/library_licenses.h"
#include "settings/settings_page.h"
#include "settings/settings_category.h"
#include "settings/settings_nav_item.h"
#include "shell/app_shell.h"
#include "shell/shell_widths.h"
#include "shell/start_row.h"
#include "shell/tarnwick_app.h"
#include "theme/license_registry.h"
#include "widgets/app_button.h"
#include "widgets/app_segmented.h"
#include "widgets/app_switch.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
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

// Beside the open assistant panel a settings page gets what the workspace keeps: 480 in a window
// that has room for every panel, less in the smallest window. Every page must fit that column:
// no control lies outside the visible content or outside a widget that holds it (a row or card
// given less room than it needs clips what it holds). TARNWICK_TEST_SHOTS names a folder for a
// picture of each page.
TEST_F(AppViewSettingsTest, EveryPageFitsBesideTheAssistantPanel)
{
    const QString shots = qEnvironmentVariable("TARNWICK_TEST_SHOTS");
    if (!shots.isEmpty())
        QDir().mkpath(shots);
    // The MCP page at its fullest: the service on (its switch, "New token", "View config") and a
    // token row with its menu button.
    McpController& mcp = controller->state()->mcp();
    qputenv("TARNWICK_TEST_MCP_PORT", "0");
    run(mcp.setEnabled(true));
    qunsetenv("TARNWICK_TEST_MCP_PORT");
    ASSERT_TRUE(spinUntil([&] { return mcp.running(); })) << mcp.error().value_or("").toStdString();
    protocol::McpTokenInput token;
    token.name = "claude";
    token.allServers = true;
    run(mcp.createToken(token));
    ASSERT_TRUE(spinUntil([&] { return !mcp.tokens().empty(); }));

    view->shell()->openRight(RightPanel::ai);
    ASSERT_TRUE(spinUntil([&] { return view->shell()->rightPanel() == RightPanel::ai; }));
    view->openSettings(SettingsCategory::general);
    SettingsPage* page = shownPage();
    ASSERT_NE(page, nullptr);
    auto* content = page->findChild<QScrollArea*>(QStringLiteral("settings.content"));
    ASSERT_NE(content, nullptr);

    const auto isControl = [](QWidget* w) {
        return qobject_cast<QAbstractButton*>(w) || qobject_cast<AppSwitch*>(w)
            || qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w)
            || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)
            || qobject_cast<QAbstractScrollArea*>(w) || (w->focusPolicy() & Qt::TabFocus) != 0;
    };
    const auto rectIn
        = [](QWidget* w, QWidget* in) { return QRect(w->mapTo(in, QPoint(0, 0)), w->size()); };
    for (const int width :
        {ShellSizes::kWindowFloor, minWindowWidth(false, true), minWindowWidth(true, true)}) {
        view->resize(width, 600);
        const int column = width - ShellSizes::kRail - 1
            - shellWidths(width, true, true, RightPanel::ai).rightWidth
            - (shellWidths(width, true, true, RightPanel::ai).sidebarShown
                    ? ShellSizes::kSideList + 1
                    : 0);
        // The panel slides in: wait until the page has the column it keeps.
        ASSERT_TRUE(spinUntil([&] { return page->width() == column; }))
            << width << ": page " << page->width() << ", column " << column;
        for (SettingsCategory category : kSettingsCategories) {
            emit page->categoryRequested(category);
            ASSERT_TRUE(spinUntil([&] { return page->category() == category; }));
            QWidget* section = page->findChild<QWidget*>(
                QStringLiteral("settings.section.") + settingsCategoryName(category));
            ASSERT_NE(section, nullptr);
            // Two passes: wrapped text settles its height after the width.
            for (int pass = 0; pass < 3; ++pass) {
                QTest::qWait(0);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }
            QWidget* viewport = content->viewport();
            EXPECT_LE(rectIn(content, page).right(), page->width() - 1)
                << width << " " << settingsCategoryName(category).toStdString();
            QStringList cut;
            for (QWidget* w : section->findChildren<QWidget*>()) {
                if (!isControl(w) || !w->isVisibleTo(section) || w->width() <= 0)
                    continue;
                const QRect shown = rectIn(w, viewport);
                bool clipped = shown.left() < 0 || shown.right() >= viewport->width();
                // Choices painted side by side: the last one must lie inside the control.
                if (auto* choices = qobject_cast<AppSegmented*>(w))
                    clipped = clipped
                        || choices->segmentRect(choices->accessiblePartCount() - 1).right()
                            >= choices->width();
                // Up to the section, or to a list of its own that scrolls what it holds.
                for (QWidget* holder = w->parentWidget(); !clipped && holder && holder != section;
                     holder = holder->parentWidget()) {
                    if (qobject_cast<QAbstractScrollArea*>(holder->parentWidget()))
                        break;
                    clipped = !rectIn(holder, viewport).contains(shown);
                }
                if (clipped)
                    cut << (w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName())
                            + QStringLiteral(" [%1 wide at %2]").arg(w->width()).arg(shown.x());
            }
            EXPECT_TRUE(cut.isEmpty())
                << settingsCategoryName(category).toStdString() << " at " << width << " (viewport "
                << viewport->width() << "): " << cut.join(" | ").toStdString();
            if (!shots.isEmpty()) {
                const QString name
                    = settingsCategoryName(category) + QLatin1Char('-') + QString::number(width);
                view->grab().save(shots + QStringLiteral("/%1.png").arg(name));
                // The whole page, also what lies below the fold.
                content->widget()->grab().save(shots + QStringLiteral("/%1-all.png").arg(name));
            }
        }
    }
    // Narrow, the navigation shows icons whose labels stay their names and tooltips; with the
    // panel closed the page has room for the labels again.
    ASSERT_TRUE(page->compact());
    SettingsNavItem* about = page->navItem(SettingsCategory::about);
    EXPECT_EQ(about->accessibleName(), "About");
    EXPECT_EQ(about->toolTip(), "About");
    view->shell()->closeRight();
    ASSERT_TRUE(spinUntil([&] { return !page->compact(); })) << page->width();
    EXPECT_TRUE(about->toolTip().isEmpty());
    EXPECT_EQ(page->navItem(SettingsCategory::general)->width(), 164);
    run(mcp.setEnabled(false));
}

// In the default window (1280 × 800) with the assistant open, the MCP page shows its address
// whole, and every token row its name, status and controls inside the row, in English and in
// Chinese. The address is read and copied: it is never cut, the buttons after it give way.
TEST_F(AppViewSettingsTest, TheMcpPageReadsWholeInTheDefaultWindow)
{
    const QString shots = qEnvironmentVariable("TARNWICK_TEST_SHOTS");
    McpController& mcp = controller->state()->mcp();
    qputenv("TARNWICK_TEST_MCP_PORT", "0");
    run(mcp.setEnabled(true));
    qunsetenv("TARNWICK_TEST_MCP_PORT");
    ASSERT_TRUE(spinUntil([&] { return mcp.running() && mcp.address(); }));
    for (const char* name : {"claude-code-on-the-build-machine", "cursor"}) {
        protocol::McpTokenInput token;
        token.name = name;
        token.allServers = true;
        token.lan = true;
        token.mode = protocol::AiExecMode::review;
        token.expiresAt = QDateTime::currentDateTime().addDays(30).toSecsSinceEpoch();
        run(mcp.createToken(token));
    }
    ASSERT_TRUE(spinUntil([&] { return mcp.tokens().size() == 2; }));

    view->resize(1280, 800);
    view->shell()->openRight(RightPanel::ai);
    ASSERT_TRUE(spinUntil([&] { return view->shell()->rightPanel() == RightPanel::ai; }));
    const auto inside = [](QWidget* w, QWidget* in) {
        return in->rect().contains(QRect(w->mapTo(in, QPoint(0, 0)), w->size()));
    };
    for (const bool zh : {false, true}) {
        if (zh)
            useLocalizations(AppLocalizationsZh());
        view->openSettings(SettingsCategory::mcp);
        SettingsPage* page = shownPage();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(spinUntil([&] { return page->category() == SettingsCategory::mcp; }));
        // The panel slides in: wait until the page has the column it keeps.
        const ShellWidths widths = shellWidths(1280, true, true, RightPanel::ai);
        const int column = 1280 - ShellSizes::kRail - 1 - widths.rightWidth
            - (widths.sidebarShown ? ShellSizes::kSideList + 1 : 0);
        ASSERT_TRUE(spinUntil([&] { return page->width() == column; }))
            << "page " << page->width() << ", column " << column;
        QWidget* section = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            section = page->findChild<QWidget*>(QStringLiteral("settings.section.mcp"));
            return section && section->findChild<QLabel*>(QStringLiteral("mcp.address"));
        }));
        // The section builds its cards again as the review status comes in: wait until it has
        // come and the cards shown read whole, then read them.
        spinUntil(
            [&] {
                SettingsPage* shownNow = shownPage();
                QWidget* mcpSection = shownNow
                    ? shownNow->findChild<QWidget*>(QStringLiteral("settings.section.mcp"))
                    : nullptr;
                auto* review
                    = mcpSection ? mcpSection->findChild<AiReviewStatusBuilder*>() : nullptr;
                if (!review || !review->status() || review->status()->checking)
                    return false;
                auto* address = mcpSection->findChild<QLabel*>(QStringLiteral("mcp.address"));
                auto* strip = mcpSection->findChild<QWidget*>(QStringLiteral("mcp.status"));
                if (!address || !strip || address->text() != *mcp.address()
                    || address->width() < address->fontMetrics().horizontalAdvance(address->text()))
                    return false;
                for (QWidget* w : strip->findChildren<QWidget*>())
                    if (w->isVisibleTo(strip) && !inside(w, strip))
                        return false;
                for (const auto& token : mcp.tokens()) {
                    auto* row = mcpSection->findChild<QWidget*>(
                        QStringLiteral("mcp.token.") + QString::number(token.id));
                    if (!row)
                        return false;
                    for (QWidget* w : row->findChildren<QWidget*>()) {
                        if (!w->isVisibleTo(row))
                            continue;
                        if (!inside(w, row))
                            return false;
                        auto* label = qobject_cast<QLabel*>(w);
                        if (!label || label->text().isEmpty())
                            continue;
                        const bool whole = label->wordWrap()
                            ? label->height() >= label->heightForWidth(label->width())
                            : label->width()
                                >= label->fontMetrics().horizontalAdvance(label->text());
                        if (!whole)
                            return false;
                    }
                }
                return true;
            },
            5000);
        for (int pass = 0; pass < 3; ++pass) {
            QTest::qWait(0);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        page = shownPage();
        ASSERT_NE(page, nullptr) << zh;
        section = page->findChild<QWidget*>(QStringLiteral("settings.section.mcp"));
        ASSERT_NE(section, nullptr);
        const std::string lang = zh ? "zh" : "en";
        auto* address = section->findChild<QLabel*>(QStringLiteral("mcp.address"));
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->text(), *mcp.address());
        EXPECT_GE(address->width(), address->fontMetrics().horizontalAdvance(address->text()))
            << lang << ": " << address->width();
        auto* strip = section->findChild<QWidget*>(QStringLiteral("mcp.status"));
        ASSERT_NE(strip, nullptr);
        for (QWidget* w : strip->findChildren<QWidget*>())
            if (w->isVisibleTo(strip)) {
                EXPECT_TRUE(inside(w, strip)) << lang << ": " << w->objectName().toStdString();
            }
        for (const auto& token : mcp.tokens()) {
            const QString base = QStringLiteral("mcp.token.") + QString::number(token.id);
            auto* row = section->findChild<QWidget*>(base);
            ASSERT_NE(row, nullptr) << lang;
            for (QWidget* w : row->findChildren<QWidget*>()) {
                if (!w->isVisibleTo(row))
                    continue;
                EXPECT_TRUE(inside(w, row)) << lang << ": " << w->objectName().toStdString();
                auto* label = qobject_cast<QLabel*>(w);
                if (!label || label->text().isEmpty())
                    continue;
                // Every text has the room it needs: one line as wide as it, or wrapped lines as
                // high as they are at its width.
                const bool whole = label->wordWrap()
                    ? label->height() >= label->heightForWidth(label->width())
                    : label->width() >= label->fontMetrics().horizontalAdvance(label->text());
                EXPECT_TRUE(whole) << lang << ": \"" << label->text().toStdString() << "\" "
                                   << label->width() << "×" << label->height();
            }
        }
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            view->grab().save(shots + QStringLiteral("/mcp-1280-%1.png").arg(zh ? "zh" : "en"));
            auto* content = page->findChild<QScrollArea*>(QStringLiteral("settings.content"));
            if (content && content->widget())
                content->widget()->grab().save(
                    shots + QStringLiteral("/mcp-1280-%1-all.png").arg(zh ? "zh" : "en"));
        }
        closeSettings();
    }
    useLocalizations(AppLocalizationsEn());
    run(mcp.setEnabled(false));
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
