// Live controls under a change of theme or of language: they show the new one without being
// built again.
#include "widget_fixture.h"

#include "l10n/localization.h"
#include "theme/color_math.h"
#include "theme/theme_data.h"
#include "widgets/app_alert.h"
#include "widgets/app_dialog.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_segmented.h"
#include "widgets/app_text_field.h"
#include "widgets/copy_button.h"
#include "widgets/dialogs.h"
#include "widgets/find_bar.h"
#include "widgets/form_row.h"
#include "widgets/password_field.h"
#include "widgets/proxy_fields.h"
#include "widgets/proxy_form_controller.h"
#include "widgets/radio_options.h"
#include "widgets/setting_card.h"
#include "widgets/text_find.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace tarnwick {
namespace {

// Builds controls once, switches the theme or the language under them, and reads their colours and
// texts again from the same objects. Theme tests compare a label's ink, read through this helper,
// with the palette in force. Language tests compare labels, tooltips, placeholders and widths
// before and after switchTo(). Both settings are shared by the whole process, so each fixture puts
// its default back, light theme or English, before the window is torn down.
QColor inkOf(const QWidget* label)
{
    return label->palette().color(QPalette::WindowText);
}

class ThemeSwitchTest : public test::WindowTest {
protected:
    // Runs even when an assertion ended the test early, so a dark theme does not leak into the
    // next test.
    void TearDown() override
    {
        applyThemeData(buildThemeData(builtInLight()));
        test::WindowTest::TearDown();
    }
};

TEST_F(ThemeSwitchTest, ControlsBuiltInLightTakeTheDarkColours)
{
    applyThemeData(buildThemeData(builtInLight()));
    // Widgets of a window: the window hands the change of palette down to them.
    SettingCard card(
        QStringLiteral("Check for updates"), QStringLiteral("At start-up."), {}, window.get());
    AppTextField field(QStringLiteral("server.host"), QStringLiteral("Host"), window.get());
    field.setError(QStringLiteral("Required"));
    // Declared before the control because the icon builder below writes to it by reference.
    QColor selectedIconInk;
    // The first argument is the selected value, 1, so the builder records the ink given to the
    // selected segment.
    AppSegmented segmented(
        1, {{1, QStringLiteral("Light")}, {2, QStringLiteral("Dark")}}, false, 30,
        [&](const QVariant& value, const QColor& ink) -> QWidget* {
            if (value.toInt() == 1)
                selectedIconInk = ink;
            return new QWidget;
        },
        window.get());
    // Copies: applying another theme frees the palette in force.
    const QColor lightSecondary = currentPalette().textSecondary();
    // Confirms the light colours first; without this a control that never had the right ink could
    // not be told from one that failed to change.
    ASSERT_EQ(inkOf(card.descriptionView()), lightSecondary);
    ASSERT_EQ(inkOf(field.errorLabel()), currentPalette().dangerText());

    applyThemeData(buildThemeData(builtInDark()));
    // Taken after the switch, since a reference to the light palette would no longer be valid.
    const AppPalette& dark = currentPalette();
    // If both themes used the same secondary colour, the next check would pass without the label
    // having changed.
    ASSERT_NE(dark.textSecondary(), lightSecondary);
    EXPECT_EQ(inkOf(card.descriptionView()), dark.textSecondary());
    // 4.5 to 1 is the WCAG AA minimum contrast for text of normal size.
    EXPECT_GE(contrastRatio(inkOf(card.descriptionView()), dark.background()), 4.5);
    EXPECT_EQ(inkOf(field.errorLabel()), dark.dangerText());
    // The ink is written in the builder alone, so seeing the dark colour means the builder was
    // called again for the new theme.
    EXPECT_EQ(selectedIconInk, dark.text());
}

// Starts and ends in English, whatever language was in force before. The base class creates the
// window first on the way in and is torn down last on the way out, so both switches happen around
// a set-up fixture.
class LanguageSwitchTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        test::WindowTest::SetUp();
        switchTo(AppLocalizationsEn());
    }
    void TearDown() override
    {
        switchTo(AppLocalizationsEn());
        test::WindowTest::TearDown();
    }
    // The change reaches the windows through the event loop, then every widget in them.
    static void switchTo(const AppLocalizations& l10n)
    {
        useLocalizations(l10n);
        // Posted events are delivered here by hand, so a test can check its widgets right after
        // switchTo() without waiting.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
};

// Collects the label of each form row below the parent, at any depth and whether or not the row is
// visible. The cast is unchecked and relies on labelView() being a QLabel.
QStringList rowLabels(const QWidget* parent)
{
    QStringList labels;
    for (const FormRow* row : parent->findChildren<FormRow*>())
        labels.append(static_cast<QLabel*>(row->labelView())->text());
    return labels;
}

TEST_F(LanguageSwitchTest, LiveFindBarProxyFieldsAndKitTextsFollowTheLanguage)
{
    // Two occurrences of the query give the count its number, "2 found" and later "2 处", so the
    // text is rebuilt around a live value and not just replaced.
    QPlainTextEdit editor(QStringLiteral("ab ab"), window.get());
    TextFind find(&editor);
    find.setQuery(QStringLiteral("ab"));
    FindBar bar(&find, QStringLiteral("note"), window.get());
    auto* findField = bar.findChild<QLineEdit*>(QStringLiteral("note.find"));
    auto* count = bar.findChild<QLabel*>(QStringLiteral("note.matches"));
    // A saved proxy is used because it gives the password field the placeholder about keeping the
    // current one, which is checked after the switch.
    ProxyFormController form(ProxyFormController::Endpoint {
        protocol::ProxyKind::http, "10.0.0.2", 8080, std::string("bob")});
    ProxyFields fields(&form, QStringLiteral("server"), QStringLiteral("Connect directly."),
        new QLabel(QStringLiteral("jump hosts")), window.get());
    auto* jumpOption = static_cast<QAbstractButton*>(
        fields.findChild<RadioOptions*>(QStringLiteral("server.proxyType"))->optionViews()[2]);
    auto* host = fields.findChild<QLineEdit*>(QStringLiteral("server.proxyHost"));
    auto* password = fields.findChild<QLineEdit*>(QStringLiteral("server.proxyPassword"));
    CopyButton copy(QStringLiteral("10.0.0.1"), std::nullopt, window.get());
    PasswordField secret({.key = QStringLiteral("server.password")}, window.get());
    auto* dialog = new AppDialog(window.get(), QStringLiteral("Edit"), new QLabel, {});
    dialog->open();
    ConfirmDialogOptions options;
    options.title = QStringLiteral("Delete?");
    options.confirmLabel = QStringLiteral("Delete");
    // The confirm dialog is left open and waiting, so it can be found as a child of the window and
    // checked while live.
    auto confirm = test::start(showConfirmDialog(window.get(), options));
    auto* alert = window->findChild<AppAlert*>();
    ASSERT_NE(alert, nullptr);
    auto* cancel = alert->findChild<QAbstractButton*>(QStringLiteral("alert.cancel"));
    // A row outside the proxy fields, to show that the label width follows the language by itself:
    // 104 px in English, 76 px in Chinese.
    FormRow row(QStringLiteral("Name"), new QLineEdit, false, window.get());

    EXPECT_EQ(findField->placeholderText(), "Find");
    EXPECT_EQ(count->text(), "2 found");
    EXPECT_EQ(bar.previousButton()->toolTip(), "Previous match");
    EXPECT_EQ(
        rowLabels(&fields), (QStringList {"Proxy", "Type", "Address", "Username", "Password"}));
    EXPECT_EQ(jumpOption->text(), "Jump host");
    EXPECT_EQ(row.labelView()->minimumWidth(), 104);
    // Puts an error on screen before the switch, so the message already showing has to be
    // translated too.
    host->clear();
    ASSERT_FALSE(fields.validate());

    switchTo(AppLocalizationsZh());
    EXPECT_EQ(findField->placeholderText(), "查找");
    EXPECT_EQ(count->text(), "2 处");
    EXPECT_EQ(bar.previousButton()->toolTip(), "上一处");
    EXPECT_EQ(bar.nextButton()->toolTip(), "下一处");
    EXPECT_EQ(rowLabels(&fields), (QStringList {"代理", "代理方式", "代理地址", "用户名", "密码"}));
    EXPECT_EQ(jumpOption->text(), "跳板机");
    EXPECT_EQ(host->placeholderText(), "例如 127.0.0.1");
    EXPECT_EQ(fields.findChild<QLabel*>(QStringLiteral("server.proxyHost.error"))->text(), "必填");
    EXPECT_EQ(password->placeholderText(), "留空则保持不变");
    for (const FormRow* r : fields.findChildren<FormRow*>())
        EXPECT_EQ(r->labelView()->minimumWidth(), 76);
    EXPECT_EQ(row.labelView()->minimumWidth(), 76);
    EXPECT_EQ(copy.button()->toolTip(), "复制");
    EXPECT_EQ(secret.showButton()->toolTip(), "显示");
    EXPECT_EQ(static_cast<AppIconButton*>(dialog->closeButton())->toolTip(), "关闭");
    EXPECT_EQ(static_cast<AppIconButton*>(alert->closeButton())->toolTip(), "关闭");
    EXPECT_EQ(cancel->text(), "取消");

    // Going back shows that the texts and widths follow each change and not just the first one.
    switchTo(AppLocalizationsEn());
    EXPECT_EQ(findField->placeholderText(), "Find");
    EXPECT_EQ(row.labelView()->minimumWidth(), 104);
    // Ends the confirm dialog that is still waiting; the other dialog is deleted while its parent
    // window still exists.
    alert->reject();
    delete dialog;
}

} // namespace
} // namespace tarnwick
