// The script picker: what it lists for a query, in which order under which headings, and how
// the keyboard and the pointer pick from it.
#include "l10n/localization.h"
#include "snippets/snippet_fixture.h"
#include "snippets/quick_command_panel.h"
#include "snippets/quick_command_state.h"
#include "snippets/snippet_menu_button.h"
#include "widgets/kit_accessibility.h"
#include "widgets/widget_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace tarnwick {
namespace {

using test::spinUntil;

// Each test gets a window holding one script button over a store in memory. The button's two
// callbacks write into `picked`, `pickerOpenAtPick` and `managed`, and since picks and closings
// land through the event loop, the tests wait for those fields with `spinUntil` instead of reading
// them straight after an event.
class SnippetPickerTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        // The tests compare English texts, so the language is set before the button is built.
        useLocalizations(AppLocalizationsEn());
        test::WindowTest::SetUp();
        store = std::make_unique<SnippetStore>(settings);
        auto* face = new QLabel(QStringLiteral("Scripts"));
        button = new SnippetMenuButton(
            store.get(),
            [this](const Snippet& s) {
                picked.push_back(s.name);
                // Read inside the callback, because the popup's state at the moment of the pick
                // can't be recovered once a test gets to look.
                pickerOpenAtPick = button->picker() != nullptr && button->picker()->isVisible();
            },
            [this] { ++managed; }, face, window.get());
        button->setObjectName(QStringLiteral("quick.library"));
        button->move(20, 500);
        button->show();
    }

    // Waits until the store has taken the script. The default command contains neither "a" nor
    // "df", so it does not match the queries typed in these tests.
    void add(const QString& name, const QString& folder, const QString& command = "true")
    {
        test::run(store->add({.command = command, .folder = folder, .name = name}));
    }

    // Clicks the button, then waits for the popup and for focus in its search field, so that keys
    // sent next reach a field that is ready. A popup that does not come is reported here and
    // returned as null, so callers check before using it.
    SnippetPicker* open()
    {
        QTest::mouseClick(button, Qt::LeftButton);
        spinUntil([&] { return button->picker() != nullptr; });
        SnippetPicker* picker = button->picker();
        EXPECT_TRUE(picker);
        if (picker) {
            EXPECT_TRUE(
                spinUntil([&] { return QApplication::focusWidget() == picker->searchField(); }));
        }
        return picker;
    }

    // Headings and rows of the list, top to bottom, by their keys' meaning.
    QStringList listed(SnippetPicker* picker) const
    {
        QStringList out;
        auto* rows = picker->findChild<QWidget*>("snippets.rows");
        // Children come in the order they were added to their parent, and that order is read here
        // as top to bottom.
        for (QObject* child : rows->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w)
                continue;
            const QString key = w->objectName();
            if (key.startsWith("snippets.folder-"))
                out << "[" + w->accessibleName() + "]";
            else if (key.startsWith("snippet-"))
                out << store->find(key.mid(8))->name;
        }
        return out;
    }

    std::shared_ptr<test::MemorySettingsStore> settings
        = std::make_shared<test::MemorySettingsStore>();
    std::unique_ptr<SnippetStore> store;
    SnippetMenuButton* button = nullptr;
    QStringList picked;
    // Starts true, so a test that expects false also shows that the pick callback ran and cleared
    // it.
    bool pickerOpenAtPick = true;
    int managed = 0;
};

TEST_F(SnippetPickerTest, TheButtonIsNamedAndOpensOnTheKeyboard)
{
    EXPECT_EQ(button->toolTip(), "Scripts");
    EXPECT_EQ(accessibleNameOf(button), "Scripts");
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return button->picker() != nullptr; }));
    EXPECT_EQ(button->picker()->searchField()->placeholderText(), "Search scripts");
    EXPECT_EQ(accessibleNameOf(button->picker()->searchField()), "Search scripts");
    auto* manage = button->picker()->findChild<QWidget*>("snippets.manage");
    ASSERT_TRUE(manage);
    EXPECT_EQ(accessibleNameOf(manage), "Manage in cloud space…");
    QTest::keyClick(button->picker()->searchField(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return button->picker() == nullptr; }));
    EXPECT_TRUE(picked.isEmpty());
}

TEST_F(SnippetPickerTest, EmptyStoreAndNoMatchSayDifferentThings)
{
    SnippetPicker* picker = open();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->findChild<QLabel*>("snippets.empty")->text(), "No scripts yet");
    // Return on an empty list has no row to pick and must not close the popup.
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    EXPECT_TRUE(picker->isVisible());
    picker->close();
    // The closed popup goes away later; until then the button would not open another.
    ASSERT_TRUE(spinUntil([&] { return button->picker() == nullptr; }));

    add("Disk", "");
    picker = open();
    QTest::keyClicks(picker->searchField(), "zzz");
    EXPECT_EQ(picker->findChild<QLabel*>("snippets.empty")->text(), "No matching scripts");
    // Enter with nothing to pick leaves the popup open and picks nothing.
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    // There is no change to wait for here, so pending events are run first; a wrongly scheduled
    // close or pick would show up in the checks below.
    test::settle();
    EXPECT_TRUE(button->picker() && button->picker()->isVisible());
    EXPECT_TRUE(picked.isEmpty());
}

TEST_F(SnippetPickerTest, TopLevelFirstThenFoldersByLowerCasedPathUnderTheirHeadings)
{
    add("zeta", "b");
    add("alpha", "b");
    add("mid", "A/x");
    add("top", "");
    SnippetPicker* picker = open();
    ASSERT_TRUE(picker);
    // "top" has no folder and leads; "a/x" sorts before "b". Within "b", alpha precedes zeta
    // although it was added later. The heading spaces out the slash, while the object name below
    // keeps the path as stored.
    EXPECT_EQ(listed(picker), (QStringList {"top", "[A / x]", "mid", "[b]", "alpha", "zeta"}));
    ASSERT_TRUE(picker->findChild<QWidget*>("snippets.folder-A/x"));

    // Typing filters on name, command and note; headings follow the matches.
    QTest::keyClicks(picker->searchField(), "A");
    // The capital A matches alpha and zeta. The script "mid" drops out although its folder is
    // "A/x", so a folder's path is not searched.
    EXPECT_EQ(listed(picker), (QStringList {"[b]", "alpha", "zeta"}));
}

TEST_F(SnippetPickerTest, EnterPicksTheFirstMatchAfterThePopupHasClosed)
{
    add("Disk usage", "", "df -h");
    add("Disk free", "ops", "df");
    add("Load", "", "uptime");
    SnippetPicker* picker = open();
    ASSERT_TRUE(picker);
    QTest::keyClicks(picker->searchField(), "DF");
    // Neither name contains "df", so both matches come from the commands, whatever the case. "Disk
    // free" would win by name, but it is filed in "ops" and so follows the top-level "Disk usage".
    ASSERT_EQ(picker->matches().size(), 2u);
    EXPECT_EQ(picker->matches()[0].name, "Disk usage");
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !picked.isEmpty(); }));
    EXPECT_EQ(picked, QStringList {"Disk usage"});
    EXPECT_FALSE(pickerOpenAtPick);
}

TEST_F(SnippetPickerTest, ArrowsMoveTheHighlightOverRowsAndTheManageEntry)
{
    add("one", "");
    add("two", "");
    SnippetPicker* picker = open();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->current(), -1);
    QTest::keyClick(picker->searchField(), Qt::Key_Down);
    QTest::keyClick(picker->searchField(), Qt::Key_Down);
    // Nothing is highlighted at first, which is -1; two presses of Down go to 0 and then 1, the
    // row of "two". Return then takes the highlighted row, not the first match.
    EXPECT_EQ(picker->current(), 1);
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !picked.isEmpty(); }));
    EXPECT_EQ(picked, QStringList {"two"});

    // Up from the top wraps to "Manage in cloud space…", which runs the manage action.
    picker = open();
    QTest::keyClick(picker->searchField(), Qt::Key_Up);
    // The two scripts have indexes 0 and 1, so the manage entry after them is 2.
    EXPECT_EQ(picker->current(), 2);
    QTest::keyClick(picker->searchField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return managed == 1; }));
    // The single pick is the one from the first half; the manage entry adds none.
    EXPECT_EQ(picked.size(), 1);
}

TEST_F(SnippetPickerTest, ClickingARowPicksThatScript)
{
    add("one", "");
    add("two", "ops");
    SnippetPicker* picker = open();
    ASSERT_TRUE(picker);
    // The top level sorts before folders, so index 1 is "two" in "ops".
    auto* row = picker->findChild<QWidget*>("snippet-" + store->items()[1].id);
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(spinUntil([&] { return !picked.isEmpty(); }));
    EXPECT_EQ(picked, QStringList {"two"});
}

TEST_F(SnippetPickerTest, TheQuickCommandBoxFillsInAChosenScriptWithoutSendingIt)
{
    add("Disk usage", "", "df -h");
    QuickCommandState state;
    auto* box = new QuickCommandPanel(state, window.get());
    int sends = 0;
    box->send = [&](TerminalSession*, const QString&) { ++sends; };
    QuickCommandInputs inputs;
    inputs.scripts = store.get();
    inputs.onManage = [this] { ++managed; };
    box->setInputs(std::move(inputs));
    box->setGeometry(0, 300, 800, 200);
    box->show();
    // Text already in the box shows that a chosen script replaces it: the result must be exactly
    // "df -h", not both commands.
    box->field()->setPlainText(QStringLiteral("uptime"));

    QTest::mouseClick(box->scriptsButton(), Qt::LeftButton);
    SnippetPicker* picker = nullptr;
    // This popup belongs to the box's own button, so `button->picker()` would not find it; it is
    // looked up by type in the window instead.
    ASSERT_TRUE(spinUntil([&] { return (picker = window->findChild<SnippetPicker*>()); }));
    ASSERT_EQ(picker->matches().size(), 1u);
    picker->pick(0);
    ASSERT_TRUE(spinUntil([&] { return box->field()->toPlainText() == "df -h"; }));
    EXPECT_EQ(sends, 0);
    // Asks for the window's own focus widget, which holds even when the window is not the active
    // one.
    EXPECT_EQ(window->focusWidget(), box->field());
}

} // namespace
} // namespace tarnwick
