// The server dialog and the host-key question as a user meets them: the type switch and its
// port rule, a key chosen again, which tab a failed save shows, Cancel, and the host-key texts
// and focus.
#include "l10n/localization.h"
#include "servers/host_key_dialog.h"
#include "servers/server_dialog.h"
#include "support/run_task.h"
#include "widgets/kit_accessibility.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_switch.h"
#include "widgets/app_tabs.h"
#include "widgets/app_text_field.h"
#include "widgets/radio_options.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <map>

using namespace tarnwick;
using protocol::AuthMethod;

namespace {

class ServerDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        m_window.resize(900, 900);
        m_window.show();
    }

    void open(ServerDialogInput input)
    {
        [](QWidget* w, ServerDialogInput in,
            std::optional<std::optional<ServerDialogResult>>& out) -> QCoro::Task<void> {
            out = co_await showServerDialog(w, std::move(in));
        }(&m_window, std::move(input), m_result);
        test::spinUntil([&] { return find<QWidget>("server.dialog") != nullptr; }, 2000);
    }

    // Opens the dialog for a new server signing in with a key, with a private key on the
    // clipboard for "Paste private key".
    void openForAKeyWithAPrivateKeyToPaste()
    {
        ServerDialogInput input;
        input.clipboardText = [] {
            return QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n"
                                  "-----END OPENSSH PRIVATE KEY-----\n");
        };
        open(std::move(input));
        emit find<RadioOptions>("server.auth")->changed(int(AuthMethod::key));
    }

    template <class T> T* find(const char* name)
    {
        return m_window.findChild<T*>(QString::fromLatin1(name));
    }

    QString text(const char* name) { return find<QLineEdit>(name)->text(); }

    QWidget m_window;
    std::optional<std::optional<ServerDialogResult>> m_result;
};

TEST_F(ServerDialogTest, TheTypeSwitchMovesTheDefaultPortAndTheSignIn)
{
    ServerDialogInput input;
    input.allowDesktop = true;
    input.group = "Production";
    open(input);
    EXPECT_EQ(text("server.group"), "Production");
    auto* type = find<RadioOptions>("server.type");
    ASSERT_NE(type, nullptr);
    emit find<RadioOptions>("server.auth")->changed(int(AuthMethod::key));
    emit type->changed(true);
    EXPECT_EQ(text("server.port"), "3389");
    EXPECT_EQ(find<RadioOptions>("server.auth")->value().toInt(), int(AuthMethod::password));
    EXPECT_EQ(find<RadioOptions>("server.auth")->optionViews().size(), 2);
    emit type->changed(false);
    EXPECT_EQ(text("server.port"), "22");
    find<QLineEdit>("server.port")->setText("2222");
    emit type->changed(true);
    EXPECT_EQ(text("server.port"), "2222");
    find<QAbstractButton>("server.cancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return m_result.has_value(); }, 2000));
    EXPECT_FALSE(m_result->has_value());
}

TEST_F(ServerDialogTest, ClosedAsARemoteDesktopItLeavesNoWidgetBehind)
{
    // An RDP server has no jump host: its picker is out of every view while the dialog is up.
    ServerDialogInput input;
    input.allowDesktop = true;
    open(input);
    emit find<RadioOptions>("server.type")->changed(true);
    find<QAbstractButton>("server.cancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return m_result.has_value(); }, 2000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList left;
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName().startsWith(u"server."))
            left << w->objectName();
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

TEST_F(ServerDialogTest, AKeyPastedAgainGetsAFreshPassphraseFieldInTheDialog)
{
    // Each key chosen lays a new passphrase field in the same row: the one shown is always in
    // the dialog, and nothing of the earlier ones is left once the dialog is gone.
    openForAKeyWithAPrivateKeyToPaste();
    const auto passphraseFields = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_window.findChildren<QLineEdit*>(QStringLiteral("server.passphrase")).size();
    };
    for (const char* step : {"server.pasteKey", "server.undoKey", "server.pasteKey",
             "server.undoKey", "server.pasteKey"}) {
        ASSERT_TRUE(test::spinUntil([&] { return find<QAbstractButton>(step); }, 2000)) << step;
        find<QAbstractButton>(step)->click();
        EXPECT_EQ(passphraseFields(), 1) << step;
    }
    ASSERT_TRUE(test::spinUntil(
        [&] { return find<QWidget>("server.keyCard.new") && find<QLineEdit>("server.passphrase"); },
        2000));
    EXPECT_TRUE(find<QLineEdit>("server.passphrase")->isVisible());
    find<QAbstractButton>("server.cancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return m_result.has_value(); }, 2000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList left;
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName().startsWith(u"server."))
            left << w->objectName();
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

TEST_F(ServerDialogTest, TheEmptyKeyCardsButtonsAreOutlinedCentredAndStayInsideTheCard)
{
    const char* const keys[] = {"server.pickKey", "server.pasteKey", "server.generateKey"};
    for (const auto& [l10n, width] : std::vector<std::pair<AppLocalizations, int>> {
             {AppLocalizationsEn(), 900}, {AppLocalizationsEn(), 620}, {AppLocalizationsEn(), 440},
             {AppLocalizationsZh(), 440}}) {
        useLocalizations(l10n);
        m_result.reset();
        m_window.resize(width, 900);
        open({});
        emit find<RadioOptions>("server.auth")->changed(int(AuthMethod::key));
        QWidget* card = nullptr;
        ASSERT_TRUE(test::spinUntil(
            [&] { return (card = find<QWidget>("server.keyCard.empty")) && card->isVisible(); },
            2000));
        test::spinUntil([] { return false; }, 50);
        // The card, and so the form, ends inside the window (a sheet below 600 pixels).
        const QRect cardBox(card->mapTo(&m_window, QPoint()), card->size());
        EXPECT_LT(cardBox.right(), m_window.width()) << width;
        // Each row of buttons is centred in the card, and no button leaves it.
        std::map<int, std::pair<int, int>> rows; // top -> (left, right) in the card
        for (const char* key : keys) {
            auto* b = find<AppButton>(key);
            ASSERT_NE(b, nullptr) << key;
            EXPECT_EQ(b->kind(), AppButton::Kind::outlined) << key;
            const QRect box(b->mapTo(card, QPoint()), b->size());
            EXPECT_TRUE(card->rect().contains(box))
                << key << " " << width << " " << l10n.localeName().toStdString();
            auto& row = rows.try_emplace(box.top(), box.left(), box.right()).first->second;
            row = {std::min(row.first, box.left()), std::max(row.second, box.right())};
        }
        for (const auto& [top, span] : rows)
            EXPECT_NEAR(span.first, card->width() - 1 - span.second, 2) << width << " " << top;
        find<QAbstractButton>("server.cancel")->click();
        ASSERT_TRUE(test::spinUntil([&] { return m_result.has_value(); }, 2000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    useLocalizations(AppLocalizationsEn());
}

// The sign-in rows' group stands under the field column, from the fields' left edge to their
// right one, in a wide dialog and in the sheet of a narrow window, in either language.
TEST_F(ServerDialogTest, TheSignInGroupStandsUnderTheFieldColumn)
{
    for (const auto& [l10n, width] : std::vector<std::pair<AppLocalizations, int>> {
             {AppLocalizationsEn(), 900}, {AppLocalizationsEn(), 440}, {AppLocalizationsZh(), 900},
             {AppLocalizationsZh(), 440}}) {
        SCOPED_TRACE(width);
        useLocalizations(l10n);
        m_result.reset();
        m_window.resize(width, 900);
        open({});
        QWidget* host = find<QLineEdit>("server.host");
        QWidget* user = find<QLineEdit>("server.username");
        ASSERT_TRUE(host && user);
        ASSERT_TRUE(test::spinUntil([&] { return user->isVisible(); }, 2000));
        test::spinUntil([] { return false; }, 50);
        QWidget* group = user;
        while (group && !group->inherits("tarnwick::FormGroup"))
            group = group->parentWidget();
        ASSERT_TRUE(group);
        const QRect hostBox(host->mapTo(&m_window, QPoint()), host->size());
        const QRect groupBox(group->mapTo(&m_window, QPoint()), group->size());
        EXPECT_EQ(groupBox.left(), hostBox.left());
        EXPECT_EQ(groupBox.right(), hostBox.right());
        EXPECT_LT(groupBox.right(), m_window.width());
        // The fields inside keep room for what they hold.
        EXPECT_GE(user->width(), 120);
        find<QAbstractButton>("server.cancel")->click();
        ASSERT_TRUE(test::spinUntil([&] { return m_result.has_value(); }, 2000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    useLocalizations(AppLocalizationsEn());
}

TEST_F(ServerDialogTest, UndoIsOutlined)
{
    openForAKeyWithAPrivateKeyToPaste();
    ASSERT_TRUE(test::spinUntil([&] { return find<QAbstractButton>("server.pasteKey"); }, 2000));
    find<QAbstractButton>("server.pasteKey")->click();
    ASSERT_TRUE(test::spinUntil([&] { return find<AppButton>("server.undoKey"); }, 2000));
    EXPECT_EQ(find<AppButton>("server.undoKey")->kind(), AppButton::Kind::outlined);
    find<QAbstractButton>("server.cancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return m_result.has_value(); }, 2000));
}

TEST_F(ServerDialogTest, AFailedSaveShowsTheTabWithTheProblemAndAGoodOneTheRecord)
{
    open({});
    auto* tabs = find<AppTabs>("server.tabs");
    find<QLineEdit>("server.host")->setText(" example.net ");
    find<QLineEdit>("server.username")->setText("root");
    find<QLineEdit>("server.port")->setText("65536");
    emit tabs->changed(1);
    find<QAbstractButton>("server.save")->click();
    test::spinUntil([] { return false; }, 50);
    EXPECT_TRUE(find<QWidget>("server.basic")->isVisible());
    EXPECT_EQ(
        find<QLineEdit>("server.port")->parentWidget()->findChild<QLabel*>() != nullptr, true);

    // The port mended, a proxy without a host: the Advanced tab.
    find<QLineEdit>("server.port")->setText("22");
    emit find<AppSwitch>("server.proxyOn")->changed(true);
    test::spinUntil([] { return false; }, 50);
    find<QAbstractButton>("server.save")->click();
    test::spinUntil([] { return false; }, 50);
    EXPECT_TRUE(find<QWidget>("server.advanced")->isVisible());
    EXPECT_FALSE(m_result.has_value());

    emit find<AppSwitch>("server.proxyOn")->changed(false);
    test::spinUntil([] { return false; }, 50);
    find<QLineEdit>("server.password")->setText("");
    find<QAbstractButton>("server.save")->click();
    ASSERT_TRUE(test::spinUntil([&] { return m_result.has_value(); }, 2000));
    ASSERT_TRUE(m_result->has_value());
    const auto& r = **m_result;
    EXPECT_EQ(r.server.host, "example.net");
    EXPECT_EQ(r.server.name, "example.net"); // defaults to the host
    EXPECT_EQ(r.server.port, 22);
    EXPECT_EQ(r.password, QString()); // a new server's empty password is sent
    EXPECT_FALSE(r.jumpId);
    EXPECT_FALSE(r.proxy);
}

TEST_F(ServerDialogTest, HostKeyTextsAndFocus)
{
    protocol::Server s;
    s.host = "example.net";
    s.port = 22;
    struct Case {
        const char* algorithm;
        bool changed;
        const char* title;
        const char* label;
        const char* confirm;
    };
    const Case cases[] = {
        {"ssh-ed25519", false, "Confirm the host key", "ssh-ed25519", "Trust and connect"},
        {"ssh-ed25519", true, "The host key has changed", "ssh-ed25519",
            "Trust anyway and connect"},
        {"x509-cert", false, "Confirm certificate", "SHA-256", "Trust and connect"},
        {"x509-cert", true, "Certificate changed", "SHA-256", "Trust anyway and connect"},
    };
    for (const auto& c : cases) {
        const auto t = hostKeyTexts(s, {c.algorithm, "", "SHA256:x"}, c.changed);
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.label, c.label);
        EXPECT_EQ(t.confirm, c.confirm);
        EXPECT_TRUE(t.message.contains("example.net:22")) << t.message.toStdString();
    }

    // A first connection: Enter trusts.
    std::optional<bool> answer;
    [](QWidget* w, protocol::Server s, std::optional<bool>& out) -> QCoro::Task<void> {
        protocol::HostKeyInfo key {"ssh-ed25519", "", "SHA256:abc"};
        out = co_await confirmHostKey(w, s, key, false);
    }(&m_window, s, answer);
    test::spinUntil(
        [&] { return QApplication::focusWidget() == find<QWidget>("hostKey.trust"); }, 2000);
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>("hostKey.trust"));
    EXPECT_EQ(find<AppAlert>("hostKey.dialog")->tone(), AppTone::accent);
    find<QAbstractButton>("hostKey.trust")->click();
    ASSERT_TRUE(test::spinUntil([&] { return answer.has_value(); }, 2000));
    EXPECT_TRUE(*answer);
}

// A screen reader hears the values a user must read, not their captions: the fingerprint to
// compare (its key type as its description), and the type of a server being edited.
TEST_F(ServerDialogTest, ScreenReadersHearTheFingerprintAndTheType)
{
    protocol::Server s;
    s.host = "example.net";
    s.port = 22;
    std::optional<bool> answer;
    [](QWidget* w, protocol::Server s, std::optional<bool>& out) -> QCoro::Task<void> {
        protocol::HostKeyInfo key {"ssh-ed25519", "", "SHA256:abc"};
        out = co_await confirmHostKey(w, s, key, false);
    }(&m_window, s, answer);
    ASSERT_TRUE(test::spinUntil([&] { return find<QLabel>("hostKey.fingerprint"); }, 2000));
    auto* fingerprint = find<QLabel>("hostKey.fingerprint");
    EXPECT_EQ(accessibleNameOf(fingerprint), "SHA256:abc");
    EXPECT_EQ(fingerprint->accessibleDescription(), "ssh-ed25519");
    EXPECT_EQ(accessibleNameOf(find<QLabel>("hostKey.type")), "ssh-ed25519");
    find<QAbstractButton>("hostKey.cancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return answer.has_value(); }, 2000));

    for (const bool desktop : {false, true}) {
        SCOPED_TRACE(desktop);
        ServerDialogInput input;
        input.allowDesktop = true;
        protocol::Server server;
        server.id = 3;
        server.name = "box";
        server.host = "10.0.0.3";
        server.port = desktop ? 3389 : 22;
        server.username = "u";
        if (desktop)
            server.rdp = protocol::RdpOptions {};
        input.server = server;
        m_result.reset();
        open(input);
        auto* type = find<QLabel>("server.type.value");
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(accessibleNameOf(type), desktop ? "Remote desktop" : "SSH");
        EXPECT_EQ(type->accessibleDescription(), "Type");
        find<QAbstractButton>("server.cancel")->click();
        ASSERT_TRUE(test::spinUntil([&] { return m_result.has_value(); }, 2000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// What Qt warns about, collected while the object lives.
class QtWarnings {
public:
    QtWarnings()
    {
        s_seen = &m_seen;
        m_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type != QtDebugMsg && type != QtInfoMsg)
                    s_seen->append(text);
            });
    }
    ~QtWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_seen = nullptr;
    }
    [[nodiscard]] const QStringList& seen() const { return m_seen; }

private:
    static inline QStringList* s_seen = nullptr;
    QStringList m_seen;
    QtMessageHandler m_previous;
};

TEST(ServerDialogWindow, AWindowClosedUnderTheDialogEndsItWithNothing)
{
    useLocalizations(AppLocalizationsEn());
    auto* window = new QWidget;
    window->resize(900, 900);
    window->show();
    QtWarnings warnings;
    std::optional<std::optional<ServerDialogResult>> result;
    auto asking = [](QWidget* w,
                      std::optional<std::optional<ServerDialogResult>>& out) -> QCoro::Task<void> {
        out = co_await showServerDialog(w, {});
    };
    auto task = asking(window, result);
    ASSERT_TRUE(test::spinUntil(
        [&] { return window->findChild<QWidget*>(QStringLiteral("server.dialog")); }, 2000));
    delete window; // A profile switch or the program's end takes the window.
    ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }, 2000));
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(warnings.seen().isEmpty()) << warnings.seen().join(u'\n').toStdString();
}

} // namespace
