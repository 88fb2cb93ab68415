// Deleting a note after the question, exporting it as a file, the export's file name, and the
// note dock.
#include "notes_fixture.h"

#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "ai/ai_markdown.h"
#include "notes/note_actions.h"
#include "notes/note_dock.h"
#include "notes/note_store.h"
#include "backend/settings_write_queue.h"
#include "support/run_task.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/elided_label.h"
#include "widgets/copy_button.h"
#include "widgets/toast_host.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::run;
using test::spinUntil;

// Runs the note actions and the dock against a real NoteStore whose writes end in an in-memory
// settings double, so a test can check the store, the stored entries and the widgets together. The
// fixture adds one note and shows a window, which becomes the parent of the alerts, toasts and
// docks. Store calls and exports are driven to their end with run. The delete question has to be
// answered while its coroutine is suspended, so it is started, clicked and then awaited with
// spinUntil.
class NoteActionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        queue = std::make_shared<SettingsWriteQueue>(inner);
        store = std::make_unique<NoteStore>(queue);
        // The title holds characters the export has to replace and the body has non-ASCII text.
        // Each test therefore begins with exactly one stored entry.
        note = run(store->add({}, QStringLiteral("a/b: c?"), QStringLiteral("# Steps\n中文\n")));
        window.resize(900, 600);
        window.show();
    }

    QString noticeText()
    {
        // The cast gives null both when no notice is showing and when the notice is not a QLabel,
        // so either case reads as an empty string.
        auto* label = qobject_cast<QLabel*>(ToastHost::of(&window)->current());
        return label ? label->text() : QString();
    }

    // Starts the delete question and answers it with the given control ("alert.confirm", or
    // "alert.cancel").
    bool answerDelete(const QString& control)
    {
        // An empty optional means the question is still open, which a plain bool could not tell
        // from a "no". Sharing it lets the coroutine write its answer even if this function has
        // already returned.
        auto result = std::make_shared<std::optional<bool>>();
        // Everything is passed as a parameter because parameters are copied into the coroutine's
        // frame. Captures would live in the lambda object, which is gone once this function
        // returns.
        auto ask = [](QWidget* w, NoteStore* s, Note n,
                       std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            *out = co_await confirmDeleteNote(w, s, n);
        };
        // An earlier question may still be fading out: answer the one this call opens.
        const QList<AppAlert*> earlier = window.findChildren<AppAlert*>();
        // The task is not waited for: a QCoro task starts at once and keeps running when its
        // handle is dropped. Waiting here would block before the click below could happen.
        ask(&window, store.get(), note, result);
        AppAlert* alert = nullptr;
        EXPECT_TRUE(spinUntil([&] {
            for (AppAlert* a : window.findChildren<AppAlert*>())
                if (!earlier.contains(a))
                    alert = a;
            return alert != nullptr;
        }));
        // A failed EXPECT does not leave the function, so this return keeps the lookups below from
        // using a null alert.
        if (!alert)
            return false;
        EXPECT_EQ(alert->findChild<QLabel*>(QStringLiteral("alert.title"))->text(),
            "Delete \"a/b: c?\"?");
        QTest::mouseClick(alert->findChild<AppButton*>(control), Qt::LeftButton);
        EXPECT_TRUE(spinUntil([&] { return result->has_value(); }));
        // A question that never finished also gives false; the expectation above is what marks
        // that as a failure.
        return result->value_or(false);
    }

    std::shared_ptr<test::ControlledSettings> inner = std::make_shared<test::ControlledSettings>();
    std::shared_ptr<SettingsWriteQueue> queue;
    std::unique_ptr<NoteStore> store;
    Note note;
    // Declared last, so it is destroyed first and takes its remaining child widgets with it while
    // the store still exists.
    QWidget window;
};

TEST(NoteFileName, ReplacesWhatFileSystemsRefuse)
{
    // Each refused character becomes its own dash: in the fifth case the quote, both angle
    // brackets and the bar give four in a row. Outer blanks are dropped, yet a trailing newline
    // turns into a dash. Only a title with nothing left falls back to "note", so "//" stays "--".
    const std::pair<QString, QString> cases[] = {
        {"a/b: c?", "a-b- c-.md"},
        {"   ", "note.md"},
        {"", "note.md"},
        {"//", "--.md"},
        {"x\\y*z\"<>|", "x-y-z----.md"},
        {QStringLiteral("tab\there\n"), "tab-here-.md"},
        {"  部署 清单  ", "部署 清单.md"},
    };
    for (const auto& [title, name] : cases)
        EXPECT_EQ(noteFileName(title), name) << title.toStdString();
}

TEST_F(NoteActionsTest, ConfirmingTheDeleteRemovesTheEntry)
{
    // Cancelling comes first because it leaves the note in place for the second question.
    EXPECT_FALSE(answerDelete(QStringLiteral("alert.cancel")));
    EXPECT_TRUE(store->byId(note.id).has_value());
    EXPECT_EQ(inner->memory.values.size(), 1u);

    EXPECT_TRUE(answerDelete(QStringLiteral("alert.confirm")));
    EXPECT_FALSE(store->byId(note.id).has_value());
    EXPECT_TRUE(inner->memory.values.empty());
}

TEST_F(NoteActionsTest, AFailedDeleteAnswersFalseAndIsReported)
{
    // Set only now, since the fixture's own add had to succeed first.
    inner->fail = true;
    // The answer tells whether the note was deleted, not whether the user agreed.
    EXPECT_FALSE(answerDelete(QStringLiteral("alert.confirm")));
    EXPECT_EQ(noticeText(), "Something went wrong: " + test::diskFullText());
    EXPECT_EQ(inner->memory.values.size(), 1u);
}

TEST_F(NoteActionsTest, ExportWritesTheBodyToTheChosenFile)
{
    QTemporaryDir dir;
    QString suggested;
    FilePickers pickers;
    // The references captured here stay valid because run finishes the export before the locals go
    // away.
    pickers.writeTextFile = [&](QString name, QString text) -> QCoro::Task<std::optional<QString>> {
        suggested = name;
        const QString path = dir.path() + "/" + name;
        FilePickers::writeText(path, text);
        co_return path;
    };
    run(exportNote(&window, note, pickers));
    EXPECT_EQ(suggested, "a-b- c-.md");
    QFile file(dir.path() + "/a-b- c-.md");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), "# Steps\n中文\n");
    EXPECT_EQ(noticeText(), "Exported to " + dir.path() + "/a-b- c-.md");
}

TEST_F(NoteActionsTest, ACancelledExportSaysNothingAndAFailedOneSaysWhy)
{
    FilePickers pickers;
    pickers.writeTextFile
        = [](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    run(exportNote(&window, note, pickers));
    // Checked before the failing export, whose notice would otherwise be the current one.
    EXPECT_EQ(ToastHost::of(&window)->current(), nullptr);

    QTemporaryDir dir;
    pickers.writeTextFile = [&](QString name, QString text) -> QCoro::Task<std::optional<QString>> {
        // A folder that does not exist.
        const QString path = dir.path() + "/missing/" + name;
        // The picker handles no error itself, so reporting the failure is left to exportNote.
        FilePickers::writeText(path, text);
        co_return path;
    };
    run(exportNote(&window, note, pickers));
    EXPECT_TRUE(noticeText().startsWith("Export failed: ")) << noticeText().toStdString();
}

TEST_F(NoteActionsTest, TheDockShowsTheNoteAndNothingWhenItIsGone)
{
    const Note empty = run(store->add({}, QStringLiteral("Empty")));
    NoteServices services;
    services.notes = store.get();
    NoteDock dock(services, note.id, {}, &window);
    auto* title = dock.findChild<QLabel*>(QStringLiteral("note.dock.title"));
    auto* body = dock.findChild<QStackedWidget*>();
    auto* edit = dock.findChild<AppIconButton*>(QStringLiteral("note.dock.edit"));
    auto* open = dock.findChild<AppIconButton*>(QStringLiteral("note.dock.open"));
    EXPECT_EQ(title->text(), "a/b: c?");
    EXPECT_EQ(body->currentWidget()->objectName(), "note.dock.body");

    dock.setNoteId(empty.id);
    EXPECT_EQ(body->currentWidget()->objectName(), "note.dock.empty");
    EXPECT_EQ(static_cast<QLabel*>(body->currentWidget())->text(), "Nothing here yet");

    // Nothing is called on the dock here: it has to follow the store's change by itself.
    run(store->remove(empty.id));
    EXPECT_EQ(title->text(), "");
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(open->isEnabled());
    EXPECT_TRUE(dock.findChild<AppIconButton*>(QStringLiteral("note.dock.close"))->isEnabled());
}

// A title longer than the dock is wide stays on its line, cut with an ellipsis, the buttons
// beside it whole.
TEST_F(NoteActionsTest, TheDocksLongTitleIsCutWithAnEllipsis)
{
    const QString text = QStringLiteral("Runbook for the nightly failover of the primary database "
                                        "cluster in the eu-west region");
    const Note runbook = run(store->add({}, text));
    NoteServices services;
    services.notes = store.get();
    NoteDock dock(services, runbook.id, {}, &window);
    dock.resize(320, 600);
    dock.show();
    // Lets pending layout and resize events run, as the shown text and the geometry below depend
    // on them.
    QGuiApplication::processEvents();
    auto* title = dynamic_cast<ElidedLabel*>(dock.findChild<QLabel*>("note.dock.title"));
    ASSERT_NE(title, nullptr);
    // The label keeps the full title; only the text it paints is cut.
    EXPECT_EQ(title->text(), text);
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026))) << title->shownText().toStdString();
    auto* close = dock.findChild<AppIconButton*>(QStringLiteral("note.dock.close"));
    EXPECT_LE(close->geometry().right(), dock.width());
    // QRect::right() is left plus width minus one, so a title at 10 that is 200 wide ends at 209
    // and may touch a button at 210.
    EXPECT_LE(title->geometry().right(), dock.findChild<AppIconButton*>("note.dock.edit")->x());
}

// A code block's Copy in the docked note hands on the code and confirms itself with "Copied", as
// every other copy does.
TEST_F(NoteActionsTest, TheDocksCopyConfirmsItself)
{
    const Note runbook
        = run(store->add({}, QStringLiteral("Runbook"), QStringLiteral("```sh\nuptime\n```\n")));
    NoteServices services;
    services.notes = store.get();
    NoteDock dock(services, runbook.id, {}, &window);
    dock.resize(360, 600);
    dock.show();
    auto* body = dock.findChild<AiMarkdown*>(QStringLiteral("note.dock.body"));
    ASSERT_NE(body, nullptr);
    auto* copy = body->findChild<CopyButton*>();
    ASSERT_NE(copy, nullptr);
    // A known other text, so that a click that copies nothing cannot pass on what the clipboard
    // already held.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_FALSE(copy->isCopied());
    copy->button()->click();
    // Read straight after the click, so the copy and its confirmation must both happen within it.
    // The fence and the final newline are not part of the copied code.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "uptime");
    EXPECT_TRUE(copy->isCopied());
    EXPECT_EQ(copy->button()->toolTip(), "Copied");
}

} // namespace
} // namespace tarnwick
