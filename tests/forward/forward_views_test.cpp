// The rule dialog, the rule card and the all-servers page, offscreen.
#include "forward/forward_dialog.h"
#include "forward/forward_rule_card.h"
#include "forward/forward_session.h"
#include "forward/forwards_page.h"
#include "forward/forwards_pane.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "shell/shell_widths.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "support/shown_menu_popup.h"
#include "support/sshd_saved_server.h"
#include "theme/theme_data.h"
#include "widgets/app_button.h"
#include "widgets/app_switch.h"
#include "widgets/app_tag.h"
#include "widgets/app_text_field.h"
#include "widgets/elided_label.h"
#include "widgets/kit_theme.h"
#include "widgets/short_message.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

// Fills a rule from positional values, so a test can write one on a single line. Host and target
// port may be left out, as for a dynamic rule: rule("p", ForwardKind::dynamic, 1080) has an empty
// host and target port 0. The name, bindAll and autoStart keep ForwardRule's own defaults, and
// tests that need them set them afterwards.
ForwardRule rule(QString id, ForwardKind kind, int port, QString host = {}, int target = 0)
{
    ForwardRule r;
    r.id = std::move(id);
    r.kind = kind;
    r.localPort = port;
    r.targetHost = std::move(host);
    r.targetPort = target;
    return r;
}

QString labelText(QWidget* root, const QString& key)
{
    auto* label = root->findChild<QLabel*>(key);
    return label ? label->text() : QStringLiteral("<none>");
}

// The key is the object name of the inner QLineEdit, while error() belongs to the AppTextField
// around it, so this climbs the parents until the cast succeeds. With no such edit the loop does
// not run at all: the test is marked failed with the key, and null is returned.
AppTextField* field(QWidget* root, const QString& key)
{
    auto* edit = root->findChild<QLineEdit*>(key);
    for (QWidget* w = edit; w; w = w->parentWidget())
        if (auto* f = qobject_cast<AppTextField*>(w))
            return f;
    ADD_FAILURE() << "no field " << key.toStdString();
    return nullptr;
}

// Replaces the whole text of the field at once. QLineEdit::setText emits textChanged but not
// textEdited, so a form sees this input only if it listens to the former or reads the field on
// saving.
void type(QWidget* root, const QString& key, const QString& text)
{
    field(root, key)->edit()->setText(text);
}

// Gathers labels in the order of the object tree, and the tests compare the list exactly, so a
// change in the order in which a card builds its tags shows up here. Hidden tags would be listed
// too.
QStringList tags(QWidget* root)
{
    QStringList out;
    for (auto* tag : root->findChildren<AppTag*>())
        out << tag->label();
    return out;
}

// The dialogs made by dialog() share the one result of the fixture, so a test that saves more than
// once has to clear it in between to tell a new save from the last one.
class ForwardViews : public testing::Test {
protected:
    void SetUp() override { useLocalizations(AppLocalizationsEn()); }

    // A modal-less form that records its result.
    std::unique_ptr<ForwardDialog> dialog(ForwardDialog::Options options)
    {
        auto d = std::make_unique<ForwardDialog>(std::move(options));
        // The lambda writes into the fixture, which outlives the dialogs because the tests hold
        // those in local variables. The connection ends with its sender, the dialog.
        QObject::connect(d.get(), &ForwardDialog::finished,
            [this](std::optional<ForwardDraft> draft) { result = std::move(draft); });
        return d;
    }

    // Empty until a dialog finishes with a draft. A refused save leaves it as it was, so the
    // checks for a refusal mean something only if it was empty before.
    std::optional<ForwardDraft> result;
};

} // namespace

TEST_F(ForwardViews, CardShowsSummaryStatusAndTags)
{
    ForwardRuleCard::Values v;
    // The rule has no name, so the title expected below is made of the two addresses. The same
    // Values are changed step by step, and a new card is built for each state.
    v.rule = rule("a", ForwardKind::local, 15432, "127.0.0.1", 5432);
    v.serverName = "db";
    ForwardRuleCard stopped(v);
    EXPECT_EQ(labelText(&stopped, "forward.title-a"), "127.0.0.1:15432 → 127.0.0.1:5432");
    EXPECT_EQ(labelText(&stopped, "forward.route-a"),
        "This device 127.0.0.1:15432 → db → 127.0.0.1:5432");
    EXPECT_EQ(stopped.findChild<AppButton*>("forward.toggle-a")->text(), "Start");
    EXPECT_EQ(labelText(&stopped, "forward.active-a"), "<none>");
    // Too narrow for them, the title and the route are cut with an ellipsis inside the card.
    {
        ForwardRuleCard narrow(v);
        // 240 pixels is narrower than both texts need. The card has to be shown and the events
        // processed before the labels have their final widths and shownText() can be read.
        narrow.resize(240, narrow.sizeHint().height());
        narrow.show();
        QApplication::processEvents();
        for (const char* key : {"forward.title-a", "forward.route-a"}) {
            auto* label = narrow.findChild<ElidedLabel*>(key);
            ASSERT_NE(label, nullptr) << key;
            EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026))) << key;
            // Maps the label's right edge into the card's coordinates. An ellipsis alone would not
            // prove the fit, since a label could be cut and still stick out of the card.
            EXPECT_LE(label->mapTo(&narrow, QPoint(label->width(), 0)).x(), narrow.width()) << key;
        }
    }

    v.status = ForwardStatus::running;
    // Covers the plural forms: 1 takes "connection", 0 and 3 take "connections". The count is
    // shown at 0 as well while the forward runs, whereas the stopped card above has no such label.
    for (const auto& [count, text] :
        std::vector<std::pair<int, QString>> {{0, "0 connections going through"},
            {1, "1 connection going through"}, {3, "3 connections going through"}}) {
        v.active = count;
        ForwardRuleCard running(v);
        EXPECT_EQ(labelText(&running, "forward.active-a"), text);
        EXPECT_EQ(running.findChild<AppButton*>("forward.toggle-a")->text(), "Stop");
    }
    // The status is still running and the count still 3 from the last turn of the loop, so the
    // warning is tested on a running card.
    v.warning = "refused";
    ForwardRuleCard warned(v);
    EXPECT_EQ(labelText(&warned, "forward.warning-a"),
        "The last connection did not get through: refused");

    // An error hides both the count and the last failure.
    v.error = "Connection lost";
    v.status = ForwardStatus::failed;
    ForwardRuleCard failed(v);
    EXPECT_EQ(labelText(&failed, "forward.error-a"), "Connection lost");
    EXPECT_EQ(labelText(&failed, "forward.active-a"), "<none>");
    EXPECT_EQ(labelText(&failed, "forward.warning-a"), "<none>");
    EXPECT_EQ(failed.findChild<AppButton*>("forward.toggle-a")->text(), "Start");

    ForwardRuleCard::Values proxy;
    proxy.rule = rule("p", ForwardKind::dynamic, 1080);
    proxy.rule.bindAll = proxy.rule.autoStart = true;
    proxy.serverName = "jump";
    ForwardRuleCard open(proxy);
    EXPECT_EQ(labelText(&open, "forward.title-p"), "Proxy 0.0.0.0:1080 (SOCKS5 / HTTP)");
    EXPECT_EQ(labelText(&open, "forward.route-p"), "This device 0.0.0.0:1080 → jump → anywhere");
    EXPECT_EQ(tags(&open), (QStringList {"Open to LAN", "Auto"}));

    // Opened up on another device only: said so, and confirmable from the menu.
    proxy.openHere = false;
    bool confirmed = false;
    // The callback sets a local flag, which shows that the menu entry reaches the function given
    // in the values.
    proxy.onConfirmOpen = [&] { confirmed = true; };
    ForwardRuleCard elsewhere(proxy);
    EXPECT_EQ(tags(&elsewhere), (QStringList {"Loopback only on this device", "Auto"}));
    // Entries are chosen by position, so inserting one before it changes what 3 means. The other
    // tests rely on 0 for copying, 1 for editing and 2 for deleting.
    elsewhere.runMenuEntry(3);
    EXPECT_TRUE(confirmed);
}

TEST_F(ForwardViews, StartStopAndNewForwardCarryTheirIcons)
{
    ForwardRuleCard::Values v;
    v.rule = rule("a", ForwardKind::local, 15432, "127.0.0.1", 5432);
    ForwardRuleCard stopped(v);
    auto* start = stopped.findChild<AppButton*>("forward.toggle-a");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->kind(), AppButton::Kind::text);
    EXPECT_EQ(start->leadingIcon(), AppIcon {0xE13C}) << "play";
    EXPECT_EQ(start->iconInk(), AppButton::Ink::accent);
    EXPECT_EQ(start->ink(), AppButton::Ink::standard) << "the label keeps the text colour";
    // A forward that is still starting already offers Stop, so it can be called off before it is
    // up. The icon's ink goes back to standard here, while Start has the accent.
    for (const ForwardStatus status : {ForwardStatus::running, ForwardStatus::starting}) {
        v.status = status;
        ForwardRuleCard on(v);
        auto* stop = on.findChild<AppButton*>("forward.toggle-a");
        EXPECT_EQ(stop->leadingIcon(), AppIcon {0xE167}) << "stop";
        EXPECT_EQ(stop->iconInk(), AppButton::Ink::standard);
    }

    ShellFixture f;
    const auto server = f.addServer("alpha", "10.0.0.1");
    ForwardsPane pane(&f.state->sessions().forwardsFor(server));
    auto* add = pane.findChild<AppButton*>("forward.add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->kind(), AppButton::Kind::outlined);
    EXPECT_EQ(add->leadingIcon(), AppIcons::add);
    ForwardsPage page(*f.state);
    auto* pageAdd = page.findChild<AppButton*>("forwards.add");
    ASSERT_NE(pageAdd, nullptr);
    EXPECT_EQ(pageAdd->kind(), AppButton::Kind::filled);
    EXPECT_EQ(pageAdd->leadingIcon(), AppIcons::add) << "the same as the pane's";

    // The dialog's Save is outlined in both forms, between Cancel and "Save and start".
    ForwardDialog::Options options;
    // The same options serve both forms of the dialog below. A set onDone goes with the embedded
    // panel, and a null one with the modal dialog, whose end is awaited instead.
    options.newId = [] { return QStringLiteral("n"); };
    options.clashes = [](const ForwardRule&, std::optional<int64_t>) { return false; };
    options.onDone = [](std::optional<ForwardDraft>) {};
    ForwardDialog panel(options);
    EXPECT_EQ(panel.findChild<AppButton*>("forward.save")->kind(), AppButton::Kind::outlined);
    QWidget window;
    window.resize(900, 700);
    window.show();
    // Cleared before the options are handed to openForwardDialog, since here the awaiting
    // coroutine learns of the end.
    options.onDone = nullptr;
    // Shared ownership lets both the coroutine and this test hold the flag, whichever of them
    // finishes first.
    auto pending = std::make_shared<bool>(false);
    // The lambda captures nothing and takes all it needs as parameters, because these are kept in
    // the coroutine's frame. Captures would live in the lambda object, a temporary that is gone at
    // the end of this statement while the coroutine is still suspended. The returned task is
    // dropped; QCoro starts it at once and lets it run on.
    [](QWidget* context, ForwardDialog::Options o,
        std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await openForwardDialog(context, std::move(o));
        *done = true;
    }(&window, options, pending);
    AppButton* save = nullptr;
    // The button is looked up again on each round, since the dialog may not exist yet when the
    // loop begins. Waiting for visibility as well keeps the test from reading a form that is still
    // being set up.
    ASSERT_TRUE(spinUntil([&] {
        save = window.findChild<AppButton*>("forward.save");
        return save && save->isVisible();
    }));
    EXPECT_EQ(save->kind(), AppButton::Kind::outlined);
    auto* dialog = window.findChild<QDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Ends the modal dialog so that the coroutine can resume. The wait that follows lets it finish
    // while the window it was given still exists.
    dialog->reject();
    EXPECT_TRUE(spinUntil([&] { return *pending; }));
}

// The card's "More" menu opens just under its button, inside the window.
TEST_F(ForwardViews, TheCardsMenuOpensUnderItsButton)
{
    ForwardRuleCard::Values v;
    v.rule = rule("a", ForwardKind::local, 15432, "127.0.0.1", 5432);
    v.serverName = "db";
    QWidget window;
    window.resize(700, 400);
    auto* card = new ForwardRuleCard(v, &window);
    // The card is placed away from the window's edges, with the larger part of the 400 pixel
    // height below it, so the menu has room to open downwards.
    card->setGeometry(20, 120, 660, card->sizeHint().height());
    window.show();
    QApplication::processEvents();
    auto* more = card->findChild<QAbstractButton*>("forward.more-a");
    ASSERT_NE(more, nullptr);
    more->click();
    AppMenuPopup* popup = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (popup = shownMenuPopup()) != nullptr; }));
    // Both the popup and the button are taken to global coordinates, so the comparison holds
    // whether the popup is a child of the window or a window of its own.
    const QRect menu(popup->mapToGlobal(QPoint(0, 0)), popup->size());
    const QPoint under = more->mapToGlobal(QPoint(0, more->height()));
    EXPECT_GE(menu.top(), under.y());
    // Allows a gap of 0 to 8 pixels: with the button's lower edge at y = 160 the menu may start
    // anywhere from 160 to 168.
    EXPECT_LE(menu.top(), under.y() + 8);
    EXPECT_LE(menu.right(), window.mapToGlobal(QPoint(window.width(), 0)).x());
    popup->close();
    QApplication::processEvents();
}

TEST_F(ForwardViews, CardCopiesTheLoopbackAddressAndNamesRemoteRules)
{
    ForwardRuleCard::Values v;
    v.rule = rule("r", ForwardKind::remote, 8080, "127.0.0.1", 3000);
    v.rule.bindAll = true;
    v.serverName = "web";
    ForwardRuleCard card(v);
    EXPECT_EQ(
        labelText(&card, "forward.title-r"), "Server 0.0.0.0:8080 → this device 127.0.0.1:3000");
    EXPECT_EQ(
        labelText(&card, "forward.route-r"), "web 0.0.0.0:8080 → this device → 127.0.0.1:3000");
    // A remote rule opens a port on the server, so its tag reads "Open to others", where the
    // dynamic rule on this device has "Open to LAN".
    EXPECT_EQ(tags(&card), (QStringList {"Open to others"}));
    card.runMenuEntry(0);
    EXPECT_EQ(QApplication::clipboard()->text(), "127.0.0.1:8080");

    // The language is global to the process. A new card is built after the switch, and SetUp puts
    // English back before the next test of this fixture.
    useLocalizations(AppLocalizationsZh());
    ForwardRuleCard chinese(v);
    EXPECT_EQ(labelText(&chinese, "forward.title-r"), "服务器 0.0.0.0:8080 → 本机 127.0.0.1:3000");
    EXPECT_EQ(forwardActive(2), "2 条连接正在使用");
}

TEST_F(ForwardViews, DialogValidatesPortsAndRefusesClashes)
{
    const ForwardRule existing = rule("old", ForwardKind::local, 15432, "db", 5432);
    ForwardDialog::Options options;
    options.newId = [] { return QStringLiteral("new-0"); };
    // The dialog leaves the decision about clashes to this callback. The second argument of
    // clashesWith tells whether both rules belong to the same server; here it is fixed to true, as
    // the form has no server to choose.
    options.clashes = [&](const ForwardRule& candidate, std::optional<int64_t>) {
        return candidate.clashesWith(existing, true);
    };
    auto d = dialog(options);
    EXPECT_EQ(field(d.get(), "forward.targetHost")->text(), "127.0.0.1");
    EXPECT_EQ(d->routeText(), "This device 127.0.0.1:? → Server → ?");
    // The target port is made valid first, so that the refusals below can come from the local port
    // alone.
    type(d.get(), "forward.targetPort", "5432");

    const QString range = "Must be a number from 1 to 65535";
    // 0 and 65536 lie just outside the range on either side, and the empty text must be refused in
    // the same way. 15432 is a valid number, so it gets past the range check and fails on the
    // clash with the existing rule. The error must change with the reason.
    for (const auto& [port, error] : std::vector<std::pair<QString, QString>> {{"", range},
             {"0", range}, {"65536", range}, {"15432", "Another forward already uses this port"}}) {
        type(d.get(), "forward.localPort", port);
        d->save(false);
        EXPECT_FALSE(result) << port.toStdString();
        EXPECT_EQ(field(d.get(), "forward.localPort")->error(), error) << port.toStdString();
    }
    // Leading zeros are read as decimal, so "00080" becomes 80 and not an octal number or an
    // error. Saving with true must come back as start in the draft.
    type(d.get(), "forward.localPort", "00080");
    d->save(true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rule.localPort, 80);
    // The options held no rule, so the id has to come from newId.
    EXPECT_EQ(result->rule.id, "new-0");
    EXPECT_EQ(result->rule.targetHost, "127.0.0.1");
    EXPECT_TRUE(result->start);
    // Both ends of the range are allowed. The result is reset on each turn, because the last
    // successful save would otherwise satisfy the check.
    for (const QString port : {"1", "65535"}) {
        result.reset();
        type(d.get(), "forward.localPort", port);
        d->save(false);
        EXPECT_TRUE(result) << port.toStdString();
    }

    // The edited rule keeps its port without clashing with itself.
    options.rule = existing;
    auto edit = dialog(options);
    result.reset();
    // The candidate equals the existing rule, port 15432 included, and that port was refused above
    // for a rule with another id. Comparing the whole rule afterwards also shows that opening and
    // saving the form changes nothing.
    edit->save(false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rule, existing);
}

TEST_F(ForwardViews, DialogKindSwitchesAndTheRoute)
{
    ForwardDialog::Options options;
    // Neither newId nor clashes is set, and saving an existing rule still has to go through
    // without them.
    options.rule = rule("a", ForwardKind::local, 15432, "db", 5432);
    options.rule->name = "pg";
    auto d = dialog(options);
    EXPECT_EQ(d->routeText(), "This device 127.0.0.1:15432 → Server → db:5432");
    d->findChild<AppSwitch*>("forward.bindAll")->click();
    EXPECT_EQ(d->routeText(), "This device 0.0.0.0:15432 → Server → db:5432");
    // isHidden() is used because this dialog is never shown: isVisible() would be false for all
    // its children, while isHidden() tells whether the form itself keeps the label away.
    EXPECT_FALSE(d->findChild<QLabel*>("forward.bindAllWarning")->isHidden());
    EXPECT_TRUE(d->findChild<QLabel*>("forward.bindAllWarning")->text().startsWith("With this on"));
    // Changing the kind keeps the port and the switch, and the route shows which side listens: the
    // device for a local rule, the server for a remote one. The warning's wording follows the kind
    // too.
    d->setKind(ForwardKind::remote);
    EXPECT_EQ(d->routeText(), "Server 0.0.0.0:15432 → This device → db:5432");
    EXPECT_TRUE(d->findChild<QLabel*>("forward.bindAllWarning")->text().startsWith("When on"));
    d->setKind(ForwardKind::dynamic);
    EXPECT_EQ(d->routeText(), "This device 0.0.0.0:15432 → Server → Anywhere");
    // The form held db:5432 as its target, which a dynamic rule does not use. The saved draft must
    // therefore have an empty host and port 0, while the name and bindAll are kept.
    d->save(false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rule.kind, ForwardKind::dynamic);
    EXPECT_EQ(result->rule.targetHost, "");
    EXPECT_EQ(result->rule.targetPort, 0);
    EXPECT_TRUE(result->rule.bindAll);
    EXPECT_EQ(result->rule.name, "pg");

    // A dynamic rule switched to local starts from 127.0.0.1 and an empty target port.
    options.rule = result->rule;
    auto back = dialog(options);
    back->setKind(ForwardKind::local);
    EXPECT_EQ(field(back.get(), "forward.targetHost")->text(), "127.0.0.1");
    EXPECT_EQ(field(back.get(), "forward.targetPort")->text(), "");
}

TEST_F(ForwardViews, DialogWithServersRequiresAChoice)
{
    protocol::Server a;
    a.id = 1;
    a.name = "alpha";
    protocol::Server b;
    b.id = 2;
    b.name = "beta";
    // A remote rule takes its port on the server, so port 9000 is taken on the server with id 1
    // and free on the other.
    const ForwardRule remoteOnA = rule("x", ForwardKind::remote, 9000, "h", 1);
    ForwardDialog::Options options;
    options.newId = [] { return QStringLiteral("n"); };
    options.servers = std::vector {a, b};
    options.clashes = [&](const ForwardRule& candidate, std::optional<int64_t> serverId) {
        // serverId is empty until a server is chosen. An empty optional compares unequal to 1, so
        // no clash is reported at that stage and the first save fails for want of a server alone.
        return candidate.clashesWith(remoteOnA, serverId == 1);
    };
    auto d = dialog(options);
    d->setKind(ForwardKind::remote);
    type(d.get(), "forward.localPort", "9000");
    type(d.get(), "forward.targetPort", "22");
    d->save(false);
    EXPECT_FALSE(result);
    bool shown = false;
    // The message is found by its text, as it has no key here. The dialog is not shown, so
    // isHidden() is again the question to ask.
    for (QLabel* label : d->findChildren<QLabel*>())
        shown = shown || (label->text() == "Choose a server" && !label->isHidden());
    EXPECT_TRUE(shown);

    // On server A the port is taken; on server B a remote rule may use it.
    d->chooseServer(1);
    EXPECT_EQ(d->routeText(), "alpha 127.0.0.1:9000 → This device → 127.0.0.1:22");
    d->save(false);
    EXPECT_FALSE(result);
    EXPECT_EQ(
        field(d.get(), "forward.localPort")->error(), "Another forward already uses this port");
    // The port typed before is kept when the server changes. The same 9000 now goes through,
    // because on this server the rule does not clash.
    d->chooseServer(2);
    d->save(true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->serverId, 2);
    // Passes if the message is hidden and also if the label is gone altogether.
    for (QLabel* label : d->findChildren<QLabel*>()) {
        if (label->text() == "Choose a server") {
            EXPECT_TRUE(label->isHidden());
        }
    }
}

// The server picker of the page's dialog, as drawn: a 30-pixel field holding the chosen
// server's name in the text colour, or "Choose a server" in the muted one, with a chevron at its
// right end; the same in a narrow panel and a wide dialog.
TEST_F(ForwardViews, TheServerPickerIsAFieldWithTheChosenNameOrAMutedHint)
{
    protocol::Server a;
    a.id = 1;
    a.name = "alpha";
    const AppPalette& palette = kitPalette();
    // Pixels of `image` within `box` close to `ink`.
    const auto inked = [](const QImage& image, const QColor& ink, QRect box) {
        int count = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green())
                        + std::abs(c.blue() - ink.blue())
                    < 20;
            }
        return count;
    };
    for (const int width : {360, 700}) {
        SCOPED_TRACE(width);
        ForwardDialog::Options options;
        options.newId = [] { return QStringLiteral("n"); };
        options.servers = std::vector {a};
        auto d = dialog(options);
        d->resize(width, 900);
        d->show();
        QApplication::processEvents();
        auto* picker = d->findChild<QAbstractButton*>(QStringLiteral("forward.server"));
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->height(), 30);
        EXPECT_LE(picker->mapTo(d.get(), QPoint(picker->width(), 0)).x(), d->width());
        // The unchosen state has to come first, since the choice stays with the dialog for the
        // second turn.
        for (const bool chosen : {false, true}) {
            SCOPED_TRACE(chosen);
            if (chosen)
                d->chooseServer(a.id);
            // Drawn over the dialog's background; the field colour is a tint laid over it.
            QImage image(picker->size(), QImage::Format_ARGB32);
            // The field's colour is translucent, so what is seen depends on what lies under it.
            // Filling the image with the dialog's background, and rendering without
            // DrawWindowBackground, gives the tint a known base.
            image.fill(palette.background());
            picker->render(&image, {}, {}, QWidget::DrawChildren);
            const QColor tint = palette.field();
            const QColor under = palette.background();
            // Here a is the tint's opacity and hides the server of the same name. Each channel is
            // mixed as under * (1 - a) + tint * a: with a = 0.25, a black tint over white gives
            // 0.75.
            const qreal a = tint.alphaF();
            const QColor field = QColor::fromRgbF(under.redF() * (1 - a) + tint.redF() * a,
                under.greenF() * (1 - a) + tint.greenF() * a,
                under.blueF() * (1 - a) + tint.blueF() * a);
            const QRect all = image.rect();
            // The field colour has to cover more than two thirds of the picker. The rest is left
            // for the words, the chevron and the edges.
            EXPECT_GT(inked(image, field, all), all.width() * all.height() * 2 / 3);
            // The words' ink: the pixel of the text farthest from the field, nearer the text
            // colour for a chosen name and the muted one for the hint.
            QColor ink = field;
            const auto distance = [](const QColor& a, const QColor& b) {
                return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                    + std::abs(a.blue() - b.blue());
            };
            // The last 40 columns are left out, because the chevron there has an ink of its own
            // and could be taken for text.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width() - 40; ++x)
                    if (distance(image.pixelColor(x, y), field) > distance(ink, field))
                        ink = image.pixelColor(x, y);
            const QColor want = chosen ? palette.text() : palette.textMuted();
            const QColor other = chosen ? palette.textMuted() : palette.text();
            // Asks which of the two colours is nearer instead of demanding equality, as thin
            // smoothed strokes may not reach the full colour anywhere.
            EXPECT_LT(distance(ink, want), distance(ink, other)) << ink.name().toStdString();
            // Exactly the strip that the search for the text's ink left out.
            const QRect end(image.width() - 40, 0, 40, image.height());
            EXPECT_GT(inked(image, palette.textSecondary(), end), 4) << "no chevron";
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(picker);
            ASSERT_NE(read, nullptr);
            // A screen reader must get the same words as are drawn, so the name has to change with
            // the choice.
            EXPECT_EQ(read->text(QAccessible::Name), chosen ? "alpha" : "Choose a server");
        }
    }
}

// Each test gets a new fixture object and with it a new ShellFixture, so servers, rules and stored
// settings do not carry over from one test to the next.
class ForwardsPageTest : public testing::Test {
protected:
    void SetUp() override { useLocalizations(AppLocalizationsEn()); }

    // The ids of the cards shown, top to bottom.
    QStringList cardIds(QWidget* page) const
    {
        // findChildren follows the object tree and not the layout, so the cards are sorted by y;
        // equal positions keep the tree's order. y() is relative to a card's parent, so the order
        // is that on screen for cards under the same parent.
        std::vector<ForwardRuleCard*> cards;
        for (auto* card : page->findChildren<ForwardRuleCard*>())
            if (!card->isHidden() && card->parentWidget())
                cards.push_back(card);
        std::stable_sort(cards.begin(), cards.end(),
            [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
        QStringList ids;
        for (auto* card : cards)
            ids << card->values().rule.id;
        return ids;
    }

    ShellFixture f;
};

TEST_F(ForwardsPageTest, ListsSearchesAndMovesRulesBetweenServers)
{
    {
        // Without a server there is nothing to add a rule to, so Add is disabled. The block ends
        // this page before the servers are added.
        ForwardsPage empty(*f.state);
        EXPECT_FALSE(empty.findChild<AppButton*>("forwards.add")->isEnabled());
        EXPECT_TRUE(
            empty.findChild<QWidget*>("forwards.empty")->findChildren<QLabel*>().size() > 0);
    }
    const auto a = f.addServer("alpha", "127.10.0.1");
    const auto b = f.addServer("beta", "127.10.0.2");
    ForwardSession& sa = f.state->sessions().forwardsFor(a);
    ForwardSession& sb = f.state->sessions().forwardsFor(b);
    ForwardRule web = rule("web", ForwardKind::local, 8080, "127.0.0.1", 80);
    web.name = "Web admin";
    run(sa.save(web));
    run(sb.save(rule("pg", ForwardKind::local, 15432, "db", 5432)));

    ForwardsPage page(*f.state);
    page.resize(1000, 700);
    page.show();
    settle();
    // The page groups by server: alpha's rule comes before beta's.
    EXPECT_EQ(cardIds(&page), (QStringList {"web", "pg"}));
    auto* search = page.findChild<QLineEdit*>("forwards.search");
    // The query is trimmed and matched without regard to case ("  WEB "), and it also finds ports,
    // server names and the status word. Both rules are stopped, so "off" lists both and "running"
    // none.
    for (const auto& [query, ids] :
        std::vector<std::pair<QString, QStringList>> {{"  WEB ", {"web"}}, {"15432", {"pg"}},
            {"beta", {"pg"}}, {"off", {"web", "pg"}}, {"running", {}}}) {
        search->setText(query);
        settle();
        EXPECT_EQ(cardIds(&page), ids) << query.toStdString();
    }
    EXPECT_TRUE(page.findChild<QWidget*>("forwards.empty"));
    search->clear();
    settle();

    // Moving a rule to another server keeps its id and stores it there first.
    ForwardDraft moved {web, b.id, false};
    run(page.apply(&sa, web, moved));
    EXPECT_TRUE(sa.rules().empty());
    ASSERT_EQ(sb.rules().size(), 2u);
    // The moved rule is appended after the server's own "pg", which stays at index 0 and is edited
    // further down.
    EXPECT_EQ(sb.rules()[1].id, "web");
    EXPECT_TRUE(f.settings->values.count(QStringLiteral("forwards.%1").arg(b.id)));
    // The old server's key is gone from the settings altogether, not left behind with an empty
    // list.
    EXPECT_FALSE(f.settings->values.count(QStringLiteral("forwards.%1").arg(a.id)));

    // Wide: the side panel opens next to the list with the selected server preset.
    f.state->select(a.id);
    page.findChild<AppButton*>("forwards.add")->click();
    ASSERT_TRUE(page.panel());
    EXPECT_FALSE(page.panelRaised());
    EXPECT_EQ(page.panel()->objectName(), "forward.form-0");
    EXPECT_TRUE(page.panel()->routeText().startsWith("This device 127.0.0.1:? → alpha"));
    page.edit(&sb, sb.rules()[0]);
    // The number at the end of the name went from 0 to 1, so editing another rule builds a new
    // form instead of refilling the open one.
    EXPECT_EQ(page.panel()->objectName(), "forward.form-1");
    EXPECT_EQ(field(page.panel(), "forward.localPort")->text(), "15432");
    // The open panel is kept when the page gets narrow and is raised within the resize itself;
    // nothing is waited for before the check.
    page.resize(700, 700);
    EXPECT_TRUE(page.panelRaised());
    page.panel()->cancel();
    settle();
    EXPECT_FALSE(page.panel());
}

// Narrower than 800 px the open panel lies over the list's right part, raised: its shadow falls
// on the list beside it. The change between lying flat and raised animates over 200 ms, both
// ways, from wherever it stands.
TEST_F(ForwardsPageTest, BelowEightHundredThePanelLiesOverTheListRaised)
{
    f.addServer("alpha", "127.10.0.1");
    ForwardsPage page(*f.state);
    page.resize(1000, 700);
    page.show();
    settle();
    page.findChild<AppButton*>("forwards.add")->click();
    ASSERT_TRUE(page.panel());
    auto* panel = page.findChild<QWidget*>("forwards.editor");
    auto* shadow = page.findChild<QWidget*>("forwards.editor-shadow");
    ASSERT_TRUE(panel && shadow);
    // The panel is 440 pixels wide and sits at the right edge: 1000 - 440 = 560 here, and 700 -
    // 440 = 260 after the resize below.
    EXPECT_EQ(panel->geometry(), QRect(560, 0, 440, 700));
    EXPECT_EQ(page.panelElevation(), 0);
    EXPECT_FALSE(shadow->isVisible());

    // The grey of the list's pixel `left` px left of the panel, near the bottom, where only the
    // page's background is.
    const auto besidePanel = [&](int left) {
        // Grabs the page as it is drawn now, so each call sees the animation's current state. With
        // the panel at x = 560, besidePanel(3) reads column 557.
        const QImage image = page.grab().toImage();
        return qGray(image.pixel(panel->x() - left, page.height() - 6));
    };
    EXPECT_EQ(besidePanel(3), besidePanel(60)); // Lying flat: no shadow.

    QElapsedTimer clock;
    // Started before the resize, so the measured time can be longer than the animation but not
    // shorter. The lower bound of 150 ms leaves some slack below the 200.
    clock.start();
    page.resize(700, 700);
    EXPECT_TRUE(page.panelRaised());
    EXPECT_EQ(panel->geometry(), QRect(260, 0, 440, 700));
    // The flag flips at once, while the elevation follows the animation.
    EXPECT_LT(page.panelElevation(), ForwardsPage::kRaisedElevation); // Not at once.
    ASSERT_TRUE(
        spinUntil([&] { return page.panelElevation() == ForwardsPage::kRaisedElevation; }, 5000));
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_TRUE(shadow->isVisible());
    // QRect::right() is the last column inside, so adding 1 gives the edge. The shadow ends where
    // the panel begins and does not run beneath it.
    EXPECT_LE(shadow->geometry().right() + 1, panel->x());
    // The list right beside the panel lies in its shadow, which fades out within a few pixels.
    EXPECT_LT(besidePanel(3), besidePanel(60) - 8);
    // Further out the shadow may be as dark or lighter, but not darker than next to the panel.
    EXPECT_LE(besidePanel(3), besidePanel(12));

    // Wide again: the panel lies flat beside the list, again over 200 ms.
    page.resize(1000, 700);
    EXPECT_FALSE(page.panelRaised());
    // Right after the resize the elevation must still be above 0; a jump to flat would fail here.
    EXPECT_GT(page.panelElevation(), 0);
    ASSERT_TRUE(spinUntil([&] { return page.panelElevation() == 0; }, 5000));
    EXPECT_FALSE(shadow->isVisible());
    page.panel()->cancel();
    settle();
    EXPECT_FALSE(page.panel());
}

// The side panel gives the keyboard back to where it was once it saves or is cancelled: to Add,
// or to the card whose rule it edited.
TEST_F(ForwardsPageTest, TheSidePanelGivesTheFocusBackWhenItCloses)
{
    const auto a = f.addServer("alpha", "127.10.0.1");
    f.state->select(a.id);
    // As in the window, a control before the page (the rail's) takes the focus too.
    QWidget window;
    // The rail button takes part of the 1040 pixels, and the page must still be at least 800 wide,
    // or Add would open a modal dialog instead of the side panel.
    window.resize(1040, 700);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QPushButton(QStringLiteral("rail")));
    auto* page = new ForwardsPage(*f.state);
    row->addWidget(page, 1);
    window.show();
    // QApplication::focusWidget() returns null while no window of the application is active, so
    // the window is made active before any focus is checked.
    QApplication::setActiveWindow(&window);
    settle();
    auto* add = page->findChild<AppButton*>("forwards.add");
    ASSERT_TRUE(add && add->isEnabled());
    for (const bool saved : {true, false}) {
        add->setFocus(Qt::TabFocusReason);
        add->click();
        ASSERT_TRUE(page->panel());
        // Makes sure that the focus did move into the form. Without this the check at the end
        // would also pass if it had stayed on Add all along.
        ASSERT_TRUE(page->panel()->isAncestorOf(QApplication::focusWidget())
            || page->panel() == QApplication::focusWidget());
        if (saved) {
            // The selected server and the default target host are already filled in, so the two
            // ports are all that a valid rule still needs.
            type(page->panel(), "forward.targetPort", "5432");
            type(page->panel(), "forward.localPort", "15432");
            page->panel()->save(false);
        } else {
            page->panel()->cancel();
        }
        settle();
        EXPECT_FALSE(page->panel()) << saved;
        EXPECT_EQ(QApplication::focusWidget(), add)
            << saved << " "
            << (QApplication::focusWidget()
                       ? QApplication::focusWidget()->objectName().toStdString()
                       : std::string("nothing focused"));
    }
    // The saved turn stored its rule and the cancelled one stored nothing.
    EXPECT_EQ(f.state->sessions().forwardsFor(a).rules().size(), 1u);
}

TEST_F(ForwardsPageTest, TheEmptyPaneShowsItsWholeTextWrappedInEitherLanguage)
{
    const auto a = f.addServer("alpha", "10.0.0.1");
    ForwardSession& session = f.state->sessions().forwardsFor(a);
    run(session.reload());
    for (const auto& [l10n, text] : std::vector<std::pair<AppLocalizations, QString>> {
             {AppLocalizationsEn(),
                 "No forwards yet. For example, map a database that only listens on the server "
                 "itself to a port on this device."},
             {AppLocalizationsZh(),
                 QStringLiteral(
                     "还没有转发。比如把服务器上只允许本地访问的数据库映射到本机的一个端口。")}}) {
        useLocalizations(l10n);
        // The pane beside the server list in the smallest window, and narrower and wider.
        const int smallest
            = ShellSizes::kWindowFloor - ShellSizes::kRail - 1 - ShellSizes::kSideList - 1;
        for (const int width : {320, smallest, 560, 900}) {
            ForwardsPane pane(&session);
            pane.resize(width, 480);
            pane.show();
            settle();
            auto* message = pane.findChild<QLabel*>("emptyState.message");
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->text(), text);
            // Every wrapped line fits inside the label and the label inside the pane.
            EXPECT_GE(message->height(), message->heightForWidth(message->width()))
                << width << " " << l10n.localeName().toStdString();
            const QRect inPane(message->mapTo(&pane, QPoint(0, 0)), message->size());
            EXPECT_TRUE(pane.rect().contains(inPane)) << width;
            // The explanation beside "New forward" wraps inside the pane on at most two lines,
            // each as tall as the faces it is drawn in (Chinese lines stand taller than the
            // font's own), which hold it whole from the smallest window's pane on; what they
            // cannot hold ends in an ellipsis, and the tooltip holds it whole.
            auto* about = pane.findChild<ElidedLabel*>("forward.about");
            ASSERT_NE(about, nullptr);
            const std::string where = std::to_string(width) + " " + l10n.localeName().toStdString();
            const QRect aboutInPane(about->mapTo(&pane, QPoint(0, 0)), about->size());
            EXPECT_TRUE(pane.rect().contains(aboutInPane)) << where;
            const QStringList lines = about->shownText().split(u'\n');
            EXPECT_LE(lines.size(), 2) << where;
            EXPECT_GE(about->height(), about->heightForWidth(about->width())) << where;
            // Spaces are dropped on both sides, since a line broken at a space may lose it, while
            // Chinese text is broken without one. What is left is equal only if no character was
            // cut.
            const bool whole
                = lines.join(QString()).remove(u' ') == QString(about->text()).remove(u' ');
            EXPECT_TRUE(whole || lines.back().endsWith(QChar(0x2026))) << where;
            // Below the smallest window's pane an ellipsis is accepted; from that width on the
            // text has to be whole.
            EXPECT_TRUE(whole || width < smallest) << where;
            EXPECT_EQ(about->toolTip(), about->text());
        }
    }
}

// The shown widget of that class and key, or null.
template <class T = QWidget> T* shownWidget(const QString& key)
{
    // Looks through all widgets of the application, because dialogs and menus may be windows of
    // their own and not children of the tested one. Hidden widgets are skipped, so a replaced card
    // that is still alive but no longer shown is not returned. The first match wins.
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == key && w->isVisible())
            if (auto* t = dynamic_cast<T*>(w))
                return t;
    return nullptr;
}

QStringList shortMessages()
{
    QStringList texts;
    // Searches the whole application for messages on screen now, so the caller need not know which
    // window a message was put into.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* m = dynamic_cast<ShortMessage*>(w); m && m->isVisible())
            texts << m->text();
    return texts;
}

// With the profile unwritable, "Save" keeps the dialog (modal from the pane and the narrow page,
// the side panel on the wide page) open with what was typed and says why; the list keeps what
// is stored. Once the profile can be written the same Save goes through.
TEST_F(ForwardsPageTest, ASaveThatCannotBeWrittenStaysOpenAndSaysWhy)
{
    const auto a = f.addServer("alpha", "127.10.0.1");
    f.state->select(a.id);
    ForwardSession& session = f.state->sessions().forwardsFor(a);
    run(session.load());
    // The localized beginning followed by the very text given to failWrites below, so the reason
    // from the storage must reach the user unchanged.
    const QString failure = "Something went wrong: attempt to write a readonly database";
    enum class Where { pane, narrowPage, widePage };
    for (const Where where : {Where::pane, Where::narrowPage, Where::widePage}) {
        SCOPED_TRACE(int(where));
        // Each round starts from an empty list; the rule that a round saves is removed at its end.
        run(session.reload());
        ASSERT_TRUE(session.rules().empty());
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        ForwardsPane* pane = nullptr;
        ForwardsPage* page = nullptr;
        if (where == Where::pane)
            row->addWidget(pane = new ForwardsPane(&session));
        else
            row->addWidget(page = new ForwardsPage(*f.state));
        // 1000 pixels is above the page's limit of 800 and gives the side panel; 700 is below it
        // and gives the modal dialog.
        window.resize(where == Where::widePage ? 1000 : 700, 700);
        window.show();
        settle();
        if (pane)
            pane->edit(std::nullopt);
        else
            page->findChild<AppButton*>("forwards.add")->click();
        settle();
        QWidget* form = page && page->panel() ? static_cast<QWidget*>(page->panel()) : nullptr;
        // A page that is narrow when Add is clicked has no panel, so its form is a dialog of its
        // own. This differs from a page that is narrowed while its panel is open, which keeps it.
        ASSERT_EQ(form != nullptr, where == Where::widePage);
        auto* port = shownWidget<QLineEdit>("forward.localPort");
        ASSERT_NE(port, nullptr);
        port->setText("15432");
        shownWidget<QLineEdit>("forward.targetPort")->setText("5432");

        f.settings->failWrites = "attempt to write a readonly database";
        // "Save and start" is used for the failing attempt, so the checks below show that a rule
        // which could not be stored is not started either.
        shownWidget<AppButton>("forward.saveStart")->click();
        settle();
        auto* error = shownWidget<QLabel>("forward.saveError");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->text(), failure);
        // The same pointer means that the form was neither closed nor built anew, so what was
        // typed is still there.
        EXPECT_EQ(shownWidget<QLineEdit>("forward.localPort"), port);
        EXPECT_EQ(port->text(), "15432");
        EXPECT_TRUE(session.rules().empty());
        EXPECT_FALSE(session.anyActive());
        EXPECT_TRUE(cardIds(&window).isEmpty());

        // From here writes succeed again. The second attempt uses the form as it stands, without
        // typing anything again.
        f.settings->failWrites.reset();
        shownWidget<AppButton>("forward.save")->click();
        EXPECT_TRUE(spinUntil([] { return !shownWidget<QLineEdit>("forward.localPort"); }, 3000));
        settle();
        ASSERT_EQ(session.rules().size(), 1u);
        EXPECT_EQ(session.rules()[0].localPort, 15432);
        // The id is made by the program and not known to the test, so the card is compared with
        // what the session stored.
        EXPECT_EQ(cardIds(&window), QStringList {session.rules()[0].id});
        run(session.remove(session.rules()[0]));
    }
}

// Deleting on an unwritable profile tells the user at the bottom of the window, and the card
// stays.
TEST_F(ForwardsPageTest, ADeleteThatCannotBeWrittenIsToldAndTheRuleStays)
{
    const auto a = f.addServer("alpha", "127.10.0.1");
    ForwardSession& session = f.state->sessions().forwardsFor(a);
    // The rule has to be stored before writes are made to fail, or there would be nothing to
    // delete.
    run(session.save(rule("web", ForwardKind::local, 8080, "127.0.0.1", 80)));
    QWidget window;
    window.resize(900, 600);
    auto* pane = new ForwardsPane(&session, &window);
    pane->resize(window.size());
    window.show();
    settle();
    f.settings->failWrites = "attempt to write a readonly database";
    deleteForward(pane, &session, session.rules()[0]);
    settle();
    auto* confirm = shownWidget<QAbstractButton>("alert.confirm");
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    // The outcome of the wait is not checked here: after a timeout the comparison below fails and
    // prints which messages were shown.
    spinUntil([] { return !shortMessages().isEmpty(); }, 3000);
    EXPECT_EQ(shortMessages(),
        QStringList {"Something went wrong: attempt to write a readonly database"});
    // The list put back is drawn anew; its cards show on a later turn of the event loop.
    spinUntil([&] { return cardIds(&window) == QStringList {"web"}; }, 3000);
    EXPECT_EQ(cardIds(&window), QStringList {"web"});
    EXPECT_TRUE(f.settings->values.count(QStringLiteral("forwards.%1").arg(a.id)));
}

// The cards take their colours when built: a theme change makes the kept ones anew, on the page
// and in the pane.
TEST_F(ForwardsPageTest, AThemeChangeDrawsTheKeptCardsInItsColours)
{
    const auto a = f.addServer("alpha", "127.10.0.1");
    ForwardSession& session = f.state->sessions().forwardsFor(a);
    run(session.save(rule("web", ForwardKind::local, 8080, "127.0.0.1", 80)));
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->addWidget(new ForwardsPage(*f.state));
    row->addWidget(new ForwardsPane(&session));
    window.resize(1400, 600);
    window.show();
    settle();
    // Reads the colour from the palette of each visible title. The page and the pane both show the
    // one rule, so two entries are expected, and cards already replaced and hidden do not count.
    const auto titleColours = [&] {
        std::vector<QColor> out;
        for (auto* card : window.findChildren<ForwardRuleCard*>())
            if (card->isVisible())
                out.push_back(card->findChild<QLabel*>("forward.title-web")
                                  ->palette()
                                  .color(QPalette::WindowText));
        return out;
    };
    // The theme belongs to the whole process, so it is kept here and put back at the end for the
    // tests that follow.
    const ThemeData before = currentThemeData();
    ASSERT_EQ(titleColours(), std::vector<QColor>(2, kitPalette().text()));
    // Going through both themes makes at least one real change, whichever was set at the start.
    // kitPalette() is read again after each switch, so the expected colour changes along with the
    // cards.
    for (const AppThemeSpec* theme : {&builtInDark(), &builtInLight()}) {
        applyThemeData(buildThemeData(*theme));
        settle();
        EXPECT_EQ(titleColours(), std::vector<QColor>(2, kitPalette().text()))
            << theme->name().toStdString();
    }
    applyThemeData(before);
}

// A card's Edit and Delete act while forwards run. The list is refreshed every poll tick then,
// and a choice from a card's menu still reaches its rule when the refresh kept the card (its
// state unchanged) and when it replaced it (a connection through the forward changed its count).
TEST_F(ForwardsPageTest, EditAndDeleteFromACardsMenuActWhileTheListRefreshes)
{
    // The test needs a real SSH server program. Where there is none it is skipped, with the reason
    // that available() filled in.
    std::string why;
    if (!SshdServer::available(&why))
        GTEST_SKIP() << why;
    SshdServer sshd;
    sshd.start();
    const auto server = saveSshdServer("tools", sshd);
    trustSshdHostKey(sshd);
    run(f.state->load());
    ForwardSession& session = f.state->sessions().forwardsFor(server);
    // A short interval brings several refreshes while a menu is open without making the test slow.
    session.setPollInterval(100);
    run(session.load());
    int refreshes = 0;
    QObject::connect(&session, &ForwardSession::changed, &session, [&refreshes] { ++refreshes; });
    // Where the running forward leads.
    QTcpServer target;
    ASSERT_TRUE(target.listen(QHostAddress::LocalHost));

    enum class View { page, pane };
    enum class Action { edit, remove };
    struct Case {
        View view;
        Action action;
        bool ofRunning; // The running rule's card, replaced while its menu is open.
    };
    // A failed ASSERT returns from the function it stands in. As this is a lambda, it ends the one
    // case, and the cleanup in the loop below still runs before the next.
    const auto check = [&](const Case& c) {
        ForwardRule running
            = rule("web", ForwardKind::local, freePort(), "127.0.0.1", target.serverPort());
        ForwardRule idle = rule("db", ForwardKind::local, freePort(), "127.0.0.1", 5432);
        run(session.save(running));
        run(session.save(idle));
        run(session.start(running));
        ASSERT_EQ(session.statusOf(running), ForwardStatus::running)
            << session.errorOf(running).value_or("").toStdString();

        QWidget window;
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        ForwardsPage* page = nullptr;
        if (c.view == View::page)
            row->addWidget(page = new ForwardsPage(*f.state));
        else
            row->addWidget(new ForwardsPane(&session));
        window.resize(1000, 700);
        window.show();
        // Refers to this function's own copies and not to the session's list, so it stays valid
        // after the rule is deleted.
        const ForwardRule& chosen = c.ofRunning ? running : idle;
        const QString key = "forward-" + chosen.id;
        ForwardRuleCard* card = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (card = shownWidget<ForwardRuleCard>(key)); }));
        // A QPointer turns null when the card is destroyed. A raw pointer would not tell a new
        // card from the old one if it were built at the same address.
        QPointer<ForwardRuleCard> opened(card);
        card->findChild<QAbstractButton*>("forward.more-" + chosen.id)->click();
        AppMenuPopup* popup = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (popup = shownMenuPopup()) != nullptr; }));

        // Refreshes pass while the menu is open.
        std::unique_ptr<QTcpSocket> client;
        if (c.ofRunning) {
            client = std::make_unique<QTcpSocket>();
            client->connectToHost(QHostAddress::LocalHost, quint16(running.localPort));
            ASSERT_TRUE(spinUntil(
                [&] {
                    auto* now = shownWidget<ForwardRuleCard>(key);
                    // Waits for a card that is shown under the same key, is another object than
                    // the one whose menu was opened, and already has the connection in its count.
                    return now && now != opened && now->values().active == 1;
                },
                20000))
                << "the card was not replaced";
        } else {
            // Counted from a moment when the menu is already open, so the two refreshes fall into
            // the time it is shown.
            const int before = refreshes;
            ASSERT_TRUE(spinUntil([&] { return refreshes >= before + 2; }, 20000));
            settle();
            EXPECT_EQ(shownWidget<ForwardRuleCard>(key), opened.data()) << "the card was replaced";
        }
        // The menu must outlive the card that opened it: it is still the same popup, also in the
        // cases where the card was replaced.
        ASSERT_EQ(shownMenuPopup(), popup);
        popup->choose(c.action == Action::edit ? 1 : 2);

        if (c.action == Action::edit) {
            // The rule's form opens: the side panel on the page, a dialog from the pane.
            QLineEdit* port = nullptr;
            ASSERT_TRUE(spinUntil(
                [&] { return (port = shownWidget<QLineEdit>("forward.localPort")); }, 3000))
                << "Edit did nothing";
            EXPECT_EQ(port->text(), QString::number(chosen.localPort));
            // For the page both sides are true only if the side panel is open. For the pane page
            // is null, so both are false.
            EXPECT_EQ(page != nullptr, page && page->panel());
            // The side panel and the dialog are both a ForwardDialog, so one loop closes the form
            // wherever it opened.
            for (QWidget* w : QApplication::allWidgets())
                if (auto* form = dynamic_cast<ForwardDialog*>(w); form && form->isVisible())
                    form->cancel();
            EXPECT_TRUE(
                spinUntil([] { return !shownWidget<QLineEdit>("forward.localPort"); }, 3000));
            EXPECT_EQ(session.rules().size(), 2u);
        } else {
            QAbstractButton* confirm = nullptr;
            ASSERT_TRUE(spinUntil(
                [&] { return (confirm = shownWidget<QAbstractButton>("alert.confirm")); }, 3000))
                << "Delete did nothing";
            confirm->click();
            // Checks which rule is left and not just how many, so deleting the wrong one fails
            // here.
            EXPECT_TRUE(spinUntil(
                [&] { return session.rules().size() == 1u && session.rules()[0].id != chosen.id; },
                5000));
            EXPECT_TRUE(spinUntil([&] { return !shownWidget<ForwardRuleCard>(key); }, 3000));
            // Deleting a running rule must also stop its forward. For the idle rule this held
            // before.
            EXPECT_EQ(session.statusOf(chosen), ForwardStatus::stopped);
        }
    };
    // All eight combinations of view, action and kept or replaced card.
    for (const Case c :
        {Case {View::page, Action::edit, false}, Case {View::page, Action::edit, true},
            Case {View::page, Action::remove, false}, Case {View::page, Action::remove, true},
            Case {View::pane, Action::edit, false}, Case {View::pane, Action::edit, true},
            Case {View::pane, Action::remove, false}, Case {View::pane, Action::remove, true}}) {
        SCOPED_TRACE(std::string(c.view == View::page ? "page" : "pane")
            + (c.action == Action::edit ? " edit" : " delete")
            + (c.ofRunning ? ", card replaced" : ", card kept"));
        check(c);
        // A case that ended early may have left its menu open, which the next one would mistake
        // for its own.
        if (auto* popup = shownMenuPopup())
            popup->close();
        // Loops over a copy, because remove() changes the session's list. Rules are stopped before
        // they are removed, so the next case starts with no forward running and an empty list.
        for (const ForwardRule& r : std::vector<ForwardRule>(session.rules())) {
            session.stop(r);
            run(session.remove(r));
        }
        settle();
    }
}

} // namespace tarnwick::test
