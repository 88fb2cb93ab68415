// The server sidebar over a real profile: the tap rule on an injected clock, rows kept per
// server id across rebuilds, widgets only for the rows in view, keyboard walking and what
// assistive technology reads, and picking several servers to delete.
#include "l10n/app_localizations.h"
#include "l10n/l10n_labels.h"
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "servers/sidebar.h"
#include "servers/sidebar_row.h"
#include "state/session_registry.h"
#include "sync/sync_controller.h"
#include "support/painted_text.h"
#include "support/shell_fixture.h"
#include "support/shown_menu_popup.h"
#include "widgets/app_button.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_menu_popup.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::Server;

namespace {

class SidebarTest : public testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("TARNWICK_NO_ANIMATIONS", "1"); }

    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        web = f.addServer("web", "127.10.0.1");
        db = f.addServer("db", "127.10.0.2");
    }

    std::unique_ptr<Sidebar> make()
    {
        SidebarActions actions;
        actions.connect = [this](Server s) { connected.push_back(s.id); };
        actions.deleteServers = [this](std::vector<Server> servers) -> QCoro::Task<bool> {
            asked.push_back(servers);
            co_return answer;
        };
        auto sidebar = std::make_unique<Sidebar>(*f.state, actions, false);
        sidebar->clock = [this] { return now; };
        sidebar->resize(240, 600);
        sidebar->show();
        return sidebar;
    }

    test::ShellFixture f;
    Server web;
    Server db;
    qint64 now = 1'000'000;
    std::vector<int64_t> connected;
    std::vector<std::vector<Server>> asked;
    bool answer = true;
};

} // namespace

TEST_F(SidebarTest, ASecondTapWithin400msConnectsAndAThirdStartsOver)
{
    auto sidebar = make();
    struct Tap {
        qint64 advanceUs;
        const Server* server;
        size_t connectsAfter;
    };
    const Tap taps[] {
        {0, &web, 0},
        {400'000, &web, 1}, // inclusive bound: a double tap
        {100, &web, 1}, // the third quick tap is a first tap again
        {400'001, &web, 1}, // too late: another first tap
        {10, &db, 1}, // a different server is a first tap
        {10, &web, 1}, // and breaks the pair
        {10, &web, 2},
    };
    for (const Tap& tap : taps) {
        now += tap.advanceUs;
        sidebar->tapRow(*tap.server);
        EXPECT_EQ(connected.size(), tap.connectsAfter) << "after +" << tap.advanceUs;
    }
    // A single tap on a server without terminals selects nothing.
    EXPECT_FALSE(f.state->selected().has_value());
}

namespace {

// Moves the pointer to `local` on `target`. The offscreen platform enters the widgets under the
// new position but leaves none; they are left here as a pointer leaving them would.
void movePointer(QWidget* target, QPoint local)
{
    const QPoint global = target->mapToGlobal(local);
    QWidget* before = QApplication::widgetAt(QCursor::pos());
    QWidget* after = QApplication::widgetAt(global);
    QCursor::setPos(global);
    QApplication::processEvents();
    for (QWidget* w = before; w && w != after && !w->isAncestorOf(after); w = w->parentWidget()) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
}

// A real double click at a point of the screen: two presses and releases delivered, as the
// pointer would, to whatever widget lies there at each press.
void doubleClickAt(QPoint global)
{
    for (const bool second : {false, true}) {
        QWidget* target = QApplication::widgetAt(global);
        ASSERT_TRUE(target);
        const QPoint local = target->mapFromGlobal(global);
        if (second)
            QTest::mouseDClick(target, Qt::LeftButton, {}, local);
        else
            QTest::mousePress(target, Qt::LeftButton, {}, local);
        QTest::mouseRelease(target, Qt::LeftButton, {}, local);
    }
}

} // namespace

// One double click opens one terminal wherever on a row its clicks land (the row, its connect
// button, or one of each), and the pointer coming down from an open row finds the row it
// rests on where it was: the row above stays open until the pointer leaves the list.
TEST_F(SidebarTest, ADoubleClickAnywhereOnARowOpensOneTerminalAndNoRowMovesUnderAStillPointer)
{
    const Server cache = f.addServer("cache", "127.10.0.3");
    auto sidebar = make();
    QApplication::setActiveWindow(sidebar.get());
    ServerRow* webRow = sidebar->rowOf(web.id);
    ServerRow* dbRow = sidebar->rowOf(db.id);
    ServerRow* cacheRow = sidebar->rowOf(cache.id);
    ASSERT_TRUE(webRow && dbRow && cacheRow);
    const int folded = dbRow->height();

    movePointer(webRow, QPoint(100, folded / 2));
    ASSERT_TRUE(webRow->expanded());
    // Down onto db's first line, where the pointer then rests.
    const QPoint dbTop = dbRow->pos();
    const QPoint onDb = dbRow->mapToGlobal(QPoint(100, folded / 2));
    movePointer(dbRow, QPoint(100, folded / 2));
    ASSERT_TRUE(test::spinUntil([&] { return !webRow->resizing() && !dbRow->resizing(); }));
    EXPECT_TRUE(dbRow->expanded());
    EXPECT_TRUE(webRow->expanded()); // held open above the pointer
    EXPECT_EQ(dbRow->pos(), dbTop);
    EXPECT_EQ(QApplication::widgetAt(onDb), dbRow);
    doubleClickAt(onDb);
    EXPECT_EQ(connected, (std::vector<int64_t> {db.id}));

    // Down again onto cache; its own connect button and its first line, in every pairing.
    movePointer(cacheRow, QPoint(100, folded / 2));
    ASSERT_TRUE(cacheRow->expanded());
    EXPECT_TRUE(dbRow->expanded());
    auto* button = cacheRow->findChild<QWidget*>(QStringLiteral("connect-%1").arg(cache.id));
    ASSERT_TRUE(button && button->isVisible());
    const QPoint onLine = cacheRow->mapToGlobal(QPoint(100, folded / 2));
    const QPoint onButton = button->mapToGlobal(button->rect().center());
    struct Case {
        const char* what;
        QPoint first;
        QPoint second;
    };
    const Case cases[] {
        {"both on the button", onButton, onButton},
        {"button, then row", onButton, onLine},
        {"row, then button", onLine, onButton},
        {"both on the row", onLine, onLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now += 1'000'000;
        connected.clear();
        for (const QPoint at : {c.first, c.second}) {
            QWidget* target = QApplication::widgetAt(at);
            ASSERT_TRUE(target);
            QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFromGlobal(at));
        }
        EXPECT_EQ(connected, (std::vector<int64_t> {cache.id}));
    }

    // Off the list, the rows held open fold.
    movePointer(sidebar->findChild<QLineEdit*>(QStringLiteral("sidebar.search")), QPoint(10, 10));
    ASSERT_TRUE(test::spinUntil([&] { return !webRow->resizing() && !dbRow->resizing(); }));
    EXPECT_FALSE(webRow->expanded());
    EXPECT_FALSE(dbRow->expanded());
    EXPECT_EQ(dbRow->y(), webRow->y() + folded);
    // Going up, the row left below folds at once: nothing moves above the pointer.
    movePointer(dbRow, QPoint(100, folded / 2));
    movePointer(webRow, QPoint(100, folded / 2));
    EXPECT_FALSE(dbRow->expanded());
    QCursor::setPos(QPoint(-1000, -1000)); // away from the windows of later tests
}

TEST_F(SidebarTest, RowsAreKeptPerServerAcrossChanges)
{
    auto sidebar = make();
    QPointer<ServerRow> webRow = sidebar->rowOf(web.id);
    ASSERT_TRUE(webRow);
    EXPECT_EQ(webRow->objectName(), QStringLiteral("server-%1").arg(web.id));
    EXPECT_FALSE(webRow->findChild<QWidget*>(QStringLiteral("server-%1.localOnly").arg(web.id))
                     ->isVisible()); // signed out: never over the plan

    const Server extra = f.addServer("extra", "127.10.0.3"); // reload notifies, the list rebuilds
    EXPECT_EQ(sidebar->rowOf(web.id), webRow.data());
    EXPECT_TRUE(sidebar->rowOf(extra.id));

    sidebar->setSearch(QStringLiteral("extra"));
    EXPECT_EQ(sidebar->rowOf(web.id), webRow.data()); // hidden, not remade
    EXPECT_FALSE(webRow->isVisible());
    sidebar->setSearch(QString());
    EXPECT_TRUE(webRow->isVisible());

    test::run(f.state->deleteServer(web.id));
    EXPECT_FALSE(webRow); // its server is gone
}

TEST_F(SidebarTest, EmptyAndUnmatchedLists)
{
    auto sidebar = make();
    auto* empty = [&] {
        for (QLabel* l : sidebar->findChildren<QLabel*>())
            if (l->text() == u"No matching servers" || l->text() == u"No servers yet")
                return l;
        return static_cast<QLabel*>(nullptr);
    }();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->isVisible());
    sidebar->setSearch(QStringLiteral("zzz"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("No matching servers"));
    auto* select = sidebar->findChild<QAbstractButton*>(QStringLiteral("sidebar.select"));
    EXPECT_TRUE(select->isEnabled());
    test::run(f.state->deleteServers({web.id, db.id}));
    EXPECT_EQ(empty->text(), QStringLiteral("No servers yet"));
    EXPECT_FALSE(select->isEnabled());
}

TEST_F(SidebarTest, PickedServersHiddenBySearchAreDeletedTooAndDecliningKeepsThePicks)
{
    const Server extra = f.addServer("extra", "127.10.0.3");
    auto sidebar = make();
    sidebar->toggleSelecting();
    sidebar->tapRow(db);
    sidebar->tapRow(web);
    EXPECT_TRUE(connected.empty()); // taps pick while selecting
    sidebar->setSearch(QStringLiteral("extra"));
    sidebar->selectAllOrNone(); // picks the listed one; the hidden picks stay
    EXPECT_EQ(sidebar->picked(), (std::set<int64_t> {web.id, db.id, extra.id}));
    auto* count = sidebar->findChild<QLabel*>(QStringLiteral("sidebar.selected"));
    EXPECT_EQ(count->text(), QStringLiteral("3 selected"));

    answer = false;
    test::run(sidebar->deletePicked());
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(asked[0].size(), 3u);
    EXPECT_EQ(asked[0][0].id, web.id); // in the order of the saved servers
    EXPECT_EQ(asked[0][2].id, extra.id);
    EXPECT_TRUE(sidebar->selecting());
    EXPECT_EQ(sidebar->picked().size(), 3u);

    answer = true;
    test::run(sidebar->deletePicked());
    EXPECT_FALSE(sidebar->selecting());
    EXPECT_TRUE(sidebar->picked().empty());
}

namespace {

// Widgets of server rows that are shown now.
int shownRows(Sidebar& sidebar)
{
    int shown = 0;
    for (ServerRow* row : sidebar.findChildren<ServerRow*>())
        shown += row->isVisible() ? 1 : 0;
    return shown;
}

// Whether `widget` lies inside the scrolled list's visible area.
bool inView(Sidebar& sidebar, QWidget* widget)
{
    auto* viewport = sidebar.findChild<QWidget*>(QStringLiteral("sidebar.list"))->parentWidget();
    const QRect at(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    return viewport->rect().contains(at);
}

} // namespace

TEST_F(SidebarTest, ManyServersGetWidgetsOnlyInViewAndKeepThemWhileFocused)
{
    std::vector<Server> many;
    for (int i = 0; i < 300; ++i) {
        Server s;
        s.name = "node-" + std::to_string(i);
        s.host = "127.11." + std::to_string(i / 200) + "." + std::to_string(i % 200);
        s.group = i < 150 ? "east" : "west";
        s.port = 22;
        s.username = "deploy";
        many.push_back(test::run(bindings::api::servers::saveServer(s, protocol::Credentials {})));
    }
    test::run(f.state->load());
    auto sidebar = make();
    QApplication::setActiveWindow(sidebar.get());

    const int shown = shownRows(*sidebar);
    EXPECT_GT(shown, 5);
    EXPECT_LT(shown, 60); // a window's worth, not 302
    EXPECT_LT(int(sidebar->findChildren<ServerRow*>().size()), 80);
    EXPECT_EQ(sidebar->listedEntryCount(), 3 + 302); // three headers, every row
    EXPECT_FALSE(sidebar->rowOf(many.back().id));

    // The first row holds the focus; scrolling to the far end keeps its widget and view state.
    QPointer<ServerRow> first = sidebar->rowOf(web.id);
    ASSERT_TRUE(first);
    first->setFocus();
    ASSERT_TRUE(first->hasFocus());
    ASSERT_TRUE(first->expanded());
    const int expandedHeight = first->height();
    EXPECT_GT(expandedHeight, sidebar->rowOf(db.id)->height()); // placed at its grown height
    ServerRow* last = sidebar->revealRow(many.back().id);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isVisible());
    EXPECT_TRUE(inView(*sidebar, last));
    EXPECT_EQ(sidebar->rowOf(web.id), first.data());
    EXPECT_TRUE(first->hasFocus());
    EXPECT_LT(shownRows(*sidebar), 62);

    // A change of the servers keeps the rows and the scroll position.
    auto* bar = sidebar->findChild<QScrollArea*>()->verticalScrollBar();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    f.addServer("late", "127.19.9.9");
    EXPECT_EQ(sidebar->rowOf(many.back().id), last);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(sidebar->rowOf(web.id), first.data());

    // A search lists a few rows from both groups; the row already made is reused.
    sidebar->setSearch(QStringLiteral("node-29"));
    EXPECT_EQ(sidebar->listedEntryCount(), 2 + 11); // node-29 (east), node-290..299 (west)
    EXPECT_EQ(sidebar->rowOf(many.back().id), last);
    EXPECT_TRUE(last->isVisible());
    EXPECT_TRUE(inView(*sidebar, last));
    sidebar->setSearch(QStringLiteral("node-1"));
    EXPECT_EQ(shownRows(*sidebar) <= 60, true);
    EXPECT_TRUE(sidebar->headerOf(QStringLiteral("east")));

    // Paging from the top to the bottom by keyboard visits every row; the widgets of rows left
    // behind are given up beyond a reserve, also the one that held the focus.
    sidebar->setSearch(QString());
    first->setFocus();
    for (int page = 0; page < 40; ++page)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    EXPECT_EQ(QApplication::focusWidget(), sidebar->rowOf(many.back().id));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LE(sidebar->findChildren<ServerRow*>().size(), Sidebar::kSpareRows + 60);
    EXPECT_FALSE(first);
    EXPECT_TRUE(inView(*sidebar, QApplication::focusWidget()));
}

TEST_F(SidebarTest, AKeystrokeShowsWidgetsOnlyForTheRowsInViewWhateverTheNumberOfServers)
{
    for (int i = 0; i < 2000; ++i) {
        Server s;
        s.name = "host-" + std::to_string(i);
        s.host = "127.12." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        s.group = "group-" + std::to_string(i % 20);
        s.port = 22;
        s.username = "deploy";
        test::run(bindings::api::servers::saveServer(s, protocol::Credentials {}));
    }
    test::run(f.state->load());
    auto sidebar = make();
    QApplication::setActiveWindow(sidebar.get());
    QCoreApplication::processEvents();
    const QWidget* viewport = sidebar->findChild<QScrollArea*>()->viewport();
    const int fits = viewport->height() / sidebar->rowOf(db.id)->height() + 1;
    ASSERT_GT(fits, 5);

    // The widgets each keystroke shows, made or brought back, all told.
    struct Shown : QObject {
        QWidget* within = nullptr;
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && watched->isWidgetType()
                && within->isAncestorOf(static_cast<QWidget*>(watched)))
                ++count;
            return false;
        }
    } shown;
    shown.within = sidebar.get();
    qApp->installEventFilter(&shown);
    const char* typed[] = {"h", "ho", "host-1", "host-19", "", "group-7", "host-3", "1", "",
        "host-1999", "host-5", "group-1", ""};
    for (const char* text : typed) {
        shown.count = 0;
        sidebar->setSearch(QString::fromLatin1(text));
        QCoreApplication::processEvents();
        // A row in view is one widget until it expands; nothing grows with the list.
        EXPECT_LE(shown.count, 3 * fits) << text;
        EXPECT_LE(shownRows(*sidebar), fits + 2 * Sidebar::kMarginRows) << text;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_LE(sidebar->findChildren<ServerRow*>().size(),
            Sidebar::kSpareRows + size_t(fits + 2 * Sidebar::kMarginRows))
            << text;
    }
    qApp->removeEventFilter(&shown);
    // The last search listed everything again, from the top.
    EXPECT_TRUE(inView(*sidebar, sidebar->rowOf(web.id)));
    EXPECT_EQ(sidebar->listedEntryCount(), 1 + 2 + 20 + 2000);
}

TEST_F(SidebarTest, ArrowKeysWalkTheListAndRowsAreAccessibleItems)
{
    Server lab;
    lab.name = "lab";
    lab.host = "127.10.0.9";
    lab.group = "lab group";
    lab.port = 22;
    lab.username = "deploy";
    lab = test::run(bindings::api::servers::saveServer(lab, protocol::Credentials {}));
    test::run(f.state->load());
    auto sidebar = make();
    QApplication::setActiveWindow(sidebar.get());
    // Entries: "Ungrouped", web, db, "lab group", lab.
    ServerRow* webRow = sidebar->rowOf(web.id);
    webRow->setFocus();
    const auto key = [&](Qt::Key k) {
        QTest::keyClick(QApplication::focusWidget(), k);
        return QApplication::focusWidget();
    };
    EXPECT_EQ(key(Qt::Key_Down), sidebar->rowOf(db.id));
    EXPECT_EQ(key(Qt::Key_Down), sidebar->headerOf(QStringLiteral("lab group")));
    EXPECT_EQ(key(Qt::Key_Down), sidebar->rowOf(lab.id));
    EXPECT_EQ(key(Qt::Key_Down), sidebar->rowOf(lab.id)); // stays on the last entry
    EXPECT_EQ(key(Qt::Key_Home), sidebar->headerOf(QString()));
    EXPECT_EQ(key(Qt::Key_End), sidebar->rowOf(lab.id));
    EXPECT_EQ(key(Qt::Key_Up), sidebar->headerOf(QStringLiteral("lab group")));

    // Tab from the search field enters the list at its top and follows it.
    sidebar->findChild<QLineEdit*>(QStringLiteral("sidebar.search"))->setFocus();
    EXPECT_EQ(key(Qt::Key_Tab), sidebar->headerOf(QString()));
    EXPECT_EQ(key(Qt::Key_Tab), sidebar->rowOf(web.id));
    EXPECT_EQ(key(Qt::Key_Up), sidebar->headerOf(QString()));
    EXPECT_EQ(key(Qt::Key_End), sidebar->rowOf(lab.id));
    EXPECT_EQ(key(Qt::Key_Up), sidebar->headerOf(QStringLiteral("lab group")));

    // Space on a header folds its group; the rows of a folded group are skipped.
    key(Qt::Key_Space);
    EXPECT_TRUE(sidebar->collapsed().count(QStringLiteral("lab group")));
    EXPECT_FALSE(sidebar->rowOf(lab.id) && sidebar->rowOf(lab.id)->isVisible());
    EXPECT_EQ(key(Qt::Key_End), sidebar->headerOf(QStringLiteral("lab group")));
    // Enter on a row connects it.
    sidebar->rowOf(web.id)->setFocus();
    key(Qt::Key_Return);
    EXPECT_EQ(connected, (std::vector<int64_t> {web.id}));

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(
        sidebar->findChild<QWidget*>(QStringLiteral("sidebar.list")));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(sidebar->rowOf(db.id));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->role(), QAccessible::ListItem);
    EXPECT_TRUE(item->text(QAccessible::Name).startsWith(QStringLiteral("db")));
    EXPECT_EQ(item->parent()->object(), list->object());
    // Items stand in list order among the list's children.
    std::vector<QString> names;
    for (int i = 0; i < list->childCount(); ++i)
        if (list->child(i)->role() == QAccessible::ListItem && !list->child(i)->state().invisible)
            names.push_back(list->child(i)->text(QAccessible::Name).section(u',', 0, 0));
    EXPECT_EQ(names, (std::vector<QString> {QStringLiteral("web"), QStringLiteral("db")}));
}

TEST_F(SidebarTest, AFocusedRowOrHeaderDrawsItsFocusRing)
{
    auto sidebar = make();
    QApplication::setActiveWindow(sidebar.get());
    // The accent pixels along a widget's left edge, away from its rounded corners.
    const auto ringPixels = [](QWidget* w) {
        const QImage image = w->grab().toImage();
        const QColor accent = kitPalette().accent();
        int count = 0;
        for (int y = 6; y < image.height() - 6; ++y) {
            const QColor c = image.pixelColor(0, y);
            count += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green())
                    + std::abs(c.blue() - accent.blue())
                < 60;
        }
        return count;
    };
    for (QWidget* w : {static_cast<QWidget*>(sidebar->rowOf(web.id)),
             static_cast<QWidget*>(sidebar->headerOf(QString()))}) {
        ASSERT_TRUE(w);
        sidebar->findChild<QLineEdit*>(QStringLiteral("sidebar.search"))->setFocus();
        EXPECT_EQ(ringPixels(w), 0) << w->objectName().toStdString();
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(w->hasFocus());
        EXPECT_GT(ringPixels(w), w->height() / 2) << w->objectName().toStdString();
    }
}

TEST_F(SidebarTest, TheVaultFooterShowsItsTextAndButtonWholeUnderADivider)
{
    SyncPreview waiting;
    waiting.state = protocol::SyncState::locked;
    waiting.email = QStringLiteral("ada@example.com");
    f.state->sync().showPreview(waiting);
    for (const bool chinese : {false, true}) {
        if (chinese)
            useLocalizations(AppLocalizationsZh());
        auto sidebar = make();
        auto* footer = sidebar->findChild<QWidget*>(QStringLiteral("sidebar.vaultHint"));
        ASSERT_NE(footer, nullptr);
        ASSERT_TRUE(test::spinUntil([&] { return footer->isVisible(); }, 2000));
        // The narrowest the sidebar gets beside the rail.
        for (const int width : {240, 200}) {
            SCOPED_TRACE(width);
            sidebar->resize(width, 600);
            QApplication::processEvents();
            auto* text = footer->findChild<QLabel*>(QStringLiteral("sidebar.vaultHint.text"));
            auto* open = footer->findChild<AppButton*>(QStringLiteral("sidebar.vaultHint.open"));
            ASSERT_NE(text, nullptr);
            ASSERT_NE(open, nullptr);
            EXPECT_EQ(open->text(), chinese ? "输入主密码" : "Enter master password");
            EXPECT_GE(open->width(), open->sizeHint().width()) << "the button is cut";
            EXPECT_TRUE(footer->rect().contains(open->geometry()));
            const int lines = text->height() / QFontMetrics(text->font()).lineSpacing();
            EXPECT_LE(lines, 2) << "the text is squeezed into a narrow column";
            EXPECT_GE(text->width(), footer->width() / 2);
            EXPECT_GE(text->height(), text->heightForWidth(text->width()));
            // A line across the whole footer, above its text, as the sidebar draws it.
            const QImage drawn = sidebar->grab().toImage();
            const QRect box(footer->mapTo(sidebar.get(), QPoint()), footer->size());
            const int textTop = text->mapTo(sidebar.get(), QPoint()).y();
            const QColor border = kitPalette().border();
            const auto near = [](const QColor& a, const QColor& b) {
                return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                    + std::abs(a.blue() - b.blue())
                    < 6;
            };
            ASSERT_FALSE(near(kitPalette().panel(), border));
            int lineRow = -1;
            for (int y = box.top(); y < textTop && lineRow < 0; ++y) {
                bool whole = true;
                for (int x = box.left(); x <= box.right() && whole; ++x)
                    whole = near(drawn.pixelColor(x, y), border);
                if (whole)
                    lineRow = y;
            }
            EXPECT_GE(lineRow, 0) << "no divider above the footer's text";
        }
    }
    useLocalizations(AppLocalizationsEn());
}

// Rows stand indented under their group: a row's kind glyph starts where the group header's
// name does, clear of the header's arrow, as drawn.
TEST_F(SidebarTest, ARowsKindGlyphStandsUnderItsGroupsName)
{
    auto sidebar = make();
    GroupHeader* header = sidebar->headerOf(QString());
    ServerRow* row = sidebar->rowOf(web.id);
    ASSERT_TRUE(header && row);
    // The columns, from the left, holding pixels near `ink`, run by run.
    const auto inkRuns = [](QWidget* w, const QColor& ink) {
        const QImage image = w->grab().toImage();
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < image.width(); ++x) {
            bool inked = false;
            for (int y = 0; y < image.height() && !inked; ++y) {
                const QColor c = image.pixelColor(x, y);
                inked = std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green())
                        + std::abs(c.blue() - ink.blue())
                    < 90;
            }
            if (!inked)
                continue;
            if (!runs.empty() && runs.back().second >= x - 3)
                runs.back().second = x;
            else
                runs.emplace_back(x, x);
        }
        return runs;
    };
    const auto headerRuns = inkRuns(header, kitPalette().textSecondary());
    ASSERT_GE(headerRuns.size(), 2u); // the arrow, then the name
    const int arrowRight = headerRuns[0].second;
    const int nameLeft = headerRuns[1].first;
    const auto glyphRuns = inkRuns(row, kitPalette().success());
    ASSERT_FALSE(glyphRuns.empty());
    const int glyphLeft = glyphRuns[0].first;
    EXPECT_GT(glyphLeft, arrowRight + 4) << "the glyph stands under the arrow";
    EXPECT_LE(std::abs(glyphLeft - nameLeft), 3);
}

// A row's menu names its "Copy address" entry by its key, and that entry copies the server's
// host.
TEST_F(SidebarTest, TheRowMenusCopyAddressEntryHasItsKeyAndCopiesTheHost)
{
    auto sidebar = make();
    ServerRow* row = sidebar->rowOf(web.id);
    ASSERT_TRUE(row);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QContextMenuEvent menuEvent(
        QContextMenuEvent::Mouse, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(row, &menuEvent);
    AppMenuPopup* popup = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (popup = test::shownMenuPopup()) != nullptr; }));
    QWidget* entry = popup->findChild<QWidget*>(QStringLiteral("server.menu.copyAddress"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isVisible());
    EXPECT_EQ(popup->entryWidgets().indexOf(entry), 3); // after Connect, Activity, Test
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    EXPECT_TRUE(test::spinUntil([] {
        return QApplication::clipboard()->text() == QStringLiteral("127.10.0.1");
    })) << QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(test::shownMenuPopup(), nullptr);
}

TEST_F(SidebarTest, HeaderButtonsAndGroupAddRunTheShellsActions)
{
    int adds = 0;
    std::vector<QString> groupAdds;
    SidebarActions actions;
    actions.addServer = [&] { ++adds; };
    actions.addToGroup = [&](QString group) { groupAdds.push_back(group); };
    Sidebar sidebar(*f.state, actions, false);
    sidebar.resize(240, 600);
    sidebar.show();
    sidebar.findChild<QAbstractButton*>(QStringLiteral("sidebar.add"))->click();
    EXPECT_EQ(adds, 1);
    GroupHeader* header = sidebar.headerOf(QString());
    ASSERT_TRUE(header);
    header->setFocus();
    QTest::keyClick(header, Qt::Key_Plus);
    EXPECT_EQ(groupAdds, (std::vector<QString> {QString()})); // "Ungrouped" adds with no group
}

TEST_F(SidebarTest, InTheWindowAddAndEditOpenTheServerEditor)
{
    QWidget window;
    window.resize(1200, 720);
    auto* shell = new AppShell(*f.state, *f.themes, &f.window, &window);
    shell->resize(window.size());
    window.show();
    Sidebar* sidebar = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (sidebar = shell->findChild<Sidebar*>()); }));
    const auto openDialog = [&]() -> QWidget* {
        QWidget* found = nullptr;
        test::spinUntil([&] {
            found = window.findChild<QWidget*>(QStringLiteral("server.dialog"));
            return found && found->isVisible();
        });
        return found && found->isVisible() ? found : nullptr;
    };
    const auto cancel = [&](QWidget* dialog) {
        dialog->findChild<QAbstractButton*>(QStringLiteral("server.cancel"))->click();
        ASSERT_TRUE(test::spinUntil([&] { return !dialog->isVisible(); }));
    };

    sidebar->findChild<QAbstractButton*>(QStringLiteral("sidebar.add"))->click();
    QWidget* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->findChild<QLineEdit*>(QStringLiteral("server.name"))->text().isEmpty());
    cancel(dialog);

    // "Edit" in a row's menu opens the editor on that server.
    ServerRow* row = sidebar->rowOf(db.id);
    ASSERT_TRUE(row);
    QContextMenuEvent menuEvent(
        QContextMenuEvent::Mouse, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(row, &menuEvent);
    AppMenuPopup* popup = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        for (auto* p : window.findChildren<AppMenuPopup*>())
            if (p->isVisible())
                popup = p;
        return popup != nullptr;
    }));
    popup->choose(4); // Connect, Activity, Test connection, Copy address, Edit
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("server.name"))->text(), "db");
    cancel(dialog);
}

// "Delete" in a row's menu asks about that one server in its own words and deletes it, the
// window going on; by pointer and through what assistive technology drives, in both languages.
// A key server's question speaks of its saved key, not of a password.
TEST_F(SidebarTest, InTheWindowARowsDeleteAsksAboutThatServerAndDeletesIt)
{
    const Server keyed = f.addServer("keyed", "127.10.0.3", 22, protocol::AuthMethod::key);
    const Server keyedZh = f.addServer("keyed-zh", "127.10.0.4", 22, protocol::AuthMethod::key);
    QWidget window;
    window.resize(1200, 720);
    auto* shell = new AppShell(*f.state, *f.themes, &f.window, &window);
    shell->resize(window.size());
    window.show();
    Sidebar* sidebar = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (sidebar = shell->findChild<Sidebar*>()); }));
    const auto shownChild = [&](const QString& key) -> QWidget* {
        QWidget* found = nullptr;
        test::spinUntil([&] {
            for (auto* w : window.findChildren<QWidget*>(key))
                if (w->isVisible())
                    found = w;
            return found != nullptr;
        });
        return found;
    };
    const auto press = [](QWidget* control, bool accessibility) {
        if (accessibility)
            QAccessible::queryAccessibleInterface(control)->actionInterface()->doAction(
                QAccessibleActionInterface::pressAction());
        else
            QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(8, 8));
    };
    struct Case {
        bool chinese;
        bool accessibility;
        const Server* server;
        const char* title;
        const char* message;
        const char* confirm;
    };
    const Case cases[] {
        {false, false, &db, "Delete “db”?",
            "The server's settings and saved password are deleted, and its open terminals are "
            "closed. This cannot be undone.",
            "Delete"},
        {false, true, &keyed, "Delete “keyed”?",
            "The server's settings and saved key are deleted, and its open terminals are closed. "
            "This cannot be undone.",
            "Delete"},
        {true, true, &web, "删除“web”?",
            "服务器的配置和保存的密码会一起删除,打开的终端会关闭。删除后无法恢复。", "删除"},
        {true, false, &keyedZh, "删除“keyed-zh”?",
            "服务器的配置和保存的密钥会一起删除,打开的终端会关闭。删除后无法恢复。", "删除"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.chinese)
            useLocalizations(AppLocalizationsZh());
        // A language switch makes the shell build its sidebar anew: find it again each time.
        ServerRow* row = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            sidebar = shell->findChild<Sidebar*>();
            return sidebar && (row = sidebar->rowOf(c.server->id));
        }));
        QContextMenuEvent menuEvent(
            QContextMenuEvent::Mouse, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
        QApplication::sendEvent(row, &menuEvent);
        AppMenuPopup* popup = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            for (auto* p : window.findChildren<AppMenuPopup*>())
                if (p->isVisible())
                    popup = p;
            return popup != nullptr;
        }));
        // Connect, Activity, Test connection, Copy address, Edit, a divider, Delete.
        ASSERT_EQ(popup->entryWidgets().size(), 7);
        press(popup->entryWidgets()[6], c.accessibility);

        auto* title = static_cast<QLabel*>(shownChild(QStringLiteral("alert.title")));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text().toStdString(), c.title);
        auto* message = static_cast<QLabel*>(shownChild(QStringLiteral("alert.message")));
        ASSERT_TRUE(message);
        QTextDocument shownMessage; // Rich text, for its line height.
        shownMessage.setHtml(message->text());
        EXPECT_EQ(shownMessage.toPlainText().toStdString(), c.message);
        auto* confirm = static_cast<QAbstractButton*>(shownChild(QStringLiteral("alert.confirm")));
        ASSERT_TRUE(confirm);
        EXPECT_EQ(confirm->text().toStdString(), c.confirm);
        press(confirm, c.accessibility);
        ASSERT_TRUE(test::spinUntil([&] {
            for (const Server& s : f.state->servers())
                if (s.id == c.server->id)
                    return false;
            return true;
        }));
    }
    EXPECT_TRUE(f.state->servers().empty());
    EXPECT_TRUE(shell->isVisible());
    useLocalizations(AppLocalizationsEn());
}

TEST_F(SidebarTest, RowsGrowAndShrinkAsTheyExpandAndAHiddenRowComesBackFolded)
{
    qunsetenv("TARNWICK_NO_ANIMATIONS");
    auto sidebar = make();
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    QApplication::setActiveWindow(sidebar.get());
    ServerRow* webRow = sidebar->rowOf(web.id);
    ServerRow* dbRow = sidebar->rowOf(db.id);
    const int collapsed = webRow->height();
    webRow->setFocus();
    ASSERT_TRUE(webRow->expanded());
    EXPECT_TRUE(webRow->resizing());
    EXPECT_LT(webRow->height(), webRow->sizeHint().height()); // on its way
    ASSERT_TRUE(test::spinUntil([&] { return !webRow->resizing(); }));
    EXPECT_EQ(webRow->height(), webRow->sizeHint().height());
    EXPECT_GT(webRow->height(), collapsed);
    EXPECT_EQ(dbRow->y(), webRow->y() + webRow->height());

    dbRow->setFocus(); // web folds back while db grows
    ASSERT_TRUE(test::spinUntil([&] { return !webRow->resizing() && !dbRow->resizing(); }));
    EXPECT_EQ(webRow->height(), collapsed);
    EXPECT_EQ(dbRow->y(), webRow->y() + collapsed);
    EXPECT_GT(dbRow->height(), collapsed);

    // A hovered row that the search hides comes back folded.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(webRow, &enter);
    EXPECT_TRUE(webRow->expanded());
    sidebar->setSearch(QStringLiteral("db"));
    sidebar->setSearch(QString());
    EXPECT_EQ(sidebar->rowOf(web.id), webRow);
    EXPECT_FALSE(webRow->hovered());
    ASSERT_TRUE(test::spinUntil([&] { return !webRow->resizing(); }));
    EXPECT_EQ(webRow->height(), collapsed);

    // A font given to the sidebar leaves the rows in the type scale's small text: measured
    // again, they keep their height and stand one under the other.
    QFont larger = sidebar->font();
    larger.setPixelSize(28);
    sidebar->setFont(larger);
    EXPECT_EQ(webRow->height(), collapsed);
    EXPECT_EQ(webRow->height(), webRow->sizeHint().height());
    EXPECT_EQ(dbRow->y(), webRow->y() + webRow->height());
}

// The first line of a row: the check box in the kind glyph's place while selecting, and the
// status dot, drawn by the row at the line's end, with its text shown over it.
TEST_F(SidebarTest, TheFirstLineHoldsTheCheckWhileSelectingAndEndsWithTheDotAndItsText)
{
    auto sidebar = make();
    QApplication::setActiveWindow(sidebar.get());
    ServerRow* row = sidebar->rowOf(web.id);
    ASSERT_TRUE(row);
    const QRect dot = row->dotRect();
    EXPECT_EQ(dot.size(), QSize(StatusDot::kSize, StatusDot::kSize));
    EXPECT_EQ(dot.right() + 1, row->width() - row->layout()->contentsMargins().right());
    EXPECT_TRUE(row->accessibleLabel().endsWith(u"Not checked yet"));
    QHelpEvent over(QEvent::ToolTip, dot.center(), row->mapToGlobal(dot.center()));
    QApplication::sendEvent(row, &over);
    EXPECT_EQ(QToolTip::text(), "Not checked yet");
    EXPECT_TRUE(row->toolTipAt(dot.center() - QPoint(20, 0)).isEmpty());

    sidebar->toggleSelecting();
    auto* check = row->findChild<AppCheckbox*>();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->isVisible());
    row->layout()->activate();
    EXPECT_EQ(check->x(), row->layout()->contentsMargins().left());
    EXPECT_EQ(row->dotRect(), dot);
}

// The alerts mark: the host monitor's alerts, one per line, under a warning glyph keyed by the
// server; nothing without alerts, and nothing for a server without a monitor session.
TEST_F(SidebarTest, TheAlertsMarkCarriesEveryAlertOfTheMonitor)
{
    ServerRow row;
    ServerRowInputs in;
    in.server = web;
    in.alerts
        = {QStringLiteral("CPU above 90% for a minute"), QStringLiteral("Disk / is 95% full")};
    row.setInputs(in);
    row.show();
    auto* mark = row.findChild<QWidget*>(QStringLiteral("alert-") + QString::number(web.id));
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(mark->toolTip(), "CPU above 90% for a minute\nDisk / is 95% full");
    EXPECT_TRUE(row.accessibleLabel().endsWith("Disk / is 95% full"));
    in.alerts.clear();
    row.setInputs(in);
    EXPECT_FALSE(mark->isVisible());

    // The MCP mark stands before the alerts mark while the server is in use, made once.
    int made = 0;
    row.makeMcpMark = [&](const Server& s) {
        ++made;
        auto* w = new QLabel(QString::fromStdString(s.name));
        w->setObjectName(QStringLiteral("server-") + QString::number(s.id) + ".mcp");
        return w;
    };
    in.mcpInUse = true;
    in.alerts = {QStringLiteral("Load high")};
    row.setInputs(in);
    in.dotTooltip = QStringLiteral("changed");
    row.setInputs(in);
    EXPECT_EQ(made, 1);
    auto* mcp
        = row.findChild<QLabel*>(QStringLiteral("server-") + QString::number(web.id) + ".mcp");
    ASSERT_TRUE(mcp);
    EXPECT_TRUE(mcp->isVisible());
    row.layout()->activate();
    EXPECT_LT(mcp->x(), mark->x());
    QPointer<QLabel> gone(mcp);
    in.mcpInUse = false;
    row.setInputs(in);
    EXPECT_FALSE(mcp->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    in.alerts.clear();
    row.setInputs(in);

    // Through the sidebar: no monitor session, no alerts; a session that has not sampled yet
    // has none either.
    auto sidebar = make();
    ServerRow* listed = sidebar->revealRow(web.id);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->inputs().alerts.empty());
    f.state->sessions().monitorFor(web, {});
    sidebar->rebuild();
    EXPECT_TRUE(sidebar->rowOf(web.id)->inputs().alerts.empty());
    EXPECT_FALSE(sidebar->rowOf(web.id)
                     ->findChild<QWidget*>(QStringLiteral("alert-") + QString::number(web.id))
                     ->isVisible());
}

namespace {

// The first run `widget` paints that reads `text` (whole, or cut to a prefix of it with "…").
std::optional<test::PaintedText> paintedRun(QWidget* widget, const QString& text)
{
    for (const test::PaintedText& run : test::paintedTexts(widget)) {
        const QString shown = run.text.trimmed();
        if (shown == text || (shown.endsWith(u'…') && text.startsWith(shown.chopped(1))))
            return run;
    }
    return std::nullopt;
}

} // namespace

// Every text of the sidebar is painted in the size, weight and face of its place: the title
// 12 px semi-bold, group labels, server names and the empty list's text 12 px, the latency and
// the address 11 px monospace, glyphs 16 px; a long name is cut to what the 12 px text fits in
// its row.
TEST_F(SidebarTest, EachTextIsPaintedInTheSizeOfItsPlace)
{
    const std::string longName = "production-database-primary-replica-eu-west-01";
    const Server wide = f.addServer(longName, "127.10.0.3");
    auto sidebar = make();
    ServerRow* longRow = sidebar->rowOf(wide.id);
    GroupHeader* header = sidebar->headerOf(QString());
    QLabel* title = nullptr;
    for (QLabel* l : sidebar->findChildren<QLabel*>())
        if (l->text() == u"Servers")
            title = l;
    ASSERT_TRUE(longRow && header && title);

    ServerRow expanded;
    ServerRowInputs in;
    in.server = web;
    in.hostLabel = QString::fromStdString(web.host);
    in.latency = 42;
    expanded.setInputs(in);
    expanded.resize(240, expanded.sizeHint().height());
    expanded.show();
    expanded.setMenuOpen(true);
    expanded.layout()->activate();
    QLabel* latency = nullptr;
    for (QLabel* l : expanded.findChildren<QLabel*>())
        if (l->isVisible() && l->text() == L10nLabels::latency(42))
            latency = l;
    auto* address = expanded.findChild<QWidget*>(QStringLiteral("server-%1.address").arg(web.id));
    auto* connect = expanded.findChild<QWidget*>(QStringLiteral("connect-%1").arg(web.id));
    ASSERT_TRUE(latency && address && connect);
    const auto glyph = [](char16_t code) { return QString(QChar(code)); };

    struct Case {
        const char* what;
        QWidget* widget;
        QString text;
        int pixels;
        int weight;
        bool mono;
    };
    const Case cases[] = {
        {"title", title, "Servers", 12, QFont::DemiBold, false},
        {"group label", header, "Ungrouped", 12, QFont::Normal, false},
        {"server name", sidebar->rowOf(web.id), "web", 12, QFont::Normal, false},
        {"long name", longRow, QString::fromStdString(longName), 12, QFont::Normal, false},
        {"latency", latency, L10nLabels::latency(42), 11, QFont::Normal, true},
        {"address", address, QString::fromStdString(web.host), 11, QFont::Normal, true},
        {"open group's glyph", header, glyph(0xE06D), 16, QFont::Normal, false},
        {"kind glyph", sidebar->rowOf(web.id), glyph(0xE153), 16, QFont::Normal, false},
        {"connect glyph", connect, glyph(0xE13D), 16, QFont::Normal, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = paintedRun(c.widget, c.text);
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->font.pixelSize(), c.pixels);
        EXPECT_EQ(run->font.weight(), c.weight);
        EXPECT_EQ(run->font.families().value(0) == u"JetBrains Mono", c.mono);
    }

    // The long name is cut at the row's real width, in the painted font: what is drawn fits
    // between the kind glyph and the status dot, and one more letter would not have.
    const QString cut = paintedRun(longRow, QString::fromStdString(longName))->text;
    ASSERT_TRUE(cut.endsWith(u'…')) << cut.toStdString();
    const QFontMetrics metrics(kitSmallBodyFont());
    const int room = longRow->dotRect().left() - 8 - (ServerRow::kIndent + 16 + 8);
    EXPECT_LE(metrics.horizontalAdvance(cut), room);
    EXPECT_GT(
        metrics.horizontalAdvance(QString::fromStdString(longName).left(cut.size()) + u'…'), room);

    sidebar->setSearch(QStringLiteral("zzz"));
    QLabel* empty = nullptr;
    for (QLabel* l : sidebar->findChildren<QLabel*>())
        if (l->text() == u"No matching servers")
            empty = l;
    ASSERT_TRUE(empty && empty->isVisible());
    const auto none = paintedRun(empty, QStringLiteral("No matching servers"));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->font.pixelSize(), 12);
    EXPECT_EQ(none->colour, kitPalette().textSecondary());
}
