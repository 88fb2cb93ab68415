// The terminal pane offscreen: the framed block and one-line header of a server's and of a local
// terminal, the local header from the environment, and the local terminal's menu.
#include "l10n/localization.h"
#include "support/memory_settings_store.h"
#include "terminal/local_terminals.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminal_session.h"
#include "theme/theme_controller.h"
#include "support/shown_menu_popup.h"
#include "widgets/app_menu_popup.h"
#include "widgets/copyable_text.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;

namespace {

// Checks the header text built for a local terminal, then drives a real pane inside a shown
// window. The fixture makes the window and the pane; the tests hand the pane a session, find its
// child widgets by object name and compare geometry, text and accessibility data. Server sessions
// go in through showSession() and local ones through showLocal(), which put the screen into
// differently named blocks. USER and the clipboard belong to the whole process, so the fixture
// saves USER and the clipboard checks first write a known text.
TEST(LocalTerminalHeader, UserAtHostWithoutTheLocalEnding)
{
    struct Case {
        const char* user;
        const char* host;
        const char* shown;
    };
    const Case cases[] = {
        {"ada", "box.local", "ada@box"},
        {"", "box.local", "box"},
        {"ada", "box", "ada@box"},
        {"", "box", "box"},
        {"ada", "box.localdomain", "ada@box.localdomain"}, // only a trailing ".local"
        {"ada", "local.box", "ada@local.box"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localTerminalHeader(QString::fromUtf8(c.user), QString::fromUtf8(c.host)),
            QString::fromUtf8(c.shown))
            << c.user << " " << c.host;
}

class TerminalPaneTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        savedUser = qgetenv("USER");
        window.resize(800, 500);
        pane = new TerminalPane(themes, nullptr, &window);
        // No layout holds the pane, so it has to be given the window's size by hand. The window,
        // as its parent, deletes it.
        pane->resize(window.size());
        window.show();
        // A widget counts as visible only while its ancestors are shown, so the isVisible() checks
        // in the tests depend on this window being up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void TearDown() override
    {
        // A menu left open by a test is a top-level window of its own and would still be there for
        // the next test. The fixture's window goes with the fixture.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &window && w->isVisible())
                w->close();
        qputenv("USER", savedUser);
    }

    // Searches the pane's whole widget tree and returns null unless both the object name and the
    // type T match. Tests use the null to show that a block was not made.
    template <typename T = QWidget> T* find(const QString& key) const
    {
        return pane->findChild<T*>(key);
    }

    QByteArray savedUser;
    // Declared before the window so that it is destroyed after it, and thus after the pane that
    // was given it.
    ThemeController themes {std::make_shared<test::MemorySettingsStore>()};
    QWidget window;
    TerminalPane* pane = nullptr;
};

TEST_F(TerminalPaneTest, ServerTerminalSitsInTheFramedBlockUnderItsAddress)
{
    TerminalSession::Options options;
    options.server.id = 3;
    options.server.host = "127.0.113.10";
    TerminalSession session(std::move(options));
    // The fields are the prefix, the text shown, the text to copy and whether the host is masked.
    pane->setAddress({QStringLiteral("deploy@"), QStringLiteral("127.0.113.10"),
        QStringLiteral("127.0.113.10"), false});
    pane->showSession(&session);

    auto* block = find("terminal.block");
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->isVisible());
    EXPECT_FALSE(find("local.block"));
    EXPECT_EQ(block->geometry(), pane->rect().adjusted(3, 3, -3, -3)); // the gutter around it
    TerminalScreen* screen = pane->screenOf(&session);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->parentWidget(), block);
    EXPECT_EQ(screen->geometry(), pane->terminalArea());
    // 12 px of the terminal's background on every side of the grid, which gets the rest.
    EXPECT_EQ(screen->padding(), QMargins(12, 12, 12, 12));
    // The 24 is the padding of both sides together, and only whole cells count: a screen 700 px
    // wide with 8 px cells would give 676 / 8 = 84.5, so 84 columns. The lower limits are 2
    // columns and 1 row.
    EXPECT_EQ(session.terminal().columns(),
        std::max(2, int((screen->width() - 24) / screen->cellSize().width())));
    EXPECT_EQ(session.terminal().rows(),
        std::max(1, int((screen->height() - 24) / screen->cellSize().height())));

    session.terminal().write(QByteArrayView("$ ls\r\nfile-one  file-two\r\n$ "));
    auto* address = find<CopyableText>("terminal.address");
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->isVisible());
    EXPECT_LE(address->geometry().bottom(), screen->geometry().top()); // the header is above
    EXPECT_EQ(address->inputs().prefix, "deploy@");
    EXPECT_EQ(address->inputs().text, "127.0.113.10");
    EXPECT_EQ(address->inputs().font->family(), "JetBrains Mono");
    EXPECT_EQ(address->accessibleRole(), QAccessible::Button);
    // A known text in the clipboard shows below that copy() replaced it, and in the masked case
    // that it did not.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    address->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "127.0.113.10");

    // Hosts masked: "***", and a click copies nothing.
    pane->setAddress(
        {QStringLiteral("deploy@"), QStringLiteral("***"), QStringLiteral("127.0.113.10"), true});
    // The label found earlier is updated in place. The real host is still passed along with the
    // mask, so copy() itself must hold it back, and the label gives up its button role and focus.
    EXPECT_EQ(address->inputs().text, "***");
    EXPECT_FALSE(address->inputs().enabled);
    EXPECT_EQ(address->accessibleRole(), QAccessible::StaticText);
    EXPECT_EQ(address->focusPolicy(), Qt::NoFocus);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    address->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

TEST_F(TerminalPaneTest, LocalHeaderShowsTheUserOfThisProcess)
{
    // An empty user gives the host part alone, so the expected text fits whatever machine runs the
    // test, with ".local" already cut.
    const QString host = localTerminalHeader({}, QSysInfo::machineHostName());
    struct Case {
        const char* user; // null: unset
        QString shown;
    };
    const Case cases[] = {
        {"ada", QStringLiteral("ada@") + host},
        {nullptr, host},
        {"", host},
    };
    for (const Case& c : cases) {
        if (c.user)
            qputenv("USER", c.user);
        else
            qunsetenv("USER");
        // Made after USER is set, because the header is built from the environment. An unset and
        // an empty USER must both give the host without an "@".
        LocalTerminalSession local(1);
        pane->showLocal(&local);
        auto* block = find("local.block");
        ASSERT_TRUE(block);
        EXPECT_TRUE(block->isVisible());
        EXPECT_FALSE(find("terminal.block"));
        const QWidget* empty = find("terminal.empty"); // made while the pane showed nothing
        // The pane may or may not have made this widget by now, so both a missing and a hidden one
        // pass.
        EXPECT_TRUE(!empty || !empty->isVisible());
        const QWidget* address = find("terminal.address");
        EXPECT_TRUE(!address || !address->isVisible());
        auto* header = find<QLabel>("local.header");
        ASSERT_TRUE(header);
        EXPECT_TRUE(header->isVisible());
        EXPECT_EQ(header->text(), c.shown) << (c.user ? c.user : "(unset)");
        EXPECT_EQ(header->accessibleName(), c.shown);
        EXPECT_EQ(header->font().family(), "JetBrains Mono");
        EXPECT_EQ(pane->screen()->parentWidget(), block);
        // The session ends with this round of the loop, so the pane lets go of it first.
        pane->showLocal(nullptr);
    }

    // Too narrow for the whole line: cut with an ellipsis, the full text still its name.
    qputenv("USER", QByteArray(200, 'u'));
    LocalTerminalSession local(1);
    pane->showLocal(&local);
    auto* header = find<QLabel>("local.header");
    // 200 letters cannot fit into an 800 px window, so the label is cut, while a screen reader
    // still gets the full text.
    EXPECT_TRUE(header->text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(header->accessibleName().startsWith(QString(200, QLatin1Char('u'))));
    EXPECT_LE(header->geometry().right(), find("local.block")->width());
    pane->showLocal(nullptr);
}

TEST_F(TerminalPaneTest, LocalMenuHasNoServerEntriesAndClearsTheLocalScreen)
{
    LocalTerminalSession local(1);
    local.terminal().write(QByteArrayView("old output\r\n$ "));
    pane->showLocal(&local);
    TerminalScreen* screen = pane->screen();
    ASSERT_TRUE(screen);
    QTest::mouseClick(screen, Qt::RightButton, {}, QPoint(40, 40));
    AppMenuPopup* popup = test::shownMenuPopup();
    ASSERT_TRUE(popup);
    // Entries without an object name are left out, so the list pins the named ones and their
    // order.
    QStringList keys;
    for (QWidget* entry : popup->entryWidgets())
        if (!entry->objectName().isEmpty())
            keys << entry->objectName();
    EXPECT_EQ(keys,
        QStringList({"terminal.menu.copy", "terminal.menu.paste", "terminal.menu.saveSnippet",
            "terminal.menu.newTerminal", "terminal.menu.fontLarger", "terminal.menu.fontSmaller",
            "terminal.menu.clear"}));
    const auto& entries = popup->entryWidgets();
    // choose() takes a position among all entry widgets, unnamed ones included, so the index into
    // keys would not do.
    const int clear = int(std::find_if(entries.begin(), entries.end(), [](QWidget* w) {
        return w->objectName() == "terminal.menu.clear";
    }) - entries.begin());
    popup->choose(clear);
    // Runs the event loop until the clear has been counted, since the choice need not take effect
    // within choose().
    ASSERT_TRUE(QTest::qWaitFor([&] { return local.clears() == 1; }));
    // The prompt moved up from row 1 to row 0, and lineText() cuts its trailing space.
    EXPECT_EQ(local.terminal().lineText(0), QStringLiteral("$"));
}

} // namespace
