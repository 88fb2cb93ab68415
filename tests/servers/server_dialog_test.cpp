// The server dialog and the host-key question as a user meets them: the type switch and its
// port rule, a key chosen again, which tab a failed save shows, Cancel, and the host-key texts
// and focus, and a refused reveal told in full under its field.
#include "backend/core_backend.h"
#include "l10n/localization.h"
#include "servers/host_key_dialog.h"
#include "servers/server_dialog.h"
#include "state/auth_problem.h"
#include "support/fit_check.h"
#include "support/painted_text.h"
#include "support/run_task.h"
#include "support/shell_fixture.h"
#include "widgets/kit_accessibility.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_switch.h"
#include "widgets/app_tabs.h"
#include "widgets/app_text_field.h"
#include "widgets/app_tag.h"
#include "widgets/radio_options.h"
#include "widgets/wrapping_text.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cmath>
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
        test::settle();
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
        test::settle();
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
    test::settle();
    EXPECT_TRUE(find<QWidget>("server.basic")->isVisible());
    EXPECT_EQ(
        find<QLineEdit>("server.port")->parentWidget()->findChild<QLabel*>() != nullptr, true);

    // The port mended, a proxy without a host: the Advanced tab.
    find<QLineEdit>("server.port")->setText("22");
    emit find<AppSwitch>("server.proxyOn")->changed(true);
    test::settle();
    find<QAbstractButton>("server.save")->click();
    test::settle();
    EXPECT_TRUE(find<QWidget>("server.advanced")->isVisible());
    EXPECT_FALSE(m_result.has_value());

    emit find<AppSwitch>("server.proxyOn")->changed(false);
    test::settle();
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

namespace {

QCoro::Task<std::optional<PickedKeyFile>> pickedFile(QString path)
{
    QString content = co_await readKeyFileText(path);
    co_return PickedKeyFile {std::move(content), std::move(path)};
}

} // namespace

// A key taken in the dialog, from a file, from the clipboard or generated, shows its whole name
// beside the badge and Undo: in 12 px semi-bold (monospace for a file name), given the width the
// row has left, as tall as its lines and no taller, and read by a screen reader. The keys are the
// backend's own, described by it as the program does.
TEST_F(ServerDialogTest, AKeyTakenInTheDialogShowsItsWholeNameBesideTheBadgeAndUndo)
{
    test::ShellFixture backend;
    const QString comment = QStringLiteral("ada@analytical-engine · 2026-12-24");
    const protocol::GeneratedKeyPair pair
        = test::run(bindings::api::credentials::generateKeyPair(comment.toStdString()));
    QTemporaryDir dir;
    const QString fileName = QStringLiteral("id_ed25519_production-database-primary-eu-west-01");
    QFile file(dir.filePath(fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(pair.privateKey));
    file.close();
    const QString device = QStringLiteral("ada-lovelace-analytical-engine");

    struct Origin {
        const char* what;
        const char* button;
        QString name;
        bool mono;
    };
    const Origin origins[] = {
        {"from a file", "server.pickKey", fileName, true},
        {"pasted", "server.pasteKey", comment, false},
        {"generated", "server.generateKey", device, false},
    };
    for (const auto& [l10n, width] : std::vector<std::pair<AppLocalizations, int>> {
             {AppLocalizationsEn(), 900}, {AppLocalizationsEn(), 720}, {AppLocalizationsZh(), 720},
             {AppLocalizationsEn(), 440}, {AppLocalizationsZh(), 440}}) {
        useLocalizations(l10n);
        m_window.resize(width, 900);
        for (const Origin& origin : origins) {
            SCOPED_TRACE(testing::Message()
                << origin.what << " " << width << " " << l10n.localeName().toStdString());
            ServerDialogInput input;
            input.deviceName = device;
            const std::string privateKey = pair.privateKey;
            input.clipboardText = [privateKey] { return QString::fromStdString(privateKey); };
            const QString path = file.fileName();
            input.pickKeyFile = [path](QWidget*) { return pickedFile(path); };
            input.readKeyInfo = [](QString key) {
                return CoreBackend::instance().readKeyInfo(key.toStdString());
            };
            input.generateKeyPair = [device] {
                return bindings::api::credentials::generateKeyPair(
                    keyComment(device, QDate::currentDate()).toStdString());
            };
            m_result.reset();
            open(std::move(input));
            emit find<RadioOptions>("server.auth")->changed(int(AuthMethod::key));
            ASSERT_TRUE(
                test::spinUntil([&] { return find<QAbstractButton>(origin.button); }, 2000));
            // How wide the form is before the key is taken, where the window is narrower than
            // the dialog's own width.
            QScrollArea* scroll = nullptr;
            for (QWidget* up = find<QWidget>(origin.button); up && !scroll; up = up->parentWidget())
                scroll = qobject_cast<QScrollArea*>(up);
            ASSERT_TRUE(scroll);
            const int formBefore = std::max(scroll->widget()->width(), scroll->viewport()->width());
            find<QAbstractButton>(origin.button)->click();
            WrappingText* name = nullptr;
            ASSERT_TRUE(test::spinUntil(
                [&] {
                    name = find<WrappingText>("server.keyName");
                    return name && name->isVisible();
                },
                5000));
            test::settle();
            QWidget* card = find<QWidget>("server.keyCard.new");
            ASSERT_TRUE(card);
            EXPECT_EQ(name->text().toStdString(), origin.name.toStdString());

            // Room: never less than its least few letters, and all of its one line where the
            // row has that much left beside the badge and Undo.
            EXPECT_GE(name->width(), name->minimumSizeHint().width());
            const QFontMetrics metrics(name->font());
            const int needed = metrics.horizontalAdvance(origin.name);
            const QList<AppTag*> tags = card->findChildren<AppTag*>();
            ASSERT_EQ(tags.size(), 1);
            const int besides = tags[0]->width() + find<QWidget>("server.undoKey")->width();
            if (card->width() - besides - 16 - 24 - 3 * 8 >= needed) {
                EXPECT_GE(name->width(), needed);
            }

            // Painted whole, in its own font, and no taller than its lines at that width.
            QString painted;
            for (const test::PaintedText& run : test::paintedTexts(name->viewport())) {
                painted += run.text;
                EXPECT_EQ(run.font.pixelSize(), 12) << run.text.toStdString();
                EXPECT_EQ(run.font.weight(), QFont::DemiBold) << run.text.toStdString();
                EXPECT_EQ(run.font.families().value(0) == u"JetBrains Mono", origin.mono);
            }
            EXPECT_EQ(painted.remove(u' ').toStdString(),
                QString(origin.name).remove(u' ').toStdString());
            const int lines = int(std::ceil(double(needed) / std::max(1, name->width()))) + 1;
            EXPECT_LE(name->height(), lines * metrics.lineSpacing());
            EXPECT_GE(name->height(), metrics.height());

            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(name);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->text(QAccessible::Name).toStdString(), origin.name.toStdString());

            // In a window no narrower than the smallest one the program allows, the card never
            // widens the form past what the dialog showed before the key came, so nothing of
            // the form is cut at its right. (Narrower still, the form keeps its least width.)
            if (width >= 720) {
                EXPECT_LE(card->mapTo(scroll->widget(), QPoint()).x() + card->width(), formBefore);
                EXPECT_LE(scroll->widget()->width(), formBefore);
            }

            // The badge stays whole beside it.
            const QString badge = tx(u"Applies on save", u"保存后生效");
            EXPECT_EQ(tags[0]->label(), badge);
            bool badgeWhole = false;
            for (const test::PaintedText& run : test::paintedTexts(tags[0]))
                badgeWhole = badgeWhole || run.text == badge;
            EXPECT_TRUE(badgeWhole);

            find<QAbstractButton>("server.cancel")->click();
            ASSERT_TRUE(test::spinUntil([&] { return m_result.has_value(); }, 2000));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    useLocalizations(AppLocalizationsEn());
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

// A refused reveal of the saved password is told under the field in full: the reason system
// authentication is not available wraps over as many lines as it needs at the field's width and
// the line is as tall as they are, in the dialog and in the sheet of a narrow window, in either
// language, once the open dialog has laid itself out.
TEST_F(ServerDialogTest, ARefusedRevealIsToldInFullUnderThePasswordField)
{
    protocol::Server web;
    web.id = 7;
    web.name = "web";
    web.host = "example.net";
    web.port = 22;
    web.username = "root";
    web.auth = AuthMethod::password;
    for (const AuthOutcome outcome : {AuthOutcome::notInstalled, AuthOutcome::noAgent}) {
        for (const auto& [l10n, width] : std::vector<std::pair<AppLocalizations, int>> {
                 {AppLocalizationsEn(), 900}, {AppLocalizationsEn(), 440},
                 {AppLocalizationsZh(), 900}, {AppLocalizationsZh(), 440}}) {
            useLocalizations(l10n);
            SCOPED_TRACE(l10n.localeName().toStdString() + " " + std::to_string(width) + " "
                + std::to_string(int(outcome)));
            m_result.reset();
            m_window.resize(width, 900);
            ServerDialogInput input;
            input.server = web;
            input.revealSecret = [outcome](protocol::SavedSecretKind) -> QCoro::Task<SavedSecret> {
                co_return SavedSecret::ofError(authProblemText(
                    outcome, tx(u", so saved secrets cannot be shown", u",无法查看保存的内容")));
            };
            open(input);
            test::settle();
            find<QAbstractButton>("server.password.reveal")->click();
            auto* error = find<QLabel>("server.password.error");
            ASSERT_TRUE(test::spinUntil([&] { return error->isVisible(); }, 2000));
            test::settle();
            const int lines = error->heightForWidth(error->width());
            EXPECT_GT(lines, 2 * error->fontMetrics().lineSpacing()) << "three lines or more";
            EXPECT_GE(error->height(), lines) << error->text().toStdString();
            for (const test::FitFault& fault : test::findFitFaults(&m_window))
                EXPECT_NE(fault.control, error->objectName()) << fault.describe().toStdString();
            find<QAbstractButton>("server.cancel")->click();
            ASSERT_TRUE(test::spinUntil([&] { return m_result.has_value(); }, 2000));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    useLocalizations(AppLocalizationsEn());
}
