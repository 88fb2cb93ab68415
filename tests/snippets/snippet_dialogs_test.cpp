// The script editor in its new and edit forms, the delete question, and how each answers when
// the settings refuse the write.
#include "l10n/localization.h"
#include "snippets/snippet_dialogs.h"
#include "snippets/snippet_fixture.h"
#include "support/toast_text.h"
#include "widgets/app_alert.h"
#include "widgets/app_dialog.h"
#include "widgets/toast_host.h"
#include "widgets/kit_accessibility.h"
#include "widgets/widget_fixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace tarnwick {
namespace {

using test::spinUntil;
using test::start;

// The store writes through a queue into settings held in memory. The tests drive the dialogs as a
// user would, then compare three things: the answer of the dialog, the list of the store and the
// values that reached the settings.
class SnippetDialogs : public test::WindowTest {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        test::WindowTest::SetUp();
        queue = std::make_shared<SettingsWriteQueue>(inner);
        store = std::make_unique<SnippetStore>(queue);
        // Makes the ids predictable, so a saved script can be compared whole, id included.
        test::fixIds(*store);
    }

    // Waits for the dialog to appear and gives null if it does not, so callers assert on the
    // result before using it.
    AppDialog* editor()
    {
        AppDialog* found = nullptr;
        spinUntil([&] { return (found = window->findChild<AppDialog*>("snippet.dialog")); });
        return found;
    }
    // Looks the dialog up anew on each call and does not wait, so it may be called only while the
    // editor is open. Gives null if the dialog has no child of that type and name.
    template <typename T> T* field(const char* key)
    {
        return window->findChild<AppDialog*>("snippet.dialog")->findChild<T*>(key);
    }
    void click(QWidget* scope, const char* key)
    {
        auto* button = scope->findChild<QAbstractButton*>(key);
        ASSERT_TRUE(button) << key;
        button->click();
    }
    // Takes the first alert found under the window, even one that is closing. A test that opens
    // several has to wait until the last one is gone.
    AppAlert* alert()
    {
        AppAlert* found = nullptr;
        spinUntil([&] { return (found = window->findChild<AppAlert*>()); });
        return found;
    }

    // Shared with the queue, so a test can set failWrites and read memory.values behind the back
    // of the store.
    std::shared_ptr<test::FailingSettings> inner = std::make_shared<test::FailingSettings>();
    std::shared_ptr<SettingsWriteQueue> queue;
    std::unique_ptr<SnippetStore> store;
};

TEST_F(SnippetDialogs, NewScriptStartsFromTheSelectionAndSavesTrimmedTexts)
{
    // start() returns while the dialog is still open; `done` and `value` of the result are filled
    // in once it has been answered.
    auto result = start(
        showNewSnippetDialog(window.get(), store.get(), {.command = "uptime", .folder = "ops"}));
    AppDialog* dialog = editor();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(field<QPlainTextEdit>("snippet.command")->toPlainText(), "uptime");
    // The focus arrives only after the dialog is up, hence the wait. The name gets it, as the
    // command is already filled in.
    ASSERT_TRUE(
        spinUntil([&] { return QApplication::focusWidget() == field<QLineEdit>("snippet.name"); }));
    EXPECT_EQ(accessibleNameOf(field<QLineEdit>("snippet.name")), "Name");
    EXPECT_EQ(accessibleNameOf(field<QPlainTextEdit>("snippet.command")), "Command");

    // Blank name and command: "Required" under each, the dialog stays; a blank note is fine.
    field<QPlainTextEdit>("snippet.command")->setPlainText("  \n ");
    // Spaces and line breaks alone count as blank, so both fields have content here and are still
    // refused.
    field<QLineEdit>("snippet.name")->setText("   ");
    click(dialog, "snippet.save");
    EXPECT_EQ(field<QLabel>("snippet.name.error")->text(), "Required");
    EXPECT_EQ(field<QLabel>("snippet.command.error")->text(), "Required");
    EXPECT_FALSE(result->done);
    EXPECT_TRUE(store->items().empty());

    field<QLineEdit>("snippet.name")->setText("  Load  ");
    field<QPlainTextEdit>("snippet.command")->setPlainText("\n  uptime\n  ");
    field<QLineEdit>("snippet.note")->setText(" 1, 5 and 15 minutes ");
    // Return in the name field saves just as the button does.
    QTest::keyClick(field<QLineEdit>("snippet.name"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    // Two levels: the dialog has answered, and its answer holds a script. A cancelled editor has
    // the first without the second.
    ASSERT_TRUE(result->value && *result->value);
    const Snippet made = **result->value;
    // The folder "ops" came in with the draft and was never typed; the id is the fixed one. Name,
    // command and note have lost the white space around them, while the spaces inside the note
    // stay.
    EXPECT_EQ(made,
        (Snippet {"1700000000000000-0-0000ab", "Load", "uptime", "1, 5 and 15 minutes", "ops"}));
    EXPECT_EQ(store->items(), std::vector<Snippet> {made});
}

TEST_F(SnippetDialogs, CancelledEditorSavesNothing)
{
    auto result = start(showNewSnippetDialog(window.get(), store.get(), {.command = "ls"}));
    AppDialog* dialog = editor();
    ASSERT_TRUE(dialog);
    click(dialog, "snippet.cancel");
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    // Cancelling is an answer too, an empty one, so the caller is not left waiting.
    EXPECT_FALSE(result->value->has_value());
    EXPECT_TRUE(store->items().empty());
    EXPECT_TRUE(inner->memory.values.empty());
}

TEST_F(SnippetDialogs, EditingKeepsIdAndFolderAndAnUnchangedSaveStillWrites)
{
    const Snippet original = test::run(
        store->add({.command = "df -h", .folder = "ops/db", .name = "Disk", .note = "all"}));
    // Drops what add() wrote, so that a value found afterwards can only come from the save in the
    // dialog.
    inner->memory.values.clear();
    auto result = start(showEditSnippetDialog(window.get(), store.get(), original));
    AppDialog* dialog = editor();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(field<QLineEdit>("snippet.name")->text(), "Disk");
    EXPECT_EQ(field<QLineEdit>("snippet.note")->text(), "all");
    click(dialog, "snippet.save");
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    EXPECT_TRUE(*result->value);
    EXPECT_EQ(inner->memory.values.size(), 1u) << "an unchanged script is written again";
    // The comparison covers the id and the folder, which the dialog has to carry over from the
    // script it was given.
    EXPECT_EQ(store->items(), std::vector<Snippet> {original});
}

// A save the settings refuse keeps the editor open with what was typed and says why under the
// fields; nothing is listed. Once the settings take it, the same Save goes through.
TEST_F(SnippetDialogs, AFailedSaveKeepsTheEditorOpenAndSaysWhy)
{
    inner->failWrites = true;
    auto result = start(showNewSnippetDialog(window.get(), store.get(), {.command = "uptime"}));
    AppDialog* dialog = editor();
    ASSERT_TRUE(dialog);
    field<QLineEdit>("snippet.name")->setText("Load");
    // Saved from the keyboard: the keyboard stays on Save, so Enter tries again rather than
    // landing on the close button.
    auto* save = dialog->findChild<QWidget*>(QStringLiteral("snippet.save"));
    ASSERT_TRUE(save);
    save->setFocus(Qt::TabFocusReason);
    QTest::keyClick(save, Qt::Key_Return);
    // The label is there from the start and only hidden, so it can be fetched before the save
    // fails; what is waited for is its visibility.
    auto* error = field<QLabel>("snippet.saveError");
    ASSERT_TRUE(spinUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), save);
    EXPECT_EQ(error->text(), "Something went wrong: database is locked");
    // The caller still waits: a refused write is no answer, and the user may yet save or cancel.
    EXPECT_FALSE(result->done);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(field<QLineEdit>("snippet.name")->text(), "Load");
    EXPECT_EQ(field<QPlainTextEdit>("snippet.command")->toPlainText(), "uptime");
    EXPECT_TRUE(store->items().empty()) << "not listed as if it were kept";

    inner->failWrites = false;
    click(dialog, "snippet.save");
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    ASSERT_TRUE(result->value && *result->value);
    EXPECT_EQ((*result->value)->name, "Load");
    EXPECT_EQ(store->items(), std::vector<Snippet> {**result->value});
    // One value for two tries: the refused one left nothing behind.
    EXPECT_EQ(inner->memory.values.size(), 1u);
}

TEST_F(SnippetDialogs, DeleteAnswersTrueOnlyWhenConfirmedAndRemoved)
{
    const Snippet disk = test::run(store->add({.command = "df -h", .name = "Disk"}));

    // Cancelled: nothing deleted, false.
    auto cancelled = start(confirmDeleteSnippet(window.get(), store.get(), disk));
    AppAlert* asking = alert();
    ASSERT_TRUE(asking);
    EXPECT_EQ(asking->findChild<QLabel*>("alert.title")->text(), "Delete \"Disk\"?");
    EXPECT_TRUE(
        asking->findChild<QLabel*>("alert.message")->text().contains("This cannot be undone."));
    click(asking, "alert.cancel");
    ASSERT_TRUE(spinUntil([&] { return cancelled->done; }));
    EXPECT_FALSE(*cancelled->value);
    EXPECT_EQ(store->items().size(), 1u);
    // Without this wait the next alert() could find the alert just cancelled and click on that
    // one.
    ASSERT_TRUE(spinUntil([&] { return !window->findChild<AppAlert*>(); }, 3000));

    // Confirmed but the deletion fails: reported, false, the script still listed.
    inner->failWrites = true;
    auto failed = start(confirmDeleteSnippet(window.get(), store.get(), disk));
    ASSERT_TRUE(asking = alert());
    click(asking, "alert.confirm");
    // Unlike the editor, the question does not stay open for another try: it answers false and
    // leaves the reason to a toast.
    ASSERT_TRUE(spinUntil([&] { return failed->done; }));
    EXPECT_FALSE(*failed->value);
    EXPECT_EQ(store->items(), std::vector<Snippet> {disk});
    EXPECT_EQ(test::toastText(window.get()), "Something went wrong: database is locked");
    // The value add() wrote is still in the settings, so the list and what is stored agree after
    // the failure.
    EXPECT_EQ(inner->memory.values.size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return !window->findChild<AppAlert*>(); }, 3000));

    // Confirmed and deleted.
    inner->failWrites = false;
    auto done = start(confirmDeleteSnippet(window.get(), store.get(), disk));
    ASSERT_TRUE(asking = alert());
    click(asking, "alert.confirm");
    ASSERT_TRUE(spinUntil([&] { return done->done; }));
    EXPECT_TRUE(*done->value);
    EXPECT_TRUE(store->items().empty());
    // Deleting the only script leaves no value at all behind in the settings.
    EXPECT_TRUE(inner->memory.values.empty());
}

TEST(FolderLabel, JoinsThePartsOfAPath)
{
    EXPECT_EQ(folderLabel(""), "");
    EXPECT_EQ(folderLabel("ops"), "ops");
    // Only the slash between parts is widened, "A/x" to "A / x". A single part has none and comes
    // back as it is, and an empty path gives an empty label.
    EXPECT_EQ(folderLabel("A/x"), "A / x");
}

} // namespace
} // namespace tarnwick
