// The scripts of the cloud side list: rows in picker order, filling the quick command box from
// the keyboard, and the row menu opened with the Menu key.
#include "snippets/quick_command_state.h"
#include "compose/profile_state.h"
#include "l10n/localization.h"
#include "snippets/scripts_panel.h"
#include "snippets/snippet_fixture.h"
#include "snippets/snippet_store.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "widgets/app_alert.h"
#include "widgets/app_menu_popup.h"
#include "widgets/kit_accessibility.h"
#include "widgets/widget_fixture.h"

#include <QClipboard>
#include <QLabel>
#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

namespace tarnwick {
namespace {

using test::spinUntil;

class ScriptsPanelTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        // Set before the panel exists, as the tests compare its English texts.
        useLocalizations(AppLocalizationsEn());
        test::WindowTest::SetUp();
        // Added in neither name nor folder order, so the order the list shows cannot be that of
        // adding. The command of "alpha" has two lines, which the copy test relies on.
        for (const auto& [name, folder, command] :
            std::vector<std::tuple<QString, QString, QString>> {
                {"zeta", "ops", "echo z"}, {"alpha", "", "df -h\ndu -sh"}, {"beta", "ops", "b"}})
            test::run(
                f.state->snippets().add({.command = command, .folder = folder, .name = name}));
        panel = new ScriptsPanel(*f.state, {}, window.get());
        panel->resize(300, 500);
        panel->show();
        list = panel->list();
        list->setFocus();
    }

    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }

    test::ShellFixture f;
    // Made with the window as its parent, which owns it; `list` belongs to the panel in turn.
    ScriptsPanel* panel = nullptr;
    QListWidget* list = nullptr;
};

TEST_F(ScriptsPanelTest, EnterFillsTheQuickCommandBoxWithoutRunningIt)
{
    EXPECT_EQ(rows(), (QStringList {"alpha", "beta", "zeta"}));
    EXPECT_EQ(accessibleNameOf(list), "Scripts");
    QuickCommandState& quick = f.state->sessions().quickCommand();
    // The box has to start hidden, or seeing it after Return would prove nothing.
    ASSERT_FALSE(quick.visible());
    list->setCurrentRow(0);
    // From row 0, "alpha", Down leads to row 1, "beta", whose command is "b"; that is the text
    // expected in the box.
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentRow(), 1);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(quick.visible());
    EXPECT_EQ(quick.command(), "b");

    // A new script shows up at its place; the current row stays on the same script.
    test::run(f.state->snippets().add({.command = "x", .name = "aardvark"}));
    EXPECT_EQ(rows(), (QStringList {"aardvark", "alpha", "beta", "zeta"}));
    // "beta" has moved from row 1 to row 2, so the current row is checked by its text and not by
    // its number.
    EXPECT_EQ(list->currentItem()->text(), "beta");
}

TEST_F(ScriptsPanelTest, TheMenuKeyOpensTheRowMenu)
{
    list->setCurrentRow(0);
    // Shift+F10 is the usual keyboard equivalent of the Menu key.
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    AppMenuPopup* menu = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (menu = window->findChild<AppMenuPopup*>()); }));
    QStringList labels;
    for (QWidget* entry : menu->entryWidgets())
        labels << accessibleNameOf(entry);
    // The entry without a name stands between the commands and Delete and takes an index of its
    // own. "Run in this terminal" is index 1 and "Copy command" index 3.
    EXPECT_EQ(labels,
        (QStringList {"Fill into quick commands", "Run in this terminal", "Edit", "Copy command",
            "", "Delete"}));
    // No terminal on screen: nothing to run in.
    QAccessibleInterface* run = QAccessible::queryAccessibleInterface(menu->entryWidgets()[1]);
    EXPECT_TRUE(run->state().disabled);
    menu->choose(3);
    // The current row is "alpha", and its command has to arrive with the line break kept.
    ASSERT_TRUE(spinUntil([] { return QApplication::clipboard()->text() == "df -h\ndu -sh"; }));

    // Delete asks first, naming the script.
    QTest::keyClick(list, Qt::Key_Delete);
    AppAlert* question = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (question = window->findChild<AppAlert*>()); }));
    EXPECT_EQ(question->findChild<QLabel*>("alert.title")->text(), "Delete \"alpha\"?");
}

TEST_F(ScriptsPanelTest, AScriptWhoseWriteFailedIsMarkedNotSaved)
{
    // Held here as well as by the state, so the writes can be made to fail and to work again while
    // the panel is up.
    auto failing = std::make_shared<test::FailingSettings>();
    AppState::Services services;
    services.settings = failing;
    ProfileState state(AppInfo {QStringLiteral("1.0.0"), {}, {}}, QStringLiteral("test-device"),
        nullptr, nullptr, QStringLiteral("vault.key.local"), std::move(services));
    // Declared after the state it shows, so it is destroyed before it.
    ScriptsPanel own(state, {}, window.get());
    // This first write has to succeed: the row must exist before a later change to it can fail.
    Snippet load = test::run(state.snippets().add({.command = "uptime", .name = "Load"}));
    failing->failWrites = true;
    load.command = "uptime -p";
    // The caller gets the error, yet the script stays listed, now with the mark in its accessible
    // description.
    EXPECT_THROW(test::run(state.snippets().update(load)), bindings::BackendError);
    ASSERT_EQ(own.list()->count(), 1);
    const QString said = own.list()->item(0)->data(Qt::AccessibleDescriptionRole).toString();
    EXPECT_TRUE(said.startsWith("Not saved")) << said.toStdString();

    // Saved on a later try: the mark goes.
    failing->failWrites = false;
    // Writes again what the store holds. The description then reads "uptime -p", so the store had
    // kept the changed command through the failed write.
    test::run(state.snippets().update(state.snippets().items()[0]));
    EXPECT_EQ(own.list()->item(0)->data(Qt::AccessibleDescriptionRole).toString(), "uptime -p");
    state.dispose();
}

// A script saved from the panel's + button gives the keyboard back to the button.
TEST_F(ScriptsPanelTest, SavingANewScriptGivesTheFocusBackToTheButton)
{
    auto* add = panel->findChild<QAbstractButton*>(QStringLiteral("scripts.new"));
    ASSERT_TRUE(add);
    // click() from code does not move the focus, so the button is given it first; otherwise the
    // dialog would have no focus on the button to give back.
    add->setFocus(Qt::TabFocusReason);
    add->click();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dialog = window->findChild<QWidget*>(QStringLiteral("snippet.dialog"));
        return dialog && dialog->isVisible();
    }));
    for (auto* edit : dialog->findChildren<QLineEdit*>())
        if (edit->objectName() == QLatin1String("snippet.name"))
            edit->setText(QStringLiteral("uptime"));
    dialog->findChild<QPlainTextEdit*>(QStringLiteral("snippet.command"))->setPlainText("uptime");
    dialog->findChild<QAbstractButton*>(QStringLiteral("snippet.save"))->click();
    // Three scripts from SetUp and the new one.
    ASSERT_TRUE(spinUntil([&] { return f.state->snippets().items().size() == 4; }));
    // The script can be in the store before the dialog has finished closing, so the focus is read
    // only after pending events have run.
    test::settle();
    EXPECT_EQ(QApplication::focusWidget(), add)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing focused"));
}

} // namespace
} // namespace tarnwick
