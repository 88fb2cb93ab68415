// The terminal view offscreen: keys typed into it reach the program as the right bytes, window
// commands pass through to the window, the mouse selects or reports, and the terminal takes the
// view's size minus its padding.
#include "terminal/cursor_shape_mark.h"
#include "terminal/terminal_screen.h"
#include "theme/app_fonts.h"
#include "support/shown_menu_popup.h"
#include "widgets/app_menu_popup.h"
#include "widgets/kit_theme.h"
#include "widgets/widget_fixture.h"

#include <QPainter>
#include <QTextLayout>

#include <QAction>
#include <QInputMethodEvent>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Drives a real terminal view inside a shown window and checks both directions of its traffic.
// Events sent to the view come out of the model's output callback and pile up in `sent`, while
// bytes written to the model show up as pixels, selection, cursor shape, size or scroll offset.
// The fixture rebuilds model, controller, window and view for each test; the clipboard is the
// application's and outlives them. The plain tests at the end need no window: they check the
// cursor mark, the font style and the renderer, the last by painting a row into an image and
// counting pixels.
class TerminalScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Output is appended, so a key that produces several callbacks still compares as one byte
        // string. A test with a second step has to clear `sent` before it.
        terminal.onOutput = [this](const QByteArray& b) { sent += b; };
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        layout->setContentsMargins(0, 0, 0, 0);
        // A second widget that can take the focus. It gives Tab somewhere to go, so the focus
        // check in the key test means something.
        other = new QLineEdit;
        layout->addWidget(other);
        screen = new TerminalScreen(&terminal, &controller);
        layout->addWidget(screen, 1);
        window.setCentralWidget(central);
        window.resize(800, 500);
        window.show();
        screen->setFocus();
        // Focus and window shortcuts work only in an active window, so the window is made active
        // here and not left to the platform.
        QApplication::setActiveWindow(&window);
        // A fatal failure in SetUp makes gtest skip the test body, so no test sends events to a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QPoint cellCenter(int row, int column) const
    {
        // The 12 is the padding left of and above the first cell. With cells of 8 x 17 px, row 0
        // and column 2 give x = 12 + 20 = 32 and y = 12 + 8 = 20, the fraction being cut. The
        // arguments are row first, the point is x first.
        const QSizeF cell = screen->cellSize();
        return QPoint(
            12 + int((column + 0.5) * cell.width()), 12 + int((row + 0.5) * cell.height()));
    }

    // The order of these members matters. They are destroyed in reverse, so `window` deletes the
    // view, its descendant, while the model and controller that the view was given pointers to
    // still exist.
    TerminalModel terminal;
    TerminalController controller;
    QMainWindow window;
    TerminalScreen* screen = nullptr;
    QLineEdit* other = nullptr;
    QByteArray sent;
};

TEST_F(TerminalScreenTest, TypedKeysReachTheProgramAsBytes)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QByteArray bytes;
    };
    // Passing the event's text through would not be enough. Backspace carries \b but must send
    // 0x7f, Alt+X needs ESC in front, and Up and F5 have no text, so their sequences have to come
    // from the key code.
    const Case cases[] = {
        {Qt::Key_L, Qt::NoModifier, "l", "l"},
        {Qt::Key_S, Qt::ShiftModifier, "S", "S"},
        {Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
        {Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", "\x7f"},
        {Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
        {Qt::Key_D, Qt::ControlModifier, "\x04", "\x04"},
        {Qt::Key_X, Qt::AltModifier, "x", "\x1bx"}, // Alt as an ESC prefix
        {Qt::Key_Up, Qt::NoModifier, "", "\x1b[A"},
        {Qt::Key_F5, Qt::NoModifier, "", "\x1b[15~"},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", "\x1b"},
    };
    for (const Case& c : cases) {
        sent.clear();
        // The text a real keyboard gives with the key, which QTest does not always make up.
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        // Sent straight to the view, this event skips Qt's shortcut matching and is handled before
        // the call returns, so `sent` can be compared at once.
        QApplication::sendEvent(screen, &press);
        EXPECT_EQ(sent, c.bytes) << c.key;
    }
    EXPECT_TRUE(screen->hasFocus()); // Tab did not move the focus out
}

TEST_F(TerminalScreenTest, ComposedTextIsSentWhenCommitted)
{
    // An event with only preedit text: the composition is still open, and the Latin letters typed
    // so far must not reach the program.
    QInputMethodEvent compose(QStringLiteral("zhong"), {});
    QApplication::sendEvent(screen, &compose);
    EXPECT_TRUE(sent.isEmpty());
    // A default event has an empty preedit string, so together with the commit string it ends the
    // composition. The two characters take three bytes each in UTF-8, six in all.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中文"));
    QApplication::sendEvent(screen, &commit);
    EXPECT_EQ(sent, QStringLiteral("中文").toUtf8());
}

TEST_F(TerminalScreenTest, HiddenViewPaintsNothingUntilShown)
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            // Returning false lets the event go on to the view, so counting does not change what
            // is painted.
            return false;
        }
    } counter;
    screen->installEventFilter(&counter);
    screen->hide();
    // Each short wait runs the event loop, so a repaint requested by output for the hidden view
    // would have had many chances to arrive and be counted.
    for (int i = 0; i < 50; ++i) {
        terminal.feed(QByteArrayView("output while hidden\r\n"));
        QTest::qWait(1);
    }
    terminal.drain();
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    // The other half of the proof: the same counter does see a paint once the view is shown, so
    // the zero above was not a filter that never fires.
    screen->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }));
    screen->removeEventFilter(&counter);
}

TEST_F(TerminalScreenTest, RepaintingOnlyChangedRowsGivesTheSameImageAsAFullPaint)
{
    QScreen* display = screen->screen();
    // Reads what the window really holds, without asking the view to paint. grabWindow takes
    // coordinates relative to the window, hence the mapping. Both images are converted to one
    // format because QImage compares images of different formats as unequal.
    const auto shown = [&] {
        const QPoint at = screen->mapTo(&window, QPoint(0, 0));
        return display->grabWindow(
                          window.winId(), at.x(), at.y(), screen->width(), screen->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // Scrolling output, a line rewritten in place, a wide character, colours, then a partial
    // scroll region: each frame repaints only what changed.
    const QByteArray steps[] = {
        "first line\r\n\x1b[31mred\x1b[0m and \x1b[44mblue background\x1b[0m\r\n",
        "\x1b[2;1Hrewritten\x1b[K",
        "\x1b[20;1H中文 wide\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
        "\x1b[3;10r\x1b[10;1Hin the region\r\nscrolls\r\n\x1b[r",
        "\x1b[1;1H\x1b[7mreverse\x1b[0m",
    };
    for (const QByteArray& step : steps) {
        terminal.write(QByteArrayView(step));
        // Three more lines in colours 31, 32 and 33 go in before any frame is awaited, so a step's
        // own change and ordinary output land in the same repaint.
        for (int i = 0; i < 3; ++i)
            terminal.write(
                QStringLiteral("\x1b[%1mline %2 of output\x1b[0m\r\n").arg(31 + i % 7).arg(i));
        // The next frames bring the window to what a full paint shows; a damaged row that
        // was not repainted never gets there.
        const auto full
            = [&] { return screen->grab().toImage().convertToFormat(QImage::Format_RGB32); };
        // Both images are taken anew on each poll. The grab paints the whole view into a pixmap of
        // its own, so it does not mend a stale row in the window.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == full(); }, 5000)) << step.constData();
    }
}

TEST_F(TerminalScreenTest, WindowCommandsPassThroughAndCopyPasteAreTheTerminals)
{
    int fired = 0;
    auto* newTab = new QAction(&window);
    newTab->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+T")));
    QObject::connect(newTab, &QAction::triggered, &window, [&] { ++fired; });
    // A shortcut is matched only once its action belongs to a widget; creating the action with the
    // window as parent is not enough.
    window.addAction(newTab);
    // A window shortcut on a key the shell needs must not take it from the terminal.
    int stolen = 0;
    auto* interrupt = new QAction(&window);
    interrupt->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    QObject::connect(interrupt, &QAction::triggered, &window, [&] { ++stolen; });
    window.addAction(interrupt);

    // QTest::keyClick goes through Qt's shortcut handling, unlike the direct sendEvent of the key
    // test, so it can show who wins a key. Qt first offers the key to the focused widget as a
    // ShortcutOverride event, and a widget that accepts it gets the key press instead of the
    // shortcut.
    QTest::keyClick(screen, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(sent.isEmpty());
    QTest::keyClick(screen, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(stolen, 0);
    EXPECT_EQ(sent, QByteArray("\x03"));

    sent.clear();
    // Turns on bracketed paste: pasted text is then framed by `ESC[200~` and `ESC[201~`, so that
    // the program can tell it from typing. The line feed between the two commands must arrive as a
    // carriage return, as Return would send it.
    terminal.write(QByteArrayView("\x1b[?2004h"));
    QGuiApplication::clipboard()->setText(QStringLiteral("echo 1\necho 2"));
    QTest::keyClick(screen, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sent, QByteArray("\x1b[200~echo 1\recho 2\x1b[201~"));
}

TEST_F(TerminalScreenTest, DragSelectsAndCopiesWhileMouseReportsNeedShiftToSelect)
{
    terminal.write(QByteArrayView("hello world"));
    // The drag starts left of the middle of column 0 and ends right of the middle of column 4.
    // Both end cells are then covered whether a position is resolved to a cell or to the nearest
    // cell edge, which gives the five letters of "hello".
    QTest::mousePress(screen, Qt::LeftButton, {}, cellCenter(0, 0) - QPoint(3, 0));
    QTest::mouseMove(screen, cellCenter(0, 4) + QPoint(3, 0));
    // QTest::mouseMove takes no button argument. This event states that the left button is held,
    // which makes the move a drag.
    QMouseEvent move(QEvent::MouseMove, cellCenter(0, 4) + QPoint(3, 0),
        screen->mapToGlobal(cellCenter(0, 4) + QPoint(3, 0)), Qt::NoButton, Qt::LeftButton,
        Qt::NoModifier);
    QApplication::sendEvent(screen, &move);
    QTest::mouseRelease(screen, Qt::LeftButton, {}, cellCenter(0, 4) + QPoint(3, 0));
    EXPECT_EQ(selectedTextOf(terminal, controller), QStringLiteral("hello"));
    QTest::keyClick(screen, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));

    // The program asks for mouse reports: a plain click goes to it, a Shift+click selects.
    controller.clearSelection();
    // Mode 1000 asks for button presses and releases, mode 1006 for the SGR form of the reports.
    terminal.write(QByteArrayView("\x1b[?1000h\x1b[?1006h"));
    sent.clear();
    QTest::mouseClick(screen, Qt::LeftButton, {}, cellCenter(0, 2));
    // Button 0 at column 3, row 1: reports count from 1, so cell (0, 2) becomes `3;1`. The final
    // `M` is the press and the small `m` the release.
    EXPECT_EQ(sent, QByteArray("\x1b[<0;3;1M\x1b[<0;3;1m"));
    EXPECT_FALSE(controller.selection());
    sent.clear();
    // Only a press, with no release after it: Shift must already keep the report back and start a
    // selection at this point.
    QTest::mousePress(screen, Qt::LeftButton, Qt::ShiftModifier, cellCenter(0, 6) - QPoint(3, 0));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(controller.selection());
}

TEST_F(TerminalScreenTest, TerminalTakesTheViewSizeMinusPadding)
{
    const QSizeF cell = screen->cellSize();
    // The 24 is the 12 px padding on both sides, and a cell that fits only in part is not counted.
    // A view 800 px wide with 8 px cells gives 776 / 8 = 97 columns.
    EXPECT_EQ(terminal.columns(), int((screen->width() - 24) / cell.width()));
    EXPECT_EQ(terminal.rows(), int((screen->height() - 24) / cell.height()));
    terminal.resizeThrottle().fire(); // end the burst of the first layout
    QList<std::pair<int, int>> told;
    // Set only after the first layout is dealt with, so that the list holds nothing but the report
    // of the resize below.
    terminal.onResize = [&](int c, int r) { told.append({c, r}); };
    window.resize(600, 400);
    QApplication::processEvents();
    // One resize must give one report. The check is fatal because front() on an empty list is
    // undefined.
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.front(), (std::pair {terminal.columns(), terminal.rows()}));
}

TEST_F(TerminalScreenTest, ProgramCursorRequestOverridesTheSettingUntilCleared)
{
    // The setting differs from the request in both shape and blinking, so each check below can
    // tell which of the two is in force.
    screen->setCursorShape(TerminalCursorShape::block);
    screen->setCursorBlink(false);
    // `ESC[5 q` asks for a blinking bar. Clearing the request must bring back the still block,
    // which means that the request may not overwrite the stored setting.
    terminal.write(QByteArrayView("\x1b[5 q"));
    EXPECT_EQ(screen->effectiveCursorShape(), TerminalCursorShape::bar);
    EXPECT_TRUE(screen->effectiveCursorBlink());
    terminal.clearRequestedCursor();
    EXPECT_EQ(screen->effectiveCursorShape(), TerminalCursorShape::block);
    EXPECT_FALSE(screen->effectiveCursorBlink());
}

TEST_F(TerminalScreenTest, RightClickCallsTheMenuCallbackAndWheelScrollsBack)
{
    std::optional<QPoint> tapped;
    // With this callback set, the view reports the click in global coordinates and leaves the menu
    // to the callback's owner.
    screen->onSecondaryTapUp = [&](QPoint global) { tapped = global; };
    QTest::mouseClick(screen, Qt::RightButton, {}, cellCenter(1, 1));
    ASSERT_TRUE(tapped);
    EXPECT_EQ(*tapped, screen->mapToGlobal(cellCenter(1, 1)));

    // A hundred lines are far more than a 500 px window can show, so there is history to scroll
    // into.
    for (int i = 0; i < 100; ++i)
        terminal.write(QStringLiteral("line %1\r\n").arg(i));
    // A vertical angle delta of 120 is one notch of a common wheel, and one notch scrolls three
    // lines.
    QWheelEvent up(cellCenter(1, 1), screen->mapToGlobal(cellCenter(1, 1)), {}, {0, 120},
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(screen, &up);
    EXPECT_EQ(screen->scrollOffset(), 3);
    QTest::keyClick(screen, Qt::Key_A);
    EXPECT_EQ(screen->scrollOffset(), 0); // typing returns to the live screen
}

TEST_F(TerminalScreenTest, MenuWithoutSelectionDisablesWhatNeedsOne)
{
    // A server terminal's menu: Copy, Paste, Add to AI chat, -, Quick command, Save as script,
    // -, New terminal, -, Larger text, Smaller text, Clear.
    auto chosen = test::start(showTerminalMenu(screen, false, screen->mapToGlobal(QPoint(20, 20))));
    AppMenuPopup* popup = test::shownMenuPopup();
    ASSERT_NE(popup, nullptr);
    // Separators are counted as entries, so the indexes follow the list above with its dashes: 3,
    // 6 and 8 are separators, and Clear is 11.
    const auto& entries = popup->entryWidgets();
    ASSERT_EQ(entries.size(), 12);
    // The mouse cursor is the visible sign of the state here: an entry that cannot be chosen keeps
    // the arrow, one that can shows the pointing hand.
    for (int disabled : {0, 2, 5})
        EXPECT_EQ(entries[disabled]->cursor().shape(), Qt::ArrowCursor) << disabled;
    for (int enabled : {1, 4, 7, 9, 10, 11})
        EXPECT_EQ(entries[enabled]->cursor().shape(), Qt::PointingHandCursor) << enabled;
    popup->choose(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen->done; }));
    EXPECT_EQ(*chosen->value, TerminalMenuAction::paste);
}

TEST_F(TerminalScreenTest, ViewsOwnMenuClearsTheScreen)
{
    // Without a menu callback the view opens the local terminal's menu itself (no assistant
    // entries) and carries out Clear.
    terminal.write(QByteArrayView("old output\r\n$ "));
    // No callback was set in this test, which is what makes the view open a menu of its own.
    QTest::mouseClick(screen, Qt::RightButton, {}, cellCenter(3, 3));
    AppMenuPopup* popup = test::shownMenuPopup();
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->entryWidgets().size(), 10);
    // The last of the ten entries, Clear.
    popup->choose(9);
    // Clearing keeps the prompt line and moves it to the top. The text read back has lost the
    // space after `$`, and the cursor has to follow to row 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminal.lineText(0) == QStringLiteral("$"); }));
    EXPECT_EQ(terminal.cursorRow(), 0);
}

TEST(CursorShapeMarkTest, ShapesFillTheirPartOfTheBox)
{
    // The box is 8 x 14. The bar, 2 px wide, is centred at (8 - 2) / 2 = 3, and the underline
    // takes the lowest 2 px, from 12 to 14.
    EXPECT_EQ(CursorShapeMark::markRect(TerminalCursorShape::block), QRectF(0, 0, 8, 14));
    EXPECT_EQ(CursorShapeMark::markRect(TerminalCursorShape::bar), QRectF(3, 0, 2, 14));
    EXPECT_EQ(CursorShapeMark::markRect(TerminalCursorShape::underline), QRectF(0, 12, 8, 2));
}

TEST(TerminalFontTest, TextStyleUsesTheFamilyThenTheFallbacks)
{
    const TextStyle style = TerminalFont {}.textStyle();
    EXPECT_EQ(style.lineHeight, 1.3);
    EXPECT_EQ(style.font.pixelSize(), 13);
    EXPECT_EQ(style.font.families(),
        (QStringList {"JetBrains Mono", "PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC"}));
    const TextStyle custom = TerminalFont {}.copyWith(QStringLiteral("Hack"), 30).textStyle();
    // A requested size of 30 is capped at 24.
    EXPECT_EQ(custom.font.pixelSize(), 24);
    // The chosen family goes in front of the default one and does not replace it, so characters it
    // lacks still find a face.
    EXPECT_EQ(custom.font.families().mid(0, 2), (QStringList {"Hack", "JetBrains Mono"}));
}

// Paints the first cells of line 0 of `terminal` on the terminal background.
QImage paintCells(TerminalRenderer& renderer, const TerminalModel& terminal, int columns)
{
    const TerminalTheme theme = terminalThemeOf(kitPalette());
    QImage image(renderer.columnX(columns), renderer.cellHeight(), QImage::Format_RGB32);
    image.fill(theme.background);
    // readLine gets a bare pointer and no length, so the buffer has room for the terminal's whole
    // width even when fewer columns are painted.
    std::vector<Cell> cells(size_t(terminal.columns()));
    terminal.readLine(0, cells.data());
    renderer.setClusters(&terminal.clusters());
    QPainter painter(&image);
    renderer.paintRow(painter, {0, 0}, cells.data(), columns, theme);
    return image;
}

// Pixels in columns [from, to) and rows [top, bottom) that are not the background.
int inkIn(const QImage& image, int from, int to, int top, int bottom, bool colouredOnly = false)
{
    const QColor background = terminalThemeOf(kitPalette()).background;
    int ink = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = from; x < to; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison is exact, so the faint pixels at the edge of a smoothed glyph count
            // as ink too.
            if (c == background)
                continue;
            // Saturation runs from 0 to 255. The limit leaves out text in greys or weak tints and
            // keeps the strong colours of an emoji.
            if (colouredOnly && c.hsvSaturation() < 120)
                continue;
            ++ink;
        }
    }
    return ink;
}

TEST(TerminalRendererTest, EmojiAreColouredOnTheirTwoCellsAndMarksSitOnTheirBase)
{
    ASSERT_TRUE(loadAppFonts().emoji) << "fonts-noto-color-emoji is missing; run scripts/setup";
    TerminalRenderer renderer;
    renderer.setFont(TerminalFont {}.textStyle().font, 1.3);
    ASSERT_TRUE(renderer.hasEmojiFont());
    const int height = renderer.cellHeight();
    const auto x = [&](int column) { return renderer.columnX(column); };

    // A grinning face in colour on cells 0 and 1, nothing of it beyond them; then "e" with an
    // acute accent and a plain "e": the marked one has ink above the plain one's top.
    TerminalModel terminal(10, 1);
    // The emoji takes columns 0 and 1, the "e" with its combining accent shares column 2, and the
    // plain "e" is in column 3: six UTF-16 units on four cells.
    terminal.write(QStringLiteral("\U0001F600e\u0301e"));
    const QImage image = paintCells(renderer, terminal, 4);
    EXPECT_GT(inkIn(image, x(0), x(1), 0, height, true), 0);
    EXPECT_GT(inkIn(image, x(1), x(2), 0, height, true), 0); // across both cells
    EXPECT_EQ(inkIn(image, x(2), x(4), 0, height, true), 0);
    // `height` stands for "no ink found yet" and ends the search as soon as a row with ink
    // replaces it. The check after the loop stops the test if the plain letter was not painted at
    // all.
    int plainTop = height;
    for (int y = 0; y < height && plainTop == height; ++y)
        if (inkIn(image, x(3), x(4), y, y + 1) > 0)
            plainTop = y;
    ASSERT_LT(plainTop, height);
    EXPECT_GT(inkIn(image, x(2), x(3), 0, plainTop), 0) << "the accent is missing";

    // The interface's fonts fall back to the same colour face after their CJK one.
    QTextLayout layout(QStringLiteral("\U0001F600"), kitFont(13));
    layout.beginLayout();
    // Without a line, the layout has no glyph runs to return. A single run then shows that one
    // face drew the whole emoji.
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.front().rawFont().familyName(), emojiFontFamily());
}

} // namespace
} // namespace tarnwick
