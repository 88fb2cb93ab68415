// The remote text editor over a real server: only the lines the user changed change on disk
// (CRLF, a no-break space and a missing final newline survive), the stamp check before saving,
// the state of Save, the title mark and the caret position, and the pane's actions outliving
// the pane.
#include "files/file_editor.h"
#include "files/files_pane.h"
#include "sshd_files_fixture.h"
#include "widgets/app_button.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QApplication>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

class FileEditorSshdTest : public SshdFilesTest {
protected:
    FileEditor* openEditor(const QString& name)
    {
        window.resize(1000, 700);
        window.show();
        // Window shortcuts (Ctrl+S, Ctrl+F) act only in the active window.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        const auto file = run(session->readText(entry(name.toStdString())));
        editor
            = new FileEditor(&window, file, joinRemote(root(), name.toStdString()), session.get());
        editor->open();
        QCoreApplication::processEvents();
        return editor;
    }
    template <class T = QWidget> T* key(const QString& name) const
    {
        return window.findChild<T*>(name);
    }
    // Presses the confirm or cancel button of the open alert.
    bool answer(const QString& which)
    {
        if (!spinUntil([&] { return key<QAbstractButton>(which) != nullptr; }, 3000))
            return false;
        key<QAbstractButton>(which)->click();
        return true;
    }
    void saveAndWait()
    {
        editor->save();
        spinUntil([&] { return !editor->dirty(); }, 5000);
    }

    QWidget window;
    QPointer<FileEditor> editor;
};

TEST_F(FileEditorSshdTest, SavesOnlyWhatChangedAndKeepsLineEnds)
{
    const QByteArray original = "first\r\nno\xc2\xa0"
                                "break\r\nunix\nlast line";
    write("mixed.txt", original);
    open(root());
    openEditor("mixed.txt");
    auto* save = key<QAbstractButton>("editor.save");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(key<QLabel>("editor.title")->text(), "mixed.txt");
    EXPECT_EQ(key<QLabel>("editor.position")->text(), "Ln 1, Col 1");

    // Ctrl+S with nothing changed writes nothing.
    QTest::keyClick(editor->textArea(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(read("mixed.txt"), original);

    QTextCursor c = editor->textArea()->textCursor();
    c.movePosition(QTextCursor::Down);
    c.movePosition(QTextCursor::Down);
    c.movePosition(QTextCursor::EndOfLine);
    editor->textArea()->setTextCursor(c);
    QTest::keyClicks(editor->textArea(), "!");
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(key<QLabel>("editor.title")->text(), "mixed.txt •");
    EXPECT_EQ(key<QLabel>("editor.position")->text(), "Ln 3, Col 6");
    QTest::keyClick(editor->textArea(), Qt::Key_Backspace);
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(editor->textArea(), "!");
    c = editor->textArea()->textCursor();
    c.movePosition(QTextCursor::End);
    editor->textArea()->setTextCursor(c);
    QTest::keyClick(editor->textArea(), Qt::Key_Return);
    QTest::keyClicks(editor->textArea(), "added");

    QTest::keyClick(editor->textArea(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return !editor->dirty(); }, 5000));
    EXPECT_EQ(read("mixed.txt"),
        QByteArray("first\r\nno\xc2\xa0"
                   "break\r\nunix!\nlast line\r\nadded"));
    EXPECT_FALSE(save->isEnabled());
    editor->done(0);
}

TEST_F(FileEditorSshdTest, AChangeOnTheServerIsAskedAboutBeforeItIsReplaced)
{
    write("notes.txt", "mine\n");
    open(root());
    openEditor("notes.txt");
    write("notes.txt", "theirs, written meanwhile\n");
    QTest::keyClicks(editor->textArea(), "x");

    editor->save();
    ASSERT_TRUE(answer("alert.cancel"));
    test::settle();
    EXPECT_EQ(read("notes.txt"), "theirs, written meanwhile\n");
    EXPECT_TRUE(editor->dirty());

    editor->save();
    ASSERT_TRUE(answer("alert.confirm"));
    ASSERT_TRUE(spinUntil([&] { return !editor->dirty(); }, 5000));
    EXPECT_EQ(read("notes.txt"), "xmine\n");

    // The next save compares with the stamp of this one: nothing to ask.
    QTest::keyClicks(editor->textArea(), "y");
    saveAndWait();
    EXPECT_EQ(read("notes.txt"), "xymine\n");
    editor->done(0);
}

TEST_F(FileEditorSshdTest, AWriteWithoutAConnectionShowsConnectionLost)
{
    write("n.txt", "n");
    open(root());
    openEditor("n.txt");
    QTest::keyClicks(editor->textArea(), "z");
    session->dispose(); // No channel any more.
    editor->save();
    ASSERT_TRUE(spinUntil([&] { return !key<QLabel>("editor.error")->text().isEmpty(); }, 3000));
    EXPECT_EQ(key<QLabel>("editor.error")->text(), "Connection lost");
    EXPECT_TRUE(key<QAbstractButton>("editor.save")->isEnabled());

    // Closing unsaved text asks first; Discard closes without writing.
    editor->requestClose();
    ASSERT_TRUE(answer("alert.confirm"));
    EXPECT_TRUE(spinUntil([&] { return !editor || !editor->isVisible(); }, 3000));
    EXPECT_EQ(read("n.txt"), "n");
}

TEST(FileEditorLayout, BoxFollowsTheWindow)
{
    EXPECT_EQ(FileEditor::boxSizeFor({1400, 1000}), QSize(1000, 760));
    EXPECT_EQ(FileEditor::boxSizeFor({700, 500}), QSize(540, 380));
    EXPECT_EQ(FileEditor::boxSizeFor({620, 400}), QSize(480, 360));
}

// The shell deletes a files pane that leaves the screen (another view, another server) while
// its actions may still wait: a file asked for editing that arrives after that opens nothing, a
// deletion confirmed after that deletes nothing, and neither reaches back into the pane.
TEST_F(FileEditorSshdTest, ActionsOfADeletedPaneStopQuietly)
{
    write("notes.txt", "hello\n");
    open(root());
    window.resize(1000, 700);
    window.show();
    const auto editorShown = [&] {
        for (auto* e : window.findChildren<FileEditor*>())
            if (e->isVisible())
                return true;
        return false;
    };

    // With the pane there, the editor opens once the file is read.
    auto* pane = new FilesPane(session.get(), FilePickers {}, nullptr, {}, &window);
    pane->openEntry(entry("notes.txt"));
    ASSERT_TRUE(spinUntil(editorShown, 10000));
    for (auto* e : window.findChildren<FileEditor*>())
        e->done(0);
    ASSERT_TRUE(spinUntil([&] { return !editorShown(); }));

    // Deleted while the file is on its way.
    pane->openEntry(entry("notes.txt"));
    delete pane;
    // The session reads one file at a time: this one comes back after the pane's.
    run(session->readText(entry("notes.txt")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(editorShown());

    // Deleted while its question is up.
    pane = new FilesPane(session.get(), FilePickers {}, nullptr, {}, &window);
    session->select("notes.txt");
    pane->actions().deleteSelected();
    QPointer<QAbstractButton> confirm;
    ASSERT_TRUE(spinUntil([&] {
        confirm = key<QAbstractButton>("alert.confirm");
        return confirm && confirm->isVisible();
    }));
    delete pane;
    confirm->click();
    ASSERT_TRUE(spinUntil([&] { return !confirm || !confirm->isVisible(); }));
    run(session->refresh());
    EXPECT_EQ(names(), std::vector<std::string> {"notes.txt"});
    EXPECT_EQ(read("notes.txt"), "hello\n");
}

} // namespace
