// The note page: the "Saved" mark only after the write landed, a failed write that keeps the
// page unsaved, autosave after typing stops, changes from elsewhere, and conflicted copies.
#include "notes_fixture.h"

#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "notes/note_page.h"
#include "notes/note_store.h"
#include "sync/sync_controller.h"
#include "backend/settings_write_queue.h"
#include "support/run_task.h"
#include "widgets/toast_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::run;
using test::spinUntil;

class NotePageTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        queue = std::make_shared<SettingsWriteQueue>(inner);
        store = std::make_unique<NoteStore>(queue);
        note = run(store->add(
            QStringLiteral("ops"), QStringLiteral("Runbook"), QStringLiteral("first line")));
        window.resize(1000, 600);
    }

    std::unique_ptr<NotePage> makePage(const QString& id, SyncController* sync = nullptr)
    {
        NoteServices services;
        services.notes = store.get();
        services.sync = sync;
        auto page = std::make_unique<NotePage>(
            services, id, [] {}, &window);
        page->setGeometry(window.rect());
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return page;
    }

    // Deletes the note's entry as another device would, and reloads the store as sync does.
    void deleteElsewhere(const QString& id)
    {
        inner->memory.values.erase(noteKey(id));
        run(store->load());
    }

    // Puts a body into the settings as another device would, and reloads the store as sync does.
    void changeElsewhere(const QString& id, const QString& body)
    {
        Note changed = *store->byId(id);
        changed.body = body;
        inner->memory.values[noteKey(id)] = noteEntryJson(changed);
        run(store->load());
    }

    static void type(NotePage& page, const QString& text)
    {
        QTextCursor cursor = page.editor()->textCursor();
        cursor.movePosition(QTextCursor::End);
        page.editor()->setTextCursor(cursor);
        page.editor()->insertPlainText(text);
    }

    std::shared_ptr<test::ControlledSettings> inner = std::make_shared<test::ControlledSettings>();
    std::shared_ptr<SettingsWriteQueue> queue;
    std::unique_ptr<NoteStore> store;
    Note note;
    QWidget window;
};

TEST_F(NotePageTest, SavedShowsOnlyOnceTheWriteHasLanded)
{
    auto page = makePage(note.id);
    EXPECT_EQ(page->statusText(), "Saved · This device only");
    inner->hold = true;
    type(*page, " and more");
    EXPECT_EQ(page->statusText(), "Saving… · This device only");
    page->flush();
    EXPECT_FALSE(page->dirty());
    EXPECT_EQ(page->statusText(), "Saving… · This device only");
    inner->release();
    ASSERT_TRUE(spinUntil([&] { return page->statusText().startsWith("Saved"); }));
    EXPECT_TRUE(inner->memory.values[noteKey(note.id)].contains("first line and more"));
}

TEST_F(NotePageTest, AFailedWriteKeepsThePageUnsavedUntilAWriteLands)
{
    auto page = makePage(note.id);
    page->showMode(NoteMode::split);
    inner->fail = true;
    type(*page, "!");
    page->flush();
    ASSERT_TRUE(spinUntil([&] { return page->statusText().startsWith("Not saved"); }));
    EXPECT_TRUE(store->writeFailed(note.id));
    // The failure is told at the bottom of the window.
    auto* notice = qobject_cast<QLabel*>(ToastHost::of(&window)->current());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Something went wrong: " + test::diskFullText());

    // Saving again (Ctrl+S) writes the note once more, and then it is saved.
    inner->fail = false;
    page->editor()->setFocus();
    QTest::keyClick(page->editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return page->statusText().startsWith("Saved"); }));
    EXPECT_TRUE(inner->memory.values[noteKey(note.id)].contains("first line!"));
}

TEST_F(NotePageTest, AutosaveWaitsForTypingToStopAndUndoingCancelsIt)
{
    auto page = makePage(note.id);
    const int before = inner->writes;
    type(*page, "x");
    EXPECT_EQ(inner->writes, before);
    // Back to the stored text: nothing pending, and "Saved" at once.
    page->editor()->undo();
    EXPECT_FALSE(page->dirty());
    EXPECT_EQ(page->statusText(), "Saved · This device only");
    QTest::qWait(NotePage::kSaveDelay + 200);
    EXPECT_EQ(inner->writes, before);

    type(*page, "y");
    ASSERT_TRUE(spinUntil([&] { return inner->writes > before; }, 10000));
    ASSERT_TRUE(spinUntil([&] { return page->statusText().startsWith("Saved"); }));
    EXPECT_EQ(store->byId(note.id)->body, "first liney");
}

TEST_F(NotePageTest, AChangeFromElsewhereReplacesTheTextWhenTheUserIsNotEditing)
{
    auto page = makePage(note.id);
    QTextCursor cursor = page->editor()->textCursor();
    cursor.setPosition(5);
    page->editor()->setTextCursor(cursor);
    changeElsewhere(note.id, QStringLiteral("second version"));
    EXPECT_EQ(page->editor()->toPlainText(), "second version");
    EXPECT_EQ(page->editor()->textCursor().position(), 5);
    EXPECT_EQ(page->previewText(), "second version");
    changeElsewhere(note.id, QStringLiteral("abc"));
    EXPECT_EQ(page->editor()->textCursor().position(), 3);
    EXPECT_EQ(store->items().size(), 1u);
}

TEST_F(NotePageTest, AChangeFromElsewhereDuringEditsIsKeptAsAConflictedCopy)
{
    auto page = makePage(note.id);
    type(*page, " typed here");
    changeElsewhere(note.id, QStringLiteral("remote text"));
    ASSERT_TRUE(spinUntil([&] { return store->items().size() == 2; }));
    const auto copies = store->search(QStringLiteral("(conflicted copy)"));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].title, "Runbook (conflicted copy)");
    EXPECT_EQ(copies[0].body, "remote text");
    EXPECT_EQ(copies[0].folder, "ops");
    EXPECT_EQ(page->editor()->toPlainText(), "first line typed here");
    // The autosave then writes the user's text over the note.
    ASSERT_TRUE(
        spinUntil([&] { return store->byId(note.id)->body == "first line typed here"; }, 10000));
    ASSERT_TRUE(spinUntil([&] { return !page->statusText().startsWith("Saving"); }));
    EXPECT_TRUE(inner->memory.values[noteKey(note.id)].contains("first line typed here"));

    // The same text arriving from elsewhere makes no copy.
    type(*page, "!");
    changeElsewhere(note.id, QStringLiteral("first line typed here!"));
    test::settle();
    EXPECT_EQ(store->items().size(), 2u);
}

TEST_F(NotePageTest, AConflictedCopyTitleStaysWithinTheTitleLimit)
{
    const QString longTitle = QString(108, QLatin1Char('t')) + QStringLiteral("e\u0301x");
    const Note longNote = run(store->add({}, longTitle, QStringLiteral("a")));
    auto page = makePage(longNote.id);
    type(*page, "b");
    changeElsewhere(longNote.id, QStringLiteral("c"));
    ASSERT_TRUE(spinUntil([&] { return store->items().size() == 3; }));
    const auto copies = store->search(QStringLiteral("(conflicted copy)"));
    ASSERT_EQ(copies.size(), 1u);
    // 102 user-perceived characters (here without cutting the accented e apart) and the suffix.
    EXPECT_EQ(copies[0].title, QString(102, QLatin1Char('t')) + " (conflicted copy)");

    useLocalizations(AppLocalizationsZh());
    type(*page, "d");
    changeElsewhere(longNote.id, QStringLiteral("e"));
    ASSERT_TRUE(spinUntil([&] { return store->items().size() == 4; }));
    const auto zh = store->search(QStringLiteral("(冲突的副本)"));
    ASSERT_EQ(zh.size(), 1u);
    EXPECT_EQ(zh[0].title, QString(108, QLatin1Char('t')) + "e\u0301x" + "(冲突的副本)");
    useLocalizations(AppLocalizationsEn());
}

TEST_F(NotePageTest, TheTitleIsCommittedTrimmedAndABlankTitleIsPutBack)
{
    auto page = makePage(note.id);
    page->showMode(NoteMode::split);
    QLineEdit* title = page->titleField();
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, "   ");
    page->editor()->setFocus();
    EXPECT_EQ(title->text(), "Runbook");
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, "  Release plan ");
    page->editor()->setFocus();
    ASSERT_TRUE(spinUntil([&] { return store->byId(note.id)->title == "Release plan"; }));
    EXPECT_EQ(title->text(), "Release plan");

    // A longer title from elsewhere shows cut to the field's limit, and passing through the
    // field does not store the cut title.
    const QString longTitle = QString(130, QLatin1Char('L'));
    run(store->rename(note.id, longTitle));
    EXPECT_EQ(title->text().size(), NotePage::kTitleMax);
    title->setFocus();
    page->editor()->setFocus();
    test::settle();
    EXPECT_EQ(store->byId(note.id)->title, longTitle);
}

TEST_F(NotePageTest, ModesPreviewAndTheTooLargeBanner)
{
    // A note with text opens in the preview; find switches to split so the editor shows.
    auto page = makePage(note.id);
    EXPECT_EQ(page->mode(), NoteMode::preview);
    page->setFindOpen(true);
    EXPECT_EQ(page->mode(), NoteMode::split);
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("note.find")), nullptr);
    page->showMode(NoteMode::preview);
    EXPECT_FALSE(page->findOpen());

    // Up to 20,000 code units the preview follows every keystroke; beyond, after a pause.
    page->showMode(NoteMode::split);
    QString lines;
    for (int i = 0; i < 199; ++i)
        lines += QString(99, QLatin1Char('a')) + QLatin1Char('\n');
    page->editor()->setPlainText(lines + QString(99, QLatin1Char('a')));
    type(*page, "b");
    EXPECT_EQ(page->previewText().size(), 20'000);
    type(*page, "c");
    EXPECT_EQ(page->previewText().size(), 20'000);
    ASSERT_TRUE(spinUntil([&] { return page->previewText().size() == 20'001; }));

    // Over 1 MiB: the banner, "This device only", and the body is still saved.
    page->showMode(NoteMode::edit);
    QString big;
    for (int i = 0; i < 16'384; ++i)
        big += QString(63, QLatin1Char('z')) + QLatin1Char('\n');
    big += QLatin1Char('!');
    page->editor()->setPlainText(big);
    auto* banner = page->findChild<QWidget*>(QStringLiteral("note.too-large"));
    ASSERT_NE(banner, nullptr);
    const auto labels = banner->findChildren<QLabel*>();
    ASSERT_FALSE(labels.empty());
    EXPECT_TRUE(labels.front()->text().startsWith("The text is over 1 MB, so this note"));
    page->flush();
    ASSERT_TRUE(spinUntil([&] { return page->statusText() == "Saved · This device only"; }));
    EXPECT_EQ(store->byId(note.id)->body.size(), Note::kMaxBodyBytes + 1);
}

TEST_F(NotePageTest, LeavingANoteSavesWhatWasTyped)
{
    const Note other = run(store->add({}, QStringLiteral("Other")));
    auto page = makePage(note.id);
    type(*page, " unsaved");
    page->setNoteId(other.id);
    EXPECT_EQ(page->editor()->toPlainText(), "");
    ASSERT_TRUE(spinUntil([&] { return store->byId(note.id)->body == "first line unsaved"; }));
    type(*page, "closing");
    page.reset();
    ASSERT_TRUE(spinUntil([&] { return store->byId(other.id)->body == "closing"; }));
}

TEST_F(NotePageTest, ANoteDeletedElsewhereKeepsTheUnsavedTextAsACopyAndSaysSo)
{
    // Typed text not yet saved becomes a new note in the same folder, and the window says so.
    auto page = makePage(note.id);
    type(*page, " and a step");
    deleteElsewhere(note.id);
    ASSERT_TRUE(spinUntil([&] { return store->items().size() == 1; }));
    const Note copy = store->items().front();
    EXPECT_NE(copy.id, note.id);
    EXPECT_EQ(copy.title, "Runbook (copy)");
    EXPECT_EQ(copy.body, "first line and a step");
    EXPECT_EQ(copy.folder, "ops");
    ASSERT_TRUE(spinUntil([&] { return inner->memory.values.count(noteKey(copy.id)) == 1; }));
    EXPECT_TRUE(inner->memory.values[noteKey(copy.id)].contains("first line and a step"));
    auto* notice = qobject_cast<QLabel*>(ToastHost::of(&window)->current());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(),
        "\"Runbook\" was deleted elsewhere. What you had not saved is kept as \"Runbook (copy)\".");
    // The page's own way out saves nothing to the deleted note.
    page.reset();
    test::settle();
    EXPECT_EQ(store->items().size(), 1u);
    EXPECT_EQ(inner->memory.values.count(noteKey(note.id)), 0u);

    // A title typed and not yet committed names the copy; in Chinese the suffix has no blank.
    useLocalizations(AppLocalizationsZh());
    const Note other = run(store->add({}, QStringLiteral("Deploy"), QStringLiteral("a")));
    page = makePage(other.id);
    page->titleField()->setFocus();
    page->titleField()->selectAll();
    QTest::keyClicks(page->titleField(), "Rollout");
    deleteElsewhere(other.id);
    ASSERT_TRUE(spinUntil([&] { return store->search("(副本)").size() == 1; }));
    EXPECT_EQ(store->search("(副本)").front().title, "Rollout(副本)");
    EXPECT_EQ(store->search("(副本)").front().body, "a");
    ASSERT_TRUE(spinUntil([&] {
        auto* label = qobject_cast<QLabel*>(ToastHost::of(&window)->current());
        return label
            && label->text() == "“Deploy”已在别处删除。还没保存的内容另存为“Rollout(副本)”。";
    }));
    useLocalizations(AppLocalizationsEn());
}

TEST_F(NotePageTest, ADeletedNoteLeavesNoCopyWhenNothingWasUnsavedOrItWasDeletedHere)
{
    struct Case {
        const char* name;
        bool typed;
        bool here;
    };
    for (const Case& c :
        {Case {"saved, elsewhere", false, false}, Case {"typed, here", true, true}}) {
        SCOPED_TRACE(c.name);
        const Note target = run(store->add({}, QStringLiteral("Target"), QStringLiteral("x")));
        const size_t before = store->items().size();
        auto page = makePage(target.id);
        if (c.typed)
            type(*page, "y");
        if (c.here)
            run(store->remove(target.id));
        else
            deleteElsewhere(target.id);
        page.reset();
        test::settle();
        EXPECT_EQ(store->items().size(), before - 1);
        EXPECT_TRUE(store->search("(copy)").empty());
    }
}

// Where the note is kept follows what the sync service holds back and whether it is up to date.
// The account's state is given whole (the sync engine that reports it is not in this backend yet).
TEST_F(NotePageTest, TheSyncPlaceFollowsTheHeldListAndTheLastPass)
{
    SyncController sync(QStringLiteral("1.0"), QStringLiteral("box"), nullptr);
    SyncPreview account;
    account.state = protocol::SyncState::ready;
    account.email = QStringLiteral("ada@example.com");
    account.lastSync = QDateTime::currentDateTime();
    sync.showPreview(account);
    auto page = makePage(note.id, &sync);
    auto* status = window.findChild<QLabel*>(QStringLiteral("note.status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "Saved · Synced");

    const std::string key = "notes.item." + note.id.toStdString();
    account.held = {protocol::SyncHeld {key, true, protocol::SyncHeldReason::storageFull, 0}};
    sync.showPreview(account);
    EXPECT_EQ(status->text(), "Saved · Storage full");
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("note.too-large")), nullptr);
    // Held for room while the space has room left: the note is larger than that room.
    protocol::CloudUsage usage;
    usage.total = 1000;
    usage.used = 10;
    account.cloudUsage = usage;
    sync.showPreview(account);
    EXPECT_EQ(status->text(), "Saved · Does not fit in the free space");
    usage.used = 1000;
    account.cloudUsage = usage;
    sync.showPreview(account);
    EXPECT_EQ(status->text(), "Saved · Storage full");

    account.held = {protocol::SyncHeld {key, true, protocol::SyncHeldReason::tooLarge, 0}};
    sync.showPreview(account);
    EXPECT_EQ(status->text(), "Saved · This device only");
    auto* banner = window.findChild<QWidget*>(QStringLiteral("note.too-large"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(spinUntil([&] { return banner->isVisible(); }, 2000));
    // The body is under 1 MB: it is the form it syncs in that is too large.
    const auto labels = banner->findChildren<QLabel*>();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front()->text(),
        "In the form it syncs in, this note is over the limit for a single record, so it will "
        "not sync and stays on this device. Split it into two notes to sync it.");

    // Another note held back changes nothing here; a failed pass is not up to date.
    account.held
        = {protocol::SyncHeld {"notes.item.other", true, protocol::SyncHeldReason::storageFull, 0}};
    account.lastError = QStringLiteral("offline");
    sync.showPreview(account);
    EXPECT_EQ(status->text(), "Saved · Waiting to sync");
}

} // namespace
} // namespace tarnwick
