// Notes from the window: the notebook in the side column, a new note in the note tab, Ctrl+S,
// docking beside the terminal and back, the tab leaving when the note is deleted, and the save
// before a sync.
#include "cloud/cloud_sidebar.h"
#include "cloud/cloud_sidebar_rows.h"
#include "l10n/localization.h"
#include "notes/note_dock.h"
#include "notes/note_page.h"
#include "notes/note_store.h"
#include "notes/notes_controller.h"
#include "shell/app_shell.h"
#include "support/shell_fixture.h"
#include "sync/sync_controller.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu_popup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::settle;
using test::spinUntil;

// The window with the shell in it, shown, over a profile of its own.
class NotesInTheWindow : public testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("TARNWICK_NO_ANIMATIONS", "1"); }

    NotesInTheWindow()
    {
        useLocalizations(AppLocalizationsEn());
        window.resize(1400, 800);
        shell = new AppShell(*f.state, *f.themes, &f.window, &window);
        shell->resize(window.size());
        window.show();
        settle();
    }

    test::ShellFixture f;
    QWidget window;
    AppShell* shell = nullptr; // Owned by the window.
};

TEST_F(NotesInTheWindow, ANoteIsMadeEditedDockedAndClosedFromTheWindow)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();

    shell->findChild<QAbstractButton*>(QStringLiteral("nav.cloud"))->click();
    settle();
    auto* sidebar = shell->findChild<CloudSidebar*>();
    ASSERT_NE(sidebar, nullptr);
    sidebar->headerOf(CloudSection::note)->addButton()->click();
    AppMenuPopup* menu = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (menu = window.findChild<AppMenuPopup*>()); }));
    menu->choose(0); // New note
    ASSERT_TRUE(spinUntil([&] { return shell->notes().notePage() != nullptr; }));
    settle();
    // The offscreen platform gives no window the activation back when a menu closes.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    NotePage* page = shell->notes().notePage();
    EXPECT_EQ(shell->pages().page, ShellPage::note);
    EXPECT_EQ(page->mode(), NoteMode::edit);
    // The new note's title is selected for typing over it.
    EXPECT_TRUE(page->titleField()->hasFocus());
    EXPECT_EQ(page->titleField()->selectedText(), "Untitled note");
    const auto tabs = shell->pageTabs();
    EXPECT_TRUE(std::any_of(tabs.begin(), tabs.end(),
        [](const PageTab& t) { return t.key == "note" && t.title == "Untitled note"; }));

    QTest::keyClicks(page->titleField(), "Deploy");
    QTest::keyClick(page->titleField(), Qt::Key_Return);
    EXPECT_TRUE(page->editor()->hasFocus());
    QTest::keyClicks(page->editor(), "uptime");
    QTest::keyClick(page->editor(), Qt::Key_S, Qt::ControlModifier);
    NoteStore& notes = f.state->notes();
    const QString id = notes.items().front().id;
    ASSERT_TRUE(spinUntil([&] { return page->statusText().startsWith("Saved"); }));
    EXPECT_EQ(notes.byId(id)->title, "Deploy");
    EXPECT_TRUE(f.settings->values[noteKey(id)].contains(R"("body":"uptime")"));

    // Into the dock: the tab closes; Open in a tab brings it back.
    shell->findChild<QAbstractButton*>(QStringLiteral("note.to-dock"))->click();
    // The panel opens once the window has made room for it.
    NoteDock* dock = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dock = shell->findChild<NoteDock*>();
        return shell->rightPanel() == std::optional(RightPanel::note) && dock;
    }));
    EXPECT_FALSE(shell->pages().noteId.has_value());
    dock->findChild<QAbstractButton*>(QStringLiteral("note.dock.open"))->click();
    ASSERT_TRUE(spinUntil([&] { return shell->notes().notePage() != nullptr; }));
    EXPECT_EQ(shell->pages().noteId, std::optional(id));

    // From the keyboard: Enter on the note's row of the cloud list opens it.
    shell->notes().closeNoteTab();
    settle();
    EXPECT_EQ(shell->notes().notePage(), nullptr);
    auto* row = sidebar->revealRow(cloudItemRef(CloudSection::note, id));
    ASSERT_NE(row, nullptr);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return shell->notes().notePage() != nullptr; }));
    EXPECT_EQ(shell->pages().page, ShellPage::note);

    // Deleted elsewhere: the tab goes away.
    test::run(notes.remove(id));
    settle();
    EXPECT_FALSE(shell->pages().noteId.has_value());
    EXPECT_EQ(shell->pages().page, ShellPage::server);
    EXPECT_EQ(shell->notes().notePage(), nullptr);
}

// The note page is kept when another note is opened in it: its dock button docks the note it
// shows now, not the one it was made for.
TEST_F(NotesInTheWindow, ThePageDocksTheNoteItShowsAfterAnotherWasShownInIt)
{
    NoteStore& notes = f.state->notes();
    const Note first = test::run(notes.add(QString(), QStringLiteral("Backups")));
    const Note second = test::run(notes.add(QString(), QStringLiteral("Deploy")));

    shell->notes().openNote(first.id);
    ASSERT_TRUE(spinUntil([&] {
        NotePage* page = shell->notes().notePage();
        return page && page->noteId() == first.id;
    }));
    NotePage* page = shell->notes().notePage();
    shell->notes().openNote(second.id);
    ASSERT_TRUE(spinUntil([&] { return page->noteId() == second.id; }));
    ASSERT_EQ(shell->notes().notePage(), page);

    page->findChild<QAbstractButton*>(QStringLiteral("note.to-dock"))->click();
    NoteDock* dock = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dock = shell->findChild<NoteDock*>();
        return shell->rightPanel() == std::optional(RightPanel::note) && dock;
    }));
    EXPECT_EQ(shell->pages().dockedNoteId, std::optional(second.id));
    EXPECT_EQ(dock->noteId(), std::optional(second.id));
    // The docked note leaves its tab; nothing else is shown in one.
    EXPECT_FALSE(shell->pages().noteId.has_value());
}

// The shell's hook before a sync saves the open note's unsaved text; once a profile switch has
// deleted the shell with its notes controller, the hook, still held by the sync, does nothing.
TEST_F(NotesInTheWindow, ASyncSavesTheOpenNoteFirstAndTheHookOutlivesTheShellHarmlessly)
{
    NoteStore& notes = f.state->notes();
    const Note note = test::run(notes.add(QString(), QStringLiteral("Ops")));
    shell->notes().openNote(note.id, false, NoteMode::edit);
    ASSERT_TRUE(spinUntil([&] { return shell->notes().notePage() != nullptr; }));
    // Typed, and waiting for the pause after typing before it is saved.
    shell->notes().notePage()->editor()->setPlainText(QStringLiteral("df -h"));
    EXPECT_EQ(notes.byId(note.id)->body, "");

    const auto runHooks = [&] {
        for (const auto& hook : f.state->sync().beforeSync) {
            QCoro::Task<void> flushing = hook();
            test::run(std::move(flushing));
        }
    };
    ASSERT_FALSE(f.state->sync().beforeSync.empty());
    runHooks();
    EXPECT_EQ(notes.byId(note.id)->body, "df -h");

    delete shell;
    settle();
    runHooks();
    EXPECT_EQ(notes.byId(note.id)->body, "df -h");
}

} // namespace
} // namespace tarnwick
