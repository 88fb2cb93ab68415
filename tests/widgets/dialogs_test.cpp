// Alerts, dialog frames and sheets: how they close and what they answer.
#include "widget_fixture.h"

#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_sheet.h"
#include "widgets/dialogs.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_theme.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QSet>
#include <QShortcut>
#include <QSignalSpy>

#include <cmath>

namespace tarnwick {
namespace {

using test::spinUntil;
using test::start;

// Lets queued calls (a layout's showing of new controls) run.
void settle()
{
    // Several passes give work that queues more work a chance to finish. Nothing is waited for by
    // condition, so callers check the state themselves afterwards.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// Shared set-up for the alert tests. The answer arrives in a shared Pending object, so it can
// still be read after the alert, or even the window, is gone.
class DialogsTest : public test::WindowTest {
protected:
    // Hands back the answer through `result` and the alert as a borrowed pointer. The null check
    // here does not stop the test, so null can be returned; callers that go on to use the alert
    // should assert on it first.
    AppAlert* openConfirm(bool destructive, std::shared_ptr<test::Pending<bool>>& result)
    {
        ConfirmDialogOptions options;
        options.title = QStringLiteral("Delete server?");
        options.message = QStringLiteral("web-1 will be removed.");
        options.confirmLabel = QStringLiteral("Delete");
        options.destructive = destructive;
        result = start(showConfirmDialog(window.get(), options));
        // No events run between starting the dialog and this lookup, so the alert must already be
        // in the window's tree when start() returns. findChild gives the first match, so an
        // earlier alert that is still on its way out could be found instead.
        auto* alert = window->findChild<AppAlert*>();
        EXPECT_NE(alert, nullptr);
        return alert;
    }
};

TEST_F(DialogsTest, ConfirmClosedWithoutAnswerGivesFalse)
{
    enum class Way { escape, closeButton, outside };
    // Each way out gets an alert of its own. The number printed on failure is the way's position:
    // 0 for Escape, 1 for the Close button, 2 for a click outside.
    for (Way way : {Way::escape, Way::closeButton, Way::outside}) {
        std::shared_ptr<test::Pending<bool>> result;
        AppAlert* alert = openConfirm(false, result);
        ASSERT_NE(alert, nullptr);
        switch (way) {
        case Way::escape:
            QTest::keyClick(alert, Qt::Key_Escape);
            break;
        case Way::closeButton:
            QTest::mouseClick(alert->closeButton(), Qt::LeftButton);
            break;
        case Way::outside:
            // The click goes to the alert widget itself, close to its top-left corner and so away
            // from the box with the question.
            QTest::mouseClick(alert, Qt::LeftButton, {}, QPoint(3, 3));
            break;
        }
        ASSERT_TRUE(spinUntil([&] { return result->done; })) << int(way);
        // Being done and having a value are separate facts; this must hold before the optional is
        // dereferenced on the next line.
        ASSERT_TRUE(result->value.has_value());
        EXPECT_FALSE(*result->value) << int(way);
        // The answer can come before the alert has left the window. Without this wait the next
        // round's findChild could pick up the old alert.
        ASSERT_TRUE(spinUntil([&] { return window->findChild<AppAlert*>() == nullptr; }, 2000));
    }
}

TEST_F(DialogsTest, AlertWhoseWindowGoesAwayAnswersFalse)
{
    std::shared_ptr<test::Pending<bool>> result;
    openConfirm(false, result);
    // Destroying the window destroys the alert inside it while the question is still unanswered. A
    // pointer to the alert would dangle from here on, so only the shared result is kept.
    window.reset();
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    EXPECT_FALSE(*result->value);
}

TEST_F(DialogsTest, EnterConfirmsAnOrdinaryQuestionAndCancelsADestructiveOne)
{
    // With false, the focus starts on alert.confirm, the tone is accent and Return answers true.
    // With true, it starts on alert.cancel, the tone is danger and Return answers false.
    for (bool destructive : {false, true}) {
        std::shared_ptr<test::Pending<bool>> result;
        AppAlert* alert = openConfirm(destructive, result);
        ASSERT_NE(alert, nullptr);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName(), destructive ? "alert.cancel" : "alert.confirm");
        EXPECT_EQ(alert->tone(), destructive ? AppTone::danger : AppTone::accent);
        // The key goes to the focused button and not to the alert, so the answer depends on where
        // the focus was put on opening.
        QTest::keyClick(focused, Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return result->done; }));
        EXPECT_EQ(*result->value, !destructive);
        spinUntil([&] { return window->findChild<AppAlert*>() == nullptr; }, 2000);
    }
}

TEST_F(DialogsTest, ConfirmButtonAnswersTrue)
{
    std::shared_ptr<test::Pending<bool>> result;
    AppAlert* alert = openConfirm(true, result);
    // A destructive alert opens with Cancel focused, so a true answer here has to come from the
    // click on the confirm button.
    QTest::mouseClick(
        alert->findChild<AppButton*>(QStringLiteral("alert.confirm")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    EXPECT_TRUE(*result->value);
}

TEST_F(DialogsTest, MessageDialogCompletesWhenClosed)
{
    auto done = std::make_shared<bool>(false);
    // The lambda is a coroutine and its closure is a temporary that dies at the end of this
    // statement. Window and flag are therefore passed as parameters, which are copied into the
    // coroutine frame; captures would dangle after the first suspension.
    [](QWidget* w, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        co_await showMessageDialog(w, QStringLiteral("Import failed"), QStringLiteral("Bad file"));
        *flag = true;
    }(window.get(), done);
    auto* alert = window->findChild<AppAlert*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->findChild<QLabel*>(QStringLiteral("alert.title"))->text(), "Import failed");
    // Sent to whatever holds the focus, so this also needs the message to have taken the keyboard
    // when it opened.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return *done; }));
}

TEST_F(DialogsTest, EnterOrSpaceOnTheAlertsCloseButtonClosesIt)
{
    // Qt reports the main Return key and the keypad's Enter as different keys, so both are tried
    // beside Space.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(int(key));
        std::shared_ptr<test::Pending<bool>> result;
        AppAlert* alert = openConfirm(true, result);
        ASSERT_NE(alert, nullptr);
        QWidget* close = alert->closeButton();
        // This alert opens on Cancel, which would give the same false answer. Moving the focus and
        // asserting on it makes sure that the key reaches the Close button.
        close->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), close);
        QTest::keyClick(close, key);
        ASSERT_TRUE(spinUntil([&] { return result->done; }));
        EXPECT_FALSE(*result->value) << "the close button answers as Cancel does";
        ASSERT_TRUE(spinUntil([&] { return window->findChild<AppAlert*>() == nullptr; }, 2000));
    }
}

TEST_F(DialogsTest, OpenAlertHoldsTheKeyboard)
{
    auto* page = new QLineEdit(window.get());
    page->setObjectName(QStringLiteral("page.field"));
    page->show();
    page->setFocus();
    // Counts activations of a window shortcut. It is first shown to work without an alert, so that
    // a count still at 1 later on means the alert held it back.
    int newTerminals = 0;
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+T")), window.get());
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++newTerminals; });
    QTest::keyClick(page, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(newTerminals, 1) << "the shortcut works while no dialog is up";

    std::shared_ptr<test::Pending<bool>> result;
    AppAlert* alert = openConfirm(true, result);
    ASSERT_NE(alert, nullptr);
    QSet<QString> visited;
    // Eight Tabs over three controls go round twice and two steps further, so both the wrap at the
    // end and the visit to each control are covered.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        // isAncestorOf is false for the alert itself, so the focus has to be on a control inside
        // it. The null check comes first because a Tab could leave nothing focused.
        ASSERT_TRUE(focused && alert->isAncestorOf(focused)) << "Tab " << i + 1;
        visited.insert(focused->objectName());
    }
    // A set drops repeats and order: this checks which controls the Tab key reaches, not in what
    // sequence.
    EXPECT_EQ(visited, (QSet<QString> {"alert.close", "alert.cancel", "alert.confirm"}));
    // Going backwards must stay inside as well, as Backtab is a separate key from Tab.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_TRUE(alert->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(
        QApplication::focusWidget(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(newTerminals, 1) << "no window shortcut runs behind an alert";

    page->setFocus();
    EXPECT_TRUE(alert->isAncestorOf(QApplication::focusWidget())) << "the page cannot take focus";
    // These keys are sent straight to the page whatever has the focus, so keeping the focus in the
    // alert is not enough to pass; the events themselves must be stopped.
    QTest::keyClicks(page, QStringLiteral("rm -rf /"));
    EXPECT_EQ(page->text(), "") << "typed text does not reach the page";
    EXPECT_FALSE(result->done);

    // Escape meant for the page goes to the alert; then the page gets its focus back.
    QTest::keyClick(page, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    EXPECT_FALSE(*result->value);
    // The focus is checked only once the alert has left the window, since the answer may be there
    // earlier.
    ASSERT_TRUE(spinUntil([&] { return window->findChild<AppAlert*>() == nullptr; }, 2000));
    EXPECT_EQ(QApplication::focusWidget(), page);
    // Typing again shows that the block on the page's keys ends with the alert, and that none of
    // the earlier text turns up late.
    QTest::keyClicks(page, QStringLiteral("ls"));
    EXPECT_EQ(page->text(), "ls");
}

TEST_F(DialogsTest, AlertOverADialogHoldsTheKeyboardUntilItCloses)
{
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("dialog.field"));
    auto* dialog = new AppDialog(window.get(), QStringLiteral("Edit"), field, {});
    // Names the field as the control to focus on opening, so the assertion after open() has a
    // known starting point.
    dialog->setInitialFocus(field);
    dialog->open();
    ASSERT_EQ(QApplication::focusWidget(), field);
    std::shared_ptr<test::Pending<bool>> result;
    ConfirmDialogOptions options;
    options.title = QStringLiteral("Discard changes?");
    options.confirmLabel = QStringLiteral("Discard");
    result = start(showConfirmDialog(window.get(), options));
    auto* alert = window->findChild<AppAlert*>();
    ASSERT_NE(alert, nullptr);
    // As with the page in the test above, the keys go directly to the covered field, past any
    // question of focus.
    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_EQ(field->text(), "") << "the dialog under the alert is covered too";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    ASSERT_TRUE(spinUntil([&] { return window->findChild<AppAlert*>() == nullptr; }, 2000));
    // The keyboard returns to the field that had it before the alert, inside the dialog, and not
    // to the window behind both.
    EXPECT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_EQ(field->text(), "x");
    delete dialog;
}

// A dialog that shows its next view in place of the focused control (hiding the old controls,
// building new ones) gives the keyboard to that view, never to the frame's Close button, where
// Enter would close it: to the same control when the view builds it again, else to the view's
// main (filled) button, else to its first control; in the sheet form as in the dialog form.
TEST_F(DialogsTest, AViewShownInPlaceOfTheFocusedControlTakesTheKeyboard)
{
    // 800 gives the dialog form and 560 the sheet form, as the change comes below a width of 600.
    for (const int width : {800, 560}) {
        SCOPED_TRACE(width);
        window->resize(width, 600);
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        auto* dialog = new AppDialog(window.get(), QStringLiteral("Add"), body, {});
        QList<QWidget*> shown;
        int finished = 0;
        // Replaces the view, as the forms that change in place do: the old controls hidden and
        // deleted later, the new ones laid out (and so shown a turn later).
        const auto show = [&](QList<QWidget*> next) {
            // Hiding comes first, so the focused control loses the keyboard before its replacement
            // is shown. deleteLater leaves the old controls alive until the event loop can remove
            // them. as_const keeps the loop from detaching the shared list.
            for (QWidget* w : std::as_const(shown)) {
                w->hide();
                w->deleteLater();
            }
            shown = next;
            for (QWidget* w : std::as_const(shown))
                column->addWidget(w);
        };
        // Returns the widget as a plain QWidget pointer so that it can be named inside a list of
        // controls.
        const auto named = [](QWidget* w, const char* name) {
            w->setObjectName(QLatin1String(name));
            return w;
        };
        const auto nameAndNext = [&] {
            // Each call builds new widgets. Two views made here share names, kinds and order but
            // no object.
            return QList<QWidget*> {named(new QLineEdit, "step.name"),
                named(new AppButton(AppButton::Kind::filled, QStringLiteral("Next")), "step.next")};
        };
        const auto focused = [] {
            QWidget* w = QApplication::focusWidget();
            return w ? w->objectName().toStdString() : std::string("(none)");
        };
        show(nameAndNext());
        dialog->open();
        settle();
        ASSERT_EQ(focused(), "step.name");
        QWidget* close = dialog->closeButton();

        // The rebuilt view also has a filled button, step.next. That the focus lands on step.name
        // shows that a returning control goes before the main button.
        show(nameAndNext()); // The same view again: the same field.
        settle();
        EXPECT_EQ(focused(), "step.name");
        EXPECT_NE(QApplication::focusWidget(), close);

        auto* finish = new AppButton(AppButton::Kind::filled, QStringLiteral("Finish"));
        QObject::connect(finish, &QAbstractButton::clicked, [&] { ++finished; });
        // step.name does not return in this view, so the next rule applies: the filled step.finish
        // gets the focus although step.back stands before it.
        show({named(new QLabel(QStringLiteral("Created.")), "step.done"),
            named(new AppButton(AppButton::Kind::text, QStringLiteral("Back")), "step.back"),
            named(finish, "step.finish")});
        settle();
        EXPECT_EQ(focused(), "step.finish");
        // If the focus had gone to the frame's Close button, Return would have closed the dialog.
        // One click on Finish and a dialog still visible rule that out.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(spinUntil([&] { return finished == 1; }, 2000));
        EXPECT_TRUE(dialog->isVisible());

        finish->setEnabled(false); // Busy: no main button left; the view's first control.
        settle();
        // The label step.done is first in the view but takes no keyboard focus, so the first
        // control that can is step.back.
        EXPECT_EQ(focused(), "step.back");
        // Deleted before the round ends, because the click handler and the view's helpers refer to
        // this round's local variables.
        delete dialog;
        settle();
    }
}

TEST_F(DialogsTest, EnterInADialogsFieldReachesItOnce)
{
    auto* field = new QLineEdit;
    auto* dialog = new AppDialog(window.get(), QStringLiteral("Rename"), field, {});
    dialog->open();
    ASSERT_EQ(QApplication::focusWidget(), field) << "a form opens on its first field";
    int submitted = 0;
    // Counts submissions exactly: 0 would mean that the dialog kept the key from the field, 2 that
    // the field got it twice.
    QObject::connect(field, &QLineEdit::returnPressed, [&] { ++submitted; });
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(submitted, 1);
    // Enter in a field must not close a dialog that has no action of its own.
    EXPECT_TRUE(dialog->isVisible());
    delete dialog;
}

TEST_F(DialogsTest, AlertCastsItsShadowOnTheVeil)
{
    std::shared_ptr<test::Pending<bool>> result;
    AppAlert* alert = openConfirm(false, result);
    ASSERT_NE(alert, nullptr);
    // The box's place within the alert is used directly on a picture of the window. That needs the
    // alert to start at the window's top-left corner and one image pixel for each logical pixel.
    const QRect box = alert->surface()->geometry();
    const QImage shot = window->grab().toImage();
    const QColor veil = shot.pixelColor(4, 4);
    // Twelve pixels under the middle of the box lies in its shadow, while (4, 4) shows the veil
    // alone. With a veil lightness of 100, this point must be below 90.
    const QColor below = shot.pixelColor(box.center().x(), box.bottom() + 12);
    EXPECT_LT(below.lightness(), veil.lightness() - 10);
    // Answers the question and waits, so that the waiting coroutine ends before the window is torn
    // down.
    alert->reject();
    spinUntil([&] { return result->done; });
}

TEST(ButtonLookTest, RadiusFourAndPaddingSixteenOrTwelve)
{
    struct Case {
        AppButton::Kind kind;
        bool controlFill;
        int padding;
    };
    // The width is the text's own plus the padding on both sides: 32 more for a filled button or a
    // text button with the control fill, 24 more for a bare text button.
    for (const Case& c : {Case {AppButton::Kind::filled, false, 16},
             Case {AppButton::Kind::text, true, 16}, Case {AppButton::Kind::text, false, 12}}) {
        AppButton button(c.kind, QStringLiteral("Connect"));
        button.setControlFill(c.controlFill);
        EXPECT_EQ(button.sizeHint().width(),
            QFontMetrics(kitFont(12, 500)).horizontalAdvance("Connect") + 2 * c.padding);
    }
    AppButton filled(AppButton::Kind::filled, QStringLiteral("Save"));
    filled.resize(80, 30);
    // The image starts out transparent and the window background is left out of the rendering, so
    // the alpha of a pixel tells whether the button itself painted there.
    QImage image(filled.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    filled.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Inside a corner of radius 4, outside one of radius 6.
    EXPECT_GT(image.pixelColor(2, 1).alpha(), 128);
    // The middle of pixel (0, 0) is about 4.95 from the arc's centre at (4, 4), further than the
    // radius of 4, so it stays mostly clear. A square corner would fill it.
    EXPECT_LT(image.pixelColor(0, 0).alpha(), 128);
}

// The kinds, inks and toggle of the shared button: the colours each state paints, from the
// palette in force.
TEST(ButtonKitTest, EachKindInkAndStatePaintsItsPaletteColours)
{
    const AppPalette& p = kitPalette();
    using Kind = AppButton::Kind;
    using Ink = AppButton::Ink;
    // A missing fill or border is reported as the transparent colour. QColor compares alpha too,
    // so this does not equal an opaque black.
    const QColor none = Qt::transparent;
    struct Case {
        const char* what;
        Kind kind;
        Ink ink;
        // Left empty, the icon takes the label's colour; set, it changes the icon alone, as the
        // two mixed rows show.
        std::optional<Ink> iconInk;
        // Three states: empty is a button that does not toggle, true is on and false is off. On
        // looks like an ordinary outlined button; off swaps the fill for a border.
        std::optional<bool> toggle;
        bool enabled;
        QColor fill, border, label, icon;
    };
    // Being disabled outranks the ink: the disabled danger row expects the muted colour for label
    // and icon, not the danger colour.
    const Case cases[] = {
        {"outlined", Kind::outlined, Ink::standard, {}, {}, true, p.control(), none, p.text(),
            p.text()},
        {"outlined, disabled", Kind::outlined, Ink::standard, {}, {}, false, p.field(), none,
            p.textMuted(), p.textMuted()},
        {"toggle on", Kind::outlined, Ink::standard, {}, true, true, p.control(), none, p.text(),
            p.text()},
        {"toggle off", Kind::outlined, Ink::standard, {}, false, true, none, p.borderStrong(),
            p.text(), p.text()},
        {"danger text", Kind::text, Ink::danger, {}, {}, true, none, none, p.dangerText(),
            p.dangerText()},
        {"accent text", Kind::text, Ink::accent, {}, {}, true, none, none, p.accentText(),
            p.accentText()},
        {"danger text, disabled", Kind::text, Ink::danger, {}, {}, false, none, none, p.textMuted(),
            p.textMuted()},
        {"accent icon on a text label", Kind::text, Ink::standard, Ink::accent, {}, true, none,
            none, p.text(), p.accentText()},
        {"danger icon on an outlined label", Kind::outlined, Ink::standard, Ink::danger, {}, true,
            p.control(), none, p.text(), p.dangerText()},
        {"filled", Kind::filled, Ink::standard, {}, {}, true, p.accent(), none, p.onAccent(),
            p.onAccent()},
    };
    for (const Case& c : cases) {
        AppButton button(c.kind, AppIcons::add, QStringLiteral("New forward"));
        button.setInk(c.ink);
        button.setIconInk(c.iconInk);
        button.setToggle(c.toggle);
        button.setEnabled(c.enabled);
        // look() reports the colours for the state just set, so no pixels need to be compared
        // here.
        const AppButton::Look look = button.look();
        EXPECT_EQ(look.fill, c.fill) << c.what;
        EXPECT_EQ(look.border, c.border) << c.what;
        EXPECT_EQ(look.label, c.label) << c.what;
        EXPECT_EQ(look.icon, c.icon) << c.what;
    }
}

TEST(ButtonKitTest, OutlinedAndIconButtonsAreNamedSizedAndDrawn)
{
    const int label = QFontMetrics(kitFont(12, 500)).horizontalAdvance("Upload");
    AppButton outlined(AppButton::Kind::outlined, QStringLiteral("Upload"));
    // The 32 is 16 on each side, and the height is fixed at 30.
    EXPECT_EQ(outlined.sizeHint(), QSize(label + 32, 30)) << "padding 16 like filled buttons";
    AppButton withIcon(AppButton::Kind::outlined, AppIcons::upload, QStringLiteral("Upload"));
    // With an icon, the fractional text width is rounded up. A text 40.3 wide counts as 41 and
    // gives 41 + 32 + 14 + 6 = 93.
    const int exact = int(std::ceil(QFontMetricsF(kitFont(12, 500)).horizontalAdvance("Upload")));
    EXPECT_EQ(withIcon.sizeHint().width(), exact + 32 + 14 + 6) << "the icon and its gap";
    EXPECT_EQ(accessibleNameOf(&withIcon), "Upload");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&withIcon)->role(), QAccessible::Button);

    AppButton iconOnly(AppButton::Kind::outlined, AppIcons::upload, QString());
    iconOnly.setToolTip(QStringLiteral("Upload files"));
    // With no label, the button is a square as wide as it is high, without the side padding.
    EXPECT_EQ(iconOnly.sizeHint(), QSize(30, 30));
    EXPECT_EQ(accessibleNameOf(&iconOnly), "Upload files") << "named by its tooltip";

    // Press and disabled states change the fill.
    AppButton plain(AppButton::Kind::outlined, QStringLiteral("Upload"));
    plain.resize(plain.sizeHint());
    // Samples at x = 4, halfway down. That is inside the left padding of 16, so the fill is read
    // and not the label.
    auto fillOf = [](AppButton& b) {
        QImage shot(b.size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(kitPalette().background());
        b.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        return shot.pixelColor(4, b.height() / 2);
    };
    const QColor idle = fillOf(plain);
    plain.setDown(true);
    EXPECT_NE(fillOf(plain), idle) << "pressed";
    // Released before it is disabled, so that the next difference comes from the disabled state
    // alone.
    plain.setDown(false);
    plain.setEnabled(false);
    EXPECT_NE(fillOf(plain), idle) << "disabled";

    // The icon is drawn in its own colour, left of the label.
    withIcon.setIconInk(AppButton::Ink::danger);
    withIcon.resize(withIcon.sizeHint());
    QImage image(withIcon.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(kitPalette().background());
    withIcon.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor danger = kitPalette().dangerText();
    // Adds up the differences of the three channels to allow for smoothed edges: 20, 20 and 19
    // make 59 and count as near, while 20 each make 60 and do not.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
            + std::abs(a.blue() - b.blue())
            < 60;
    };
    bool iconInDanger = false;
    // The icon's square: it starts after the padding of 16 and is 14 wide, so x runs from 16 to
    // 29. Centred in a height of 30, it starts at y = 8.
    for (int x = 16; x < 30; ++x)
        for (int y = 8; y < 22; ++y)
            iconInDanger = iconInDanger || near(image.pixelColor(x, y), danger);
    EXPECT_TRUE(iconInDanger);
    bool labelInDanger = false;
    // The label starts at 16 + 14 + 6 = 36 and ends 16 before the right edge. No pixel there may
    // have the icon's colour.
    for (int x = 36; x < withIcon.width() - 16; ++x)
        for (int y = 8; y < 22; ++y)
            labelInDanger = labelInDanger || near(image.pixelColor(x, y), danger);
    EXPECT_FALSE(labelInDanger);
}

// The kit's buttons paint only their own look: Qt's icon, palette and style sheet are refused
// at compile time instead of being dropped at run time.
template <class B>
concept TakesQtIcon = requires(B& b, const QIcon& icon)
{
    // Only checked for whether it would compile, never run. A deleted or inaccessible overload
    // makes the concept false.
    b.setIcon(icon);
};
template <class B>
concept TakesPalette = requires(B& b, const QPalette& palette)
{
    b.setPalette(palette);
};
template <class B>
concept TakesStyleSheet = requires(B& b, const QString& sheet)
{
    b.setStyleSheet(sheet);
};
// Shows that the three concepts do hold for Qt's own base class. Otherwise a mistake in a concept
// would make the negated checks below pass for no reason.
static_assert(
    TakesQtIcon<
        QAbstractButton> && TakesPalette<QAbstractButton> && TakesStyleSheet<QAbstractButton>);
static_assert(!TakesQtIcon<AppButton> && !TakesPalette<AppButton> && !TakesStyleSheet<AppButton>);
static_assert(!TakesPalette<AppIconButton> && !TakesStyleSheet<AppIconButton>);

TEST(ButtonKitTest, ACheckedIconButtonIsDrawnSelected)
{
    const AppPalette& p = kitPalette();
    AppIconButton button(AppIcons::search, 16, QStringLiteral("Search chats"));
    // Captures the button by reference, so each call draws it in the state it has at that moment.
    auto shot = [&button] {
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(kitPalette().panel());
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage plain = shot();
    // Becoming checkable must not change a single pixel as long as the button is off; the images
    // are compared whole.
    button.setCheckable(true);
    EXPECT_EQ(shot(), plain) << "off, a toggle looks like a plain button";
    EXPECT_EQ(button.look().glyph, p.textSecondary());
    button.setChecked(true);
    const QImage selected = shot();
    EXPECT_NE(selected.pixelColor(4, 4), plain.pixelColor(4, 4)) << "the selected fill";
    EXPECT_EQ(button.look().fill, p.currentSurface());
    EXPECT_EQ(button.look().glyph, p.accent());
    // A colour of its own wins over the accent; a disabled one is muted either way.
    button.setColor(p.warning());
    EXPECT_EQ(button.look().glyph, p.warning());
    // The glyph's colour is chosen in this order: muted when disabled, then a colour set on the
    // button, then the accent when checked, then the secondary text colour.
    button.setEnabled(false);
    EXPECT_EQ(button.look().glyph, p.textMuted());
}

TEST_F(DialogsTest, AToggleButtonIsCheckableAndEveryKindWorksFromTheKeyboard)
{
    AppButton toggle(AppButton::Kind::outlined, QStringLiteral("Hidden files"), window.get());
    // Fetched once and asked again after each change: state() is worked out at the time of the
    // call, so it must follow setToggle.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&toggle);
    EXPECT_FALSE(iface->state().checkable) << "a plain button is not a toggle";
    toggle.setToggle(false);
    EXPECT_TRUE(iface->state().checkable);
    EXPECT_FALSE(iface->state().checked);
    toggle.setToggle(true);
    EXPECT_TRUE(iface->state().checked);

    for (AppButton::Kind kind :
        {AppButton::Kind::text, AppButton::Kind::outlined, AppButton::Kind::filled}) {
        // Lives on the stack although the window is its parent. It is destroyed at the end of the
        // round and leaves the window's children then, so it is not deleted twice.
        AppButton button(kind, AppIcons::add, QStringLiteral("New"), window.get());
        button.show();
        EXPECT_TRUE(button.focusPolicy() & Qt::TabFocus);
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        button.setFocus();
        QTest::keyClick(&button, Qt::Key_Space);
        QTest::keyClick(&button, Qt::Key_Return);
        // One click for Space and one for Return. The count is waited for, as a click may come
        // some turns after its key.
        ASSERT_TRUE(spinUntil([&] { return clicked.count() == 2; })) << int(kind);
        button.setEnabled(false);
        QTest::keyClick(&button, Qt::Key_Return);
        // Gives a late click time to arrive before the count is checked. This is the helper from
        // the test namespace, not the settle() defined at the top here.
        test::settle();
        EXPECT_EQ(clicked.count(), 2) << int(kind);
    }
}

TEST(SheetActionSplitTest, AnOutlinedButtonStaysInTheFooter)
{
    // Cancel (text), Save (outlined), Save and start (filled), as the forward dialog has them,
    // and an outlined button first, which is not a text button for the bar's left part.
    auto* cancel = new AppButton(AppButton::Kind::text, QStringLiteral("Cancel"));
    auto* save = new AppButton(AppButton::Kind::outlined, QStringLiteral("Save"));
    // This local name hides test::start, which this test does not need.
    auto* start = new AppButton(AppButton::Kind::filled, QStringLiteral("Save and start"));
    SheetActionSplit split = splitSheetActions({cancel, save, start});
    EXPECT_EQ(split.left, cancel);
    EXPECT_EQ(split.right, start);
    EXPECT_EQ(split.footer, QList<AppButton*> {save});
    // Without a text button in first place the left side stays empty, and the outlined button is
    // not moved there to fill it.
    split = splitSheetActions({save, start});
    EXPECT_EQ(split.left, nullptr);
    EXPECT_EQ(split.footer, QList<AppButton*> {save});
    // Splitting only sorts pointers and the buttons have no parent, so the test has to delete each
    // of them.
    delete cancel;
    delete save;
    delete start;
}

// The button has no parent. The caller deletes it or hands it to a dialog through its options.
AppButton* textButton(const char* label)
{
    return new AppButton(AppButton::Kind::text, QString::fromLatin1(label));
}
AppButton* filledButton(const char* label)
{
    return new AppButton(AppButton::Kind::filled, QString::fromLatin1(label));
}

TEST(SheetActionSplitTest, MovesAFirstTextButtonLeftAndALastFilledButtonRight)
{
    AppButton* del = textButton("Delete");
    AppButton* cancel = textButton("Cancel");
    AppButton* save = filledButton("Save");
    struct Case {
        QList<AppButton*> actions;
        AppButton* left;
        AppButton* right;
        QList<AppButton*> footer;
    };
    // The same three buttons appear in several rows, which works because splitting leaves them
    // unchanged. In the fourth row Delete is first and goes left, Save is last and goes right, and
    // Cancel stays for the footer.
    const Case cases[] = {
        {{cancel, save}, cancel, save, {}},
        {{save}, nullptr, save, {}},
        {{cancel}, cancel, nullptr, {}},
        {{del, cancel, save}, del, save, {cancel}},
        {{}, nullptr, nullptr, {}},
    };
    for (const Case& c : cases) {
        const SheetActionSplit split = splitSheetActions(c.actions);
        EXPECT_EQ(split.left, c.left);
        EXPECT_EQ(split.right, c.right);
        EXPECT_EQ(split.footer, c.footer);
    }
    delete del;
    delete cancel;
    delete save;
}

TEST_F(DialogsTest, DialogTakesTheSheetFormBelow600Pixels)
{
    AppDialog::Options options;
    options.actions = {textButton("Cancel"), filledButton("Save")};
    auto* dialog
        = new AppDialog(window.get(), QStringLiteral("Edit server"), new QLabel("body"), options);
    dialog->open();
    EXPECT_FALSE(dialog->isSheetForm());
    EXPECT_NE(dialog->closeButton(), nullptr);
    EXPECT_NE(dialog->footer(), nullptr);

    // 599 is the widest sheet and 600 the narrowest dialog, so the two sizes test both sides of
    // the limit.
    window->resize(599, 500);
    QApplication::processEvents();
    ASSERT_TRUE(dialog->isSheetForm());
    // Both actions have moved into the bar at the top, which leaves nothing for a footer. The
    // accessors return null in this form, so pointers taken before a change of form must not be
    // kept.
    EXPECT_EQ(dialog->closeButton(), nullptr);
    EXPECT_EQ(dialog->footer(), nullptr);
    EXPECT_EQ(dialog->sheetBarLeft()->text(), "Cancel");
    EXPECT_EQ(dialog->sheetBarRight()->text(), "Save");

    // The dialog stays open throughout, so the same action buttons have to move back from the bar
    // into a new footer.
    window->resize(600, 500);
    QApplication::processEvents();
    EXPECT_FALSE(dialog->isSheetForm());
    EXPECT_NE(dialog->footer(), nullptr);
    delete dialog;
}

TEST_F(DialogsTest, SheetSlidesOutBeforeItFinishes)
{
    window->resize(480, 500);
    AppDialog::Options options;
    options.actions = {filledButton("Save")};
    auto* dialog = new AppDialog(window.get(), QStringLiteral("Edit"), new QLabel("body"), options);
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->open();
    ASSERT_TRUE(dialog->isSheetForm());
    EXPECT_EQ(dialog->closeButton(), nullptr)
        << "the main action stands in the Close button's place";
    dialog->accept();
    // Checked before any event runs: accept() only starts the slide, and finished comes at its
    // end.
    EXPECT_EQ(finished.count(), 0);
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }, 3000));
    // The result given to accept() must survive the slide and arrive with the signal.
    EXPECT_EQ(finished.first().first().toInt(), int(QDialog::Accepted));
    delete dialog;
}

TEST_F(DialogsTest, DialogWithoutActionsEndsWithItsBody)
{
    auto* plain = new AppDialog(window.get(), QStringLiteral("About"), new QLabel("body"), {});
    plain->open();
    EXPECT_EQ(plain->footer(), nullptr);
    delete plain;

    AppDialog::Options options;
    // A leading button alone is reason enough for a footer, even with no actions.
    options.leading = textButton("Delete");
    auto* leadingOnly
        = new AppDialog(window.get(), QStringLiteral("Key"), new QLabel("body"), options);
    leadingOnly->open();
    EXPECT_NE(leadingOnly->footer(), nullptr);
    delete leadingOnly;
}

// A form like the master-password dialogs: a long introduction, three fields, an error line
// shown only after a failed attempt, and a long leading button beside two actions.
struct GrowingForm {
    // Borrowed pointers to widgets inside the dialog, valid as long as the dialog lives.
    AppDialog* dialog;
    QList<QLineEdit*> fields;
    QLabel* error;
    AppButton* leading;
};

GrowingForm openGrowingForm(QWidget* window)
{
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // Long enough to wrap, so its height depends on the width the dialog gives it. A form measured
    // at the wrong width would come out too short or too tall.
    auto* intro
        = new QLabel(QStringLiteral("The master password encrypts your servers. ").repeated(12));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    GrowingForm form {};
    for (int i = 0; i < 3; ++i) {
        auto* field = new QLineEdit;
        field->setMinimumHeight(36);
        layout->addWidget(field);
        form.fields.append(field);
    }
    form.error = new QLabel(QStringLiteral("This master password is too common. ").repeated(3));
    form.error->setWordWrap(true);
    // Hidden before the dialog opens, so the first layout sets aside no room for it.
    form.error->hide();
    layout->addWidget(form.error);
    AppDialog::Options options;
    form.leading = new AppButton(
        AppButton::Kind::text, QStringLiteral("Forgot the master password? Use the recovery code"));
    options.leading = form.leading;
    options.actions = {new AppButton(AppButton::Kind::text, QStringLiteral("Cancel")),
        new AppButton(AppButton::Kind::filled, QStringLiteral("Change"))};
    // Puts the body in a scroll area, which wholeInView looks up without a null check.
    options.scrollable = true;
    form.dialog = new AppDialog(window, QStringLiteral("Change master password"), body, options);
    // The layout may still change after this returns, so callers wait before they measure
    // anything.
    form.dialog->open();
    return form;
}

// Whether all of `w` shows inside the scrolling body (not under the footer, not cut).
bool wholeInView(QWidget* w, AppDialog* dialog)
{
    QWidget* viewport = dialog->findChild<QScrollArea*>()->viewport();
    // The widget's rectangle is moved into the viewport's coordinates, so scrolling counts. In a
    // viewport 400 high, a field 36 high at y = 380 reaches past the end and gives false.
    return viewport->rect().contains(QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()));
}

TEST_F(DialogsTest, AFormShowsWholeAndAnErrorShownLaterIsScrolledIntoView)
{
    window->resize(800, 760);
    GrowingForm form = openGrowingForm(window.get());
    ASSERT_FALSE(form.dialog->isSheetForm());
    // The outcome of the wait is not used; the check that follows repeats the condition and
    // reports it with a message.
    spinUntil([&] { return wholeInView(form.fields.last(), form.dialog); }, 2000);
    EXPECT_TRUE(wholeInView(form.fields.last(), form.dialog)) << "room enough: no field is cut";

    // The footer keeps the leading button's whole text: it takes a line of its own.
    QWidget* footer = form.dialog->footer();
    ASSERT_NE(footer, nullptr);
    EXPECT_GE(form.leading->width(), form.leading->sizeHint().width());
    // A button's geometry is relative to its parent, so these comparisons need the buttons to
    // stand directly in the footer. Together they show that no button is cut off or overlaps
    // another.
    for (auto* button : footer->findChildren<AppButton*>()) {
        EXPECT_TRUE(footer->rect().contains(button->geometry())) << button->text().toStdString();
        for (auto* other : footer->findChildren<AppButton*>())
            EXPECT_TRUE(other == button || !other->geometry().intersects(button->geometry()));
    }

    // A failed attempt shows the error: the dialog grows to hold it, and in a window too short
    // for the whole form, the body scrolls to it.
    for (const int height : {760, 500}) {
        // Takes the form back to its state before the failed attempt, so that the error appears
        // anew at each height.
        form.error->hide();
        window->resize(800, height);
        test::settle();
        form.error->show();
        // Called right after show(), before the form has been laid out with the error in it. The
        // dialog therefore has to bring it into view once its place is known, which the next line
        // waits for.
        form.dialog->keepInView(form.error);
        spinUntil([&] { return wholeInView(form.error, form.dialog); }, 2000);
        EXPECT_TRUE(wholeInView(form.error, form.dialog)) << height;
        // Scrolling to the error must not push the footer out: it has to lie wholly within the
        // dialog in the short window too.
        QWidget* shownFooter = form.dialog->footer();
        EXPECT_TRUE(form.dialog->rect().contains(
            QRect(shownFooter->mapTo(form.dialog, QPoint(0, 0)), shownFooter->size())))
            << height;
    }
    form.dialog->reject();
}

// An open dialog lays its form out again only when the form changes: once a change has been
// taken, no layout request reaches the form and the event loop has nothing more to do for it, in
// either form of the dialog.
TEST_F(DialogsTest, AnOpenDialogLaysOutOnlyAfterAChange)
{
    struct LayoutRequests final : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Adds 1 for a layout request and 0 for any other event. Returning false lets the
            // event go on, so counting does not alter the layout.
            count += event->type() == QEvent::LayoutRequest;
            return false;
        }
    };
    for (const int width : {800, 560}) {
        SCOPED_TRACE(width);
        window->resize(width, 760);
        GrowingForm form = openGrowingForm(window.get());
        ASSERT_EQ(form.dialog->isSheetForm(), width < 600);
        // The body is not part of GrowingForm; it is reached as the parent that the layout gave to
        // the error label.
        QWidget* body = form.error->parentWidget();
        LayoutRequests requests;
        body->installEventFilter(&requests);
        // First the form as opened, then with the error added, so quiet is required both at the
        // start and after a real change. keepInView is not called, so the dialog has to make the
        // room by itself.
        for (const bool error : {false, true}) {
            form.error->setVisible(error);
            test::settle();
            ASSERT_TRUE(spinUntil(
                [&] {
                    return wholeInView(
                        error ? static_cast<QWidget*>(form.error) : form.fields.last(),
                        form.dialog);
                },
                2000));
            // Set to zero only after the change has been laid out, since the requests it causes
            // are expected. Any request in the turns that follow is one too many.
            requests.count = 0;
            for (int turn = 0; turn < 20; ++turn)
                QCoreApplication::processEvents();
            EXPECT_EQ(requests.count, 0) << "with the error shown: " << error;
        }
        body->removeEventFilter(&requests);
        form.dialog->reject();
        test::settle();
    }
}

TEST_F(DialogsTest, CloseGuardKeepsTheDialogOpen)
{
    auto* dialog = new AppDialog(window.get(), QStringLiteral("Edit"), new QLabel("body"), {});
    bool allow = false;
    // The guard reads `allow` by reference and is asked at each attempt, so changing the variable
    // later is enough to let the dialog close.
    dialog->setCloseGuard([&] { return allow; });
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->open();
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(finished.count(), 0);
    allow = true;
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    // No waiting is needed: in the dialog form finished comes within the click, unlike the sheet,
    // which slides out first.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toInt(), int(QDialog::Rejected));
    delete dialog;
}

TEST(AppSheetTest, DraggedFarOrFastEnoughAsksToClose)
{
    // Either a distance over 120 or a speed over 700 is enough, and both limits are strict: 120
    // with 700 stays, while a short pull of 10 at 701 goes.
    EXPECT_FALSE(AppSheet::flungAway(100, 0));
    EXPECT_FALSE(AppSheet::flungAway(120, 700));
    EXPECT_TRUE(AppSheet::flungAway(121, 0));
    EXPECT_TRUE(AppSheet::flungAway(10, 701));

    for (qreal distance : {100.0, 121.0}) {
        AppSheet sheet(new QWidget, false);
        sheet.setArea(QRect(0, 0, 500, 400));
        QSignalSpy dismissed(&sheet, &AppSheet::dismissRequested);
        sheet.beginDrag();
        sheet.dragBy(distance);
        // The sheet rests 8 below the top of its area and follows the drag exactly, so 121 puts
        // its top at 129.
        EXPECT_EQ(sheet.geometry().top(), 8 + int(distance));
        // Ending at speed 0 leaves the decision to the distance alone.
        sheet.endDrag(0);
        EXPECT_EQ(dismissed.count(), distance > 120 ? 1 : 0);
        // The sheet only asks to be dismissed and does not close itself. With nobody acting on the
        // signal, it slides back to its place after the long drag as after the short one.
        ASSERT_TRUE(test::spinUntil([&] { return sheet.dragOffset() == 0; }, 3000));
        EXPECT_EQ(sheet.geometry().top(), 8);
    }
}

TEST(AppSheetTest, FullScreenSheetIgnoresDrags)
{
    AppSheet sheet(new QWidget, true);
    sheet.setArea(QRect(0, 0, 500, 400));
    // A full-screen sheet fills its area, without the gap of 8 at the top.
    EXPECT_EQ(sheet.geometry(), QRect(0, 0, 500, 400));
    QSignalSpy dismissed(&sheet, &AppSheet::dismissRequested);
    sheet.beginDrag();
    sheet.dragBy(300);
    // 300 and 2000 are both far over the limits, so it is the full-screen form that keeps the
    // sheet still and the signal silent.
    sheet.endDrag(2000);
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_EQ(sheet.geometry().top(), 0);
}

} // namespace
} // namespace tarnwick
