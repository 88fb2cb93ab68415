// The terminal view as assistive technology sees it through QAccessible: a terminal named after
// its tab whose text is the rows on view, with the caret at the cursor and the selection, and
// changes told once a frame.
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "terminal/terminal_screen.h"

#include <QAccessible>
#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// What the view told assistive technology.
struct Heard {
    QAccessible::Event type = QAccessible::InvalidEvent;
    int position = -1;
    QString inserted;
    QString removed;
};

std::vector<Heard>* g_heard = nullptr;
QObject* g_source = nullptr;

void hear(QAccessibleEvent* event)
{
    if (!g_heard || event->object() != g_source)
        return;
    Heard heard;
    heard.type = event->type();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        heard.position = e->changePosition();
        heard.inserted = e->textInserted();
        break;
    }
    case QAccessible::TextRemoved: {
        auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        heard.position = e->changePosition();
        heard.removed = e->textRemoved();
        break;
    }
    case QAccessible::TextUpdated: {
        auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        heard.position = e->changePosition();
        heard.inserted = e->textInserted();
        heard.removed = e->textRemoved();
        break;
    }
    case QAccessible::TextCaretMoved:
        heard.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        break;
    default:
        return;
    }
    g_heard->push_back(heard);
}

class TerminalAccessibilityTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        screen = new TerminalScreen(&terminal, &controller);
        window.setCentralWidget(screen);
        // Room for 40 columns and 6 rows inside the padding of 12.
        const QSizeF cell = screen->cellSize();
        window.resize(int(std::ceil(40 * cell.width())) + 25, int(6 * cell.height()) + 24);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_EQ(terminal.columns(), 40);
        ASSERT_EQ(terminal.rows(), 6);
        g_heard = &heard;
        g_source = screen;
        QAccessible::installUpdateHandler(&hear);
        // As when a screen reader runs: the platform's accessibility is switched on.
        QPlatformAccessibility* platform
            = QGuiApplicationPrivate::platformIntegration()->accessibility();
        ASSERT_NE(platform, nullptr);
        platform->setActive(true);
        ASSERT_TRUE(QAccessible::isActive());
        iface = QAccessible::queryAccessibleInterface(screen);
        ASSERT_NE(iface, nullptr);
        text = iface->textInterface();
        ASSERT_NE(text, nullptr);
    }
    void TearDown() override
    {
        QAccessible::installUpdateHandler(nullptr);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        g_heard = nullptr;
        g_source = nullptr;
        useLocalizations(AppLocalizationsEn());
    }

    // The view's text as assistive technology reads it.
    QString shown() const { return text->text(0, text->characterCount()); }
    // Waits for the next frame's caret news (the last thing a frame tells).
    bool frameTold()
    {
        return QTest::qWaitFor(
            [&] { return !heard.empty() && heard.back().type == QAccessible::TextCaretMoved; });
    }
    int count(QAccessible::Event type) const
    {
        return int(std::count_if(
            heard.begin(), heard.end(), [type](const Heard& h) { return h.type == type; }));
    }

    TerminalModel terminal {40, 6};
    TerminalController controller;
    QMainWindow window;
    TerminalScreen* screen = nullptr;
    QAccessibleInterface* iface = nullptr;
    QAccessibleTextInterface* text = nullptr;
    std::vector<Heard> heard;
};

TEST_F(TerminalAccessibilityTest, IsATerminalNamedAfterItsTabWhoseTextIsTheRowsOnView)
{
    EXPECT_EQ(iface->role(), QAccessible::Terminal);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Terminal"));
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("终端"));
    screen->setAccessibleName(QStringLiteral("Local 2"));
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Local 2"));
    EXPECT_TRUE(iface->state().focusable);
    EXPECT_TRUE(iface->state().multiLine);

    terminal.write(QStringLiteral("hello world\r\nca\u0301fe\u0301 \u4E2D\U0001F600!\r\n$ "));
    const QString expected = QStringLiteral("hello world\nca\u0301fe\u0301 \u4E2D\U0001F600!\n$ ");
    EXPECT_EQ(shown(), expected); // the blank rows below the cursor are not text
    EXPECT_EQ(text->characterCount(), expected.size());
    // The caret sits at the cursor, after the prompt's blank.
    EXPECT_EQ(text->cursorPosition(), expected.size());

    struct Case {
        int offset;
        QAccessible::TextBoundaryType boundary;
        QString text;
    };
    const int second = int(expected.indexOf(u'\n')) + 1;
    const Case cases[] = {
        {3, QAccessible::LineBoundary, QStringLiteral("hello world\n")},
        {second + 4, QAccessible::LineBoundary,
            QStringLiteral("ca\u0301fe\u0301 \u4E2D\U0001F600!\n")},
        {8, QAccessible::WordBoundary, QStringLiteral("world")},
        {second + 1, QAccessible::CharBoundary, QStringLiteral("a\u0301")}, // base and mark: one
        {int(expected.indexOf(u'\xD83D')), QAccessible::CharBoundary, QStringLiteral("\U0001F600")},
    };
    for (const Case& c : cases) {
        int start = -1;
        int end = -1;
        EXPECT_EQ(text->textAtOffset(c.offset, c.boundary, &start, &end), c.text) << c.offset;
        EXPECT_EQ(text->text(start, end), c.text) << c.offset;
    }
}

TEST_F(TerminalAccessibilityTest, SelectionAndGeometryMapBetweenOffsetsAndCells)
{
    terminal.write(QStringLiteral("hello world\r\n\u4E2De\u0301xyz\r\n$ "));
    const QString all = text->text(0, text->characterCount());
    const int second = int(all.indexOf(u'\n')) + 1;

    // The controller's selection of "world" is the text interface's selection.
    const int64_t first = terminal.firstLineNumber();
    controller.setSelection(TerminalSelection {{first, 6}, {first, 11}});
    ASSERT_EQ(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(all.mid(start, end - start), QStringLiteral("world"));

    // Selecting through the interface selects those cells: the wide character and the marked
    // one come whole.
    text->setSelection(0, second, second + 4);
    EXPECT_EQ(selectedTextOf(terminal, controller), QStringLiteral("\u4E2De\u0301x"));
    ASSERT_TRUE(controller.selection());
    EXPECT_EQ(controller.selection()->start(), (TerminalPoint {first + 1, 0}));
    EXPECT_EQ(controller.selection()->end(), (TerminalPoint {first + 1, 4}));
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
    EXPECT_FALSE(controller.selection());

    // Geometry: "x" sits in the fourth cell of the second row (the wide character takes two).
    const QSizeF cell = screen->cellSize();
    const int x = int(all.indexOf(u'x'));
    const QRect rect = text->characterRect(x);
    const QPoint cellTopLeft = screen->mapToGlobal(
        QPoint(12 + int(std::round(3 * cell.width())), 12 + int(cell.height())));
    EXPECT_EQ(rect.topLeft(), cellTopLeft);
    EXPECT_EQ(text->characterRect(second).width(),
        int(std::round(2 * cell.width()))); // the wide character's two cells
    EXPECT_EQ(text->offsetAtPoint(rect.center()), x);
    EXPECT_EQ(text->offsetAtPoint(screen->mapToGlobal(QPoint(2, 2))), -1); // in the padding
}

TEST_F(TerminalAccessibilityTest, OutputIsToldOnceAFrameAsWhatChanged)
{
    terminal.write(QByteArrayView("$ "));
    ASSERT_TRUE(frameTold());
    ASSERT_EQ(count(QAccessible::TextInserted), 1);
    EXPECT_EQ(heard.front().inserted, QStringLiteral("$ "));
    heard.clear();

    // A command and its output: one insertion after the prompt, the caret after the new prompt.
    terminal.write(QByteArrayView("echo hi\r\nhi\r\n$ "));
    ASSERT_TRUE(frameTold());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].type, QAccessible::TextInserted);
    EXPECT_EQ(heard[0].position, 2);
    EXPECT_EQ(heard[0].inserted, QStringLiteral("echo hi\nhi\n$ "));
    EXPECT_EQ(heard[1].position, text->cursorPosition());
    heard.clear();

    // Rows that scrolled out of view go as one removal at the start, the rest as one change.
    terminal.write(QByteArrayView("a\r\nb\r\nc\r\nd\r\ne\r\n$ "));
    ASSERT_TRUE(frameTold());
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].type, QAccessible::TextRemoved);
    EXPECT_EQ(heard[0].position, 0);
    EXPECT_EQ(heard[0].removed, QStringLiteral("$ echo hi\nhi\n"));
    EXPECT_EQ(heard[1].position, 2);
    EXPECT_EQ(heard[1].inserted, QStringLiteral("a\nb\nc\nd\ne\n$ "));
    EXPECT_EQ(shown(), QStringLiteral("$ a\nb\nc\nd\ne\n$ "));
    heard.clear();

    // Two hundred writes before the next frame are one change, whatever scrolled past unseen.
    for (int i = 0; i < 200; ++i)
        terminal.write(QStringLiteral("line %1\r\n").arg(i));
    terminal.write(QByteArrayView("$ "));
    ASSERT_TRUE(frameTold());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].type, QAccessible::TextUpdated);
    EXPECT_EQ(heard[0].position, 0);
    EXPECT_EQ(heard[0].removed, QStringLiteral("$ a\nb\nc\nd\ne")); // the new prompt is the same
    EXPECT_EQ(
        heard[0].inserted, QStringLiteral("line 195\nline 196\nline 197\nline 198\nline 199"));
    EXPECT_EQ(shown(), QStringLiteral("line 195\nline 196\nline 197\nline 198\nline 199\n$ "));
    heard.clear();

    // Reading back: the rows that come in at the top are one insertion.
    screen->scrollBy(2);
    ASSERT_TRUE(frameTold());
    ASSERT_EQ(heard.front().type, QAccessible::TextInserted);
    EXPECT_EQ(heard.front().position, 0);
    EXPECT_EQ(heard.front().inserted, QStringLiteral("line 193\nline 194\n"));
    EXPECT_EQ(
        shown(), QStringLiteral("line 193\nline 194\nline 195\nline 196\nline 197\nline 198"));
    // The cursor is below the view: the caret is at the end.
    EXPECT_EQ(text->cursorPosition(), text->characterCount());
}

} // namespace
} // namespace tarnwick
