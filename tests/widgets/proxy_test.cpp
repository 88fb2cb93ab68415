// The proxy form's state, its port check and the fields that edit it.
#include "widget_fixture.h"

#include "widgets/app_switch.h"
#include "widgets/proxy_fields.h"
#include "widgets/proxy_form_controller.h"
#include "widgets/radio_options.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace tarnwick {
namespace {

using Endpoint = protocol::ProxyEndpoint;
using Kind = protocol::ProxyKind;

// Checks the proxy form from its plain state up to the widgets that edit it. ProxyFormController
// holds the typed texts and derives two results from them: the endpoint to store and the change to
// make to the password. ProxyFields works on a controller through a pointer, so the tests declare
// the form first and let it outlive the fields. Clicks and typing in the fields are then checked
// against the controller's members, and validate() against what is switched on. The helper here
// builds the already saved proxy that several tests start from.
Endpoint saved(std::optional<std::string> user)
{
    return Endpoint {Kind::http, "10.0.0.2", 8080, std::move(user)};
}

TEST(ValidatePortTest, AcceptsOneTo65535)
{
    // No value means the port is accepted; otherwise the result is the message to show. Spaces
    // around the number are tolerated, as " 22 " shows, but blank text is refused.
    for (const char* ok : {"1", "65535", " 22 ", "8080"})
        EXPECT_FALSE(validatePort(QString::fromLatin1(ok)).has_value()) << ok;
    for (const char* bad : {"0", "65536", "", "  ", "abc", "-1", "22a", "1.5"})
        EXPECT_EQ(validatePort(QString::fromLatin1(bad)).value_or(QString()), "1–65535") << bad;
}

TEST(ProxyFormControllerTest, NewFormIsOffWithNothingToStore)
{
    ProxyFormController form(std::nullopt);
    EXPECT_FALSE(form.enabled);
    EXPECT_FALSE(form.hasSaved());
    EXPECT_EQ(form.kind, Kind::socks5);
    EXPECT_TRUE(form.hostText.isEmpty() && form.portText.isEmpty() && form.userText.isEmpty());
    EXPECT_FALSE(form.endpoint().has_value());
    EXPECT_FALSE(form.passwordChange().has_value());

    // The second argument turns the form on although nothing has been saved.
    ProxyFormController jump(std::nullopt, true);
    EXPECT_TRUE(jump.enabled);
}

TEST(ProxyFormControllerTest, EndpointTrimsAndDropsAnEmptyUser)
{
    ProxyFormController form(saved("bob"));
    EXPECT_TRUE(form.enabled);
    EXPECT_EQ(form.portText, "8080");
    // An untouched form gives back exactly the endpoint it was built from.
    EXPECT_EQ(form.endpoint(), saved("bob"));

    // The host loses its surrounding spaces, and a user of spaces alone becomes no user at all
    // rather than an empty name.
    form.hostText = QStringLiteral("  proxy.lan ");
    form.portText = QStringLiteral("1080");
    form.userText = QStringLiteral("   ");
    form.kind = Kind::socks5;
    EXPECT_EQ(form.endpoint(), (Endpoint {Kind::socks5, "proxy.lan", 1080, std::nullopt}));

    // The host and port are still valid at this point, so it is the jump host alone that leaves
    // nothing to store, for the password as well.
    form.viaJump = true;
    EXPECT_FALSE(form.endpoint().has_value());
    EXPECT_FALSE(form.passwordChange().has_value());
}

// passwordChange() has three outcomes: no value leaves the stored password alone, an empty string
// clears it, and any other text replaces it. Callers have to keep the first two apart.
TEST(ProxyFormControllerTest, PasswordChangeRules)
{
    {
        ProxyFormController form(saved("bob"));
        EXPECT_FALSE(form.passwordChange().has_value()) << "empty field keeps the stored one";
        form.passwordText = QStringLiteral(" s3cret ");
        // Unlike the host and the user, the password keeps its spaces, since they may be part of
        // it.
        EXPECT_EQ(form.passwordChange(), QString(" s3cret "));
        // Removing the user outweighs the password still typed in the field: the result is the
        // empty string, not " s3cret ".
        form.userText.clear();
        EXPECT_EQ(form.passwordChange(), QString()) << "no user clears the password";
        form.enabled = false;
        EXPECT_FALSE(form.passwordChange().has_value());
    }
    {
        ProxyFormController fresh(std::nullopt);
        fresh.enabled = true;
        fresh.userText = QStringLiteral("alice");
        // With no saved proxy there is no earlier password to keep, so an empty field gives an
        // empty string where a saved form gives no value.
        EXPECT_EQ(fresh.passwordChange(), QString()) << "a new proxy stores what was typed";
    }
}

class ProxyFieldsTest : public test::WindowTest { };

TEST_F(ProxyFieldsTest, OffShowsOnlyTheSwitchAndPassesValidation)
{
    ProxyFormController form(std::nullopt);
    form.hostText = QStringLiteral("");
    // 99999 is above 65535, so validate() can pass below just because the proxy is off.
    form.portText = QStringLiteral("99999");
    ProxyFields fields(
        &form, QStringLiteral("server"), QStringLiteral("Connect to this server directly."));
    // isVisible() is true only when the ancestors are shown too, so the fields must be shown
    // before the checks.
    fields.show();
    auto* toggle = fields.findChild<AppSwitch*>(QStringLiteral("server.proxyOn"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(fields.findChild<QLineEdit*>(QStringLiteral("server.proxyHost"))->isVisible());
    EXPECT_TRUE(fields.findChild<QLabel*>(QStringLiteral("server.proxyOffHint"))->isVisible());
    EXPECT_TRUE(fields.validate());

    // Switching on keeps the values typed before and checks them.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(form.enabled);
    auto* port = fields.findChild<QLineEdit*>(QStringLiteral("server.proxyPort"));
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->isVisible());
    EXPECT_EQ(port->text(), "99999");
    EXPECT_FALSE(fields.validate());
}

TEST_F(ProxyFieldsTest, JumpHostSkipsTheAddressChecks)
{
    ProxyFormController form(std::nullopt, true);
    auto* jump = new QLabel(QStringLiteral("jump hosts"));
    ProxyFields fields(&form, QStringLiteral("server"), QString(), jump);
    // The fields are never shown in this test, so isVisibleTo() asks whether the row would appear
    // if they were.
    EXPECT_FALSE(
        fields.findChild<QLineEdit*>(QStringLiteral("server.proxyHost"))->isVisibleTo(&fields));
    EXPECT_TRUE(jump->isVisibleTo(&fields));
    EXPECT_TRUE(fields.validate());
}

// Follows one set of widgets through the three types and through off and on. The options are
// SOCKS5 at index 0, HTTP at 1 and the jump host at 2.
TEST_F(ProxyFieldsTest, ClicksShowAndHideTheSameRows)
{
    ProxyFormController form(std::nullopt);
    auto* jump = new QLabel(QStringLiteral("jump hosts"));
    auto* fields = new ProxyFields(
        &form, QStringLiteral("server"), QStringLiteral("Directly."), jump, window.get());
    fields->resize(520, 400);
    fields->show();
    // A QPointer turns null when its widget is destroyed, so these notice if a click rebuilds the
    // rows instead of showing and hiding them.
    QPointer<AppSwitch> toggle = fields->findChild<AppSwitch*>(QStringLiteral("server.proxyOn"));
    QPointer<QLineEdit> host = fields->findChild<QLineEdit*>(QStringLiteral("server.proxyHost"));
    auto* type = fields->findChild<RadioOptions*>(QStringLiteral("server.proxyType"));
    ASSERT_TRUE(toggle && host && type);

    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(toggle) << "the switch that was clicked is still there";
    EXPECT_TRUE(form.enabled);
    EXPECT_TRUE(toggle->value());
    EXPECT_TRUE(host->isVisible());
    host->setFocus();
    QTest::keyClicks(host, QStringLiteral("proxy.lan"));
    EXPECT_EQ(form.hostText, "proxy.lan");

    QTest::mouseClick(type->optionViews()[1], Qt::LeftButton);
    EXPECT_EQ(form.kind, ProxyFormController::Kind::http);
    EXPECT_EQ(type->value().toInt(), 1);
    EXPECT_TRUE(host->isVisible());

    QTest::mouseClick(type->optionViews()[2], Qt::LeftButton);
    // The jump host is a flag of its own beside kind, which is why the kind stays HTTP here and
    // the earlier choice is not lost.
    EXPECT_TRUE(form.viaJump);
    EXPECT_EQ(form.kind, ProxyFormController::Kind::http) << "the jump host leaves the kind";
    EXPECT_FALSE(host->isVisible());
    EXPECT_TRUE(jump->isVisible());

    // Off and on again: the chosen type and the typed values come back.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(form.enabled);
    EXPECT_FALSE(jump->isVisible());
    EXPECT_FALSE(type->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(jump->isVisible());
    // Leaving the jump host brings the address row back with the text typed before, and sets the
    // kind again.
    QTest::mouseClick(type->optionViews()[0], Qt::LeftButton);
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->isVisible());
    EXPECT_EQ(host->text(), "proxy.lan");
    EXPECT_EQ(form.kind, ProxyFormController::Kind::socks5);
}

TEST_F(ProxyFieldsTest, SavedProxyAsksToLeaveThePasswordEmpty)
{
    ProxyFormController form(saved("bob"));
    ProxyFields fields(&form, QStringLiteral("ai"), QString());
    auto* password = fields.findChild<QLineEdit*>(QStringLiteral("ai.proxyPassword"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->placeholderText(), "Leave empty to keep the current one");
    auto* host = fields.findChild<QLineEdit*>(QStringLiteral("ai.proxyHost"));
    // The saved port 8080 stays valid, so the empty host alone makes validation fail, and one
    // typed character is enough to pass again.
    host->clear();
    EXPECT_FALSE(fields.validate());
    QTest::keyClicks(host, QStringLiteral("h"));
    EXPECT_EQ(form.hostText, "h");
    EXPECT_TRUE(fields.validate());
}

} // namespace
} // namespace tarnwick
