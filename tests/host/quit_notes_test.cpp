// Quitting keeps what was typed into a note: the window with the shell over a real profile
// database, text typed and left within the autosave delay, then each way out of the program;
// the note's row is read back from the database file.
#include "backend_fixture.h"
#include "main_window.h"

#include "notes/note_page.h"
#include "notes/note_store.h"
#include "platform/host_channels.h"
#include "notes/notes_controller.h"
#include "shell/app_shell.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <sqlite3.h>

namespace tarnwick {
namespace {

using test::run;
using test::spinUntil;

// The value of the settings row `key` in the database file; empty when there is none.
QString settingsRow(const QString& database, const QString& key)
{
    sqlite3* db = nullptr;
    QString value;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(
            db, "SELECT value FROM settings WHERE key = ?1", -1, &statement, nullptr);
        const QByteArray k = key.toUtf8();
        sqlite3_bind_text(statement, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW)
            value = QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

class QuitNotes : public test::ProfilesFixture { };

TEST_F(QuitNotes, TextTypedJustBeforeQuittingIsInTheProfileDatabase)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    enum class Way { closeWindow, applicationQuit, signal };
    for (const Way way : {Way::closeWindow, Way::applicationQuit, Way::signal}) {
        SCOPED_TRACE(int(way));
        run(controller->start());
        AppState& state = *controller->state();
        state.setAutoProbe(false);
        const Note note = run(state.notes().add({}, QStringLiteral("Runbook"), "first"));

        HostChannels channels;
        MainWindow window(channels, tmp.filePath("window.ini"));
        window.setAnimated(false);
        auto* shell = new AppShell(state, theme, &channels.window);
        window.setCentralWidget(shell);
        // As start-up sets it: the profile controller drains and closes the profile.
        window.setBeforeQuit([this]() -> QCoro::Task<void> { co_await controller->close(); });
        window.resize(1400, 800);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        shell->notes().openNote(note.id, true, NoteMode::edit);
        ASSERT_TRUE(spinUntil([&] { return shell->notes().notePage() != nullptr; }));
        NotePage* page = shell->notes().notePage();
        page->setDelays(600'000, NotePage::kPreviewDelay); // No autosave during the test.
        ASSERT_TRUE(spinUntil([&] { return page->titleField()->hasFocus(); }));

        // A new title still in its field, and a body typed within the autosave delay.
        QTest::keyClicks(page->titleField(), "Restart");
        page->editor()->setFocus();
        QTest::keyClick(page->editor(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(page->editor(), " then uptime");
        page->titleField()->setFocus(); // Back in the title: only the body is left unsaved.
        QTest::keyClicks(page->titleField(), " web");
        ASSERT_TRUE(page->dirty());

        switch (way) {
        case Way::closeWindow:
            window.close();
            break;
        case Way::applicationQuit: {
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(qApp, &quit);
            break;
        }
        case Way::signal:
            window.requestQuit(false);
            break;
        }
        ASSERT_TRUE(spinUntil([&] { return !window.isVisible(); }, 20000));

        const QString row = settingsRow(
            profiles().databasePath(std::nullopt), QStringLiteral("notes.item.") + note.id);
        EXPECT_TRUE(row.contains(R"("body":"first then uptime")")) << row.toStdString();
        EXPECT_TRUE(row.contains(R"("title":"Restart web")")) << row.toStdString();

        // The next round opens the profile again, as the next start of the program does.
        delete shell;
        makeController(secrets);
    }
}

} // namespace
} // namespace tarnwick
