// The files pane under a hand's pointer: the pane on an Xvfb display of the test's own, the
// pointer moved and pressed and the keys typed through the X server's XTest extension (xdotool),
// so the program reads them from the server as it reads a mouse and a keyboard, focus by click
// included. A press anywhere outside the path box takes the keyboard from it.
#include "bindings/core_lib.h"
#include "files/file_session.h"
#include "files/files_pane.h"
#include "files/scripted_remote.h"
#include "l10n/localization.h"
#include "support/run_task.h"
#include "support/scoped_environment.h"
#include "support/xtest_input.h"
#include "support/xvfb_display.h"
#include "widgets/file_pickers.h"
#include "widgets/kit_accessibility.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace tarnwick;
using namespace tarnwick::test;
using protocol::FileEntry;
using protocol::FileKind;

namespace {

// Set by main: the display the application runs on, empty when Xvfb could not start.
QString displayName;

// Counts the presses, releases and keys the application reads from the display, at its windows,
// where every one of them arrives once whatever widget then takes it.
class InputCount final : public QObject {
public:
    InputCount() { qApp->installEventFilter(this); }
    ~InputCount() override { qApp->removeEventFilter(this); }
    int releases = 0;
    int keys = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (qobject_cast<QWindow*>(watched)) {
            if (event->type() == QEvent::MouseButtonRelease)
                ++releases;
            else if (event->type() == QEvent::KeyRelease)
                ++keys;
        }
        return false;
    }
};

class FilesPointerTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (displayName.isEmpty())
            GTEST_SKIP() << "Xvfb did not start";
        if (!XTestInput::available(&why))
            GTEST_SKIP() << why;
        useLocalizations(AppLocalizationsEn());
        connection->files->entries = {{"docs", FileKind::dir, true, 0, "drwxr-xr-x", 100},
            {"a.txt", FileKind::file, false, 20, "-rw-r--r--", 100},
            {"m.bin", FileKind::file, false, 900, "-rw-r--r--", 100}};
        session.setConnector([this]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
            co_return std::shared_ptr<RemoteConnection>(connection);
        });
        window.setGeometry(0, 0, 900, 600);
        pane = new FilesPane(&session, FilePickers {}, nullptr, {}, &window);
        pane->resize(window.size());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << "the window did not take the keyboard";
        ASSERT_TRUE(run(session.whenReady()));
    }

    template <class T = QWidget> T* key(const QString& name) const
    {
        return window.findChild<T*>(name);
    }
    // The screen point `at` of `widget`, once it is laid out and shown.
    static QPoint onScreen(QWidget* widget, QPoint at) { return widget->mapToGlobal(at); }

    // Clicks at `at` on the screen and waits until the application has read the click whole.
    void clickAt(QPoint at)
    {
        const int before = input.releases;
        ASSERT_TRUE(xtest.click(at));
        ASSERT_TRUE(spinUntil([&] { return input.releases > before; })) << "no click arrived";
    }
    // Types the keys of `names` and waits until the application has read them all.
    void typeKeys(const QStringList& names)
    {
        const int before = input.keys;
        ASSERT_TRUE(xtest.keys(names));
        ASSERT_TRUE(spinUntil([&] { return input.keys >= before + int(names.size()); }))
            << "the keys did not arrive";
    }
    // Clicks into the path box, which takes the keyboard with its whole text selected.
    void focusPath()
    {
        auto* path = key<QLineEdit>("files.path");
        clickAt(onScreen(path, path->rect().center()));
        ASSERT_TRUE(spinUntil([&] {
            return path->hasFocus() && path->selectedText() == path->text();
        })) << "the path box did not take the keyboard";
    }

    std::shared_ptr<ScriptedConnection> connection = std::make_shared<ScriptedConnection>();
    FileSession session {protocol::Server {}, nullptr, nullptr};
    QWidget window;
    FilesPane* pane = nullptr;
    XTestInput xtest {displayName};
    InputCount input;
};

// With the path box holding the keyboard, a press on any other place of the page, whether that
// place takes the focus itself (a button, the list) or not (the bars' empty space, the count, the
// notice, a column's title, the transfer panel), takes the keyboard from the box: what is typed
// next does not reach it, and nothing was submitted. A press in the box keeps it there.
TEST_F(FilesPointerTest, APressAnywhereOutsideThePathBoxTakesTheKeyboardFromIt)
{
    // A notice to press on: a folder pasted into itself is refused.
    session.select("docs");
    session.copySelection();
    run(session.load("/home/u/docs"));
    ASSERT_FALSE(run(session.paste()));
    session.setShowTransfers(true); // Beside the list: the window is wider than 600.
    pane->refreshNow();
    auto* path = key<QLineEdit>("files.path");
    ASSERT_TRUE(path && key("files.notice") && key("transfers"));
    ASSERT_TRUE(spinUntil(
        [&] { return key("files.notice")->isVisible() && key("transfers")->isVisible(); }));
    const QString folder = path->text();
    ASSERT_EQ(folder, "/home/u/docs");

    struct Place {
        const char* name;
        // Where to press, on the screen.
        std::function<QPoint()> at;
    };
    const auto inside = [this](const char* name, std::function<QPoint(QWidget*)> where) {
        return [this, name, where] {
            QWidget* w = key(QString::fromLatin1(name));
            EXPECT_TRUE(w && w->isVisible()) << name;
            return w ? onScreen(w, where(w)) : QPoint();
        };
    };
    const auto centre = [](QWidget* w) { return w->rect().center(); };
    const Place places[] = {
        // Above the path box, in the navigation bar's top margin.
        {"the navigation bar's empty space",
            inside("files.path", [](QWidget* w) { return QPoint(w->width() / 2, -4); })},
        // Right of the action bar's last control, in its margin.
        {"the action bar's empty space",
            inside("files.actions",
                [](QWidget* w) { return QPoint(w->width() + 8, w->height() / 2); })},
        {"the item count", inside("files.count", centre)},
        {"the notice",
            inside("files.notice",
                [](QWidget* w) { return QPoint(w->width() / 3, w->height() / 2); })},
        {"a sortable column's title", inside("files.sort-size", centre)},
        {"the name column's title", inside("files.sort-name", centre)},
        {"the transfer panel", inside("transfers.title", centre)},
        {"an empty transfer list",
            inside(
                "transfers", [](QWidget* w) { return QPoint(w->width() / 2, w->height() / 2); })},
        {"a row",
            [this] {
                auto* rows = key<FilesListView>("files.list");
                return onScreen(rows->viewport(),
                    rows->rowRect(rows->rowOf("a.txt"))
                        .translated(-rows->viewport()->geometry().topLeft())
                        .center());
            }},
        {"the list's empty space",
            [this] {
                auto* rows = key<FilesListView>("files.list");
                return onScreen(rows->viewport(),
                    QPoint(rows->viewport()->width() / 2, rows->viewport()->height() - 20));
            }},
        {"a button", inside("files.refresh", centre)},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        path->setText(folder);
        focusPath();
        const QPoint at = place.at();
        clickAt(at);
        EXPECT_FALSE(path->hasFocus())
            << "the press at " << at.x() << "," << at.y() << " left the keyboard in the box";
        typeKeys({"x", "y"});
        EXPECT_EQ(path->text().toStdString(), folder.toStdString())
            << "typing went on into the box";
        EXPECT_EQ(session.path(), "/home/u/docs") << "the press submitted the box";
    }

    // A press in the box keeps the keyboard there (and puts the caret at the end of the path):
    // typing goes on into the box.
    path->setText(folder);
    focusPath();
    clickAt(onScreen(path, QPoint(path->width() - 6, path->height() / 2)));
    EXPECT_TRUE(path->hasFocus());
    typeKeys({"x", "y"});
    EXPECT_EQ(path->text().toStdString(), (folder + "xy").toStdString());
}

// A press on a sortable column's title, on its arrow or in the cell's margin above the text sorts
// by that column; a press on the sorted one turns the order. Folders stay first. Each press lands
// on the cell that the press before sorted with: the header's cells live on under the pointer.
TEST_F(FilesPointerTest, PressesOnTheColumnTitlesSortByThemAndTurnTheOrder)
{
    connection->files->entries = {{"docs", FileKind::dir, true, 0, "drwxr-xr-x", 100},
        {"a.txt", FileKind::file, false, 20, "-rw-r--r--", 300},
        {"m.bin", FileKind::file, false, 900, "-rw-r--r--", 400},
        {"z.log", FileKind::file, false, 5, "-rw-r--r--", 200}};
    run(session.refresh());
    pane->refreshNow();
    auto* rows = key<FilesListView>("files.list");
    ASSERT_TRUE(rows);
    const auto order = [&] {
        QStringList names;
        for (int i = 0; i < rows->rowCount(); ++i)
            names << QString::fromStdString(rows->entryAt(i).name);
        return names.join(u' ').toStdString();
    };
    ASSERT_EQ(order(), "docs a.txt m.bin z.log");
    const QPointer<QWidget> cells[] = {key("files.sort-name"), key("files.sort-size"),
        key("files.sort-modified"), key("files.col-permissions")};
    for (const auto& cell : cells)
        ASSERT_TRUE(cell && cell->isVisible());

    enum class Spot { title, arrow, margin };
    struct Press {
        const char* cell;
        Spot spot;
        const char* order;
        const char* arrow;
    };
    const Press presses[] = {
        {"files.sort-size", Spot::title, "docs z.log a.txt m.bin", "↑"},
        {"files.sort-size", Spot::arrow, "docs m.bin a.txt z.log", "↓"},
        {"files.sort-modified", Spot::margin, "docs z.log a.txt m.bin", "↑"},
        {"files.sort-modified", Spot::title, "docs m.bin a.txt z.log", "↓"},
        {"files.sort-name", Spot::margin, "docs a.txt m.bin z.log", "↑"},
        {"files.sort-name", Spot::arrow, "docs z.log m.bin a.txt", "↓"},
        {"files.sort-name", Spot::title, "docs a.txt m.bin z.log", "↑"},
        {"files.col-permissions", Spot::title, "docs a.txt m.bin z.log", "↑"},
    };
    QString sorted = QStringLiteral("files.sort-name");
    for (const Press& press : presses) {
        const QString name = QString::fromLatin1(press.cell);
        SCOPED_TRACE(testing::Message() << press.cell << " " << int(press.spot));
        QWidget* cell = key(name);
        ASSERT_TRUE(cell);
        QPoint at;
        if (press.spot == Spot::margin) {
            at = onScreen(cell, QPoint(cell->width() / 2, 3));
        } else {
            QWidget* part = key(name + (press.spot == Spot::title ? ".title" : ".arrow"));
            ASSERT_TRUE(part && part->isVisible());
            at = onScreen(part, part->rect().center());
        }
        clickAt(at);
        ASSERT_TRUE(spinUntil([&] { return order() == press.order; }, 2000)) << order();
        if (name.startsWith(u"files.sort-"))
            sorted = name;
        for (const char* column : {"files.sort-name", "files.sort-size", "files.sort-modified"}) {
            auto* arrow = key<QLabel>(QString::fromLatin1(column) + ".arrow");
            EXPECT_EQ(arrow && arrow->isVisible(), sorted == QLatin1String(column)) << column;
        }
        EXPECT_EQ(key<QLabel>(sorted + ".arrow")->text().toStdString(), press.arrow);
        for (const auto& c : cells)
            ASSERT_TRUE(c) << "a header cell went with the click";
    }
}

// In the file picker, a column the hand drags to another width keeps it while the folder's
// details come in and the language changes; the columns fit their contents only until then.
TEST(FilePickerPointer, AColumnTheUserDragsKeepsItsWidth)
{
    std::string why;
    if (displayName.isEmpty())
        GTEST_SKIP() << "Xvfb did not start";
    if (!XTestInput::available(&why))
        GTEST_SKIP() << why;
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath("Documents");
    QWidget window;
    window.setGeometry(0, 0, 1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool done = false;
    auto pick = [&]() -> QCoro::Task<void> {
        co_await FilePickers::defaultPickFiles();
        done = true;
    };
    QPointer<QFileDialog> dialog;
    {
        ScopedEnvironment atHome("HOME", home.path().toUtf8());
        pick();
        spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    dialog = d;
            return !dialog.isNull();
        });
    }
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* list = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(list, nullptr);
    QHeaderView* header = list->header();
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount(list->rootIndex()) >= 1; }));
    QApplication::processEvents();
    const int fitted = header->sectionSize(1);

    // The hand takes the size column's right edge and moves it 80 px to the right.
    const int edge = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
    const QPoint from = header->viewport()->mapToGlobal(QPoint(edge, header->height() / 2));
    XTestInput xtest {displayName};
    ASSERT_TRUE(xtest.drag(from, from + QPoint(80, 0)));
    ASSERT_TRUE(spinUntil([&] { return header->sectionSize(1) >= fitted + 60; }))
        << "the drag left the column at " << header->sectionSize(1) << " px (was " << fitted << ")";
    spinUntil([&] { return QGuiApplication::mouseButtons() == Qt::NoButton; });
    const int dragged = header->sectionSize(1);

    QFile later(home.path() + "/a-file-that-comes-later.txt");
    ASSERT_TRUE(later.open(QIODevice::WriteOnly));
    later.close();
    spinUntil([&] { return list->model()->rowCount(list->rootIndex()) >= 2; });
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(dialog, &change);
    QApplication::processEvents();
    EXPECT_EQ(header->sectionSize(1), dragged);

    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return done; }));
}

} // namespace

int main(int argc, char** argv)
{
    // A display of the test's own, started before the application connects to one; it outlives
    // the application.
    XvfbDisplay display(QStringLiteral("1280x900x24"));
    displayName = display.name();
    if (!displayName.isEmpty()) {
        qputenv("DISPLAY", displayName.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        askKitAccessibilityFirst();
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        for (int round = 0; round < 10; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        bindings::CoreLib::shutdown();
    }
    return result;
}
