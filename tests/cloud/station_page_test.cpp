// The station page, its rows, the station actions' questions and the preview, over the real
// backend on a temporary profile: a station folder of the test's own, files added from a local
// folder, and the account signed out (no service).
#include "cloud/file_station.h"
#include "state/folder_tree.h"
#include "cloud/station_actions.h"
#include "cloud/station_cloud.h"
#include "cloud/station_location.h"
#include "cloud/station_page.h"
#include "cloud/station_preview_view.h"
#include "cloud/station_table.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "support/shell_fixture.h"
#include "sync/sync_controller.h"
#include "theme/app_palette.h"
#include "theme/theme_data.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/elided_label.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_theme.h"
#include "support/accessible_texts.h"
#include "support/painted_text.h"
#include "support/scoped_environment.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::test {
namespace {

// Finds the first visible widget of that name, so a hidden or replaced one does not count, and
// returns null when there is none. A null name matches any, as in findChildren itself.
template <class T = QWidget> T* shown(QWidget* root, const QString& name)
{
    for (T* w : root->findChildren<T*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

QString labelText(QWidget* root, const char* key)
{
    auto* label = shown<QLabel>(root, QLatin1String(key));
    return label ? label->text() : QStringLiteral("<none>");
}

// Runs a StationPage inside a plain window over the fixture's real state. Local files are made
// under src() and go in through the station's own add, so ids, sizes and folders are those the
// backend gives. The page's clock and its send action are replaced by members that the tests set
// and read.
class StationPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare visible texts, so the language is fixed before any widget is built.
        useLocalizations(AppLocalizationsEn());
        // The station folder lies in the fixture's temporary directory and is opened before
        // load(), which reads what the station holds.
        run(bindings::api::cloud::openStation((fixture.dir.path() + "/files").toStdString()));
        QDir().mkpath(src());
        run(station().load());
        window.resize(1000, 700);
        window.show();
    }
    void TearDown() override
    {
        // Open dialogs are rejected so that the tasks waiting on them can finish, and settle()
        // lets them do so while the window and the state still exist.
        for (auto* d : window.findChildren<QDialog*>())
            d->reject();
        test::settle();
    }

    FileStation& station() { return fixture.state->station(); }
    QString src() const { return fixture.dir.path() + "/src"; }
    QString local(const QString& relative, const QByteArray& bytes = "x")
    {
        const QString path = src() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Adds local files (made with `bytes`) into a station folder.
    std::vector<StationItem> add(
        const QStringList& names, const QString& folder = {}, const QByteArray& bytes = "x")
    {
        QStringList paths;
        // Each call uses a source folder of its own, f0, f1 and so on, so two calls can add files
        // of the same name without one overwriting the other's source.
        for (const QString& n : names)
            paths << local(QStringLiteral("f%1/").arg(m_batch) + n, bytes);
        ++m_batch;
        const StationAddReport report = run(station().addPaths(paths, folder, false));
        EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join(u'\n').toStdString();
        return report.items;
    }
    // Looks in any folder and takes the first match, so tests that use it keep their names
    // distinct. An unknown name is recorded as a failure; the static empty file only gives the
    // reference something to refer to.
    const StationFile& file(const QString& name)
    {
        for (const StationFile& f : station().files())
            if (f.name == name)
                return f;
        ADD_FAILURE() << name.toStdString();
        static StationFile none;
        return none;
    }
    StationPage* makePage()
    {
        // The window owns the page. The send action only stores the items, so a test can see what
        // would have been sent.
        page = new StationPage(
            fixture.state.get(),
            [this](std::vector<StationItem> items) { sent = std::move(items); }, &window);
        page->setGeometry(window.rect());
        // Double clicks are judged by this clock, so a test sets the gap between two clicks by
        // adding to now, without waiting.
        page->setClock([this] { return now; });
        page->show();
        QApplication::processEvents();
        return page;
    }
    QStringList visibleNames() const
    {
        QStringList out;
        for (const StationItem& item : page->visible())
            out << item.name();
        return out;
    }
    void click(const QString& key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        for (const StationItem& item : page->visible())
            if (item.key() == key) {
                // Returns right after the tap, because a tap can open a folder and change the rows
                // this loop is walking.
                page->tap(item, modifiers);
                return;
            }
        ADD_FAILURE() << "no row " << key.toStdString();
    }

    // Declared before the window and so destroyed after it: the page and the preview views are the
    // window's children and hold pointers into this state.
    ShellFixture fixture;
    QWidget window;
    StationPage* page = nullptr;
    std::vector<StationItem> sent;
    int64_t now = 1'000'000;
    int m_batch = 0;
};

TEST_F(StationPageTest, DoubleClickTakesAtMostFourHundredMilliseconds)
{
    run(station().folders().create({}, QStringLiteral("Docs")));
    add({QStringLiteral("a.txt")}, QStringLiteral("Docs"));
    makePage();
    click(QStringLiteral("folder:Docs"));
    // The three clicks fall at 0, 401 and 801 ms. The second is too late to pair with the first
    // but starts a new pair, which the third completes at exactly 400.
    now += 401;
    click(QStringLiteral("folder:Docs"));
    EXPECT_EQ(page->folder(), QString()) << "401 ms: two single clicks";
    now += 400;
    click(QStringLiteral("folder:Docs"));
    EXPECT_EQ(page->folder(), QStringLiteral("Docs")) << "400 ms: a double click";
    QApplication::processEvents();
    EXPECT_EQ(visibleNames(), QStringList {"a.txt"});
    EXPECT_TRUE(page->selection().selected.isEmpty());
    EXPECT_EQ(labelText(page, "station.summary"), QStringLiteral("· 0 folders, 1 file"));
    // The crumb of the current folder does nothing; the top crumb goes back.
    EXPECT_FALSE(shown<HoverTap>(page, QStringLiteral("station.crumb-Docs"))->isTapEnabled());
    // The top level's path is empty, so its crumb's name ends at the dash.
    shown<HoverTap>(page, QStringLiteral("station.crumb-"))->accessiblePress();
    EXPECT_EQ(page->folder(), QString());
}

TEST_F(StationPageTest, MenuOfSeveralRowsOffersDeleteKItemsAndNoRename)
{
    run(station().folders().create({}, QStringLiteral("Docs")));
    add({QStringLiteral("one.png"), QStringLiteral("two.txt")});
    makePage();
    const QString one = QStringLiteral("file:") + file(QStringLiteral("one.png")).id;
    const QString two = QStringLiteral("file:") + file(QStringLiteral("two.txt")).id;
    click(one);
    // Folders come first, so the rows are Docs, one.png, two.txt. The range from one.png up to
    // Docs takes in two rows and leaves two.txt out.
    click(QStringLiteral("folder:Docs"), Qt::ShiftModifier);
    ASSERT_EQ(page->selection().selected.size(), 2);

    // A right click on a selected row of the selection keeps it.
    const StationItem clicked = StationItem::ofFile(file(QStringLiteral("one.png")));
    // Comes before menuEntries(), as it settles the selection that the entries are made for.
    page->prepareMenu(clicked);
    QStringList labels;
    for (const auto& e : page->menuEntries(clicked))
        labels << e.label;
    // Rename and Preview act on one item and are missing here, and Delete says how many it will
    // take.
    EXPECT_EQ(labels, (QStringList {"Send to servers…", "Save as…", "Move to…", "Delete 2 items"}));
    EXPECT_TRUE(page->menuEntries(clicked).back().danger);

    // On an unselected row it replaces the selection with that row alone.
    page->prepareMenu(StationItem::ofFile(file(QStringLiteral("two.txt"))));
    // The selection is replaced, so the entries below are for one row: Rename is back and Delete
    // has no count. Being a .txt it gets no Preview, which the .png below does.
    EXPECT_EQ(page->selection().selected, QSet<QString> {two});
    labels.clear();
    for (const auto& e : page->menuEntries(StationItem::ofFile(file(QStringLiteral("two.txt")))))
        labels << e.label;
    EXPECT_EQ(
        labels, (QStringList {"Send to servers…", "Save as…", "Rename", "Move to…", "Delete"}));
    labels.clear();
    page->prepareMenu(clicked);
    for (const auto& e : page->menuEntries(clicked))
        labels << e.label;
    EXPECT_TRUE(labels.contains(QStringLiteral("Preview")));

    // The toolbar follows: one selected item can be renamed, two cannot.
    EXPECT_TRUE(shown<QAbstractButton>(page, QStringLiteral("station.rename"))->isEnabled());
    EXPECT_EQ(labelText(page, "station.count"), QStringLiteral("1 selected"));
    // The menu was last prepared for one.png alone, so the action sends that item and not the
    // earlier pair.
    page->runRowAction(StationPage::RowAction::send, clicked);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().key(), one);
}

// A screen reader's user moves a file: the destination chosen with the row's toggle, as
// assistive technology offers it, enables "Move here", and its press moves the file there.
TEST_F(StationPageTest, AFileMovesToADestinationChosenThroughAssistiveTechnology)
{
    run(station().folders().create({}, QStringLiteral("inbox")));
    add({QStringLiteral("report.txt")});
    makePage();
    const StationItem item = StationItem::ofFile(file(QStringLiteral("report.txt")));
    // The action works on the selection, so the row is selected first, as a right click would do.
    page->prepareMenu(item);
    page->runRowAction(StationPage::RowAction::move, item);
    QWidget* row = nullptr;
    // The move dialog opens from a task, so its row appears only after some turns of the event
    // loop.
    ASSERT_TRUE(spinUntil([&] { return (row = shown(&window, "cloud.move-inbox")) != nullptr; }));
    auto* confirm = shown<QAbstractButton>(&window, QStringLiteral("cloud.move.confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(confirm->isEnabled()) << "the file is in the top level: nothing is picked";

    QAccessibleInterface* destination = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(destination->actionInterface(), nullptr);
    // Goes through the accessible action and not a click, so the row has to offer a toggle and
    // handle it itself.
    destination->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(destination->state().checked);
    // "cloud.move-" is the row of the top level, whose path is empty. Picking another destination
    // must uncheck it.
    EXPECT_FALSE(
        QAccessible::queryAccessibleInterface(shown(&window, "cloud.move-"))->state().checked);
    // Stops here if still disabled, since pressing a disabled button does nothing and the wait
    // below would only time out.
    ASSERT_TRUE(confirm->isEnabled());
    QAccessible::queryAccessibleInterface(confirm)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(spinUntil([&] { return file(QStringLiteral("report.txt")).folder == "inbox"; }));
}

TEST_F(StationPageTest, SortsFoldersFirstInEitherDirection)
{
    // Folder "big" holds three items, "small" one; "old" holds the oldest file.
    station().now = [] { return QDateTime::fromMSecsSinceEpoch(2'000'000'000'000, Qt::UTC); };
    add({QStringLiteral("x.txt"), QStringLiteral("y.txt"), QStringLiteral("z.txt")},
        QStringLiteral("big"));
    station().now = [] { return QDateTime::fromMSecsSinceEpoch(1'000'000'000'000, Qt::UTC); };
    add({QStringLiteral("w.txt")}, QStringLiteral("small"));
    run(station().folders().create({}, QStringLiteral("empty")));
    station().now = [] { return QDateTime::fromMSecsSinceEpoch(1'500'000'000'000, Qt::UTC); };
    add({QStringLiteral("tiny.txt")}, {}, "1");
    add({QStringLiteral("large.txt")}, {}, QByteArray(5000, 'l'));
    makePage();
    // Presses a column header and returns the new order. A first press sorts ascending by that
    // column, a second one reverses it.
    const auto sortBy = [&](const char* key) {
        shown<HoverTap>(page, QLatin1String(key))->accessiblePress();
        return visibleNames();
    };
    EXPECT_EQ(visibleNames(), (QStringList {"big", "empty", "small", "large.txt", "tiny.txt"}));
    // A folder is sorted by its number of items (0, 1, 3) and a file by its bytes (1, 5000). The
    // two kinds are not mixed: folders stay on top in both directions.
    EXPECT_EQ(sortBy("station.sort-size"),
        (QStringList {"empty", "small", "big", "tiny.txt", "large.txt"}));
    EXPECT_EQ(sortBy("station.sort-size"),
        (QStringList {"big", "small", "empty", "large.txt", "tiny.txt"}));
    // By added: the newest file below a folder; an empty folder counts as 0. The two top
    // files were added together, so their order is open.
    EXPECT_EQ(sortBy("station.sort-added").mid(0, 3), (QStringList {"empty", "small", "big"}));
    EXPECT_EQ(sortBy("station.sort-added").mid(0, 3), (QStringList {"big", "small", "empty"}));
}

TEST_F(StationPageTest, SearchFindsFilesEverywhereWithTheirFolders)
{
    add({QStringLiteral("Q1 report.pdf")}, QStringLiteral("a/b"));
    add({QStringLiteral("q1 REPORT.pdf")});
    add({QStringLiteral("notes.md")}, QStringLiteral("report"));
    makePage();
    auto* search = shown<QLineEdit>(page, QStringLiteral("station.search"));
    // The spaces and the capitals are part of the test: the search ignores both.
    search->setText(QStringLiteral("  REPORT "));
    QStringList found = visibleNames(); // The two names tie; their order is open.
    found.sort();
    // notes.md lies in a folder called report and is not found, nor is that folder: only file
    // names are searched.
    EXPECT_EQ(found, (QStringList {"Q1 report.pdf", "q1 REPORT.pdf"}));
    EXPECT_EQ(labelText(page, "station.summary"), QStringLiteral("· 2 files found"));
    // Results come from several folders, so there is no single place where a new folder would go.
    EXPECT_FALSE(shown<QAbstractButton>(page, QStringLiteral("station.new-folder"))->isEnabled());
    const QString nested = QStringLiteral("file:") + file(QStringLiteral("Q1 report.pdf")).id;
    const QString top = QStringLiteral("file:") + file(QStringLiteral("q1 REPORT.pdf")).id;
    // Only a result from inside a folder names its place; one from the top level has an empty
    // path.
    EXPECT_EQ(page->list()->rowOf(nested)->data().path, QStringLiteral("a / b"));
    EXPECT_EQ(page->list()->rowOf(top)->data().path, QString());
    // Spaces alone are no search.
    search->setText(QStringLiteral("   "));
    // The listing is that of the current folder again, folders first, and not a result list of
    // everything.
    EXPECT_EQ(visibleNames(), (QStringList {"a", "report", "q1 REPORT.pdf"}));
    search->setText(QStringLiteral("nothing like it"));
    QApplication::processEvents();
    EXPECT_NE(shown(page, QStringLiteral("station.empty")), nullptr);
}

TEST_F(StationPageTest, CountsColumnsAndLocations)
{
    add({QStringLiteral("only.txt")});
    makePage();
    EXPECT_EQ(labelText(page, "station.count"), QStringLiteral("1 item"));
    const QString key = QStringLiteral("file:") + file(QStringLiteral("only.txt")).id;
    // Signed out, a file with local content waits for sign-in; no transfer button.
    EXPECT_EQ(labelText(page, ("station.location-" + key).toUtf8().constData()),
        QStringLiteral("This device only · Not signed in"));
    // There is nothing to start or pause while signed out, so the row has no transfer button.
    EXPECT_EQ(shown(page, QStringLiteral("station.transfer-") + key), nullptr);
    struct Case {
        int width;
        bool location;
        bool added;
    };
    // 479 and 480 sit on either side of the limit for the Location column. By 700 the Added column
    // is there as well.
    for (const Case& c :
        {Case {479, false, false}, Case {480, true, false}, Case {700, true, true}}) {
        auto* table = page->findChild<QWidget*>(QStringLiteral("station.table"));
        // The limits apply to the table and not the page, so the page is made wider by whatever
        // surrounds the table.
        page->resize(c.width + (page->width() - table->width()), page->height());
        QApplication::processEvents();
        // Checks that sum: at another width the expectations below would be testing the wrong
        // case.
        ASSERT_EQ(table->width(), c.width);
        EXPECT_EQ(shown(page, QStringLiteral("station.header.location")) != nullptr, c.location)
            << c.width;
        EXPECT_EQ(shown(page, QStringLiteral("station.sort-added")) != nullptr, c.added) << c.width;
        EXPECT_EQ(shown(page, QStringLiteral("station.location-") + key) != nullptr, c.location)
            << c.width;
    }
}

// The toolbar's buttons keep their widths and stay in sight at any page width: a wide page has
// them, the count and the search field on one line; a narrower one puts the count and the field
// on a line of their own under the buttons, and the narrowest (the workspace beside the side
// list) wraps the buttons too. Nothing scrolls, and the toolbar does not hold the page wide.
TEST_F(StationPageTest, TheToolbarWrapsRatherThanHidingButtons)
{
    add({QStringLiteral("only.txt")});
    makePage();
    const char* const keys[] = {"station.add", "station.new-folder", "station.send", "station.save",
        "station.rename", "station.delete"};
    auto* add = shown<AppButton>(page, QStringLiteral("station.add"));
    ASSERT_NE(add, nullptr);
    // Walks up from a button to the page. A scroll area on the way could hide buttons while their
    // geometry still looked right.
    for (QWidget* w = add->parentWidget(); w && w != page; w = w->parentWidget())
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(w), nullptr) << "the buttons scroll";
    // The vertical centre in page coordinates. Widgets of different heights on one line share it
    // to within a pixel, where their tops would differ.
    const auto middle = [this](QWidget* w) { return w->mapTo(page, w->rect().center()).y(); };
    const struct {
        int width;
        bool oneLine; // the count and the search field level with the buttons
        bool buttonsWrap;
    } cases[] = {{1280, true, false}, {700, false, false}, {480, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        window.resize(c.width, 700);
        page->setGeometry(0, 0, c.width, 700);
        // Looks the widgets up afresh and tests both conditions together, since the toolbar may
        // pass through other arrangements before the layout settles.
        const auto laidOut = [&] {
            auto* last = shown(page, QStringLiteral("station.delete"));
            auto* search = shown(page, QStringLiteral("station.search"));
            return last && search && (std::abs(middle(search) - middle(add)) <= 1) == c.oneLine
                && (middle(last) > middle(add)) == c.buttonsWrap;
        };
        EXPECT_TRUE(spinUntil(laidOut, 5000));
        // A toolbar with a wide minimum would pass the other checks and still keep the window from
        // being narrowed.
        EXPECT_LE(page->minimumSizeHint().width(), c.width) << "the toolbar holds the page wide";
        for (const char* key : keys) {
            auto* b = shown<AppButton>(page, QLatin1String(key));
            ASSERT_NE(b, nullptr) << key;
            // The exact preferred size, so buttons must move to another line and not shrink to
            // fit.
            EXPECT_EQ(b->size(), b->sizeHint()) << key << " is squeezed";
            const QRect onPage(b->mapTo(page, QPoint(0, 0)), b->size());
            EXPECT_TRUE(page->rect().contains(onPage)) << key << " is out of sight";
        }
        for (const char* key : {"station.count", "station.search"}) {
            auto* w = shown(page, QLatin1String(key));
            ASSERT_NE(w, nullptr) << key;
            EXPECT_TRUE(page->rect().contains(QRect(w->mapTo(page, QPoint(0, 0)), w->size())))
                << key;
            // The level case needs no check here; the wait above has already compared the middles.
            if (!c.oneLine) {
                EXPECT_GT(middle(w), middle(add)) << key << " is not under the buttons";
            }
        }
    }
}

// A Location text too long for its column goes on two lines, where the content is and then why
// it waits, so neither its start nor its state and percentage are lost.
TEST(StationRowTest, ALocationTooLongForItsColumnKeepsWhereItIsAndWhyItWaits)
{
    useLocalizations(AppLocalizationsEn());
    StationList list;
    list.resize(600, 200);
    list.show();
    StationFile file;
    file.id = QStringLiteral("f1");
    file.name = QStringLiteral("backup.tar");
    // The first three texts do not fit beside the other columns and are split at the dot; the last
    // two fit and must stay whole. The first also has a button, which takes room from the text.
    const struct {
        QString text;
        bool action;
        int lines;
    } cases[] = {
        {QStringLiteral("This device only · Uploading 42%"), true, 2},
        {QStringLiteral("This device only · Waiting to upload"), false, 2},
        {QStringLiteral("This device only · Does not fit in the free space"), false, 2},
        {QStringLiteral("仅本机 · 剩余空间放不下"), false, 1},
        {QStringLiteral("This device and cloud"), false, 1},
    };
    for (const auto& c : cases) {
        StationRowData data;
        data.item = StationItem::ofFile(file);
        StationLocation at;
        at.text = c.text;
        if (c.action) {
            at.action = StationLocation::Action::pause;
            at.actionLabel = QStringLiteral("Pause upload");
        }
        data.location = at;
        // Set before it is shown, as rows are when the list is built off screen.
        StationRow row(&list);
        row.hide();
        row.resize(600, kStationRowHeight);
        row.setRow(data, true, false);
        row.show();
        QApplication::processEvents();
        auto* label = row.findChild<QLabel*>(QStringLiteral("station.location-file:f1"));
        ASSERT_NE(label, nullptr);
        // "This device only · Uploading 42%" becomes "This device only" over "Uploading 42%". The
        // line break replaces the separator, so joining the lines with it must give the text back.
        const QStringList lines = label->text().split(u'\n');
        EXPECT_EQ(lines.size(), c.lines) << label->text().toStdString();
        EXPECT_EQ(lines.join(QStringLiteral(" · ")), c.text) << "nothing cut";
        for (const QString& line : lines)
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width())
                << line.toStdString();
        // Two lines have to fit the row's fixed height too, or the second would be clipped.
        EXPECT_LE(lines.size() * label->fontMetrics().height(), label->height());
        // The break is for the eye only; a screen reader gets the text on one line.
        EXPECT_EQ(label->accessibleName(), c.text);
        if (c.action) {
            auto* transfer
                = row.findChild<QAbstractButton*>(QStringLiteral("station.transfer-file:f1"));
            ASSERT_NE(transfer, nullptr);
            EXPECT_GE(transfer->x(), label->geometry().right()) << "the button follows the text";
        }
    }
}

TEST_F(StationPageTest, KeyboardSelectsAllAndDeleteAsks)
{
    add({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    makePage();
    auto* table = page->findChild<QWidget*>(QStringLiteral("station.table"));
    // The shortcuts belong to the table, so it needs the focus before the keys are sent.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(page->selection().selected.size(), 2);
    EXPECT_EQ(labelText(page, "station.count"), QStringLiteral("2 selected"));
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_TRUE(page->selection().selected.isEmpty());
    // With nothing selected, Down picks a single row. Ctrl+A then extends that to both, so Delete
    // asks about two.
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(page->selection().selected.size(), 1);
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Delete);
    // The null name takes whichever alert is visible.
    auto* alert = shown<AppAlert>(&window, QString());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->findChild<QLabel*>() ? true : false, true);
    shown<QAbstractButton>(alert, QStringLiteral("alert.confirm"))->click();
    // The confirmed delete finishes later. The page's selection is waited for separately, as it is
    // cleared in response to the files going.
    EXPECT_TRUE(spinUntil([&] { return station().files().empty(); }));
    EXPECT_TRUE(spinUntil([&] { return page->selection().selected.isEmpty(); }));
}

TEST_F(StationPageTest, DropWhileSearchingAddsToTheFolderAndKeepsTheSelection)
{
    run(station().folders().create({}, QStringLiteral("in")));
    add({QStringLiteral("keep.txt")}, QStringLiteral("in"));
    makePage();
    click(QStringLiteral("folder:in"));
    // 100 ms is well inside the 400 ms of a double click, so the second click opens the folder.
    now += 100;
    click(QStringLiteral("folder:in"));
    ASSERT_EQ(page->folder(), QStringLiteral("in"));
    shown<QLineEdit>(page, QStringLiteral("station.search"))->setText(QStringLiteral("keep"));
    click(QStringLiteral("file:") + file(QStringLiteral("keep.txt")).id);
    const auto selectedBefore = page->selection().selected;

    QMimeData mime;
    // One local file and one web address: only the first can be added, which makes two files in
    // the station with keep.txt.
    mime.setUrls({QUrl::fromLocalFile(local(QStringLiteral("dropped.txt"))),
        QUrl(QStringLiteral("https://example.com/remote.txt"))});
    auto* table = page->findChild<QWidget*>(QStringLiteral("station.table"));
    // The events are sent straight to the table, as no real drag is running. The enter has to come
    // first: it is what sets dragging, and the drop clears it.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table, &enter);
    EXPECT_TRUE(page->dragging());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table, &drop);
    EXPECT_FALSE(page->dragging());
    ASSERT_TRUE(spinUntil([&] { return station().files().size() == 2; }));
    // The search lists files from everywhere, but the drop still goes to the folder that was open
    // when the search began.
    EXPECT_EQ(file(QStringLiteral("dropped.txt")).folder, QStringLiteral("in"));
    QApplication::processEvents();
    // dropped.txt does not match the search "keep", and its arrival must not disturb the selected
    // row.
    EXPECT_EQ(page->selection().selected, selectedBefore);
}

TEST_F(StationPageTest, DeletedFolderLeavesThePageAtItsNearestAncestor)
{
    add({QStringLiteral("deep.txt")}, QStringLiteral("a/b/c"));
    add({QStringLiteral("stay.txt")}, QStringLiteral("a"));
    makePage();
    page->showAt(QStringLiteral("a/b/c"), std::nullopt);
    ASSERT_EQ(page->folder(), QStringLiteral("a/b/c"));
    // The page, its path bar included, reads as its words: its icons reach a screen reader as
    // no glyph.
    const QStringList read = accessibleTexts(page);
    EXPECT_FALSE(holdsPrivateUse(read)) << read.join(u'|').toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("c"))) << read.join(u'|').toStdString();
    // Removes a/b and with it the folder being shown. The nearest folder left above a/b/c is a,
    // which stay.txt keeps in being.
    run(station().remove({StationItem::ofFolder(QStringLiteral("a/b"))}));
    QApplication::processEvents();
    EXPECT_EQ(page->folder(), QStringLiteral("a"));
    EXPECT_EQ(visibleNames(), QStringList {"stay.txt"});
}

TEST_F(StationPageTest, UsageLinkFollowsTheFill)
{
    makePage();
    EXPECT_EQ(shown(page, QStringLiteral("station.usage")), nullptr) << "signed out: no link";
    // Shows the page a signed-in account with the given usage of 1000 bytes and returns the label
    // inside the link, or null when there is no link.
    const auto show = [&](int64_t used) {
        SyncPreview account;
        account.state = protocol::SyncState::ready;
        protocol::CloudUsage usage {};
        usage.total = 1000;
        usage.used = used;
        account.cloudUsage = usage;
        fixture.state->sync().showPreview(account);
        QApplication::processEvents();
        auto* link = shown(page, QStringLiteral("station.usage"));
        return link ? link->findChild<QLabel*>() : nullptr;
    };
    // 900 of 1000 is exactly 90%, where the warning colour starts; 899 is just below it and keeps
    // the ordinary one.
    QLabel* text = show(900);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Cloud: 900 B of 1000 B used"));
    EXPECT_EQ(text->palette().color(QPalette::WindowText), currentPalette().warningText());
    // The label is fetched again, since the page may have rebuilt the link for the new numbers.
    text = show(899);
    EXPECT_EQ(text->palette().color(QPalette::WindowText), currentPalette().textSecondary());
}

// Saving several items asks for a folder: without a Downloads folder the chooser opens in the
// home folder, not in the folder the program was started from.
TEST_F(StationPageTest, SavingSeveralItemsAsksForAFolderFromHome)
{
    const std::vector<StationItem> items = add({"a.txt", "b.txt"});
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Put back once the chooser is open: it reads them when it is made.
    std::optional<ScopedEnvironment> homeFolder(std::in_place, "HOME", home.path().toUtf8());
    std::optional<ScopedEnvironment> config(
        std::in_place, "XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    // The task is kept and not run to its end here, as it waits for the chooser to be answered.
    auto saving = saveStationItems(&window, fixture.state.get(), items);
    QFileDialog* chooser = nullptr;
    const bool shownChooser = spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible())
                chooser = d;
        return chooser != nullptr;
    });
    config.reset();
    homeFolder.reset();
    ASSERT_TRUE(shownChooser);
    // Both sides are resolved, because the temporary folder may be reached through a link and then
    // be spelt in two ways.
    EXPECT_EQ(QDir(chooser->directory()).canonicalPath(), QDir(home.path()).canonicalPath());
    // Cancelling lets the task end, and run() waits for that, so it does not go on after the
    // window is gone.
    chooser->reject();
    run(std::move(saving));
}

TEST_F(StationPageTest, QuestionsNameWhatTheyAskAbout)
{
    // The capitals differ from those of the incoming Notes.txt, and the two must still count as a
    // clash.
    add({QStringLiteral("notes.TXT")});
    // The clash question takes local paths and shows their base names.
    EXPECT_EQ(station().conflicts({src() + "/else/Notes.txt"}, {}), QStringList {"Notes.txt"});
    EXPECT_EQ(stationConflictQuestion({"Notes.txt"}).title,
        QStringLiteral("\"Notes.txt\" is already here"));
    // Five names are the most that are listed; with a sixth, "and more" stands in for the rest.
    const QStringList five {"a", "b", "c", "d", "e"};
    EXPECT_TRUE(stationConflictQuestion(five).message.startsWith("a, b, c, d, e\n"));
    EXPECT_TRUE(stationConflictQuestion(five + QStringList {"f"})
                    .message.startsWith("a, b, c, d, e and more\n"));
    EXPECT_EQ(stationConflictQuestion(five).title,
        QStringLiteral("5 items have the same name as ones here"));

    run(station().folders().create({}, QStringLiteral("empty")));
    add({QStringLiteral("1"), QStringLiteral("2")}, QStringLiteral("full"));
    // Makes full hold two files and the folder sub with a third. The question counts through the
    // levels below and leaves full itself out: 1 folder and 3 files.
    add({QStringLiteral("3")}, QStringLiteral("full/sub"));
    const auto empty = stationDeleteQuestion(station(), {StationItem::ofFolder("empty")});
    EXPECT_EQ(empty.title, QStringLiteral("Delete the folder \"empty\"?"));
    EXPECT_EQ(empty.message, QStringLiteral("This folder is empty."));
    EXPECT_EQ(stationDeleteQuestion(station(), {StationItem::ofFolder("full")}).message,
        QStringLiteral("The 1 folder and 3 files inside it will be deleted too. This cannot be "
                       "undone."));
    // With several items selected the title gives the number selected, not what lies inside the
    // folder.
    EXPECT_EQ(stationDeleteQuestion(station(),
                  {StationItem::ofFile(file("notes.TXT")), StationItem::ofFolder("full")})
                  .title,
        QStringLiteral("Delete the 2 selected items?"));
}

// Opens the preview view directly, without the dialog around it.
class StationPreviewTest : public StationPageTest {
protected:
    // Waits until the view has left its loading state, so the caller can check the result at once.
    // Opening another file makes a new view and points the member at it; the window keeps the
    // earlier one until the end.
    StationPreviewView* open(const QString& name)
    {
        view = new StationPreviewView(fixture.state.get(), {}, file(name), {}, {}, &window);
        view->resize(800, 600);
        view->show();
        EXPECT_TRUE(spinUntil([&] { return view->shown() != StationPreviewView::Shown::loading; }));
        QApplication::processEvents();
        return view;
    }
    StationPreviewView* view = nullptr;
};

TEST_F(StationPreviewTest, TextUpToOneMebibyte)
{
    // 1,048,576 is 1024 * 1024. The limit itself is still shown and one byte more is refused.
    add({QStringLiteral("exact.txt")}, {}, QByteArray(1'048'576, 'a'));
    add({QStringLiteral("over.txt")}, {}, QByteArray(1'048'577, 'a'));
    EXPECT_EQ(open(QStringLiteral("exact.txt"))->shown(), StationPreviewView::Shown::text);
    EXPECT_EQ(view->text().size(), 1'048'576);
    EXPECT_NE(shown(view, QStringLiteral("station.preview.text.") + file("exact.txt").id), nullptr);
    EXPECT_EQ(open(QStringLiteral("over.txt"))->shown(), StationPreviewView::Shown::error);
    EXPECT_EQ(view->errorText(),
        QStringLiteral("This file is larger than 1.00 MB, so it is not previewed. Save it to your "
                       "device to open it."));
    EXPECT_NE(shown(view, QStringLiteral("station.preview.unavailable")), nullptr);
}

TEST_F(StationPreviewTest, Latin1IsBinaryAndOpenAnywayShowsReplacement)
{
    // In UTF-8, 0xe9 opens a three-byte character, but a space follows, so the text is invalid and
    // is treated as binary in spite of its .txt name.
    add({QStringLiteral("legacy.txt")}, {}, QByteArray("caf\xe9 ok"));
    ASSERT_EQ(open(QStringLiteral("legacy.txt"))->shown(), StationPreviewView::Shown::binary);
    shown<QAbstractButton>(view, QStringLiteral("station.preview.anyway"))->click();
    // Checked without a turn of the event loop: the press must show the text at once, with U+FFFD
    // in place of the one bad byte.
    EXPECT_EQ(view->shown(), StationPreviewView::Shown::text);
    EXPECT_EQ(view->text(), QStringLiteral(u"caf\uFFFD ok"));
}

TEST_F(StationPreviewTest, ContentNowhereAndImageCounter)
{
    // A row whose content is neither here nor in the cloud.
    run(fixture.settings->set(FileStation::kItemPrefix + "ghost",
        QStringLiteral(R"({"id":"ghost","name":"ghost.txt","size":3,"folder":""})")));
    // The row was written straight into the settings, so the station learns of it only by loading
    // again.
    run(station().load());
    EXPECT_EQ(open(QStringLiteral("ghost.txt"))->errorText(),
        QStringLiteral("The contents of this file are not on this device and cannot be "
                       "downloaded from the cloud."));

    // The bytes are no picture, but images are picked out by their names, so these three count.
    add({QStringLiteral("1.png"), QStringLiteral("2.png"), QStringLiteral("3.png")}, {}, "not png");
    const auto images = stationImagesIn(station(), {});
    ASSERT_EQ(images.size(), 3u);
    // The view does not change files by itself: it reports the one wanted, and whoever owns it
    // answers with setFile(), as the test does below.
    std::optional<StationFile> asked;
    view = new StationPreviewView(
        fixture.state.get(), images, images[1], [&](StationFile f) { asked = f; }, {}, &window);
    view->resize(800, 600);
    view->show();
    EXPECT_EQ(labelText(view, "station.preview.counter"), QStringLiteral("2 / 3"));
    EXPECT_TRUE(
        shown<QAbstractButton>(view, QStringLiteral("station.preview.previous"))->isEnabled());
    EXPECT_TRUE(shown<QAbstractButton>(view, QStringLiteral("station.preview.next"))->isEnabled());
    QTest::keyClick(view, Qt::Key_Right);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->id, images[2].id);
    view->setFile(images[2], images);
    // Cleared so that a value here can only come from the next key press.
    asked.reset();
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_FALSE(asked) << "Right on the last image does nothing";
    // Bytes that are no picture say so, once the view has drawn what it loaded.
    const QByteArray imageKey = ("station.preview.image." + images[2].id).toUtf8();
    ASSERT_TRUE(spinUntil([&] {
        return view->shown() != StationPreviewView::Shown::loading
            && labelText(view, imageKey.constData()) != QStringLiteral("<none>");
    }));
    // The state stays image even for bytes that cannot be drawn; the complaint appears in the
    // picture's own label.
    EXPECT_EQ(view->shown(), StationPreviewView::Shown::image);
}

// The header is 52 high over a divider: the name in the medium title style, cut with an ellipsis
// at the width the header leaves it and cut again when the view narrows, the whole name in its
// tooltip and read by a screen reader; the size beside it in the small muted text.
TEST_F(StationPreviewTest, TheHeaderCutsALongNameAtItsLabelsWidth)
{
    const QString name = QStringLiteral("incident-review-of-the-storage-outage-in-the-eu-west-"
                                        "region-with-the-timeline-and-the-follow-up-actions.txt");
    // The size is chosen for the second half of the test, which compares the size label with
    // formatBytes(2048).
    add({name}, {}, QByteArray(2048, 'a'));
    open(name);
    auto* label = dynamic_cast<ElidedLabel*>(shown<QLabel>(view, "station.preview.name"));
    ASSERT_NE(label, nullptr) << "the name is an eliding label";
    QWidget* header = label->parentWidget();
    EXPECT_EQ(header->height(), 52);
    QString wide;
    // The narrow width comes second, so the name must be cut again on a resize and not just when
    // the view is first shown.
    for (const int width : {800, 420}) {
        SCOPED_TRACE(width);
        view->resize(width, 600);
        QString drawn;
        // Until the header is laid out at this width.
        EXPECT_TRUE(spinUntil([&] {
            drawn = joinedText(paintedTexts(label));
            return label->mapTo(view, QPoint(label->width(), 0)).x() < width - 40
                && cutToWidth(drawn, name, label->font(), label->contentsRect().width());
        })) << drawn.toStdString();
        if (width == 800)
            wide = drawn;
        else
            EXPECT_LT(drawn.size(), wide.size());
        // Font and colour are read from what the label paints, so they hold for the drawn text and
        // not just for the label's settings.
        const std::vector<PaintedText> painted = paintedTexts(label);
        ASSERT_FALSE(painted.empty());
        EXPECT_EQ(painted.front().font.pixelSize(), kitMediumTitleFont().pixelSize());
        EXPECT_EQ(painted.front().font.weight(), kitMediumTitleFont().weight());
        EXPECT_EQ(painted.front().colour.rgb(), kitPalette().text().rgb());
    }
    EXPECT_EQ(label->toolTip(), name);
    EXPECT_TRUE(accessibleTexts(label).contains(name));

    auto* size = shown<QLabel>(view, "station.preview.size");
    ASSERT_NE(size, nullptr);
    const std::vector<PaintedText> sizeRuns = paintedTexts(size);
    EXPECT_EQ(joinedText(sizeRuns), formatBytes(2048));
    ASSERT_FALSE(sizeRuns.empty());
    EXPECT_EQ(sizeRuns.front().font.pixelSize(), kitSmallBodyFont().pixelSize());
    EXPECT_EQ(sizeRuns.front().colour.rgb(), kitPalette().textMuted().rgb());

    // The header takes pixel rows 0 to 51, so the divider is row 52. It is sampled at both edges
    // and the middle to show that it spans the view.
    QImage picture(view->size(), QImage::Format_ARGB32);
    view->render(&picture);
    for (const int x : {0, view->width() / 2, view->width() - 1})
        EXPECT_EQ(picture.pixelColor(x, 52).rgb(), kitPalette().border().rgb()) << "x " << x;
}

// The preview window is a dialog named by the file it shows, so a screen reader says which
// picture opened and which one it turned to.
TEST_F(StationPreviewTest, ThePreviewWindowIsNamedByTheFileItShows)
{
    add({QStringLiteral("1.png"), QStringLiteral("2.png")}, {}, "not png");
    const auto images = stationImagesIn(station(), {});
    ASSERT_EQ(images.size(), 2u);
    // The task ends only when the dialog closes, so run() would not return here; it is held and
    // checked at the end instead.
    QCoro::Task<void> showing = showStationPreview(&window, fixture.state.get(), images, 0);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        return (dialog = shown<QDialog>(&window, QStringLiteral("station.preview"))) != nullptr;
    }));
    // The same interface is asked again after the page turn, so the name has to follow the dialog
    // and not be fixed when it opens.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(dialog);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Dialog);
    EXPECT_EQ(a->text(QAccessible::Name), images[0].name);
    auto* view = dialog->findChild<StationPreviewView*>();
    ASSERT_TRUE(view);
    // The key goes to the view inside, and the dialog around it has to take on the name of the
    // next picture.
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_TRUE(spinUntil([&] { return a->text(QAccessible::Name) == images[1].name; }));
    // Closing the dialog must also end the task that showed it, and the test waits for that before
    // its images go out of scope.
    dialog->reject();
    EXPECT_TRUE(spinUntil([&] { return showing.isReady(); }));
}

} // namespace
} // namespace tarnwick::test
