// Views that need no server: transfer row texts, the permissions editor, display order, the
// name dialog's preselection and the overwrite list, and the pane over a scripted session.
#include "bindings/errors.h"
#include "files/file_actions.h"
#include "files/file_session.h"
#include "files/files_list.h"
#include "files/files_pane.h"
#include "files/files_view_kit.h"
#include "files/path_field.h"
#include "files/permissions_dialog.h"
#include "files/transfer_panel.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "scripted_remote.h"
#include "platform/next_signal.h"
#include "support/shown_menu_popup.h"
#include "support/accessibility_on.h"
#include "support/accessible_texts.h"
#include "support/painted_text.h"
#include "support/run_task.h"
#include "widgets/app_button.h"
#include "widgets/elided_label.h"
#include "widgets/kit_theme.h"
#include "shell/shell_widths.h"
#include "widgets/glyph_view.h"
#include "widgets/progress_ring.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QImage>
#include <QKeySequence>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

using namespace tarnwick;
using namespace tarnwick::test;
using protocol::FileEntry;
using protocol::FileKind;

namespace {

// The height the first `lines` lines of `text` take at `width`, as laid out with `font`, and how
// many lines it takes in all.
std::pair<qreal, int> linesHeight(const QString& text, const QFont& font, int width, int lines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (count++ < lines)
            height += line.height();
    }
    layout.endLayout();
    return {height, count};
}

struct English {
    English() { useLocalizations(AppLocalizationsEn()); }
};

TEST(TransferDetail, TextsByStatus)
{
    English en;
    Transfer t;
    t.source = "/srv/big.iso";
    EXPECT_EQ(transferDetail(t), "Waiting");
    t.status = TransferStatus::running;
    EXPECT_EQ(transferDetail(t), "Preparing");
    t.done = 5'242'880;
    t.total = 20'971'520;
    t.speed = 2'097'152;
    t.current = "big.iso";
    EXPECT_EQ(transferDetail(t), "5.00 MB / 20.0 MB · 2.00 MB/s · 8 s left");
    t.current = "part/inner.bin";
    EXPECT_EQ(transferDetail(t), "5.00 MB / 20.0 MB · 2.00 MB/s · 8 s left · part/inner.bin");
    t.status = TransferStatus::done;
    t.direction = TransferDirection::download;
    t.total = 12'582'912;
    t.result = "R";
    EXPECT_EQ(transferDetail(t), "Done · 12.0 MB · Saved to R");
    t.direction = TransferDirection::upload;
    EXPECT_EQ(transferDetail(t), "Done · 12.0 MB · R");
    t.status = TransferStatus::failed;
    EXPECT_EQ(transferDetail(t), "Failed: unknown reason");
    t.error = WordedText::same(QStringLiteral("disk full"));
    EXPECT_EQ(transferDetail(t), "Failed: disk full");
    t.status = TransferStatus::cancelled;
    EXPECT_EQ(transferDetail(t), "Cancelled");
}

TEST(PermissionsEditor, GridAndOctalAgreeAndSpecialBitsPassThrough)
{
    English en;
    PermissionsEditor editor(2541); // setuid + 755
    EXPECT_EQ(editor.octalField()->text(), "755");
    auto* othersExecute = editor.findChild<QAbstractButton*>("permissions.22");
    ASSERT_NE(othersExecute, nullptr);
    EXPECT_TRUE(othersExecute->isChecked());
    othersExecute->click();
    EXPECT_EQ(editor.octalField()->text(), "754");
    EXPECT_EQ(editor.result(), 2540u);

    PermissionsEditor none(std::nullopt);
    EXPECT_EQ(none.octalField()->text(), "644");
    EXPECT_EQ(none.result(), 420u);
    none.octalField()->clear();
    QTest::keyClicks(none.octalField(), "7");
    EXPECT_FALSE(none.octalValid());
    EXPECT_EQ(none.mode(), 0644u);
    QTest::keyClicks(none.octalField(), "8x70"); // 8 and x are dropped.
    EXPECT_EQ(none.octalField()->text(), "770");
    EXPECT_TRUE(none.octalValid());
    EXPECT_TRUE(none.findChild<QAbstractButton*>("permissions.11")->isChecked());
    EXPECT_FALSE(none.findChild<QAbstractButton*>("permissions.20")->isChecked());
}

// A box changes the mode however it is changed: by the pointer, by Space, or by a screen
// reader's toggle or press action.
TEST(PermissionsEditor, EveryWayOfChangingABoxChangesTheMode)
{
    English en;
    const auto act = [](QAbstractButton* box, const QString& action) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
        ASSERT_TRUE(iface && iface->actionInterface());
        ASSERT_TRUE(iface->actionInterface()->actionNames().contains(action));
        iface->actionInterface()->doAction(action);
    };
    struct Case {
        const char* what;
        std::function<void(QAbstractButton*)> change;
    };
    const Case cases[] = {
        {"click", [](QAbstractButton* box) { box->click(); }},
        {"space", [](QAbstractButton* box) { QTest::keyClick(box, Qt::Key_Space); }},
        {"toggle action",
            [&](QAbstractButton* box) { act(box, QAccessibleActionInterface::toggleAction()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PermissionsEditor editor(0755);
        editor.show();
        auto* groupWrite = editor.findChild<QAbstractButton*>("permissions.11");
        ASSERT_NE(groupWrite, nullptr);
        c.change(groupWrite);
        spinUntil([&] { return editor.mode() != 0755u; }, 1000);
        EXPECT_TRUE(groupWrite->isChecked());
        EXPECT_EQ(editor.mode(), 0775u);
        EXPECT_EQ(editor.octalField()->text(), "775");
        c.change(groupWrite);
        spinUntil([&] { return editor.mode() != 0775u; }, 1000);
        EXPECT_FALSE(groupWrite->isChecked());
        EXPECT_EQ(editor.octalField()->text(), "755");
    }
    // A screen reader meets each cell as one named check box with its state; the box and
    // the text drawn inside it are not read again as controls of their own.
    PermissionsEditor editor(0644);
    editor.show();
    auto* ownerWrite = editor.findChild<QAbstractButton*>("permissions.01");
    ASSERT_NE(ownerWrite, nullptr);
    QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(ownerWrite);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::CheckBox);
    EXPECT_EQ(cell->text(QAccessible::Name), "Owner Write");
    EXPECT_TRUE(cell->state().checked);
    EXPECT_EQ(cell->childCount(), 0);
}

TEST(FilesOrder, SortsKeepFoldersFirst)
{
    const std::vector<FileEntry> listed {{"b", FileKind::dir, true, 0, "", 5},
        {"A", FileKind::dir, true, 0, "", 9}, {"big", FileKind::file, false, 900, "", 1},
        {"small", FileKind::file, false, 10, "", 7}};
    auto names = [](const std::vector<FileEntry>& es) {
        std::vector<std::string> out;
        for (const auto& e : es)
            out.push_back(e.name);
        return out;
    };
    EXPECT_EQ(names(sortedEntries(listed, SortKey::name, true)),
        (std::vector<std::string> {"b", "A", "big", "small"})); // As listed.
    EXPECT_EQ(names(sortedEntries(listed, SortKey::name, false)),
        (std::vector<std::string> {"b", "A", "small", "big"}));
    EXPECT_EQ(names(sortedEntries(listed, SortKey::size, false)),
        (std::vector<std::string> {"b", "A", "big", "small"}));
    EXPECT_EQ(names(sortedEntries(listed, SortKey::modified, true)),
        (std::vector<std::string> {"b", "A", "big", "small"}));
}

TEST(FileActionsTexts, PreselectionAndNameLists)
{
    English en;
    EXPECT_EQ(namePrefixLength("notes.txt"), 5);
    EXPECT_EQ(namePrefixLength("archive.tar.gz"), 11);
    EXPECT_EQ(namePrefixLength(".bashrc"), 7);
    EXPECT_EQ(namePrefixLength("Makefile"), 8);
    EXPECT_EQ(nameList({"a", "b", "c", "d", "e"}), "a, b, c, d, e");
    EXPECT_EQ(nameList({"a", "b", "c", "d", "e", "f", "g"}), "a, b, c, d, e and more");
}

class FilesPaneTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        connection->files->entries = {{"docs", FileKind::dir, true, 0, "drwxr-xr-x", 100},
            {".env", FileKind::file, false, 3, "-rw-------", 100},
            {"z.log", FileKind::file, false, 5000, "-rw-r--r--", 100},
            {"a.txt", FileKind::file, false, 20, "-rw-r--r--", 100},
            {"m.bin", FileKind::file, false, 900, "-rw-r--r--", 100}};
        session.setConnector([this]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
            co_return std::shared_ptr<RemoteConnection>(connection);
        });
        pane = new FilesPane(&session, FilePickers {}, nullptr, {}, &window);
        window.resize(900, 600);
        pane->resize(900, 600);
        window.show();
        ASSERT_TRUE(run(session.whenReady()));
        pane->refreshNow();
    }
    template <class T = QWidget> T* key(const QString& name) const
    {
        return window.findChild<T*>(name);
    }
    std::vector<std::string> selection() const { return session.selection(); }
    // The list's rows: the row showing a name (-1 for none), where it is in the rows' viewport,
    // a click on it, and what assistive technology meets for it.
    FilesListView* rows() const { return key<FilesListView>("files.list"); }
    int row(const std::string& name) const { return rows()->rowOf(name); }
    QRect rowBox(const std::string& name) const
    {
        return rows()->rowRect(row(name)).translated(-rows()->viewport()->geometry().topLeft());
    }
    void clickRow(const std::string& name, Qt::KeyboardModifiers modifiers = {}) const
    {
        QTest::mouseClick(
            rows()->viewport(), Qt::LeftButton, modifiers, rowBox(name).topLeft() + QPoint(60, 16));
    }
    QAccessibleInterface* item(const std::string& name) const
    {
        const int r = row(name);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rows());
        return r >= 0 && list ? list->child(r) : nullptr;
    }

    std::shared_ptr<ScriptedConnection> connection = std::make_shared<ScriptedConnection>();
    FileSession session {protocol::Server {}, nullptr, nullptr};
    QWidget window;
    FilesPane* pane = nullptr;
};

// While the session connects the page shows a 20 px turning ring above "Connecting…", 12 apart,
// centred; once it is ready the listing takes its place and the ring stops.
TEST(FilesPaneConnecting, ARingAboveTheText)
{
    English english;
    QTimer gate;
    gate.setSingleShot(true);
    auto connection = std::make_shared<ScriptedConnection>();
    FileSession session {protocol::Server {}, nullptr, nullptr};
    session.setConnector([&]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
        co_await NextSignal(&gate, &QTimer::timeout);
        co_return connection;
    });
    QWidget window;
    auto* pane = new FilesPane(&session, FilePickers {}, nullptr, {}, &window);
    window.resize(700, 420);
    pane->resize(700, 420);
    window.show();
    QApplication::processEvents();
    auto* view = window.findChild<QWidget*>("files.connecting");
    auto* ring = window.findChild<ProgressRing*>("files.connecting.ring");
    auto* text = window.findChild<QLabel*>("files.connecting.text");
    ASSERT_TRUE(view && ring && text);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->size(), QSize(20, 20));
    EXPECT_EQ(ring->stroke(), 2);
    EXPECT_TRUE(ring->isTurning());
    EXPECT_EQ(text->text(), "Connecting…");
    const QRect r = ring->geometry();
    const QRect t = text->geometry();
    EXPECT_EQ(t.top() - (r.bottom() + 1), 12);
    EXPECT_NEAR(r.center().x(), view->width() / 2, 1);
    EXPECT_NEAR(t.center().x(), view->width() / 2, 1);
    EXPECT_NEAR((r.top() + t.bottom()) / 2, view->height() / 2, 2);
    auto* panel = window.findChild<QWidget*>("transfers");
    EXPECT_TRUE(!panel || !panel->isVisible());

    gate.start(0);
    ASSERT_TRUE(run(session.whenReady()));
    pane->refreshNow();
    EXPECT_FALSE(ring->isVisible());
    EXPECT_FALSE(ring->isTurning());
    EXPECT_TRUE(window.findChild<QWidget*>("files.list")->isVisible());
}

TEST_F(FilesPaneTest, ShowsTheListingAndCountsWhatIsListed)
{
    ASSERT_GE(row("docs"), 0);
    ASSERT_GE(row(".env"), 0);
    EXPECT_EQ(key<QLineEdit>("files.path")->text(), "/home/u");
    EXPECT_EQ(key<QLabel>("files.count")->text(), "5 items");
    session.setShowHidden(false);
    pane->refreshNow();
    EXPECT_EQ(row(".env"), -1);
    EXPECT_EQ(key<QLabel>("files.count")->text(), "4 items");

    session.select("a.txt");
    session.toggle("m.bin");
    pane->refreshNow();
    EXPECT_EQ(key<QLabel>("files.count")->text(), "2 selected");
    EXPECT_TRUE(key<QAbstractButton>("files.download")->isEnabled());
    EXPECT_TRUE(key<QAbstractButton>("files.delete")->isEnabled());
    EXPECT_FALSE(key<QAbstractButton>("files.rename")->isEnabled());
}

// An empty folder's list reads as what its placeholder says, not only as a list of no items; the
// sentence goes once the folder has rows again.
TEST_F(FilesPaneTest, AnEmptyFolderIsReadAsItsPlaceholderSays)
{
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rows());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Description), "");
    connection->files->entries = {{".env", FileKind::file, false, 3, "-rw-------", 100}};
    session.setShowHidden(false);
    run(session.refresh());
    pane->refreshNow();
    ASSERT_EQ(rows()->rowCount(), 0);
    auto* placeholder = key("files.placeholder");
    ASSERT_TRUE(placeholder && placeholder->isVisible());
    EXPECT_EQ(list->childCount(), 0);
    EXPECT_EQ(list->text(QAccessible::Name), "Files");
    EXPECT_EQ(list->text(QAccessible::Description),
        "This folder is empty. Drag files here to upload them");
    EXPECT_TRUE(accessibleTexts(placeholder).contains(list->text(QAccessible::Description)));

    session.setShowHidden(true);
    pane->refreshNow();
    ASSERT_EQ(rows()->rowCount(), 1);
    EXPECT_EQ(list->childCount(), 1);
    EXPECT_EQ(list->text(QAccessible::Description), "");
}

// A row's icon is read as what the entry is, never as the icon font's private code point; the
// same for a transfer's direction.
TEST_F(FilesPaneTest, IconsAreReadAsWhatTheyMeanNotAsGlyphs)
{
    const auto texts = [](QWidget* row) { return accessibleTexts(row); };
    const auto privateUse = [](const QStringList& list) { return holdsPrivateUse(list); };
    AccessibilityOn on;
    EXPECT_FALSE(privateUse(texts(rows())));
    for (const auto& [name, kind] : {std::pair {"docs", "Folder"}, std::pair {"a.txt", "File"}}) {
        QAccessibleInterface* row = item(name);
        ASSERT_NE(row, nullptr);
        const QStringList read {row->text(QAccessible::Name), row->text(QAccessible::Description)};
        EXPECT_FALSE(privateUse(read)) << read.join(u'|').toStdString();
        EXPECT_TRUE(read.contains(QString::fromLatin1(kind))) << read.join(u'|').toStdString();
    }
    session.upload({"/l/a"});
    session.setShowTransfers(true);
    test::settle();
    pane->refreshNow();
    QWidget* transfer = nullptr;
    for (QWidget* w : window.findChildren<QWidget*>())
        if (w->objectName().startsWith("transfer-") && !w->objectName().contains('.'))
            transfer = w;
    ASSERT_NE(transfer, nullptr);
    const QStringList read = texts(transfer);
    EXPECT_FALSE(privateUse(read)) << read.join(u'|').toStdString();
    EXPECT_TRUE(read.contains("Upload")) << read.join(u'|').toStdString();
}

// Names outside ASCII order by their lower-case forms as text, not by their bytes: É lowers to
// é, after è, though its bytes come before è's. Both the listing and a sort by name descending.
TEST_F(FilesPaneTest, NamesOutsideAsciiOrderByTheirLowerCaseForms)
{
    connection->files->entries = {{"É.txt", FileKind::file, false, 1, "-rw-r--r--", 1},
        {"e.txt", FileKind::file, false, 2, "-rw-r--r--", 1},
        {"è.txt", FileKind::file, false, 3, "-rw-r--r--", 1},
        {"F.txt", FileKind::file, false, 4, "-rw-r--r--", 1}};
    run(session.refresh());
    pane->refreshNow();
    const auto shown = [&] {
        std::vector<std::string> out;
        for (int r = 0; r < rows()->rowCount(); ++r)
            out.push_back(rows()->entryAt(r).name);
        return out;
    };
    EXPECT_EQ(shown(), (std::vector<std::string> {"e.txt", "F.txt", "è.txt", "É.txt"}));
    pane->sortBy(SortKey::name);
    EXPECT_EQ(shown(), (std::vector<std::string> {"É.txt", "è.txt", "F.txt", "e.txt"}));
}

TEST_F(FilesPaneTest, ShiftRangeFollowsTheShownOrder)
{
    pane->sortBy(SortKey::size); // docs, .env, a.txt, m.bin, z.log
    auto entry = [&](const char* name) {
        for (const auto& e : session.listing())
            if (e.name == name)
                return e;
        return FileEntry {};
    };
    pane->tap(entry(".env"), Qt::NoModifier, 1000);
    pane->tap(entry("m.bin"), Qt::ShiftModifier, 5000);
    EXPECT_EQ(selection(), (std::vector<std::string> {".env", "a.txt", "m.bin"}));
    // Ctrl-click moves the anchor; a later Shift-click ranges from there.
    pane->tap(entry("z.log"), Qt::ControlModifier, 9000);
    pane->tap(entry("a.txt"), Qt::ShiftModifier, 13000);
    EXPECT_EQ(selection(), (std::vector<std::string> {"a.txt", "m.bin", "z.log"}));
    // Largest first the rows no longer stand as by name.
    pane->sortBy(SortKey::size); // docs, z.log, m.bin, a.txt, .env
    pane->tap(entry("docs"), Qt::NoModifier, 17000);
    pane->tap(entry("m.bin"), Qt::ShiftModifier, 21000);
    EXPECT_EQ(selection(), (std::vector<std::string> {"docs", "z.log", "m.bin"}));
}

TEST_F(FilesPaneTest, DoubleClickWithin400MillisecondsOpensAFolder)
{
    FileEntry docs = session.entries()[0];
    ASSERT_EQ(docs.name, "docs");
    pane->tap(docs, Qt::NoModifier, 1000);
    pane->tap(docs, Qt::NoModifier, 1401);
    EXPECT_EQ(session.path(), "/home/u");
    pane->tap(docs, Qt::NoModifier, 1801);
    spinUntil([&] { return session.path() != "/home/u"; }, 1000);
    EXPECT_EQ(session.path(), "/home/u/docs");
}

TEST_F(FilesPaneTest, KeysActOnceTheListHasTheFocus)
{
    auto* list = key("files.list");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selection().size(), 5u);
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_TRUE(selection().empty());
    session.select("docs");
    QTest::keyClick(list, Qt::Key_Return);
    spinUntil([&] { return session.path() != "/home/u"; }, 1000);
    EXPECT_EQ(session.path(), "/home/u/docs");
}

// A screen reader knows what Rename and Delete will act on: each row is a selectable list item
// that says whether it is selected and whether the keyboard is on it, after a click and after
// every keyboard move, and reports each change as a list view does.
TEST_F(FilesPaneTest, ScreenReadersHearWhichRowsAreSelectedAndWhichHasTheFocus)
{
    AccessibilityOn on;
    QApplication::setActiveWindow(&window);
    const auto iface
        = [](QWidget* w) { return w ? QAccessible::queryAccessibleInterface(w) : nullptr; };
    const auto selectedRows = [&] {
        std::vector<std::string> out;
        for (const auto& e : pane->shownEntries()) {
            QAccessibleInterface* it = item(e.name);
            if (it && it->state().selected)
                out.push_back(e.name);
        }
        return out;
    };
    const auto focusedRow = [&] {
        std::string out;
        for (const auto& e : pane->shownEntries()) {
            QAccessibleInterface* it = item(e.name);
            if (it && it->state().focused)
                out += e.name;
        }
        return out;
    };
    const auto told = [&](const std::string& name, QAccessible::Event type) {
        return on.told(rows(), row(name), type);
    };
    using Names = std::vector<std::string>;

    QAccessibleInterface* list = iface(key("files.list"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_TRUE(list->state().multiSelectable);
    QAccessibleInterface* aTxt = item("a.txt");
    ASSERT_NE(aTxt, nullptr);
    EXPECT_EQ(aTxt->role(), QAccessible::ListItem);
    EXPECT_EQ(aTxt->text(QAccessible::Name), "a.txt");
    EXPECT_TRUE(aTxt->state().selectable);
    EXPECT_FALSE(aTxt->state().selected);
    EXPECT_TRUE(selectedRows().empty());

    // Shown as listed: docs, .env, a.txt, m.bin, z.log.
    clickRow("a.txt");
    ASSERT_TRUE(spinUntil([&] { return selectedRows() == Names {"a.txt"}; }));
    EXPECT_EQ(focusedRow(), "a.txt");
    EXPECT_EQ(list->focusChild(), item("a.txt"));
    EXPECT_TRUE(told("a.txt", QAccessible::SelectionAdd));
    EXPECT_TRUE(told("a.txt", QAccessible::Focus));

    auto* listWidget = key("files.list");
    struct Move {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Names selected;
        std::string focused;
    };
    const Move moves[] = {
        {Qt::Key_Down, Qt::NoModifier, {"m.bin"}, "m.bin"},
        {Qt::Key_Down, Qt::NoModifier, {"z.log"}, "z.log"},
        {Qt::Key_Down, Qt::NoModifier, {"z.log"}, "z.log"}, // The last row stays.
        {Qt::Key_Up, Qt::ShiftModifier, {"m.bin", "z.log"}, "m.bin"},
        {Qt::Key_Up, Qt::ControlModifier, {"m.bin", "z.log"}, "a.txt"},
        {Qt::Key_Space, Qt::ControlModifier, {"a.txt", "m.bin", "z.log"}, "a.txt"},
        {Qt::Key_Home, Qt::NoModifier, {"docs"}, "docs"},
        {Qt::Key_End, Qt::ShiftModifier, {"docs", ".env", "a.txt", "m.bin", "z.log"}, "z.log"},
        {Qt::Key_Escape, Qt::NoModifier, {}, "z.log"},
    };
    Names before = selectedRows();
    std::string focusedBefore = focusedRow();
    for (const Move& m : moves) {
        SCOPED_TRACE(QKeySequence(m.key | m.modifiers).toString().toStdString());
        on.forget();
        QTest::keyClick(listWidget, m.key, m.modifiers);
        spinUntil([&] { return selectedRows() == m.selected; }, 1000);
        EXPECT_EQ(selectedRows(), m.selected);
        EXPECT_EQ(focusedRow(), m.focused);
        // Each row whose state changed told it; the row the keyboard moved to told its focus.
        for (const auto& e : pane->shownEntries()) {
            const bool was = std::count(before.begin(), before.end(), e.name) > 0;
            const bool is = std::count(m.selected.begin(), m.selected.end(), e.name) > 0;
            EXPECT_EQ(told(e.name, QAccessible::SelectionAdd), !was && is) << e.name;
            EXPECT_EQ(told(e.name, QAccessible::SelectionRemove), was && !is) << e.name;
            EXPECT_EQ(
                told(e.name, QAccessible::Focus), e.name == m.focused && m.focused != focusedBefore)
                << e.name;
        }
        before = m.selected;
        focusedBefore = m.focused;
    }

    // The keyboard's row is focused only while the list has the focus, and says so on return.
    key<QLineEdit>("files.path")->setFocus();
    spinUntil([&] { return focusedRow().empty(); }, 1000);
    EXPECT_EQ(focusedRow(), "");
    on.forget();
    listWidget->setFocus();
    spinUntil([&] { return !focusedRow().empty(); }, 1000);
    EXPECT_EQ(focusedRow(), "z.log");
    EXPECT_TRUE(told("z.log", QAccessible::Focus));
}

// A folder of 100 000 entries: a click selects, Shift+End extends to the last row, and a refresh
// that adds an entry in front and a re-sort keep the selection by name, not by row; the list
// makes no widget for any row, in view or not.
TEST_F(FilesPaneTest, AHundredThousandEntriesSelectExtendAndRefreshWithNoWidgetPerRow)
{
    QApplication::setActiveWindow(&window);
    const auto widgets
        = [&] { return key("files.list")->parentWidget()->findChildren<QWidget*>(); };
    const qsizetype small = widgets().size();
    auto& entries = connection->files->entries;
    entries.clear();
    const int count = 100'000;
    const auto nameOf = [](int i) { return QString::asprintf("f-%06d.log", i).toStdString(); };
    for (int i = 0; i < count; ++i)
        entries.push_back({nameOf(i), FileKind::file, false, (i * 7919) % 100'000, "-rw-r--r--",
            1'700'000'000 + i});
    run(session.refresh());
    pane->refreshNow();
    EXPECT_EQ(key<QLabel>("files.count")->text(), "100000 items");
    ASSERT_EQ(rows()->rowCount(), count);

    clickRow(nameOf(5));
    pane->refreshNow();
    EXPECT_EQ(selection(), std::vector<std::string> {nameOf(5)});
    QTest::keyClick(rows(), Qt::Key_End, Qt::ShiftModifier);
    pane->refreshNow();
    ASSERT_EQ(selection().size(), size_t(count - 5));
    EXPECT_EQ(selection().front(), nameOf(5));
    EXPECT_EQ(selection().back(), nameOf(count - 1));
    // The last row is in view and is the keyboard's.
    EXPECT_TRUE(rows()->viewport()->rect().contains(rowBox(nameOf(count - 1))));
    EXPECT_EQ(rows()->currentRow(), count - 1);

    // A new entry sorts first: every row moves down one, the selection stays with the names.
    entries.push_back({"a-new", FileKind::file, false, 1, "-rw-r--r--", 1});
    run(session.refresh());
    pane->refreshNow();
    ASSERT_EQ(rows()->rowCount(), count + 1);
    EXPECT_EQ(rows()->entryAt(0).name, "a-new");
    EXPECT_EQ(selection().size(), size_t(count - 5));
    EXPECT_FALSE(rows()->isSelected(row("a-new")));
    EXPECT_FALSE(rows()->isSelected(row(nameOf(4))));
    EXPECT_TRUE(rows()->isSelected(row(nameOf(5))));
    EXPECT_EQ(row(nameOf(5)), 6);
    pane->sortBy(SortKey::size);
    for (const int i : {0, 4, 5, 6, count - 1})
        EXPECT_EQ(rows()->isSelected(row(nameOf(i))), i >= 5) << i;

    EXPECT_EQ(widgets().size(), small);
    for (QWidget* w : widgets())
        EXPECT_FALSE(w->objectName().startsWith("file-")) << w->objectName().toStdString();
}

// A refresh keeps the selection with its entries whatever order the server sends them in, and
// each row shows what the latest listing says of its entry: the same names in the same order
// (the session keeps its order and index as they are), in another order (the same rows, by
// name), with a selected entry renamed, and with one gone and one new in front. A screen reader
// hears no change of the selection where none was made.
TEST_F(FilesPaneTest, ARefreshKeepsTheSelectionByEntryInWhateverOrderTheServerSendsIt)
{
    AccessibilityOn on;
    const auto names = [](const std::vector<FileEntry>& list) {
        std::vector<std::string> out;
        for (const auto& e : list)
            out.push_back(e.name);
        return out;
    };
    auto& entries = connection->files->entries;
    entries.clear();
    for (int i = 0; i < 300; ++i) {
        // Folders, upper and lower case mixed, so that the order is more than the server's.
        const bool dir = i % 7 == 0;
        const std::string name
            = QString::asprintf(i % 3 ? "f-%03d.log" : "F-%03d.LOG", i).toStdString();
        entries.push_back({name, dir ? FileKind::dir : FileKind::file, dir, i, "-rw-r--r--", 1});
    }
    run(session.refresh());
    pane->refreshNow();
    const std::string a = entries[10].name, b = entries[250].name, c = entries[3].name;
    session.select(a);
    session.toggle(b);
    session.toggle(c);
    pane->refreshNow();
    ASSERT_EQ(selection(), (std::vector<std::string> {a, b, c}));

    const auto shuffle = [](std::vector<FileEntry>& list) {
        std::reverse(list.begin(), list.end());
        std::rotate(list.begin(), list.begin() + 100, list.end());
    };
    struct Step {
        const char* what;
        std::function<void(std::vector<FileEntry>&)> change;
        std::vector<std::string> selected;
        bool samePlaces; // The session kept its order and its index of the names.
    };
    const Step steps[] = {
        {"the same names in the same order", [](auto&) {}, {a, b, c}, true},
        {"the same names in another order", shuffle, {a, b, c}, false},
        {"the same names in that order again", [](auto&) {}, {a, b, c}, true},
        {"a selected entry renamed",
            [&](auto& list) {
                for (auto& e : list)
                    if (e.name == b)
                        e.name = "renamed.log";
            },
            {a, c}, false},
        {"one gone and a new one in front",
            [&](auto& list) {
                std::erase_if(list, [&](const FileEntry& e) { return e.name == c; });
                list.push_back({"0-new", FileKind::dir, true, 1, "drwxr-xr-x", 1});
                shuffle(list);
            },
            {a}, false},
    };
    int round = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ++round;
        step.change(entries);
        for (auto& e : entries)
            e.modified = round * 1000 + e.size; // What this listing says of each entry.
        const auto namesBefore = session.listingNames();
        const auto orderBefore = session.sharedOrder();
        on.forget();
        run(session.refresh());
        pane->refreshNow();

        EXPECT_EQ(selection(), step.selected);
        EXPECT_EQ(session.listingNames() == namesBefore, step.samePlaces);
        EXPECT_EQ(session.sharedOrder() == orderBefore, step.samePlaces);
        // The listing as the server sent it, shown in order by name.
        const auto& listing = session.listing();
        ASSERT_EQ(listing.size(), entries.size());
        for (size_t i = 0; i < listing.size(); ++i)
            EXPECT_EQ(listing[i].name, entries[i].name);
        const std::vector<FileEntry> shown = session.entries();
        ASSERT_EQ(shown.size(), entries.size());
        for (size_t i = 1; i < shown.size(); ++i) {
            const QString x = QString::fromStdString(shown[i - 1].name).toLower();
            const QString y = QString::fromStdString(shown[i].name).toLower();
            EXPECT_TRUE(shown[i - 1].isDir > shown[i].isDir
                || (shown[i - 1].isDir == shown[i].isDir && x < y))
                << shown[i - 1].name << " before " << shown[i].name;
        }
        ASSERT_EQ(rows()->rowCount(), int(entries.size()));
        for (int r = 0; r < rows()->rowCount(); ++r) {
            const FileEntry& e = rows()->entryAt(r);
            EXPECT_EQ(e.name, shown[size_t(r)].name);
            EXPECT_EQ(e.modified, round * 1000 + e.size) << e.name;
            EXPECT_EQ(rows()->isSelected(r),
                std::count(step.selected.begin(), step.selected.end(), e.name) > 0)
                << e.name;
        }
        for (const auto& heard : on.heard())
            EXPECT_TRUE(heard.object != rows()
                || (heard.type != QAccessible::SelectionAdd
                    && heard.type != QAccessible::SelectionRemove
                    && heard.type != QAccessible::SelectionWithin))
                << "row " << heard.child << " told " << int(heard.type);
        // The selected entries (what a copy or a delete takes) come as shown, not as picked.
        std::vector<std::string> selectedShown;
        for (const auto& e : shown)
            if (std::count(step.selected.begin(), step.selected.end(), e.name) > 0)
                selectedShown.push_back(e.name);
        EXPECT_EQ(names(session.selectedEntries()), selectedShown);
    }
    // Select all picks the rest in the order shown, whatever order the server sent.
    session.clearSelection();
    session.selectAll();
    EXPECT_EQ(selection(), names(session.entries()));
    EXPECT_EQ(names(session.selectedEntries()), names(session.entries()));
}

// A name too long for its row is cut with an ellipsis and reads whole in the row's tooltip; a
// name that fits has no tooltip.
TEST_F(FilesPaneTest, ALongNameIsCutWithAnEllipsisAndReadsWholeInItsTooltip)
{
    const std::string longName = std::string(160, 'n') + ".log";
    connection->files->entries.push_back({longName, FileKind::file, false, 1, "-rw-r--r--", 100});
    run(session.refresh());
    pane->refreshNow();
    test::settle();
    const auto tip = [&](const std::string& name) {
        QToolTip::hideText();
        spinUntil([] { return !QToolTip::isVisible(); }, 1000);
        const QPoint at = rowBox(name).topLeft() + QPoint(60, 16);
        QHelpEvent help(QEvent::ToolTip, at, rows()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(rows()->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tip(longName), QString::fromStdString(longName));
    EXPECT_EQ(tip("a.txt"), QString());
}

// A folder whose path is wider than the box shows, while the box has no focus, its path cut at
// the start with "…", so the end (the folder one is in) stays in sight, and the whole path in the
// tooltip; with the focus the whole path is there to edit, and once the focus goes it is cut
// again. Whatever shows, the box's text and what a screen reader reads is the whole path. A path
// that fits shows whole.
TEST_F(FilesPaneTest, ALongPathShowsItsEndAfterAnEllipsisUntilTheBoxHasTheFocus)
{
    const QString deep = QStringLiteral("/srv/www/releases/2026-12-16/assets/static/media/uploads/"
                                        "customers/eu-central/avatars/thumbnails/retina/nginx");
    run(session.load(deep.toStdString()));
    pane->refreshNow();
    auto* path = key<PathField>("files.path");
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->text(), deep);
    const QChar ellipsis(0x2026);
    const QFontMetricsF metrics(path->font());
    ASSERT_GT(metrics.horizontalAdvance(deep), path->width()) << "the path fits the box";
    // The one text run the box paints, where the box has no focus.
    const auto painted = [&] {
        const std::vector<PaintedText> runs = paintedTexts(path);
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? PaintedText {} : runs.front();
    };
    const auto expectCut = [&] {
        const PaintedText run = painted();
        ASSERT_TRUE(run.text.startsWith(ellipsis)) << run.text.toStdString();
        const QString kept = run.text.mid(1);
        EXPECT_TRUE(deep.endsWith(kept)) << run.text.toStdString();
        EXPECT_TRUE(kept.endsWith(QStringLiteral("/retina/nginx"))) << run.text.toStdString();
        EXPECT_EQ(path->shownText(), run.text);
        // Inside the box, and cut no sooner than it must be: one more character would not fit.
        EXPECT_TRUE(QRectF(path->rect()).contains(run.box))
            << run.box.left() << " " << run.box.right();
        const qreal room = path->width() - 2 * run.box.left();
        EXPECT_LE(metrics.horizontalAdvance(run.text), room + 1);
        EXPECT_GT(metrics.horizontalAdvance(ellipsis + deep.right(kept.size() + 1)), room);
        EXPECT_EQ(run.colour, path->palette().color(QPalette::Text));
    };
    const auto readBy = [&] {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(path);
        EXPECT_TRUE(iface && iface->textInterface());
        return iface && iface->textInterface()
            ? iface->textInterface()->text(0, iface->textInterface()->characterCount())
            : QString();
    };
    const auto tip = [&] {
        QToolTip::hideText();
        spinUntil([] { return !QToolTip::isVisible(); }, 1000);
        const QPoint at = path->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, path->mapToGlobal(at));
        QApplication::sendEvent(path, &help);
        QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        return text.remove(u'\n');
    };

    ASSERT_FALSE(path->hasFocus());
    expectCut();
    EXPECT_EQ(readBy(), deep);
    EXPECT_EQ(tip(), deep);

    // Focused, with the whole path selected for typing over: drawn whole (the selected run
    // over the plain one).
    path->setFocus();
    ASSERT_TRUE(spinUntil([&] { return path->hasFocus() && path->selectedText() == deep; }));
    const std::vector<PaintedText> editing = paintedTexts(path);
    EXPECT_FALSE(editing.empty());
    for (const PaintedText& run : editing)
        EXPECT_EQ(run.text, deep) << "the whole path to edit";
    EXPECT_EQ(path->shownText(), deep);
    EXPECT_EQ(readBy(), deep);

    rows()->setFocus();
    ASSERT_TRUE(spinUntil([&] { return !path->hasFocus(); }));
    expectCut();
    EXPECT_EQ(readBy(), deep);

    run(session.load("/home/u"));
    pane->refreshNow();
    EXPECT_EQ(painted().text, "/home/u");
    EXPECT_EQ(tip(), "") << "a path that shows whole has no tooltip";
}

// A session that cannot connect shows an empty state with its icon, the title, the reason and
// a button that connects again.
TEST(FilesPaneFailed, AnEmptyStateWithItsIconAndReconnect)
{
    English english;
    FileSession session {protocol::Server {}, nullptr, nullptr};
    int attempts = 0;
    session.setConnector([&]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
        ++attempts;
        throw bindings::BackendError("Connection refused");
        co_return {};
    });
    QWidget window;
    auto* pane = new FilesPane(&session, FilePickers {}, nullptr, {}, &window);
    window.resize(700, 420);
    pane->resize(700, 420);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return session.status() == FilesStatus::failed; }));
    pane->refreshNow();
    auto* failed = window.findChild<QWidget*>("files.failure");
    ASSERT_TRUE(failed && failed->isVisible());
    EXPECT_NE(failed->findChild<GlyphView*>(), nullptr);
    EXPECT_EQ(
        failed->findChild<QLabel*>("emptyState.title")->text(), "Cannot connect to the server");
    EXPECT_EQ(failed->findChild<QLabel*>("emptyState.message")->text(), "Connection refused");
    auto* reconnect = window.findChild<QAbstractButton*>("files.reconnect");
    ASSERT_TRUE(reconnect && reconnect->isVisible());
    const int before = attempts;
    reconnect->click();
    EXPECT_TRUE(spinUntil([&] { return attempts > before; }));
}

// Backspace deletes only with Command (Meta) or Control held, as the list's other keys take both.
TEST_F(FilesPaneTest, CommandOrControlBackspaceAsksToDeleteTheSelection)
{
    auto* list = key("files.list");
    const auto visibleCancel = []() -> QAbstractButton* {
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String("alert.cancel") && w->isVisible())
                return qobject_cast<QAbstractButton*>(w);
        return nullptr;
    };
    const std::pair<Qt::KeyboardModifiers, bool> cases[] = {
        {Qt::NoModifier, false},
        {Qt::ControlModifier, true},
        {Qt::MetaModifier, true},
    };
    for (const auto& [modifiers, asks] : cases) {
        SCOPED_TRACE(int(modifiers));
        session.select("a.txt");
        pane->refreshNow();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Backspace, modifiers);
        // The question opens at once, within the key press.
        QAbstractButton* cancel = visibleCancel();
        EXPECT_EQ(cancel != nullptr, asks);
        if (cancel) {
            cancel->click();
            spinUntil([&] { return visibleCancel() == nullptr; }, 5000);
        }
        EXPECT_EQ(selection(), (std::vector<std::string> {"a.txt"})); // nothing was deleted
    }
}

TEST_F(FilesPaneTest, TransferPanelBesideOrUnderTheList)
{
    connection->files->entries.clear();
    auto* transfers = key<AppButton>("files.transfers");
    ASSERT_NE(transfers, nullptr);
    EXPECT_EQ(transfers->kind(), AppButton::Kind::outlined);
    EXPECT_EQ(transfers->toggle(), false) << "a line button while the panel is closed";
    EXPECT_EQ(transfers->leadingIcon(), AppIcon {0xE37D});
    EXPECT_EQ(transfers->iconInk(), AppButton::Ink::standard);
    session.upload({"/l/a", "/l/b", "/l/c"});
    pane->refreshNow();
    EXPECT_EQ(transfers->leadingIcon(), AppIcon {0xE37D});
    EXPECT_EQ(transfers->iconInk(), AppButton::Ink::accent) << "while transfers run";
    EXPECT_EQ(transfers->toggle(), true) << "pressed while the panel shows";
    connection->files->started[0]->end(protocol::TransferEventKind::failed, "denied");
    test::settle();
    pane->refreshNow();
    auto* panel = key<TransferPanel>("transfers");
    ASSERT_NE(panel, nullptr);
    panel->refreshNow(); // Open since the upload, it redraws on its own tick.
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), FilesPane::kTransferPanelWidth);
    EXPECT_TRUE(key("files.list")->isVisible());
    EXPECT_EQ(key<QAbstractButton>("files.transfers")->text(), "Transfers 2");
    EXPECT_EQ(key<QAbstractButton>("files.transfers")->toolTip(), "1 transfer failed");
    EXPECT_EQ(key<QLabel>("transfers.title")->text(), "Transfers · 2 in progress");
    EXPECT_EQ(key<QLabel>("transfer-1.detail")->text(), "Failed: denied");
    EXPECT_TRUE(key<QWidget>("transfers.clear")->isVisible());

    // Narrower than 600 the panel stands under the list, as wide as the pane, and the list keeps
    // its header and rows above it.
    pane->resize(599, 600);
    const auto inPane = [&](QWidget* w) { return QRect(w->mapTo(pane, QPoint(0, 0)), w->size()); };
    auto* list = key<FilesListView>("files.list");
    spinUntil(
        [&] {
            return inPane(panel).width() == 599 && inPane(panel).top() > inPane(list).bottom()
                && inPane(panel).bottom() == 599;
        },
        3000);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(inPane(panel).width(), 599);
    EXPECT_EQ(inPane(panel).bottom(), 599);
    EXPECT_GT(inPane(panel).top(), inPane(list).bottom());
    EXPECT_GE(list->viewport()->height(), FilesPane::kRowsAboveTransfers * FilesList::kRowHeight);
    EXPECT_TRUE(key("files.path")->isVisible()); // The bars stay.
    EXPECT_EQ(transfers->leadingIcon(), files_icons::alert);
    EXPECT_EQ(transfers->look().icon, kitPalette().dangerText());
    key<QAbstractButton>("transfers.close")->click();
    pane->refreshNow();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(key("files.list")->isVisible());
    // With the panel closed the failure still shows on the button.
    EXPECT_EQ(transfers->toggle(), false);
    EXPECT_EQ(transfers->leadingIcon(), files_icons::alert);
    EXPECT_EQ(transfers->look().icon, kitPalette().dangerText());

    // The reason reads in the danger colour; retried, the same line waits in the secondary one.
    auto* detail = key<QLabel>("transfer-1.detail");
    EXPECT_EQ(detail->palette().color(QPalette::WindowText), kitPalette().dangerText());
    key<QAbstractButton>("files.transfers")->click();
    key<QAbstractButton>("transfer-1.retry")->click();
    panel->refreshNow();
    EXPECT_NE(detail->text(), "Failed: denied");
    EXPECT_EQ(detail->palette().color(QPalette::WindowText), kitPalette().textSecondary());
}

TEST_F(FilesPaneTest, TheBarsAreOutlinedButtonsWithIconsAndHiddenFilesIsAToggle)
{
    const std::pair<const char*, std::optional<AppIcon>> bar[] = {
        {"files.upload", files_icons::upload},
        {"files.from-station", files_icons::cloud},
        {"files.new", files_icons::add},
        {"files.download", AppIcon {0xE0B2}},
        {"files.to-station", files_icons::cloud},
        {"files.rename", std::nullopt},
        {"files.delete", std::nullopt},
    };
    for (const auto& [name, icon] : bar) {
        auto* b = key<AppButton>(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->kind(), AppButton::Kind::outlined) << name;
        EXPECT_EQ(b->leadingIcon(), icon) << name;
    }
    auto* hidden = key<AppButton>("files.hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->kind(), AppButton::Kind::outlined);
    const std::optional<AppIcon> offIcon = hidden->leadingIcon();
    ASSERT_TRUE(offIcon.has_value());
    EXPECT_EQ(hidden->toggle(), session.showHidden());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(hidden);
    EXPECT_TRUE(iface->state().checkable);
    hidden->click();
    pane->refreshNow();
    EXPECT_EQ(hidden->toggle(), session.showHidden());
    EXPECT_EQ(iface->state().checked, session.showHidden());
    EXPECT_NE(hidden->leadingIcon(), offIcon) << "the icon tells the two states apart";
    EXPECT_EQ(iface->text(QAccessible::Name), "Hidden files");
}

// The action bar's buttons keep their widths and stay in sight at any pane width: a wide pane
// shows them on one line with the count level with them, 12 after the last; a pane too narrow
// wraps them onto further lines, the count after the last. Nothing scrolls, and the pane can be
// as narrow as the window makes it.
TEST_F(FilesPaneTest, TheActionBarWrapsInANarrowPane)
{
    session.select("a.txt"); // Every button enabled, the count at its longest.
    pane->refreshNow();
    auto* count = key<QLabel>("files.count");
    ASSERT_NE(count, nullptr);
    const char* const buttons[] = {"files.upload", "files.from-station", "files.new",
        "files.download", "files.to-station", "files.rename", "files.delete"};
    for (QWidget* w = key<AppButton>("files.upload")->parentWidget(); w && w != pane;
         w = w->parentWidget())
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(w), nullptr) << "the buttons scroll";
    for (const int width : {1280, 560}) {
        SCOPED_TRACE(width);
        const bool narrow = width < 1000;
        window.resize(width, 600);
        pane->resize(width, 600);
        const auto middle
            = [&](QWidget* w) { return w->mapTo(pane, QPoint(0, w->height() / 2)).y(); };
        auto* upload = key<AppButton>("files.upload");
        auto* last = key<AppButton>("files.delete");
        // Until the bar has been laid out at this width: on one line or wrapped.
        spinUntil([&] { return (middle(last) > middle(upload)) == narrow; }, 5000);
        EXPECT_LE(pane->minimumSizeHint().width(), width) << "the bar holds the pane wide";
        EXPECT_EQ(middle(last) > middle(upload), narrow) << "the buttons wrap";
        for (const char* name : buttons) {
            auto* b = key<AppButton>(QString::fromLatin1(name));
            EXPECT_EQ(b->size(), b->sizeHint()) << name;
            EXPECT_TRUE(pane->rect().contains(QRect(b->mapTo(pane, QPoint(0, 0)), b->size())))
                << name << " is out of sight";
        }
        EXPECT_GE(count->width(), count->sizeHint().width());
        EXPECT_LE(count->mapTo(pane, QPoint(0, 0)).x() + count->width(), width - 16);
        if (!narrow) {
            EXPECT_EQ(middle(count), middle(upload)) << "the count stands level with the buttons";
            const QRect text = count->contentsRect();
            EXPECT_EQ(count->mapTo(pane, text.topLeft()).x()
                    - (last->mapTo(pane, QPoint(0, 0)).x() + last->width()),
                12);
        }
    }
}

// A failed transfer's reason, however long and over however many lines the server wrote it,
// stays inside its card in the 300 px panel and reads whole: wrapped over the lines it takes,
// nothing elided, a line break flowing as a space; a long name takes one line, elided.
TEST_F(FilesPaneTest, AFailedTransferStaysInsideItsCardAndItsReasonReadsWhole)
{
    connection->files->entries.clear();
    session.upload({"/l/customer-database-export-2026-12-16-full-with-attachments-and-audit.sql"});
    connection->files->started[0]->end(protocol::TransferEventKind::failed,
        "scp: /var/backups/customer-database-export.sql: No space left on device\nThe server "
        "closed the channel before the end of the file\n\tat offset 4194304 of 9663676416");
    test::settle();
    pane->refreshNow();
    auto* panel = key("transfers");
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->width(), FilesPane::kTransferPanelWidth);
    QWidget* card = key("transfer-1");
    auto* name = key<QLabel>("transfer-1.name");
    auto* detail = key<QLabel>("transfer-1.detail");
    ASSERT_TRUE(card && name && detail);
    const QFontMetricsF detailFont(detail->font());
    const QFontMetricsF nameFont(name->font());
    // The card lays itself out again once its text has changed: wait for that pass to settle
    // (a card still as tall as before the failure spreads its height over both lines).
    spinUntil(
        [&] {
            return detail->height() > 0 && detail->width() > 10
                && name->height() <= std::ceil(nameFont.height()) + 1;
        },
        3000);
    EXPECT_TRUE(detail->text().startsWith("Failed: scp:"));
    // Inside the card, which is inside the panel; the reason whole, on as many lines as it
    // takes, the name on one.
    for (QLabel* label : {name, detail}) {
        const QRect inCard(label->mapTo(card, QPoint(0, 0)), label->size());
        EXPECT_TRUE(card->rect().contains(inCard)) << label->objectName().toStdString();
        EXPECT_LE(card->mapTo(panel, QPoint(card->width(), 0)).x(), panel->width());
    }
    const auto withoutSpace = [](QString text) {
        text.remove(QRegularExpression(QStringLiteral("\\s")));
        return text;
    };
    auto* whole = dynamic_cast<ElidedLabel*>(detail);
    ASSERT_NE(whole, nullptr);
    EXPECT_FALSE(whole->shownText().contains(u'…')) << whole->shownText().toStdString();
    EXPECT_EQ(withoutSpace(whole->shownText()), withoutSpace(detail->text()));
    const int lines = int(whole->shownText().count(u'\n')) + 1;
    EXPECT_GT(lines, 2);
    EXPECT_GE(detail->height(), std::floor(lines * detailFont.height()) - 1);
    EXPECT_LE(name->height(), std::ceil(nameFont.height()) + 1);
    // Painted within: nothing of the danger colour right of the text's column.
    const QImage image = card->grab().toImage();
    const int right = detail->mapTo(card, QPoint(detail->width(), 0)).x();
    const QColor danger = kitPalette().dangerText();
    int outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = right + 1; x < image.width(); ++x)
            outside += QColor(image.pixel(x, y)) == danger;
    EXPECT_EQ(outside, 0);

    // A short reason on two lines of its own reads on one.
    session.upload({"/l/b"});
    connection->files->started[1]->end(
        protocol::TransferEventKind::failed, "denied\nby the server");
    test::settle();
    key<TransferPanel>("transfers")->refreshNow();
    auto* shortDetail = key<QLabel>("transfer-2.detail");
    ASSERT_NE(shortDetail, nullptr);
    EXPECT_EQ(shortDetail->text(), "Failed: denied\nby the server");
    EXPECT_LE(shortDetail->heightForWidth(240), std::ceil(detailFont.height()) + 1);
}

// In the files page of a default window with the assistant open (the workspace beside the panel,
// too narrow for the transfers beside the list, so they stand in its place), a failed
// transfer's reason reads on at most two lines, and its tooltip, like the name's, holds the
// whole text in lines no wider than the screen has room for: long single-line reasons, a path
// longer than a line, Chinese. TARNWICK_TEST_SHOTS names a folder for the pictures.
TEST_F(FilesPaneTest, AFailedTransfersWholeReasonIsInItsTooltipInLinesThatFit)
{
    const QString shots = qEnvironmentVariable("TARNWICK_TEST_SHOTS");
    const ShellWidths shell = shellWidths(1280, true, true, RightPanel::ai);
    const int workspace = 1280 - ShellSizes::kRail - 1
        - (shell.sidebarShown ? ShellSizes::kSideList + 1 : 0) - shell.rightWidth - 1;
    window.resize(workspace, 700);
    pane->resize(workspace, 700);
    connection->files->entries.clear();
    const std::vector<std::pair<const char*, std::string>> reasons {
        {"en",
            "sftp: the server refused the write of /srv/www/releases/2026-12-16/assets/app."
            "bundle.min.js because the quota of the account deploy on the volume /srv is "
            "exhausted (used 10737418240 of 10737418240 bytes); free some space or ask the "
            "administrator to raise the quota, then retry the transfer"},
        {"path",
            "open failed: /var/lib/docker/overlay2/3f1c0e5a9b7d4c2e8f6a1b3d5c7e9f0a2b4c6d8e"
            "3f1c0e5a9b7d4c2e8f6a1b3d5c7e9f0a2b4c6d8e/merged/usr/share/nginx/html/index.html"},
        {"zh",
            "服务器拒绝写入 /srv/www/releases/2026-12-16/assets/app.bundle.min.js:账户 deploy 在 "
            "/srv 卷上的配额已用完(已用 10737418240 字节,共 10737418240 字节)。请腾出空间或请管理员"
            "提高配额,然后重试这次传输。"},
    };
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (reasons[i].first == std::string("zh"))
            useLocalizations(AppLocalizationsZh());
        session.upload({"/l/release-" + std::to_string(i)
            + "-with-a-long-name-from-the-nightly-build-of-the-web-frontend.tar.gz"});
        connection->files->started[i]->end(protocol::TransferEventKind::failed, reasons[i].second);
        const QString card = QStringLiteral("transfer-%1").arg(i + 1);
        spinUntil([&] {
            pane->refreshNow();
            if (auto* panel = key<TransferPanel>("transfers"))
                panel->refreshNow();
            return key<QLabel>(card + ".detail") != nullptr;
        });
        auto* detail = key<QLabel>(card + ".detail");
        auto* name = key<QLabel>(card + ".name");
        ASSERT_TRUE(detail && name) << reasons[i].first;
        // Measured and pictured once the panel is laid out under the list with its card below
        // the header, as tall as its lines (a new card stands at a size of its own until then,
        // and the list of cards scrolls once it is taller than the panel).
        auto* panel = key<TransferPanel>("transfers");
        auto* title = key<QLabel>("transfers.title");
        QWidget* cardWidget = key(card);
        ASSERT_TRUE(panel && title && cardWidget);
        const auto laidOut = [&] {
            return panel->width() == pane->width() && cardWidget->isVisible()
                && !cardWidget->visibleRegion().isEmpty()
                && cardWidget->mapTo(panel, QPoint(0, 0)).y()
                > title->mapTo(panel, QPoint(0, title->height())).y()
                && cardWidget->height() == cardWidget->heightForWidth(cardWidget->width());
        };
        spinUntil(laidOut, 3000);
        ASSERT_TRUE(laidOut()) << reasons[i].first << ": the panel is " << panel->width()
                               << " wide in a pane of " << pane->width();
        // Every line of the reason, wrapped at the label's width, as tall as the faces they are
        // drawn in (CJK lines stand taller than the monospace face's own).
        const auto [allLines, lines] = linesHeight(
            detail->text(), detail->font(), detail->width(), std::numeric_limits<int>::max());
        EXPECT_GT(lines, 2) << reasons[i].first << ": a reason longer than two lines";
        EXPECT_NEAR(detail->height(), allLines, 1.0) << reasons[i].first;
        for (QLabel* label : {detail, name}) {
            const QString tip = label->toolTip();
            // The whole text, broken only where it had room to be.
            QString joined = tip;
            joined.replace(u'\n', QString());
            QString whole = label->text();
            whole.replace(u' ', QString());
            joined.replace(u' ', QString());
            EXPECT_EQ(joined.toStdString(), whole.toStdString()) << reasons[i].first;
            const QFontMetrics tipFont(QToolTip::font());
            for (const QString& line : tip.split(u'\n'))
                EXPECT_LE(tipFont.horizontalAdvance(line), 480)
                    << reasons[i].first << ": " << line.toStdString();
        }
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            window.grab().save(
                shots + QStringLiteral("/transfer-failed-%1.png").arg(reasons[i].first));
        }
        useLocalizations(AppLocalizationsEn());
    }
}

// Calls `onPaint` before each paint of the watched widget, with the widget as it is drawn.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(std::function<void()> onPaint)
        : m_onPaint(std::move(onPaint))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_onPaint();
        return false;
    }

private:
    std::function<void()> m_onPaint;
};

// With a failed transfer's panel open, the panel stands under the list, as wide as the pane, in a
// pane narrower than 600 (the default window with the assistant open) and 300 wide beside the
// list in a wider one, when it opens there and when the pane is resized either way: its title and
// "Clear finished" read whole and apart, and the card shows its whole reason on its lines and in
// the tooltip. Every time the panel is drawn, not only once things settle, it stands at
// its width. TARNWICK_TEST_SHOTS names a folder for the pictures.
TEST_F(FilesPaneTest, TheTransferPanelReadsWholeInANarrowPaneAndInAWideOne)
{
    const QString shots = qEnvironmentVariable("TARNWICK_TEST_SHOTS");
    const ShellWidths shell = shellWidths(1280, true, true, RightPanel::ai);
    const int workspace = 1280 - ShellSizes::kRail - 1
        - (shell.sidebarShown ? ShellSizes::kSideList + 1 : 0) - shell.rightWidth - 1;
    ASSERT_LT(workspace, FilesPane::kTransfersBesideFrom);
    window.resize(workspace, 700);
    pane->resize(workspace, 700);
    connection->files->entries.clear();
    session.upload(
        {"/l/release-with-a-long-name-from-the-nightly-build-of-the-web-frontend.tar.gz"});
    connection->files->started[0]->end(protocol::TransferEventKind::failed,
        "sftp: the server refused the write of /srv/www/releases/2026-12-16/assets/app."
        "bundle.min.js because the quota of the account deploy on the volume /srv is exhausted "
        "(used 10737418240 of 10737418240 bytes); free some space or ask the administrator to "
        "raise the quota, then retry the transfer");
    // Until the failure has opened the panel with its card.
    spinUntil(
        [&] {
            auto* open = key<TransferPanel>("transfers");
            return open && open->isVisible() && key("transfer-1") && key("transfers.title")
                && key("transfers.clear");
        },
        5000);
    auto* panel = key<TransferPanel>("transfers");
    auto* title = key<QLabel>("transfers.title");
    auto* clear = key<QWidget>("transfers.clear");
    auto* list = key("files.list");
    ASSERT_TRUE(panel && title && clear && list);
    // Where a control stands in the pane.
    const auto inPane = [&](QWidget* w) { return QRect(w->mapTo(pane, QPoint(0, 0)), w->size()); };
    const auto panelWidth = [&](int width) {
        return width >= FilesPane::kTransfersBesideFrom ? FilesPane::kTransferPanelWidth : width;
    };
    int width = workspace;
    int paints = 0;
    std::vector<std::string> badPaints;
    PaintWatch watch([&] {
        ++paints;
        if (panel->width() != panelWidth(width) || inPane(title).intersects(inPane(clear)))
            badPaints.push_back(std::to_string(width) + ": drawn " + std::to_string(panel->width())
                + " wide at x " + std::to_string(inPane(panel).x()));
    });
    panel->installEventFilter(&watch);
    const auto expectWhole = [&](const QString& shot) {
        SCOPED_TRACE(shot.toStdString());
        auto* card = key("transfer-1");
        auto* detail = key<QLabel>("transfer-1.detail");
        ASSERT_TRUE(card && detail);
        // Until the panel has been drawn at its width with the card showing.
        spinUntil(
            [&] {
                return paints >= 1 && panel->width() == panelWidth(width)
                    && inPane(panel).right() == width - 1 && !card->visibleRegion().isEmpty();
            },
            3000);
        EXPECT_GE(paints, 1);
        const QRect area = inPane(panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(list->isVisible());
        if (width < FilesPane::kTransfersBesideFrom) {
            EXPECT_GT(area.top(), inPane(list).bottom()) << "the panel stands under the list";
        }
        EXPECT_EQ(area.width(), panelWidth(width)) << "the panel stands at x " << area.x();
        EXPECT_EQ(area.right(), width - 1);
        EXPECT_GE(area.bottom(), 700 - 2);

        // The header's title whole, "Clear finished" whole at the panel's foot, apart.
        EXPECT_GE(title->width(), title->sizeHint().width());
        EXPECT_TRUE(clear->isVisible());
        EXPECT_GE(clear->width(), clear->sizeHint().width());
        EXPECT_FALSE(inPane(title).intersects(inPane(clear)));
        EXPECT_TRUE(area.contains(inPane(clear)));
        EXPECT_GE(inPane(clear).bottom(), area.bottom() - 2 * clear->height());

        // The card shows, inside the panel, with the whole reason on its lines and in the tip.
        EXPECT_TRUE(card->isVisible());
        EXPECT_FALSE(card->visibleRegion().isEmpty());
        EXPECT_TRUE(area.contains(inPane(card)));
        EXPECT_GT(inPane(card).top(), inPane(title).bottom());
        EXPECT_LT(inPane(card).bottom(), inPane(clear).top());
        const QFontMetricsF font(detail->font());
        const auto [allLines, lines] = linesHeight(
            detail->text(), detail->font(), detail->width(), std::numeric_limits<int>::max());
        EXPECT_GT(lines, 2);
        EXPECT_NEAR(detail->height(), allLines, 1.0);
        QString tip = detail->toolTip();
        QString whole = detail->text();
        tip.remove(u'\n').remove(u' ');
        whole.remove(u' ');
        EXPECT_EQ(tip.toStdString(), whole.toStdString());
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            window.grab().save(shots + QStringLiteral("/transfers-%1.png").arg(shot));
        }
        paints = 0;
    };

    // Closed and opened again by the button in the narrow pane.
    key<QAbstractButton>("files.transfers")->click();
    spinUntil([&] { return panel->isHidden(); }, 3000);
    ASSERT_TRUE(panel->isHidden());
    key<QAbstractButton>("files.transfers")->click();
    expectWhole(QStringLiteral("opened-%1").arg(width));
    // Resized either way with the panel open.
    for (const int to : {900, workspace}) {
        width = to;
        window.resize(width, 700);
        pane->resize(width, 700);
        expectWhole(QStringLiteral("resized-%1").arg(width));
    }
    EXPECT_TRUE(badPaints.empty()) << testing::PrintToString(badPaints);
}

// A card's detail line takes one or two lines as its text needs at the panel's width, in either
// language and at a larger font, and its card grows with it: nothing is cut at the top or bottom.
TEST_F(FilesPaneTest, TransferCardsAreAsTallAsTheirDetailLine)
{
    connection->files->entries.clear();
    session.upload({"/l/site.tar"});
    connection->files->started[0]->end(protocol::TransferEventKind::done,
        "/srv/www/releases/2026-12-16/site-build-with-its-assets-and-a-long-name.tar");
    test::settle();
    pane->refreshNow();
    ASSERT_NE(key("transfers"), nullptr);

    for (const bool zh : {false, true}) {
        if (zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        key<TransferPanel>("transfers")->refreshNow(); // The cards' texts in that language.
        for (const int paneWidth : {900, 560, 420}) {
            for (const int pixels : {12, 17}) {
                pane->resize(paneWidth, 600);
                auto* detail = key<QLabel>("transfer-1.detail");
                ASSERT_NE(detail, nullptr);
                QFont font = detail->font();
                font.setPixelSize(pixels);
                detail->setFont(font);
                const QString text = detail->text();
                ASSERT_TRUE(text.startsWith(zh ? QStringLiteral("\u5df2\u5b8c\u6210") : "Done"));
                const auto oneLineAtItsWidth
                    = [&] { return linesHeight(text, font, detail->width(), 1).first; };
                const auto neededAtItsWidth = [&] {
                    const auto [two, lines] = linesHeight(text, font, detail->width(), 2);
                    return lines > 1 ? two : oneLineAtItsWidth();
                };
                // Wait for the layout to settle on the new size and font, however long a busy
                // machine takes; a card that never fits fails below.
                spinUntil(
                    [&] {
                        const qreal needed = neededAtItsWidth();
                        return detail->height() >= needed - 0.5
                            && detail->height() <= needed + oneLineAtItsWidth() / 2
                            && detail->heightForWidth(detail->width()) <= detail->height();
                    },
                    3000);
                const auto [twoLines, count] = linesHeight(text, font, detail->width(), 2);
                const auto [oneLine, _] = linesHeight(text, font, detail->width(), 1);
                const std::string where = QStringLiteral("%1 px wide, %2 px, %3")
                                              .arg(paneWidth)
                                              .arg(pixels)
                                              .arg(zh ? "zh" : "en")
                                              .toStdString();
                const qreal needed = count > 1 ? twoLines : oneLine;
                EXPECT_GE(detail->height(), needed - 0.5) << where;
                EXPECT_LE(detail->height(), needed + oneLine / 2) << where;
                // It asks for no more than it has: what it has is what it draws.
                EXPECT_LE(detail->heightForWidth(detail->width()), detail->height()) << where;
                const QWidget* card = key("transfer-1");
                ASSERT_NE(card, nullptr);
                EXPECT_LE(detail->mapTo(card, QPoint(0, detail->height())).y(), card->height())
                    << where;
            }
        }
    }
    useLocalizations(AppLocalizationsEn());
}

// Every menu of the pane opens where it was asked for, in a window that is not at the screen's
// corner: the row's and the empty space's at the pointer, Upload's and New's under their button.
TEST_F(FilesPaneTest, MenusOpenWhereTheyWereAskedFor)
{
    window.resize(900, 900);
    pane->resize(900, 900);
    window.move(160, 100);
    test::settle();
    ASSERT_GE(window.mapToGlobal(QPoint(0, 0)).x(), 160);
    ASSERT_GE(window.mapToGlobal(QPoint(0, 0)).y(), 100);
    ASSERT_GE(row("docs"), 0); // A folder: its menu asks the backend nothing.
    QWidget* port = rows()->viewport();
    const QRect docs = rowBox("docs");
    const int bottom = rowBox("z.log").bottom();
    auto* upload = key<QAbstractButton>("files.upload");
    auto* create = key<QAbstractButton>("files.new");
    struct Case {
        const char* what;
        QWidget* widget;
        QPoint at; // in the widget
        bool button;
    };
    const Case cases[] = {
        {"row", port, docs.topLeft() + QPoint(60, 12), false},
        {"empty space", port, QPoint(120, bottom + 24), false},
        {"upload", upload, QPoint(0, upload->height()), true},
        {"new", create, QPoint(0, create->height()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.button)
            static_cast<QAbstractButton*>(c.widget)->click();
        else {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(c.at),
                QPointF(c.widget->mapToGlobal(c.at)), Qt::RightButton, Qt::RightButton,
                Qt::NoModifier);
            QApplication::sendEvent(c.widget, &press);
        }
        AppMenuPopup* popup = nullptr;
        spinUntil([&] { return (popup = shownMenuPopup()) != nullptr; }, 2000);
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->mapToGlobal(popup->menuRect().topLeft()), c.widget->mapToGlobal(c.at));
        popup->close();
        spinUntil([] { return shownMenuPopup() == nullptr; }, 2000);
    }
}

// The pane's actions over the scripted session, with pickers that answer without dialogs.
class FileActionsTest : public FilesPaneTest {
protected:
    void SetUp() override
    {
        FilesPaneTest::SetUp();
        pickers.pickFolder
            = [this](QString, FilePickers::OptionalPath) -> QCoro::Task<FilePickers::OptionalPath> {
            co_return here.path();
        };
        pickers.downloadsFolder
            = []() -> QCoro::Task<FilePickers::OptionalPath> { co_return std::nullopt; };
        actions = std::make_unique<FileActions>(pane, &session, pickers, nullptr);
    }
    // The shown widget with that key, once it is shown.
    template <class T = QWidget> T* shown(const QString& name)
    {
        T* found = nullptr;
        spinUntil(
            [&] {
                for (auto* w : window.findChildren<T*>(name))
                    if (w->isVisible())
                        found = w;
                return found != nullptr;
            },
            3000);
        return found;
    }
    // Spins until nothing with that key is shown any more.
    bool gone(const QString& name)
    {
        return spinUntil(
            [&] {
                for (auto* w : window.findChildren<QWidget*>(name))
                    if (w->isVisible())
                        return false;
                return true;
            },
            3000);
    }
    void touch(const QString& name, const QByteArray& bytes = "mine")
    {
        QFile f(here.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    std::vector<std::string>& changes() { return connection->files->changes; }

    QTemporaryDir here;
    FilePickers pickers;
    std::unique_ptr<FileActions> actions;
};

TEST_F(FileActionsTest, ADownloadAsksBeforeReplacingALocalFile)
{
    touch("a.txt");
    session.select("a.txt");
    session.toggle("m.bin");

    // Keep: nothing is queued and the local file stays.
    actions->download();
    auto* title = shown<QLabel>("alert.title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Replace a.txt?");
    EXPECT_TRUE(shown<QLabel>("alert.message")->text().contains("download"));
    shown<QAbstractButton>("alert.cancel")->click();
    ASSERT_TRUE(gone("alert.title"));
    EXPECT_TRUE(session.transfers().empty());
    EXPECT_TRUE(connection->files->started.empty());

    // Replace: both entries are queued into the chosen folder.
    actions->download();
    shown<QAbstractButton>("alert.confirm")->click();
    ASSERT_TRUE(spinUntil([&] { return session.transfers().size() == 2; }, 3000));
    for (const auto& t : session.transfers()) {
        EXPECT_EQ(t->direction, TransferDirection::download);
        EXPECT_EQ(t->target, here.path().toStdString());
    }
    EXPECT_EQ(session.transfers()[0]->source, "/home/u/a.txt");

    // A broken link of that name counts as taken too; a free name asks nothing.
    ASSERT_TRUE(QFile::link(here.filePath("nowhere"), here.filePath("z.log")));
    session.select("z.log");
    actions->download();
    ASSERT_NE(shown<QLabel>("alert.title"), nullptr);
    EXPECT_EQ(shown<QLabel>("alert.title")->text(), "Replace z.log?");
    shown<QAbstractButton>("alert.cancel")->click();
    ASSERT_TRUE(gone("alert.title"));
    session.select("m.bin");
    actions->download();
    EXPECT_TRUE(spinUntil([&] { return session.transfers().size() == 3; }, 3000));
}

TEST_F(FileActionsTest, RenameAndCompressRefuseTheNameOfAHiddenEntry)
{
    session.setShowHidden(false); // .env is not on screen, but its name is taken.
    session.select("a.txt");
    struct Case {
        const char* what;
        std::function<void()> start;
    };
    const std::vector<Case> cases {
        {"rename", [&] { actions->renameSelected(); }},
        {"compress", [&] { actions->compressSelected(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.start();
        auto* field = shown<QLineEdit>("files.name");
        ASSERT_NE(field, nullptr);
        field->setText(".env");
        shown<QAbstractButton>("files.name-confirm")->click();
        test::settle();
        auto* error = shown<QLabel>("files.name.error");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->text(), "That name is already in use");
        EXPECT_TRUE(field->isVisible()); // The dialog stays open.
        shown<QAbstractButton>("files.name-cancel")->click();
        ASSERT_TRUE(gone("files.name"));
    }
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(connection->commands.empty());

    // A free name goes through.
    actions->renameSelected();
    shown<QLineEdit>("files.name")->setText("b.txt");
    shown<QAbstractButton>("files.name-confirm")->click();
    ASSERT_TRUE(spinUntil([&] { return !changes().empty(); }, 3000));
    EXPECT_EQ(changes(), std::vector<std::string> {"rename /home/u/a.txt /home/u/b.txt"});
}

TEST_F(FileActionsTest, PermissionsOfAMixedSelectionKeepEachEntrysSpecialBits)
{
    connection->files->entries = {{"tool", FileKind::file, false, 1, "-rwsr-xr-x", 1},
        {"drop", FileKind::dir, true, 0, "drwxrwxrwt", 1},
        {"note", FileKind::file, false, 1, "-rw-r--r--", 1}};
    run(session.refresh());
    session.selectAll();
    actions->changePermissions();
    auto* octal = shown<QLineEdit>("permissions.octal");
    ASSERT_NE(octal, nullptr);
    octal->clear();
    QTest::keyClicks(octal, "750");
    shown<QAbstractButton>("permissions.apply")->click();
    ASSERT_TRUE(spinUntil([&] { return changes().size() == 3; }, 3000));
    EXPECT_EQ(changes(),
        (std::vector<std::string> {
            "chmod 1750 /home/u/drop", "chmod 750 /home/u/note", "chmod 4750 /home/u/tool"}));
}

} // namespace
