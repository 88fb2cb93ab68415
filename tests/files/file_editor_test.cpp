// The remote text editor without a server: files whose characters the text widget changes on
// its own (paragraph separators, its frame marks, a byte order mark) open unmodified and keep
// those bytes where the user did not type; and the check before saving over a scripted channel,
// where a version that cannot be read is asked about instead of written over.
#include "files/file_editor.h"
#include "files/file_session.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "scripted_remote.h"
#include "support/run_task.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;
using protocol::FileEntry;
using protocol::FileKind;

namespace {

using namespace std::string_literals;

struct Fixture {
    const char* what;
    std::string bytes;
};

const Fixture kFixtures[] = {
    {"paragraph separator", "one\u2029two\nend"},
    {"paragraph separator at the end", "end\u2029"},
    {"paragraph separator after CR", "one\r\u2029two\nend"},
    {"line separator", "one\u2028two\nend"},
    {"frame noncharacters", "a\uFDD0b\uFDD1c\r\nend"},
    {"other noncharacters", "a\uFDEF\uFFFE\uFFFF\U0001FFFF\U0010FFFE b\nend"},
    {"leading byte order mark",
        "\xEF\xBB\xBF"
        "first\r\nend"},
    {"two byte order marks",
        "\xEF\xBB\xBF\xEF\xBB\xBF"
        "x\nend"},
    {"byte order mark alone", "\xEF\xBB\xBF"},
    {"NUL and control characters", "a\0b\x1b\x7f\v\f\u0085\nend"s},
    {"replacement and object characters", "\uFFFD\uFFFC\u200B\u00A0\nend"},
    {"CR, LF and CRLF mixed", "crlf\r\nlf\ncr\r\r\n\nend"},
    {"empty", ""},
};

// `bytes` with `text` typed at the start of the text, after any byte order mark.
std::string typedAtStart(const std::string& bytes, const std::string& text)
{
    const size_t at = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    return bytes.substr(0, at) + text + bytes.substr(at);
}

// A screen reader that lands in the editor hears which file it is in.
TEST(FileEditorDialog, IsNamedByItsFile)
{
    useLocalizations(AppLocalizationsEn());
    QWidget window;
    FileEditor editor(
        &window, protocol::TextFile {"listen 80;\n", {}}, "/etc/nginx/nginx.conf", nullptr);
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(&editor);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), "nginx.conf");
    EXPECT_EQ(dialog->text(QAccessible::Description), "/etc/nginx/nginx.conf");
}

TEST(FileEditorBytes, UntouchedCharactersKeepTheirBytes)
{
    useLocalizations(AppLocalizationsEn());
    QWidget window;
    for (const auto& f : kFixtures) {
        SCOPED_TRACE(f.what);
        FileEditor editor(&window, protocol::TextFile {f.bytes, {}}, "/srv/f.txt", nullptr);
        EXPECT_FALSE(editor.dirty());
        EXPECT_EQ(editor.fileText(), f.bytes);

        QTextCursor end(editor.textArea()->document());
        end.movePosition(QTextCursor::End);
        end.insertText(QStringLiteral("!"));
        EXPECT_TRUE(editor.dirty());
        EXPECT_EQ(editor.fileText(), f.bytes + "!");
        end.deletePreviousChar();
        EXPECT_FALSE(editor.dirty());

        // A change to the first line: it keeps its own line end, whatever character that is.
        QTextCursor start(editor.textArea()->document());
        start.insertText(QStringLiteral("#"));
        EXPECT_EQ(editor.fileText(), typedAtStart(f.bytes, "#"));
    }
}

TEST(FileEditorBytes, LinesAddedAtTheEndGetTheUsualLineEndNeverASpecialOne)
{
    QWidget window;
    // The paragraph separators outnumber the CRLFs, but a new line still gets a CRLF; the old
    // last line, which had no line end, gets one too.
    const std::string bytes = "a\u2029b\u2029c\u2029d\r\ne";
    FileEditor editor(&window, protocol::TextFile {bytes, {}}, "/srv/f.txt", nullptr);
    QTextCursor end(editor.textArea()->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("\nadded\nmore"));
    EXPECT_EQ(editor.fileText(), bytes + "\r\nadded\r\nmore");
}

// An editor over a file session whose channel answers from memory.
class FileEditorStampTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        files()->entries = {{"notes.txt", FileKind::file, false, 5, "-rw-r--r--", 100}};
        files()->currentStamp = {100, 1};
        session.setConnector([this]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
            co_return std::shared_ptr<RemoteConnection>(connection);
        });
        ASSERT_TRUE(run(session.whenReady()));
        window.resize(1000, 700);
        window.show();
        editor = new FileEditor(
            &window, protocol::TextFile {"mine\n", {100, 1}}, "/home/u/notes.txt", &session);
        editor->open();
        QTextCursor(editor->textArea()->document()).insertText(QStringLiteral("x"));
    }
    void TearDown() override
    {
        if (editor)
            editor->done(0);
        session.dispose();
    }
    ScriptedFiles* files() const { return connection->files.get(); }
    [[nodiscard]] int writes() const
    {
        return int(std::count_if(files()->changes.begin(), files()->changes.end(),
            [](const std::string& c) { return c.starts_with("write "); }));
    }
    // The shown alert's button with that key, once it is shown.
    QAbstractButton* alertButton(const QString& which)
    {
        QAbstractButton* found = nullptr;
        spinUntil(
            [&] {
                found = window.findChild<QAbstractButton*>(which);
                return found && found->isVisible();
            },
            3000);
        return found;
    }
    [[nodiscard]] bool alertSays(const QString& text) const
    {
        for (auto* label : window.findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(text))
                return true;
        return false;
    }

    std::shared_ptr<ScriptedConnection> connection = std::make_shared<ScriptedConnection>();
    FileSession session {protocol::Server {}, nullptr, nullptr};
    QWidget window;
    QPointer<FileEditor> editor;
};

TEST_F(FileEditorStampTest, AVersionThatCannotBeReadIsAskedAboutBeforeSaving)
{
    files()->stampFailure = "Cannot read /home/u/notes.txt: the server timed out";
    editor->save();
    auto* cancel = alertButton("alert.cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(alertSays("Could not check the file on the server"));
    EXPECT_TRUE(alertSays("the server timed out"));
    cancel->click();
    test::settle();
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(editor->dirty());

    editor->save();
    auto* confirm = alertButton("alert.confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Save anyway");
    confirm->click();
    ASSERT_TRUE(spinUntil([&] { return !editor->dirty(); }, 3000));
    EXPECT_EQ(files()->changes.back(), "write /home/u/notes.txt");
}

TEST_F(FileEditorStampTest, AFileThatIsGoneOrUnchangedIsSavedWithoutAQuestion)
{
    // The stamp cannot be read and the folder lists no such file: it was removed meanwhile,
    // and saving writes it anew.
    files()->stampFailure = "Cannot read /home/u/notes.txt: no such file";
    files()->entries.clear();
    editor->save();
    ASSERT_TRUE(spinUntil([&] { return !editor->dirty(); }, 3000));
    EXPECT_EQ(writes(), 1);

    files()->stampFailure.reset();
    files()->entries = {{"notes.txt", FileKind::file, false, 6, "-rw-r--r--", 100}};
    QTextCursor(editor->textArea()->document()).insertText(QStringLiteral("y"));
    editor->save();
    ASSERT_TRUE(spinUntil([&] { return !editor->dirty(); }, 3000));
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(window.findChild<QAbstractButton*>("alert.cancel"), nullptr);
}

} // namespace
