// The cloud sidebar over the real backend on a temporary profile: clicks with a clock of the
// test's own, search and sections, drags between folders, files dropped from outside, the menus
// and their questions, and rows kept across changes.
#include "cloud/cloud_layout.h"
#include "cloud/cloud_sidebar.h"
#include "cloud/cloud_sidebar_rows.h"
#include "cloud/file_station.h"
#include "cloud/station_cloud.h"
#include "state/folder_tree.h"
#include "l10n/localization.h"
#include "notes/note_page.h"
#include "notes/note_store.h"
#include "notes/notes_controller.h"
#include "shell/app_shell.h"
#include "snippets/quick_command_state.h"
#include "snippets/snippet_store.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "state/run_reporting.h"
#include "sync/sync_controller.h"
#include "widgets/toast_host.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu_popup.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Finds a child at any depth by object name. Hidden matches are passed over, and isVisible() is
// also false under a hidden parent, so null means either absent or not on show. Tests lean on this
// to tell that a row is folded away.
template <class T = QWidget> T* shown(QWidget* root, const QString& name)
{
    for (T* w : root->findChildren<T*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// The menu open now, or null.
AppMenuPopup* menuShown()
{
    // Looks through the widgets of the whole application rather than the children of one window,
    // so it does not matter which widget the popup belongs to.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* popup = qobject_cast<AppMenuPopup*>(w); popup && popup->isVisible())
            return popup;
    return nullptr;
}

// Waits for a menu to open.
AppMenuPopup* openMenu()
{
    AppMenuPopup* found = nullptr;
    // The condition stores what it sees, so when the wait gives up, `found` still holds the null
    // of the last check.
    spinUntil([&] { return (found = menuShown()) != nullptr; });
    return found;
}

// The accessible names of the entries in menu order. Entries without a name are left out, so a
// position in this list need not be the index that AppMenuPopup::choose() takes.
QStringList menuLabels(AppMenuPopup* menu)
{
    QStringList out;
    for (QWidget* e : menu->entryWidgets())
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(e))
            if (!a->text(QAccessible::Name).isEmpty())
                out << a->text(QAccessible::Name);
    return out;
}

// Waits for the menu and picks the first entry with this accessible name. False means that no menu
// opened or no entry has the name. What the entry sets off may come later, so callers wait for the
// effect themselves.
bool choose(const QString& label)
{
    AppMenuPopup* menu = openMenu();
    if (!menu)
        return false;
    const QList<QWidget*>& entries = menu->entryWidgets();
    // Counts over all entries, the nameless ones included, because `i` is handed to menu->choose()
    // as an index into that same list.
    for (int i = 0; i < entries.size(); ++i) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(entries[i]);
        if (a && a->text(QAccessible::Name) == label) {
            menu->choose(i);
            // Leaves at once: choosing may close the menu, so neither the menu nor its entries are
            // touched afterwards.
            return true;
        }
    }
    return false;
}

// One call of the sidebar's preview opener. The defaulted comparison lets a test compare whole
// vectors, which checks the number and order of the calls as well as their contents.
struct Opened {
    QString name;
    bool newTab = false;
    bool operator==(const Opened&) const = default;
};

// Gives each test its own profile, window and sidebar. The openers only record what they were
// asked to open, and time passes for the sidebar's clock when a test changes `now`.
class CloudSidebarTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Stays set for the rest of the process, since TearDown does not unset it.
        qputenv("TARNWICK_NO_ANIMATIONS", "1");
        // The tests compare English texts. One that switches the language puts English back
        // itself, and this line does so for the next test when an assertion ended that one early.
        useLocalizations(AppLocalizationsEn());
        // The station lives in "files" below the temporary profile. It is opened and then loaded
        // before the sidebar is built on its state.
        run(bindings::api::cloud::openStation((fixture.dir.path() + "/files").toStdString()));
        run(station().load());
        window.resize(800, 900);
        CloudSidebarOpeners openers;
        openers.onOpenPreview = [this](StationFile f, bool newTab) {
            // Keeps the name instead of the id, so that expected results can be written out as
            // plain file names.
            opened.push_back({f.name, newTab});
        };
        openers.onOpenNote = [this](QString id, bool editTitle) {
            // Folds both arguments into one string: id "7" with title editing is recorded as
            // "7+title", without it as "7".
            openedNotes.push_back(id + (editTitle ? "+title" : ""));
        };
        sidebar = new CloudSidebar(*fixture.state, std::move(openers), false, &window);
        // Reads `now` anew at each call, so adding to it moves the sidebar's time on without any
        // real waiting.
        sidebar->clock = [this] { return now; };
        sidebar->setGeometry(0, 0, CloudSidebar::kWidth, 880);
        window.show();
        // Lets the events of showing the window run, so that the tests start from rows that are
        // laid out.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // A test can end with a question or a menu still open, for instance when an ASSERT returns
        // early. Both are dismissed here, while the sidebar and the state behind it still exist.
        for (auto* d : window.findChildren<QDialog*>())
            d->reject();
        if (AppMenuPopup* menu = menuShown())
            menu->close();
        test::settle();
    }

    FileStation& station() { return fixture.state->station(); }
    // Writes a file below "src" of the temporary directory, apart from the station's own "files",
    // and returns its full path. Parent folders in `relative` are made as needed.
    QString local(const QString& relative, const QByteArray& bytes = "x")
    {
        const QString path = fixture.dir.path() + "/src/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        // Closed when the function returns, so the bytes are on disk before the caller uses the
        // path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Adds one file through the same call that takes paths from the disk, and returns its station
    // id, or an empty string if the report lists nothing.
    QString addFile(const QString& name, const QString& folder = {})
    {
        // Each call writes into a numbered directory of its own: "a.txt" and then "b.txt" become
        // src/0/a.txt and src/1/b.txt. Two files of the same name therefore never overwrite each
        // other at the source.
        const auto report = run(
            station().addPaths({local(QString::number(m_batch++) + "/" + name)}, folder, false));
        // EXPECT does not stop the function, which is why the next line checks for an empty report
        // again before taking its first item.
        EXPECT_EQ(report.items.size(), 1u);
        return report.items.empty() ? QString() : report.items[0].file->id;
    }
    // The command is derived from the name, so a test can tell which script was filled in:
    // "uptime" gives "echo uptime".
    QString addScript(const QString& name, const QString& folder = {})
    {
        return run(fixture.state->snippets().add(
                       {.command = "echo " + name, .folder = folder, .name = name}))
            .id;
    }
    QString addNote(const QString& title, const QString& folder = {})
    {
        return run(fixture.state->notes().add(folder, title)).id;
    }
    // Null when the row is missing or hidden, so the same call serves to check that a row is there
    // and that it is not.
    CloudRow* row(const QString& name) { return shown<CloudRow>(sidebar, name); }
    // The visible rows from top to bottom. findChildren() does not go by position on the screen,
    // hence the sort; y() counts from the parent, so the order holds for rows that share one.
    QStringList rowNames()
    {
        QList<CloudRow*> rows;
        for (CloudRow* r : sidebar->findChildren<CloudRow*>())
            if (r->isVisible())
                rows << r;
        std::sort(
            rows.begin(), rows.end(), [](CloudRow* a, CloudRow* b) { return a->y() < b->y(); });
        QStringList out;
        for (CloudRow* r : rows)
            out << r->objectName();
        return out;
    }

    // Declared before `window`, so it is destroyed after it: the sidebar is a child of the window
    // and refers to this state until it is deleted.
    ShellFixture fixture;
    QWidget window;
    // Owned by `window` through Qt's parent relation, never deleted by the tests.
    CloudSidebar* sidebar = nullptr;
    // The sidebar's time in microseconds. Tests only move it forward.
    qint64 now = 1'000'000;
    std::vector<Opened> opened;
    QStringList openedNotes;
    // Number of the next source directory that addFile() uses.
    int m_batch = 0;
};

TEST_F(CloudSidebarTest, ClicksOnFilesOpenOnePreviewOrTheCurrentTab)
{
    const QString a = addFile("a.txt");
    const QString b = addFile("b.txt");
    // The clock counts microseconds, so 200 * ms is 200,000.
    const qint64 ms = 1000;
    struct Case {
        const char* what;
        std::vector<std::pair<QString, qint64>> taps; // file, time after the first
        std::vector<Opened> expected; // once every waiting tap has fired
    };
    // The gap and the file decide together. A quick second tap on the same file turns both into
    // one new tab, a slow one leaves two separate opens, and a quick tap on another file replaces
    // the one still waiting.
    const std::vector<Case> cases {
        {"twice 200 ms apart: one new tab", {{a, 0}, {a, 200 * ms}}, {{"a.txt", true}}},
        {"twice 300 ms apart: the current tab twice", {{a, 0}, {a, 300 * ms}},
            {{"a.txt", false}, {"a.txt", false}}},
        {"a then b within 250 ms: only b", {{a, 0}, {b, 100 * ms}}, {{"b.txt", false}}},
    };
    for (const Case& c : cases) {
        opened.clear();
        // Taps are placed relative to this: with a start of 1,000,000, the second tap of the first
        // case comes at 1,200,000.
        const qint64 start = now;
        for (const auto& [id, at] : c.taps) {
            now = start + at;
            sidebar->tapFile(id);
        }
        // Carries out a tap that is still waiting, without waiting for its real timer. After the
        // quick pair nothing is left, so this must not add a second open.
        sidebar->firePendingFileTap();
        EXPECT_EQ(opened, c.expected) << c.what;
        EXPECT_FALSE(sidebar->pendingFileTap()) << c.what;
        // Ten seconds on the test's clock, so that the first tap of the next case is not taken for
        // a second tap of this one.
        now += 10'000 * ms;
    }
    // The pointer's clicks on the row go the same way.
    opened.clear();
    CloudRow* rowA = row("cloud.file-" + a);
    ASSERT_TRUE(rowA);
    QTest::mouseClick(rowA, Qt::LeftButton, {}, QPoint(60, 10));
    now += 200 * ms;
    QTest::mouseClick(rowA, Qt::LeftButton, {}, QPoint(60, 10));
    // Checked right after the second click, with no firing in between: a double click opens
    // immediately.
    EXPECT_EQ(opened, std::vector<Opened>({{"a.txt", true}}));
    EXPECT_FALSE(sidebar->pendingFileTap());
    now += 10'000 * ms;

    // The single tap's own timer opens the file in the current tab.
    opened.clear();
    sidebar->tapFile(b);
    // `now` stands still here; the tap's timer runs in real time and fires while spinUntil waits.
    ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<Opened>({{"b.txt", false}}));
    EXPECT_EQ(sidebar->selectedRef(), cloudItemRef(CloudSection::file, b));
}

TEST_F(CloudSidebarTest, ThreeClicksOnAScriptFillItOnce)
{
    const QString id = addScript("uptime", "ops");
    QuickCommandState& quick = fixture.state->sessions().quickCommand();
    // The count is compared as a difference, so it does not matter how often the field was filled
    // before.
    const int before = quick.fillCount();
    for (int i = 0; i < 3; ++i) {
        sidebar->tapScript(id);
        // The first click fills nothing, the second fills the command, and the third must not fill
        // it again: the differences are 0, 1 and 1.
        EXPECT_EQ(quick.fillCount() - before, i == 0 ? 0 : 1) << "after click " << i + 1;
        // 300 ms between clicks, close enough for each to continue the series.
        now += 300'000;
    }
    EXPECT_EQ(quick.command(), "echo uptime");
    // Clicking a script also makes its folder the place where new scripts go.
    EXPECT_EQ(sidebar->targetOf(CloudSection::script), "ops");
    // A click more than 400 ms after the last is a single click again.
    now += 500'000;
    sidebar->tapScript(id);
    EXPECT_EQ(quick.fillCount() - before, 1);
}

TEST_F(CloudSidebarTest, SearchShowsMatchesOfCollapsedSectionsAndBlanksDoNotSearch)
{
    addFile("deploy.sh", "bin");
    addScript("deploy now");
    addNote("Release");
    CloudLayout& layout = fixture.state->cloudLayout();
    // Folding the section hides its rows, but a search must still look inside it.
    run(layout.setCollapsed("script", true));
    EXPECT_TRUE(row("cloud.file.folder-bin"));
    EXPECT_FALSE(shown(sidebar, "cloud.script-" + fixture.state->snippets().items()[0].id));

    sidebar->setSearch("   ");
    EXPECT_TRUE(row("cloud.file.folder-bin")) << "blanks keep the trees";
    EXPECT_FALSE(shown(sidebar, "cloud.script-" + fixture.state->snippets().items()[0].id));

    sidebar->setSearch("DEPLOY");
    const QString fileId = station().files()[0].id;
    // The whole list is compared, so folder rows and the note "Release" must be gone as well.
    // "DEPLOY" finds "deploy.sh" and "deploy now", which shows that case does not count.
    EXPECT_EQ(rowNames(),
        QStringList(
            {"cloud.file-" + fileId, "cloud.script-" + fixture.state->snippets().items()[0].id}));
    // With the tree gone, the row names the folder its file lies in.
    EXPECT_EQ(row("cloud.file-" + fileId)->inputs().note, "bin");
    // A section without a match says so instead of disappearing.
    EXPECT_TRUE(shown<QLabel>(sidebar, "cloud.note.nomatch"));

    sidebar->setSearch("");
    EXPECT_FALSE(shown(sidebar, "cloud.script-" + fixture.state->snippets().items()[0].id));
    // The search showed the script without unfolding the section in the stored layout, so the
    // section is folded again once the search is cleared.
    EXPECT_TRUE(layout.isCollapsed("script"));
}

TEST_F(CloudSidebarTest, AnEmptySectionShowsItsCardAndAnEmptyFolderInstead)
{
    EXPECT_TRUE(shown(sidebar, "cloud.notes.empty"));
    EXPECT_TRUE(shown(sidebar, "cloud.files.empty"));
    // A folder without items is enough to replace the card; the section's own item count is still
    // zero.
    run(fixture.state->noteFolders().create("", "drafts"));
    EXPECT_FALSE(shown(sidebar, "cloud.notes.empty"));
    EXPECT_TRUE(row("cloud.note.folder-drafts"));
    EXPECT_EQ(row("cloud.note.folder-drafts")->inputs().note, "0");

    // Deep folders are indented alike from depth 5 on.
    QString path;
    // Each create() returns the new path, which is the parent for the next, so the chain grows
    // from "a" to "a/b/c/d/e/f/g".
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
        path = run(fixture.state->scriptFolders().create(path, name));
    Q_UNUSED(path);
    ASSERT_TRUE(spinUntil([&] { return row("cloud.script.folder-a/b/c/d/e/f") != nullptr; }));
    EXPECT_EQ(row("cloud.script.folder-a")->inputs().depth, 0);
    EXPECT_EQ(CloudRow::indentOf(0), 24);
    // Six names make depth 5, since "a" has depth 0. The indent grows from 24 to 104 over those
    // five levels and then stops, as the next check shows for depth 6.
    EXPECT_EQ(CloudRow::indentOf(row("cloud.script.folder-a/b/c/d/e/f")->inputs().depth), 104);
    EXPECT_EQ(CloudRow::indentOf(6), CloudRow::indentOf(5));
}

TEST_F(CloudSidebarTest, AFolderRowCountsTheItemsInAndBelowIt)
{
    addScript("top");
    addScript("backup", "ops");
    addScript("dump", "ops/db");
    const QString vacuum = addScript("vacuum", "ops/db");
    // Shares the beginning "ops" without lying below it. Counting by bare prefix, without the
    // slash, would give "ops" 4 instead of 3.
    addScript("lookalike", "opsx");
    // Looks the rows up again at each call. A missing row gives "-", so it shows up as a
    // difference in the comparison.
    const auto counts = [&] {
        QStringList out;
        for (const char* folder : {"ops", "ops/db", "opsx"}) {
            CloudRow* r = row(QStringLiteral("cloud.script.folder-") + folder);
            out << (r ? r->inputs().note : QStringLiteral("-"));
        }
        return out;
    };
    // "ops" holds backup itself and dump and vacuum below it, which makes 3; "ops/db" holds the
    // last two; "opsx" has only its own.
    EXPECT_EQ(counts(), QStringList({"3", "2", "1"}));

    // A folded folder still counts what lies below it; the counts follow a move.
    CloudLayout& layout = fixture.state->cloudLayout();
    run(layout.setCollapsed(CloudLayout::folderKey("script", "ops"), true));
    ASSERT_FALSE(row("cloud.script.folder-ops/db"));
    EXPECT_EQ(row("cloud.script.folder-ops")->inputs().note, "3");
    // The move takes vacuum out of a subfolder whose row is not shown, so "ops" can only drop from
    // 3 to 2 if the count comes from the data and not from visible rows.
    run(fixture.state->snippets().move(vacuum, "opsx"));
    EXPECT_EQ(row("cloud.script.folder-ops")->inputs().note, "2");
    EXPECT_EQ(row("cloud.script.folder-opsx")->inputs().note, "2");
    run(layout.setCollapsed(CloudLayout::folderKey("script", "ops"), false));
    EXPECT_EQ(counts(), QStringList({"2", "1", "2"}));
}

TEST_F(CloudSidebarTest, RowsAreKeptAcrossChangesSoFocusStays)
{
    const QString first = addNote("First");
    // The pointer itself is what the test is about: a row rebuilt under the same name would be
    // another widget and would have lost the keyboard focus.
    CloudRow* kept = row("cloud.note-" + first);
    ASSERT_TRUE(kept);
    kept->setFocus();
    addNote("Another");
    addScript("more");
    EXPECT_EQ(row("cloud.note-" + first), kept);
    EXPECT_TRUE(kept->hasFocus());
    // Two notes by now; the script does not count towards the notebook.
    EXPECT_EQ(sidebar->headerOf(CloudSection::note)->accessibleLabel(), "Notebook 2");
}

TEST_F(CloudSidebarTest, UpAndDownWalkTheHeadersAndRows)
{
    const QString note = addNote("Plan");
    const QString script = addScript("uptime");
    CloudSectionHeader* notes = sidebar->headerOf(CloudSection::note);
    notes->setFocus();
    // The key goes to the widget that has the focus, so from here on each press is sent to
    // whatever the last one focused.
    QTest::keyClick(notes, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), row("cloud.note-" + note));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), sidebar->headerOf(CloudSection::script));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), row("cloud.script-" + script));
    // Up from the notebook's header steps over the empty station's card to its header.
    notes->setFocus();
    QTest::keyClick(notes, Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), sidebar->headerOf(CloudSection::file));
    // Enter on a header folds its section.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Folding is stored through the layout, which may take a moment, hence the wait.
    EXPECT_TRUE(spinUntil([&] { return fixture.state->cloudLayout().isCollapsed("file"); }));
}

TEST_F(CloudSidebarTest, ASectionsHeaderStaysPinnedWhileItsRowsPassUnderIt)
{
    // Padded to two digits, "note 00" to "note 59", so that the order by text and by number is the
    // same.
    for (int i = 0; i < 60; ++i)
        addNote(QStringLiteral("note %1").arg(i, 2, 10, QLatin1Char('0')));
    // These lie below the second header and give the scroll bar the range to bring that header
    // near the top; setValue() would otherwise stop at its maximum.
    for (int i = 0; i < 30; ++i)
        addScript(QStringLiteral("script %1").arg(i));
    auto* scroll = sidebar->findChild<QScrollArea*>("cloud.list");
    ASSERT_TRUE(scroll);
    CloudSectionHeader* notes = sidebar->headerOf(CloudSection::note);
    CloudSectionHeader* scripts = sidebar->headerOf(CloudSection::script);
    // Both places are taken before any scrolling, while no header is pinned yet.
    const int notesTop = notes->y();
    const int scriptsTop = scripts->y();
    // The notes must fill more than one view, or the first header could not be pinned with only
    // its own rows around it.
    ASSERT_GT(scriptsTop - notesTop, scroll->viewport()->height());

    scroll->verticalScrollBar()->setValue(notesTop + 300);
    // y() counts within the scrolled contents, so a header at the top of the view has exactly the
    // scroll bar's value.
    EXPECT_EQ(notes->y(), notesTop + 300) << "pinned at the top of the view";
    EXPECT_EQ(scripts->y(), scriptsTop);
    // Above the rows passing under it, rows made for this scroll included.
    const auto onTop = [](CloudSectionHeader* header) {
        // childAt() answers with the uppermost widget at that point, so a row stacked above the
        // header would be returned in its place.
        const QPoint middle(header->width() / 2, header->height() / 2);
        return header->parentWidget()->childAt(header->mapToParent(middle)) == header;
    };
    EXPECT_TRUE(onTop(notes));
    // The next section's header pushes it up and out.
    scroll->verticalScrollBar()->setValue(scriptsTop - 10);
    EXPECT_EQ(notes->y(), scriptsTop - CloudSectionHeader::kHeight);
    // bottom() is the last row of pixels inside the rectangle, so two headers that just touch
    // still pass the strict comparison.
    EXPECT_TRUE(notes->geometry().bottom() < scripts->geometry().top());
    EXPECT_TRUE(onTop(notes));
}

TEST_F(CloudSidebarTest, DropsFollowTheFolderRules)
{
    const CloudStores stores = sidebar->stores();
    FolderTree& notes = fixture.state->noteFolders();
    run(notes.create("", "a"));
    run(notes.create("a", "b"));
    run(notes.create("", "c"));
    const QString note = addNote("n", "a");
    const QString script = addScript("s");
    const QString topFile = addFile("top.txt");
    const QString deepFile = addFile("deep.txt", "x/y");
    // A dragged folder carries its path and no id, a dragged item its id and no path; `folder` and
    // `item` fill in one and leave the other empty.
    const auto folder = [](CloudSection s, QString p) { return CloudDragged {s, p, {}}; };
    const auto item = [](CloudSection s, QString id) { return CloudDragged {s, {}, id}; };
    struct Case {
        const char* what;
        CloudDragged dragged;
        CloudSection section;
        QString target;
        bool accepted;
    };
    // A drop is refused when it would change nothing, when it would put a folder into itself or
    // below itself, when it crosses sections, and when the item no longer exists. An empty target
    // is the section's top level.
    const std::vector<Case> cases {
        {"folder onto its parent", folder(CloudSection::note, "a/b"), CloudSection::note, "a",
            false},
        {"top folder onto its header", folder(CloudSection::note, "a"), CloudSection::note, "",
            false},
        {"folder onto itself", folder(CloudSection::note, "a"), CloudSection::note, "a", false},
        {"folder into its child", folder(CloudSection::note, "a"), CloudSection::note, "a/b",
            false},
        {"folder into a sibling", folder(CloudSection::note, "a/b"), CloudSection::note, "c", true},
        {"note onto a script folder", item(CloudSection::note, note), CloudSection::script, "",
            false},
        {"script onto the notebook", item(CloudSection::script, script), CloudSection::note, "",
            false},
        {"note to the top", item(CloudSection::note, note), CloudSection::note, "", true},
        {"file already at the top", item(CloudSection::file, topFile), CloudSection::file, "",
            false},
        {"file from a folder to the top", item(CloudSection::file, deepFile), CloudSection::file,
            "", true},
        {"a file that is gone", item(CloudSection::file, "gone"), CloudSection::file, "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cloudCanDrop(stores, c.dragged, c.section, c.target), c.accepted) << c.what;

    // Dropped on the header of its collapsed section, the file moves to the top and the section
    // opens.
    run(fixture.state->cloudLayout().setCollapsed("file", true));
    CloudSectionHeader* header = sidebar->headerOf(CloudSection::file);
    // The drag events only point to the mime data and do not own it, so it has to outlive both of
    // them and is deleted by the test.
    auto* mime = new QMimeData;
    mime->setData(CloudDragged::kMimeType, item(CloudSection::file, deepFile).encode());
    const QPoint at = header->rect().center();
    // No real drag takes place: the enter and drop events are sent by hand, in the order in which
    // Qt would deliver them.
    QDragEnterEvent enter(at, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(header->dropHighlighted());
    QDropEvent drop(QPointF(at), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header, &drop);
    // The drop only starts the move, so the file's folder and then the section's fold state are
    // waited for.
    ASSERT_TRUE(spinUntil([&] { return station().byId(deepFile)->folder.isEmpty(); }));
    EXPECT_TRUE(spinUntil([&] { return !fixture.state->cloudLayout().isCollapsed("file"); }));
    EXPECT_FALSE(header->dropHighlighted());
    delete mime;

    // A folder dragged onto its own child is refused by the row as well.
    run(fixture.state->cloudLayout().setCollapsed("note", false));
    CloudRow* child = row("cloud.note.folder-a/b");
    ASSERT_TRUE(child);
    QMimeData own;
    own.setData(CloudDragged::kMimeType, folder(CloudSection::note, "a").encode());
    QDragEnterEvent into(QPoint(40, 10), Qt::MoveAction, &own, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(child, &into);
    EXPECT_FALSE(child->dropHighlighted());
    EXPECT_TRUE(notes.folders().contains("a/b"));
}

TEST_F(CloudSidebarTest, AFileDroppedFromOutsideLandsInTheTargetFolder)
{
    run(station().folders().create("", "inbox"));
    // Clicking the folder makes it the target, which is where files from outside are to go.
    sidebar->tapFolder(CloudSection::file, "inbox");
    ASSERT_EQ(sidebar->targetOf(CloudSection::file), "inbox");
    const QString path = local("outside/report.txt", "dropped bytes");

    QMimeData mime;
    // Files from outside arrive as URLs, not under CloudDragged::kMimeType, and are copied instead
    // of moved.
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Sent to the sidebar itself and not to a row, so the folder can only come from the current
    // target.
    QApplication::sendEvent(sidebar, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(sidebar->dropHover());
    QDropEvent drop(QPointF(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sidebar, &drop);
    EXPECT_FALSE(sidebar->dropHover());

    ASSERT_TRUE(spinUntil([&] { return station().inFolder("inbox").size() == 1; }));
    const StationFile landed = station().inFolder("inbox").front();
    EXPECT_EQ(landed.name, "report.txt");
    EXPECT_EQ(run(station().readFile(landed, 1 << 20)), "dropped bytes");
    // The selection follows once the file is in the station, so it is waited for separately.
    EXPECT_TRUE(spinUntil(
        [&] { return sidebar->selectedRef() == cloudItemRef(CloudSection::file, landed.id); }));
    EXPECT_TRUE(station().inFolder("").empty());
}

TEST_F(CloudSidebarTest, TheDeleteFolderQuestionCountsWhatGoes)
{
    struct Case {
        CloudSection section;
        int folders;
        int items;
        QString text;
    };
    // Each count picks its own singular or plural, with zero taking the plural, and the section
    // picks the word for its items. Only when both counts are zero does the text call the folder
    // empty.
    const std::vector<Case> cases {
        {CloudSection::script, 2, 3,
            "The 2 folders and 3 scripts inside it will be deleted too. This cannot be undone."},
        {CloudSection::note, 1, 1,
            "The 1 folder and 1 note inside it will be deleted too. This cannot be undone."},
        {CloudSection::script, 1, 2,
            "The 1 folder and 2 scripts inside it will be deleted too. This cannot be undone."},
        {CloudSection::file, 2, 1,
            "The 2 folders and 1 file inside it will be deleted too. This cannot be undone."},
        {CloudSection::file, 0, 4,
            "The 0 folders and 4 files inside it will be deleted too. This cannot be undone."},
        {CloudSection::file, 0, 0, "This folder is empty."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cloudDeleteFolderMessage(c.section, c.folders, c.items), c.text);
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(cloudDeleteFolderMessage(CloudSection::note, 1, 1),
        QString::fromUtf8("里面的 1 个文件夹和 1 篇笔记会一起删除,删除后无法恢复。"));
    // Has to come before the steps below, which look for the menu entry "Delete" and compare
    // English texts.
    useLocalizations(AppLocalizationsEn());

    // Through the folder's menu: asked with the counts, then the folder goes with what it held.
    run(fixture.state->scriptFolders().create("", "ops"));
    // The question counts what lies inside "ops", not "ops" itself: one folder, "old", and the one
    // script in it.
    run(fixture.state->scriptFolders().create("ops", "old"));
    addScript("restart", "ops/old");
    CloudRow* folder = row("cloud.script.folder-ops");
    ASSERT_TRUE(folder);
    // Shift+F10 opens the menu from the keyboard, and the key is sent to the row that has the
    // focus.
    folder->setFocus();
    QTest::keyClick(folder, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(choose("Delete"));
    QLabel* message = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (message = shown<QLabel>(&window, "alert.message")); }));
    EXPECT_TRUE(message->text().contains(
        "The 1 folder and 1 script inside it will be deleted too. This cannot be undone."))
        << message->text().toStdString();
    EXPECT_EQ(shown<QLabel>(&window, "alert.title")->text(), "Delete the folder \"ops\"?");
    shown<QAbstractButton>(&window, "alert.confirm")->click();
    ASSERT_TRUE(spinUntil([&] { return fixture.state->snippets().items().empty(); }));
    EXPECT_FALSE(fixture.state->scriptFolders().folders().contains("ops"));
    // Neither the selection nor the target may go on naming a folder that is gone.
    EXPECT_FALSE(sidebar->selectedRef());
    EXPECT_EQ(sidebar->targetOf(CloudSection::script), "");
}

TEST_F(CloudSidebarTest, EachRowsMenuOffersItsEntries)
{
    // Put into "docs" so that the section has a folder row as well as a file row to ask.
    const QString file = addFile("here.txt", "docs");
    const QString script = addScript("uptime");
    const QString note = addNote("Plan");
    struct Case {
        QString row;
        QStringList labels;
    };
    // A file on this device and not in the cloud can neither be kept here nor only in the cloud.
    const std::vector<Case> cases {
        {"cloud.file-" + file,
            {"Open in a new tab", "Show in the file station", "Send to servers…", "Save as…",
                "Rename", "Move to…", "Delete"}},
        {"cloud.file.folder-docs",
            {"Add files…", "Add a folder…", "New folder", "Open in the file station",
                "Send to servers…", "Save as…", "Rename", "Move to…", "Delete"}},
        {"cloud.note-" + note,
            {"Open", "Dock beside the terminal", "Rename", "Move to…", "Export as .md…", "Delete"}},
        {"cloud.script-" + script,
            {"Fill into quick commands", "Run in this terminal", "Edit", "Copy command", "Move to…",
                "Delete"}},
    };
    for (const Case& c : cases) {
        CloudRow* r = row(c.row);
        ASSERT_TRUE(r) << c.row.toStdString();
        r->setFocus();
        QTest::keyClick(r, Qt::Key_Menu);
        AppMenuPopup* menu = openMenu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(menuLabels(menu), c.labels) << c.row.toStdString();
        // The old menu must be gone before the next round, or openMenu() would find it again and
        // compare the wrong labels.
        menu->close();
        ASSERT_TRUE(spinUntil([&] { return !menuShown(); }));
    }
}

TEST_F(CloudSidebarTest, NewFolderFromTheNotebookHeaderBecomesTheTargetOfNewNote)
{
    CloudSectionHeader* header = sidebar->headerOf(CloudSection::note);
    header->addButton()->click();
    ASSERT_TRUE(choose("New folder"));
    QLineEdit* name = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (name = shown<QLineEdit>(&window, "cloud.folder.name")); }));
    name->setText("runbooks");
    QTest::keyClick(name, Qt::Key_Return);
    // The new folder is selected as soon as it exists, and the target follows the selection.
    ASSERT_TRUE(spinUntil([&] { return sidebar->targetOf(CloudSection::note) == "runbooks"; }));
    EXPECT_EQ(sidebar->selectedRef(), cloudFolderRef(CloudSection::note, "runbooks"));

    shown<QAbstractButton>(sidebar, "cloud.add")->click();
    ASSERT_TRUE(choose("New note"));
    ASSERT_TRUE(spinUntil([&] { return fixture.state->notes().items().size() == 1; }));
    const Note made = fixture.state->notes().items().front();
    EXPECT_EQ(made.folder, "runbooks");
    EXPECT_EQ(made.title, "Untitled note");
    // Opened exactly once, with the title ready for editing.
    EXPECT_EQ(openedNotes, QStringList({made.id + "+title"}));
    EXPECT_TRUE(spinUntil([&] { return row("cloud.note-" + made.id) != nullptr; }));

    // A click on the header sets the top level as the target again.
    sidebar->tapSection(CloudSection::note);
    EXPECT_EQ(sidebar->targetOf(CloudSection::note), "");
    EXPECT_FALSE(sidebar->selectedRef());
}

// On a profile that cannot be written the new note is listed as not saved: it opens as one made
// anywhere else does, and why it was not saved is told at once.
TEST_F(CloudSidebarTest, ANewNoteThatCannotBeSavedOpensAndSaysWhy)
{
    // Set only now, after SetUp has opened and loaded the station, so that just the writes of this
    // test fail.
    fixture.settings->failWrites = "attempt to write a readonly database";
    shown<QAbstractButton>(sidebar, "cloud.add")->click();
    ASSERT_TRUE(choose("New note"));
    ASSERT_TRUE(spinUntil([&] { return !openedNotes.isEmpty(); }));
    // The failed write does not take the note away: it stays in the list and is marked through
    // writeFailed().
    ASSERT_EQ(fixture.state->notes().items().size(), 1u);
    const Note made = fixture.state->notes().items().front();
    EXPECT_EQ(openedNotes, QStringList({made.id + "+title"}));
    EXPECT_TRUE(fixture.state->notes().writeFailed(made.id));
    EXPECT_EQ(sidebar->selectedRef(), cloudItemRef(CloudSection::note, made.id));
    // The cast gives null when no notice is shown or when it is not a label, and the next line
    // stops the test then.
    auto* notice = qobject_cast<QLabel*>(ToastHost::of(&window)->current());
    ASSERT_TRUE(notice);
    // The expected text is built from the same error by failureText(), so the test follows that
    // function's wording.
    EXPECT_EQ(notice->text(),
        "Something went wrong: "
            + failureText(std::make_exception_ptr(
                bindings::BackendError("attempt to write a readonly database"))));
    // Its row says it is not saved, rather than anything about where it is kept.
    QWidget* mark = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (mark = shown(sidebar, "cloud.held-" + made.id)); }));
    EXPECT_EQ(mark->toolTip(), "Not saved");
}

// A file whose contents went with a deleted account shows "Contents missing" in the sidebar as
// in the station page: a mark with its tooltip, and in what assistive technology reads.
TEST_F(CloudSidebarTest, AFileWithItsContentsMissingShowsTheMark)
{
    const QString kept = addFile("kept.txt");
    const QString missing = addFile("missing.txt");
    run(station().evict({missing}));
    // The stored value is a JSON array of ids: for the id "f1" it reads ["f1"]. It is written
    // straight into the settings, so the station has to load again to see it.
    fixture.settings->values[FileStation::kGoneKey] = "[\"" + missing + "\"]";
    run(station().load());
    // Makes sure the set-up worked before the marks are judged.
    ASSERT_EQ(fixture.state->stationCloud().placeOf(missing), StationPlace::lost);

    QWidget* mark = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (mark = shown(sidebar, "cloud.lost-" + missing)); }));
    EXPECT_EQ(mark->toolTip(), "Contents missing");
    CloudRow* lostRow = row("cloud.file-" + missing);
    ASSERT_TRUE(lostRow);
    // The mark's text is part of the row's name, so it is read out without pointing at the mark.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(lostRow)->text(QAccessible::Name),
        "missing.txt, Contents missing");
    EXPECT_FALSE(shown(sidebar, "cloud.lost-" + kept)) << "a file that is here has no mark";

    useLocalizations(AppLocalizationsZh());
    run(station().load()); // any change rebuilds the rows in the language now chosen
    ASSERT_TRUE(spinUntil([&] {
        // Looked up again in every round, since the rebuild may have replaced the earlier mark.
        mark = shown(sidebar, "cloud.lost-" + missing);
        return mark && mark->toolTip() == "内容丢失";
    }));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(row("cloud.file-" + missing))
                    ->text(QAccessible::Name)
                    .endsWith("内容丢失"));
    useLocalizations(AppLocalizationsEn());
}

// Pressed through the accessibility interface, as assistive technology does.
bool press(QWidget* w)
{
    // A null widget or a missing interface ends in false, so callers can pass the result of a
    // lookup directly.
    QAccessibleInterface* a = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    QAccessibleActionInterface* actions = a ? a->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    // Says that the press was carried out, not that it had an effect.
    return true;
}

// The open menu's entry with the accessible name `label`, pressed through its interface.
bool pressInMenu(const QString& label)
{
    // Unlike choose(), which calls the menu with an index, this goes through the entry's own
    // interface and so also checks that the entry can be pressed that way.
    AppMenuPopup* menu = openMenu();
    if (!menu)
        return false;
    const QList<QWidget*>& entries = menu->entryWidgets();
    for (int i = 0; i < entries.size(); ++i)
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(entries[i]))
            if (a->text(QAccessible::Name) == label)
                return press(entries[i]);
    return false;
}

// The cloud-only and held marks carry their texts as tooltips, and stay beside the buttons
// while the row is hovered, so that the pointer can rest on them.
TEST(CloudRowMarks, CloudOnlyAndHeldMarksCarryTheirTooltips)
{
    // This test has no fixture, so it chooses the language itself.
    useLocalizations(AppLocalizationsEn());
    QWidget window;
    window.resize(300, 100);
    auto* row = new CloudRow(&window);
    row->setGeometry(0, 0, 300, CloudRow::kHeight);
    CloudRowInputs in;
    in.key = QStringLiteral("f1");
    in.name = QStringLiteral("report.pdf");
    // Both marks are asked for at once, so that their order and places can be compared.
    in.cloudOnly = true;
    in.held = QStringLiteral("Storage full. On this device only for now");
    row->setInputs(in);
    window.show();
    // The names of a row's parts end in its key, here "f1".
    auto* cloud = row->findChild<QWidget*>(QStringLiteral("cloud.badge-f1"));
    auto* held = row->findChild<QWidget*>(QStringLiteral("cloud.held-f1"));
    ASSERT_NE(cloud, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(cloud->isVisible());
    EXPECT_TRUE(held->isVisible());
    EXPECT_EQ(cloud->toolTip(), "Cloud only");
    EXPECT_EQ(held->toolTip(), "Storage full. On this device only for now");
    EXPECT_LT(cloud->x(), held->x());

    // The event is sent by hand, so the hover does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(row, &enter);
    auto* more = row->findChild<QWidget*>(QStringLiteral("cloud.more-f1"));
    ASSERT_TRUE(more->isVisible());
    EXPECT_TRUE(held->isVisible());
    // right() is the last column inside the mark, so even when equal the two would share one
    // column at most.
    EXPECT_LE(held->geometry().right(), more->x());

    in.cloudOnly = false;
    // An empty optional means no mark.
    in.held.reset();
    row->setInputs(in);
    // The pointers from before are used again: new inputs hide the marks of the same row and do
    // not delete them.
    EXPECT_FALSE(cloud->isVisible());
    EXPECT_FALSE(held->isVisible());
}

TEST(CloudSidebarInTheWindow, AFolderAndANoteAreMadeByKeyboardFromTheRail)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    run(bindings::api::cloud::openStation((f.dir.path() + "/files").toStdString()));
    run(f.state->station().load());
    // Declared after `f` and so destroyed first, together with the shell that refers to the
    // fixture's state.
    QWidget window;
    window.resize(1400, 800);
    auto* shell = new AppShell(*f.state, *f.themes, &f.window, &window);
    shell->resize(window.size());
    window.show();
    // A widget only has the keyboard focus while its window is active, and the steps below depend
    // on focus.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    ASSERT_TRUE(press(shell->findChild<QAbstractButton*>(QStringLiteral("nav.cloud"))));
    CloudSidebar* sidebar = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sidebar = shown<CloudSidebar>(shell, "cloud.sidebar")); }));

    // Tab from the search field to the notebook's header; its "+" key opens the section menu.
    auto* search = shown<QLineEdit>(sidebar, "cloud.search");
    ASSERT_TRUE(search);
    search->setFocus();
    ASSERT_TRUE(spinUntil([&] { return search->hasFocus(); }));
    // Stops at the header, when nothing has the focus, or after 12 presses, so a broken tab order
    // ends in the check below and not in an endless loop.
    for (int i = 0; i < 12 && QApplication::focusWidget()
         && QApplication::focusWidget()->objectName() != "cloud.section-note";
         ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* header = QApplication::focusWidget();
    ASSERT_TRUE(header && header->objectName() == "cloud.section-note");
    QTest::keyClick(header, Qt::Key_Plus);
    ASSERT_TRUE(pressInMenu("New folder"));
    QLineEdit* name = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (name = shown<QLineEdit>(&window, "cloud.folder.name")); }));
    QTest::keyClicks(name, "runbooks");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return f.state->noteFolders().folders().contains("runbooks"); }));
    // Waited for on its own: the folder can be in the tree before the sidebar has made it the
    // target, and the note made next depends on the target.
    ASSERT_TRUE(spinUntil([&] { return sidebar->targetOf(CloudSection::note) == "runbooks"; }));

    // "New or add", then "New note": the note lands in the new folder and opens for its title.
    ASSERT_TRUE(press(shown<QAbstractButton>(sidebar, "cloud.add")));
    ASSERT_TRUE(pressInMenu("New note"));
    ASSERT_TRUE(spinUntil([&] { return f.state->notes().items().size() == 1; }));
    EXPECT_EQ(f.state->notes().items().front().folder, "runbooks");
    NotePage* page = nullptr;
    // Stores the page first and asks for its visibility only if there is one.
    ASSERT_TRUE(spinUntil([&] { return (page = shell->notes().notePage()) && page->isVisible(); }));
    // The offscreen platform gives no window the activation back when a menu closes.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(spinUntil([&] { return page->titleField()->hasFocus(); }));
    EXPECT_TRUE(spinUntil([&] {
        return shown(sidebar, "cloud.note-" + f.state->notes().items().front().id) != nullptr;
    }));
}

// While the encrypted data waits for the master password, the footer's link asks for it in place
// instead of opening the settings.
TEST(CloudSidebarInTheWindow, TheFootersLinkAsksForTheMasterPasswordWhileSyncIsLocked)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    // Stands in for a signed-in account whose data is locked. It is in place before the shell is
    // built, so the footer shows the locked state from the start.
    SyncPreview account;
    account.state = protocol::SyncState::locked;
    account.email = QStringLiteral("ada@example.com");
    f.state->sync().showPreview(account);
    QWidget window;
    window.resize(1400, 800);
    auto* shell = new AppShell(*f.state, *f.themes, &f.window, &window);
    shell->resize(window.size());
    window.show();

    ASSERT_TRUE(press(shell->findChild<QAbstractButton*>(QStringLiteral("nav.cloud"))));
    QAbstractButton* link = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        link = shown<QAbstractButton>(shell, QStringLiteral("cloud.footer.action"));
        return link != nullptr;
    }));
    EXPECT_EQ(link->text(), "Enter master password");
    link->click();
    QDialog* unlock = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        unlock = shown<QDialog>(&window, QStringLiteral("sync.unlockDialog"));
        return unlock != nullptr;
    }));
    // The settings must neither be the current page nor have been opened behind it.
    EXPECT_NE(shell->pages().page, ShellPage::settings);
    EXPECT_FALSE(shell->pages().isOpen(ShellPage::settings));
    // The dialog is dismissed and pending work left to finish while the window and the fixture
    // still exist.
    unlock->reject();
    test::settle();
}

} // namespace
} // namespace tarnwick::test
