// Where text sits in the kit's fields and tooltips, and a dialog's title too long for its bar: a
// field's text 10 px in (plain line edits as well), after a leading icon when there is one; a
// tooltip's text 8 px from the sides and 4 from top and bottom, with its shadow where windows
// are translucent; a dialog title cut with an ellipsis in both forms, whole in its tooltip.
#include "sync/sign_in_dialog.h"
#include "sync/sync_controller.h"
#include "theme/app_style.h"
#include "theme/app_theme_spec.h"
#include "theme/theme_data.h"
#include "widget_fixture.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/elided_label.h"
#include "widgets/kit_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Where the text of `edit` starts, from the field's left edge: the caret's place before the
// first character.
int textStart(QLineEdit* edit)
{
    edit->setCursorPosition(0);
    const QRect caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    return caret.center().x();
}

QLabel* shownTip()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return static_cast<QLabel*>(w);
    return nullptr;
}

void hideTip()
{
    QPointer<QLabel> tip = shownTip();
    QToolTip::hideText();
    // The label goes away once its fade has run.
    spinUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !tip;
        },
        3000);
}

// The text's box inside a tooltip: what the label keeps around it on each side.
QMargins tipPadding(QLabel* tip)
{
    const QMargins contents = tip->contentsMargins();
    const int m = tip->margin();
    return {contents.left() + m + std::max(tip->indent(), 0), contents.top() + m,
        contents.right() + m, contents.bottom() + m};
}

} // namespace

class FieldsAndTipsTest : public WindowTest {
protected:
    void SetUp() override
    {
        // The application's style draws every field and tooltip.
        applyThemeData(buildThemeData(builtInLight()));
        WindowTest::SetUp();
    }
};

TEST_F(FieldsAndTipsTest, EveryFieldKeepsItsText10PixelsIn)
{
    auto* column = new QVBoxLayout(window.get());
    auto* plain = new QLineEdit;
    auto* field = new AppTextField(QStringLiteral("server.host"), QStringLiteral("Host"));
    auto* mail = new AppTextField(QStringLiteral("sync.email"), QStringLiteral("you@example.com"));
    mail->setLeadingIcon(AppIcon {0xE10F});
    auto* spin = new QSpinBox;
    for (QWidget* w : std::initializer_list<QWidget*> {plain, field, mail, spin})
        column->addWidget(w);
    column->addStretch();
    QApplication::processEvents();

    EXPECT_NEAR(textStart(plain), 10, 1);
    EXPECT_NEAR(textStart(field->edit()), 10, 1);
    // The icon stands where the text would; the text follows it 8 px later.
    ASSERT_NE(mail->leadingIcon(), nullptr);
    EXPECT_EQ(
        mail->leadingIcon()->geometry(), QRect(10, (mail->edit()->height() - 16) / 2, 16, 16));
    EXPECT_NEAR(textStart(mail->edit()), 34, 1);
    // Typed text and the hint start at the same place.
    mail->edit()->setText(QStringLiteral("ada@example.com"));
    EXPECT_NEAR(textStart(mail->edit()), 34, 1);
    // A click on the icon reaches the field.
    EXPECT_TRUE(mail->leadingIcon()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The line edit inside a spin box keeps its owner's frame.
    auto* inner = spin->findChild<QLineEdit*>();
    ASSERT_NE(inner, nullptr);
    EXPECT_LT(textStart(inner), 8);
}

TEST_F(FieldsAndTipsTest, TheSignInEmailFieldShowsTheMailIcon)
{
    SyncController sync(QStringLiteral("1.0"), QStringLiteral("test-device"), nullptr);
    auto pending = start(showSignInDialog(window.get(), &sync));
    ASSERT_TRUE(spinUntil([&] { return window->findChild<QLineEdit*>("sync.email"); }));
    auto* edit = window->findChild<QLineEdit*>("sync.email");
    auto* field = qobject_cast<AppTextField*>(edit->parentWidget());
    ASSERT_NE(field, nullptr);
    ASSERT_NE(field->leadingIcon(), nullptr);
    EXPECT_TRUE(field->leadingIcon()->isVisible());
    EXPECT_NEAR(textStart(edit), 34, 1);
    for (auto* route : window->findChildren<AppDialog*>())
        route->reject();
    ASSERT_TRUE(spinUntil([&] { return pending->done; }));
}

// Opaque (no compositor) and translucent: the same padding around the text, and only the
// translucent tip has room around its box for the shadow, which it paints there.
TEST_F(FieldsAndTipsTest, TooltipTextSits8InAnd4DownWithTheShadowWhereTranslucent)
{
    for (const bool translucent : {false, true}) {
        AppStyle::setTranslucentFloatingOverride(translucent);
        QToolTip::showText(window->mapToGlobal(QPoint(100, 100)),
            QStringLiteral("Copy the address"), window.get());
        ASSERT_TRUE(spinUntil([] { return shownTip(); }));
        QLabel* tip = shownTip();
        EXPECT_EQ(tip->testAttribute(Qt::WA_TranslucentBackground), translucent);
        const QMargins padding = tipPadding(tip);
        const QMargins shadow = translucent ? QMargins(15, 11, 15, 19) : QMargins();
        EXPECT_EQ(padding, shadow + QMargins(8, 4, 8, 4)) << translucent;
        // The label asks for its text and that padding, no more.
        const QFontMetrics metrics(tip->font());
        EXPECT_NEAR(tip->sizeHint().width(),
            metrics.horizontalAdvance(tip->text()) + padding.left() + padding.right(), 2);
        if (translucent) {
            // Below the box the shadow fades out by the window's edge; the corners stay clear.
            const QImage image = tip->grab().toImage();
            const int x = image.width() / 2;
            const int boxBottom = image.height() - shadow.bottom();
            const int near = qAlpha(image.pixel(x, boxBottom + 4));
            EXPECT_GT(near, 8);
            EXPECT_LT(qAlpha(image.pixel(x, image.height() - 1)), std::min(near, 8));
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        }
        hideTip();
    }
    AppStyle::setTranslucentFloatingOverride(std::nullopt);
}

// A title built from a long name: on one line cut with an ellipsis, the Close button beside it
// untouched, the whole title in its tooltip; in the sheet form centred between the bar's parts
// and cut at its end only.
TEST_F(FieldsAndTipsTest, ALongDialogTitleIsCutWithAnEllipsisInBothForms)
{
    const QString title = QStringLiteral(
        "Move “quarterly-infrastructure-report-with-every-appendix-and-the-raw-figures.pdf” to");
    for (const int width : {800, 560}) {
        window->resize(width, 600);
        auto* cancel = new AppButton(AppButton::Kind::text, QStringLiteral("Cancel"));
        auto* move = new AppButton(AppButton::Kind::filled, QStringLiteral("Move"));
        auto* dialog = new AppDialog(
            window.get(), title, new QLabel(QStringLiteral("Folders")), {{cancel, move}});
        dialog->open();
        ASSERT_TRUE(spinUntil([&] { return dialog->findChild<QLabel*>("dialog.title"); }));
        QApplication::processEvents();
        auto* label = dynamic_cast<ElidedLabel*>(dialog->findChild<QLabel*>("dialog.title"));
        ASSERT_NE(label, nullptr) << width;
        EXPECT_EQ(dialog->isSheetForm(), width < 600);
        EXPECT_EQ(label->text(), title);
        EXPECT_EQ(label->toolTip(), title);
        const QString shown = label->shownText();
        EXPECT_TRUE(shown.endsWith(u'…')) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Move “quarterly"))) << shown.toStdString();
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(shown), label->width() + 1);
        QWidget* right = dialog->isSheetForm() ? static_cast<QWidget*>(dialog->sheetBarRight())
                                               : dialog->closeButton();
        ASSERT_NE(right, nullptr);
        const QRect titleBox(label->mapTo(window.get(), QPoint()), label->size());
        const QRect rightBox(right->mapTo(window.get(), QPoint()), right->size());
        EXPECT_LE(titleBox.right(), rightBox.left()) << width;
        if (dialog->isSheetForm()) {
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            const QRect leftBox(dialog->sheetBarLeft()->mapTo(window.get(), QPoint()),
                dialog->sheetBarLeft()->size());
            EXPECT_GE(titleBox.left(), leftBox.right());
        }
        delete dialog;
    }
    // A title that fits reads whole.
    auto* dialog = new AppDialog(window.get(), QStringLiteral("Edit server"), new QLabel("x"), {});
    dialog->open();
    ASSERT_TRUE(spinUntil([&] { return dialog->findChild<QLabel*>("dialog.title"); }));
    QApplication::processEvents();
    auto* label = dynamic_cast<ElidedLabel*>(dialog->findChild<QLabel*>("dialog.title"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->shownText(), QStringLiteral("Edit server"));
    dialog->done(0);
    delete dialog;
}
