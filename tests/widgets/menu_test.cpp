// Popup menus: placement above an anchor, choosing, dismissing and disabled entries.
#include "widget_fixture.h"

#include "widgets/app_menu.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_theme.h"

#include <QAccessible>
#include <QTextLayout>

#include <QVBoxLayout>

namespace tarnwick {
namespace {

using test::spinUntil;
using test::start;

// Exercises popup menus from the placement arithmetic up to real clicks and key presses. Apart
// from the pure height and position checks, a test starts a menu coroutine through start(), finds
// the popup it opened with openPopup(), drives that popup, then spins the event loop until the
// shared result is done. That result holds an optional inside an optional: the outer one is filled
// when the coroutine ends, the inner one stays empty when the menu was dismissed. So done has to
// be true before value is dereferenced.
TEST(MenuPlacementTest, OpensFourPixelsAboveTheAnchorWithinTheWindow)
{
    // 200 - 158 leaves 42 px for the entry, the menu's own margin and the 4 px gap above the
    // anchor.
    EXPECT_EQ(menuTopAbove(200, AppMenuItem<int>::kHeight), 158);
    const int tall = AppMenuChoice<int>::kHeight * 5; // 230 + 12 > 200
    // The unclamped top would be negative here, so the result stops at the window's top edge, 0.
    // The menu may then reach down past the anchor's top.
    EXPECT_EQ(menuTopAbove(200, tall), 0);
    EXPECT_EQ(menuTopAbove(0, 30), 0);
    EXPECT_EQ(AppMenuHeader {}.height(), 26);
    EXPECT_EQ(AppMenuDivider {}.height(), 9);
}

// Supplies a mixed set of entries and a way to find the popup that shows them. Tests address
// entries by index: 0 is the header, 1 the enabled copy item, 2 the divider and 3 the disabled
// delete item. Reordering entries() therefore breaks the indexes used with entryWidgets() and
// currentEntry().
class MenuTest : public test::WindowTest {
protected:
    static std::vector<AppMenuEntry<QString>> entries()
    {
        return {
            AppMenuHeader {QStringLiteral("Server")},
            AppMenuItem<QString> {QStringLiteral("copy"), QStringLiteral("Copy address")},
            AppMenuDivider {},
            AppMenuItem<QString> {.value = QStringLiteral("delete"),
                .label = QStringLiteral("Delete"),
                .destructive = true,
                .enabled = false},
        };
    }

    // Searches the application's top-level widgets, because the popup is a window of its own and
    // not found through the test window. It returns the first visible match, so a test should have
    // one menu open at a time. The result is null when no menu is open, which callers assert
    // against before using it.
    static AppMenuPopup* openPopup()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // A closed popup can still be in the list until it is deleted, so visibility is
            // checked as well as the type.
            if (auto* popup = qobject_cast<AppMenuPopup*>(w); popup && popup->isVisible())
                return popup;
        }
        return nullptr;
    }
};

TEST_F(MenuTest, MenuAboveAnAnchorUsesTheSumOfEntryHeights)
{
    auto* anchor = new QWidget(window.get());
    anchor->setGeometry(40, 200, 100, 30);
    std::vector<AppMenuEntry<int>> one {AppMenuItem<int> {1, QStringLiteral("One")}};
    // The anchor's left edge gives x = 40, and its top at 200 with one item gives the same 158 as
    // the placement arithmetic.
    EXPECT_EQ(menuAbovePosition(anchor, one), QPoint(40, 158));
    std::vector<AppMenuEntry<int>> many;
    for (int i = 0; i < 6; ++i)
        many.push_back(AppMenuChoice<int> {.value = i, .title = QStringLiteral("Model")});
    // Six choices of 46 px come to 276, more than the 200 px above the anchor, so y is clamped to
    // 0.
    EXPECT_EQ(menuAbovePosition(anchor, many), QPoint(40, 0));

    // The coroutine runs at once up to its first wait, so the popup is already open when start()
    // returns.
    auto result = start(showMenuAbove(anchor, one));
    AppMenuPopup* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->menuRect().width(), 340);
    popup->choose(0);
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    // The expected 1 is the value stored in the entry, not its index, which is 0. The fallback -1
    // would mean the menu ended without a choice.
    EXPECT_EQ(result->value->value_or(-1), 1);
}

// Above the composer's buttons the menu is 340 wide: a choice's description longer than a line
// wraps, the entry grows to hold every line of it, and the menu still ends above the anchor.
TEST_F(MenuTest, ADescriptionWiderThanTheMenuAboveWrapsWholeInItsEntry)
{
    // The larger window keeps clamping out of the way: 900 + 340 = 1240 fits in a width of 1280,
    // and the anchor at y = 700 leaves room for tall wrapped entries above it.
    window->resize(1280, 800);
    auto* anchor = new QWidget(window.get());
    anchor->setGeometry(900, 700, 100, 24);
    struct Case {
        const char* what;
        QString subtitle;
    };
    const std::vector<Case> cases {
        {"one line", QStringLiteral("Ask you before every command and file operation")},
        {"just over a line",
            QStringLiteral(
                "Allowlisted commands run; others, and ones that read secrets, ask you")},
        {"a review status",
            QStringLiteral("Review follows AI settings. If the selected custom endpoint is "
                           "unavailable, built-in AI is tried; if that is unavailable too, every "
                           "operation asks you. AI can make mistakes, and reviews incur additional "
                           "usage.")},
        {"Chinese",
            QStringLiteral(
                "审核使用 AI 助手设置里的接口。自定义接口不可用时改用内置 AI;内置也不可用时,"
                "每项操作都由你确认。AI 的判断仍可能出错,审核会产生额外用量。")},
        {"a word longer than the line",
            QStringLiteral("/var/lib/docker/overlay2/3f1c0e5a9b7d4c2e8f6a1b3d5c7e9f0a2b4c6d8e/"
                           "merged")},
    };
    // The header takes index 0, so the choice made from cases[i] is entry i + 1 in the popup.
    std::vector<AppMenuEntry<int>> entries {AppMenuHeader {QStringLiteral("Running commands")}};
    for (int i = 0; i < int(cases.size()); ++i) {
        AppMenuChoice<int> choice {
            .value = i, .title = QStringLiteral("Mode"), .subtitle = cases[i].subtitle};
        // The leading icon is given as a factory rather than a widget, so copying the choice into
        // the list copies no widget.
        choice.leading
            = [] { return new GlyphView(AppIcon {0xE412}, 16, [] { return Qt::black; }); };
        entries.push_back(choice);
    }
    auto result = start(showMenuAbove(anchor, entries));
    AppMenuPopup* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    const QFontMetrics title(kitFont(12));
    // Text runs from after the 16 px leading icon to before the check mark's column.
    const int textWidth = 340 - (4 + 8 + 16 + 8) - (8 + 16 + 8 + 4);
    for (int i = 0; i < int(cases.size()); ++i) {
        QWidget* entry = popup->entryWidgets()[i + 1];
        // The subtitle is laid out a second time here, independently of the entry, to learn how
        // much height its wrapped lines need.
        QTextLayout layout(cases[i].subtitle, kitFont(11));
        QTextOption option;
        // Breaking inside a word is allowed when no word boundary fits, which the long path
        // without spaces depends on.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the height is read or the next line is created, since
            // it decides how much text the line takes. It is 340 - 36 - 36 = 268 px. Note that
            // lines adds up heights and is not a count.
            line.setLineWidth(textWidth);
            lines += line.height();
        }
        layout.endLayout();
        // A lower bound rather than an exact height, so padding around the text is free to change.
        EXPECT_GE(entry->height(), title.height() + lines) << cases[i].what;
        EXPECT_GT(lines, 0) << cases[i].what;
        // A subtitle that fits on one line must not shrink the entry below its standard height.
        EXPECT_GE(entry->height(), AppMenuChoice<int>::kHeight) << cases[i].what;
    }
    // The popup and the anchor belong to different windows, so both are compared in global
    // coordinates.
    const QPoint anchorTop = anchor->mapToGlobal(QPoint(0, 0));
    EXPECT_LE(popup->mapToGlobal(popup->menuRect().bottomLeft()).y(), anchorTop.y() - 4);
    EXPECT_GE(
        popup->mapToGlobal(popup->menuRect().topLeft()).y(), window->mapToGlobal(QPoint()).y());
    // Index 2 is the second choice because of the header, hence the value 1 below.
    popup->choose(2);
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    EXPECT_EQ(result->value->value_or(-1), 1);
}

TEST_F(MenuTest, ChoosingGivesTheValueAndEscapeGivesNothing)
{
    auto chosen = start(showAppMenu(window.get(), QPoint(20, 20), entries()));
    AppMenuPopup* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    QTest::mouseClick(popup->entryWidgets()[1], Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return chosen->done; }));
    EXPECT_EQ(chosen->value->value_or(QString()), "copy");

    auto dismissed = start(showAppMenu(window.get(), QPoint(20, 20), entries()));
    // The pointer from the first menu must not be reused; the second call opened a popup of its
    // own.
    popup = openPopup();
    ASSERT_NE(popup, nullptr);
    QTest::keyClick(popup, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return dismissed->done; }));
    // The coroutine has finished, so the outer optional is set; the empty inner one is what tells
    // a dismissal from a choice.
    EXPECT_FALSE(dismissed->value->has_value());
}

TEST_F(MenuTest, DisabledItemAndHeaderIgnoreClicksAndTheMenuStaysOpen)
{
    auto chosen = start(showAppMenu(window.get(), QPoint(20, 20), entries()));
    AppMenuPopup* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    QTest::mouseClick(popup->entryWidgets()[3], Qt::LeftButton);
    QTest::mouseClick(popup->entryWidgets()[0], Qt::LeftButton);
    // Gives anything the two clicks may have queued a chance to run, so a menu that closes late is
    // also caught.
    QApplication::processEvents();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_FALSE(chosen->done);
    EXPECT_EQ(popup->entryWidgets()[3]->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(popup->entryWidgets()[1]->cursor().shape(), Qt::PointingHandCursor);
    // Closing from code counts as a dismissal too, and lets the waiting coroutine end before the
    // test does.
    popup->close();
    ASSERT_TRUE(spinUntil([&] { return chosen->done; }));
    EXPECT_FALSE(chosen->value->has_value());
}

TEST_F(MenuTest, MenuOpenedAtTheBottomRightCornerStaysInsideTheWindow)
{
    // (799, 599) is the last pixel of the 800 by 600 window, so the popup has to move both left
    // and up to fit.
    auto chosen = start(showAppMenu(window.get(), QPoint(799, 599), entries()));
    AppMenuPopup* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    const QRect inWindow(window->mapFromGlobal(popup->pos()), popup->size());
    EXPECT_TRUE(window->rect().contains(inWindow)) << inWindow.x() << "," << inWindow.y();
    popup->close();
    spinUntil([&] { return chosen->done; });
}

TEST_F(MenuTest, MenuWhoseWindowGoesAwayGivesNothing)
{
    auto chosen = start(showAppMenu(window.get(), QPoint(20, 20), entries()));
    ASSERT_NE(openPopup(), nullptr);
    // Destroys the window under an open menu. The waiting coroutine must still finish, with no
    // value, and no popup may stay on screen.
    window.reset();
    ASSERT_TRUE(spinUntil([&] { return chosen->done; }));
    EXPECT_FALSE(chosen->value->has_value());
    EXPECT_EQ(openPopup(), nullptr);
}

TEST_F(MenuTest, KeyboardMovesOverEnabledEntriesAndChooses)
{
    auto chosen = start(showAppMenu(window.get(), QPoint(20, 20), entries()));
    AppMenuPopup* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    QTest::keyClick(popup, Qt::Key_Down);
    EXPECT_EQ(popup->currentEntry(), 1) << "the header is skipped";
    // Past entry 1 there are just the divider and the disabled item, so the selection has nowhere
    // else to go and ends at 1 again.
    QTest::keyClick(popup, Qt::Key_Down);
    EXPECT_EQ(popup->currentEntry(), 1) << "the divider and the disabled entry are skipped";
    QTest::keyClick(popup, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return chosen->done; }));
    EXPECT_EQ(chosen->value->value_or(QString()), "copy");
}

TEST_F(MenuTest, EntriesAreMenuItemsForAssistiveTechnology)
{
    auto chosen = start(showAppMenu(window.get(), QPoint(20, 20), entries()));
    AppMenuPopup* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(popup)->role(), QAccessible::PopupMenu);
    QAccessibleInterface* copy = QAccessible::queryAccessibleInterface(popup->entryWidgets()[1]);
    EXPECT_EQ(copy->role(), QAccessible::MenuItem);
    EXPECT_EQ(copy->text(QAccessible::Name), "Copy address");
    QAccessibleInterface* del = QAccessible::queryAccessibleInterface(popup->entryWidgets()[3]);
    EXPECT_TRUE(del->state().disabled);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(popup->entryWidgets()[2])->role(),
        QAccessible::Separator);
    // Pressing through the accessibility interface must end the menu with the same value as a
    // mouse click on the entry.
    copy->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(spinUntil([&] { return chosen->done; }));
    EXPECT_EQ(chosen->value->value_or(QString()), "copy");
}

TEST_F(MenuTest, AChoiceWritesItsTextBesideItsLeadingIconNotOverIt)
{
    // The icon paints nothing, so any ink in its box is the text's.
    const QString subtitle = QStringLiteral("Ask you before every command and file operation");
    std::vector<AppMenuEntry<int>> entries {AppMenuChoice<int> {.value = 1,
        .title = QStringLiteral("Request approval"),
        .subtitle = subtitle,
        .leading = [] {
            return new GlyphView(AppIcons::check, 16, [] { return QColor(Qt::transparent); });
        }}};
    auto chosen = start(showAppMenu(window.get(), QPoint(20, 20), entries));
    AppMenuPopup* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    QWidget* entry = popup->entryWidgets()[0];
    const QImage shot = entry->grab().toImage();
    auto* icon = entry->findChild<GlyphView*>();
    ASSERT_NE(icon, nullptr);
    // The left edge 12 is the 4 + 8 px before the icon, and the icon is centred in the entry's
    // height.
    EXPECT_EQ(icon->geometry(), QRect(12, (entry->height() - 16) / 2, 16, 16));
    const QColor background = shot.pixelColor(icon->geometry().left(), 1);
    // The icon covers x = 12 to 27, since right() is inclusive, and the loop goes on to 34. That
    // takes in the gap before the text, which may start at 12 + 16 + 8 = 36.
    for (int x = icon->geometry().left(); x < icon->geometry().right() + 8; ++x) {
        for (int y = 0; y < shot.height(); ++y)
            ASSERT_EQ(shot.pixelColor(x, y), background) << "text at " << x << "," << y;
    }
    EXPECT_GE(
        entry->sizeHint().width(), 16 + 8 + QFontMetrics(kitFont(11)).horizontalAdvance(subtitle))
        << "the menu is wide enough for the icon and the text";
    popup->close();
    ASSERT_TRUE(spinUntil([&] { return chosen->done; }));
}

TEST_F(MenuTest, ShadowNeedsACompositorElseTheShapeIsMaskedAndOutlined)
{
    for (const bool translucent : {true, false}) {
        // The override is static and has to be set before the menu is shown.
        AppMenuPopup::setTranslucentOverride(translucent);
        auto chosen = start(showAppMenu(window.get(), QPoint(20, 20), entries()));
        AppMenuPopup* popup = openPopup();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->testAttribute(Qt::WA_TranslucentBackground), translucent);
        const QRect box = popup->menuRect();
        if (translucent) {
            EXPECT_GT(box.left(), 20) << "room for the shadow around the menu";
            EXPECT_TRUE(popup->mask().isEmpty());
            // The menu's box, not the shadow's room, opens at the asked point.
            EXPECT_EQ(window->mapFromGlobal(popup->mapToGlobal(box.topLeft())), QPoint(20, 20));
            // A press on the shadow dismisses.
            QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(3, 3));
        } else {
            // Without a shadow there is no margin, so the menu's box fills the whole popup.
            EXPECT_EQ(box, popup->rect());
            EXPECT_FALSE(popup->mask().contains(QPoint(0, 0))) << "rounded corners";
            EXPECT_TRUE(popup->mask().contains(box.center()));
            // Light themes draw no outline of their own; without the shadow one is needed.
            const QImage shot = popup->grab().toImage();
            // Sampled in the middle of the top edge, away from the rounded corners.
            EXPECT_EQ(shot.pixelColor(box.center().x(), 0), kitPalette().borderStrong());
            popup->close();
        }
        ASSERT_TRUE(spinUntil([&] { return chosen->done; }));
        EXPECT_FALSE(chosen->value->has_value());
    }
    // Hands the decision back to the popup itself; the static value would otherwise carry over
    // into later tests.
    AppMenuPopup::setTranslucentOverride(std::nullopt);
}

} // namespace
} // namespace tarnwick
