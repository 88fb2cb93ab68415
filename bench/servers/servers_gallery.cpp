// Renders the server editor, the credential dialog, the credentials page, the server sidebar
// (a group, an open row and the master-password footer) and the forward rule dialog with and
// without a server chosen, offscreen over a profile with a few servers and credentials, in light
// and dark, English and Chinese.
#include "../gallery.h"
#include "../looks.h"
#include "credentials/credential_dialog.h"
#include "state/credential_store.h"
#include "credentials/credentials_page.h"
#include "forward/forward_dialog.h"
#include "servers/sidebar.h"
#include "servers/sidebar_row.h"
#include "sync/sync_controller.h"
#include "l10n/localization.h"
#include "servers/server_dialog.h"
#include "support/shell_fixture.h"
#include "theme/theme_data.h"
#include "widgets/app_dialog.h"
#include "widgets/app_tabs.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QTextStream>

using namespace tarnwick;

namespace {

void save(QWidget* widget, const QString& path)
{
    widget->grab().save(path);
    QTextStream(stdout) << path << "\n";
}

void settle()
{
    test::spinUntil([] { return false; }, 150);
}

void closeDialogs(QWidget& window)
{
    for (auto* d : window.findChildren<AppDialog*>())
        d->reject();
    settle();
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareGallery(TARNWICK_GALLERY_CORE_DIR);
    QApplication app(argc, argv);
    const QString dir = bench::galleryDir(argc, argv, "servers-gallery");
    test::ShellFixture fixture;
    const auto web = fixture.addServer("web-01", "127.0.113.10");
    const auto bastion = fixture.addServer("bastion", "127.51.100.7", 2222);
    fixture.addServer("staging", "staging.example.net");
    protocol::Server grouped;
    grouped.name = "db-primary.eu-central";
    grouped.host = "10.20.30.40";
    grouped.group = "Production";
    grouped.port = 22;
    grouped.username = "deploy";
    test::run(bindings::api::servers::saveServer(grouped, protocol::Credentials {}));
    auto& store = fixture.state->credentials();
    protocol::SavedCredential deploy;
    deploy.name = "Production deploy key";
    deploy.kind = protocol::CredentialKind::key;
    deploy.username = "deploy";
    const auto key = test::run(bindings::api::credentials::generateKeyPair("gallery"));
    test::run(store.save(deploy, {std::nullopt, key.privateKey, std::string()}));
    protocol::SavedCredential admin;
    admin.name = "Windows admin";
    admin.kind = protocol::CredentialKind::password;
    admin.username = "Administrator";
    const auto adminSaved
        = test::run(store.save(admin, {std::string("secret"), std::nullopt, std::nullopt}));
    test::run(bindings::api::credentials::setServerCredential(web.id, adminSaved.id));
    test::run(fixture.state->load());

    bench::forEachLook([&](const QString& tag, bool dark, bool /*zh*/) {
        QWidget window;
        window.resize(900, 1300);
        window.setAutoFillBackground(true);
        QPalette wp = window.palette();
        wp.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(245, 245, 245));
        window.setPalette(wp);
        window.show();

        // The server dialog: editing a server that signs in with a stored key, through a jump
        // host.
        ServerDialogInput input;
        input.allowDesktop = true;
        protocol::Server edited
            = fixture.addServer("api-02", "api-02.internal", 22, protocol::AuthMethod::key);
        edited.keyLabel
            = protocol::KeyLabel {"id_ed25519", protocol::KeySource::file, 1765843200000};
        input.server = edited;
        input.sshServers = fixture.state->sshServers();
        input.credentials = store.credentials();
        input.jumpId = bastion.id;
        input.jumps = {{bastion.id, web.id}};
        input.keyInfo = test::run(bindings::api::credentials::readKeyInfo(key.privateKey));
        input.deviceName = QStringLiteral("workstation");
        showServerDialog(&window, input);
        settle();
        save(&window, dir + "/server-basic-" + tag + ".png");
        if (auto* tabs = window.findChild<AppTabs*>("server.tabs"))
            emit tabs->changed(1);
        settle();
        save(&window, dir + "/server-advanced-" + tag + ".png");
        closeDialogs(window);

        // Adding a server that signs in with a key it has not got yet, in a window just wide
        // enough for the dialog form: the key card's buttons wrap inside the card.
        for (const int width : {900, 620, 440}) {
            window.resize(width, 1300);
            ServerDialogInput keyless;
            keyless.sshServers = fixture.state->sshServers();
            keyless.credentials = store.credentials();
            showServerDialog(&window, keyless);
            settle();
            if (auto* auth = window.findChild<QWidget*>("server.auth"))
                QMetaObject::invokeMethod(
                    auth, "changed", Q_ARG(QVariant, QVariant(int(protocol::AuthMethod::key))));
            settle();
            save(&window, dir + "/server-key-empty-" + QString::number(width) + "-" + tag + ".png");
            closeDialogs(window);
        }
        window.resize(900, 1300);

        // Adding a remote desktop.
        ServerDialogInput add;
        add.allowDesktop = true;
        add.sshServers = fixture.state->sshServers();
        add.credentials = store.credentials();
        showServerDialog(&window, add);
        settle();
        if (auto* type = window.findChild<QWidget*>("server.type")) {
            QMetaObject::invokeMethod(type, "changed", Q_ARG(QVariant, QVariant(true)));
        }
        settle();
        save(&window, dir + "/server-desktop-" + tag + ".png");
        if (auto* tabs = window.findChild<AppTabs*>("server.tabs"))
            emit tabs->changed(1);
        settle();
        save(&window, dir + "/server-desktop-advanced-" + tag + ".png");
        closeDialogs(window);

        // The credential dialog, a new key credential and editing a password one.
        showCredentialDialog(&window, *fixture.state);
        settle();
        if (auto* kind = window.findChild<QWidget*>("credential.kind"))
            QMetaObject::invokeMethod(
                kind, "changed", Q_ARG(QVariant, QVariant(int(protocol::CredentialKind::key))));
        settle();
        save(&window, dir + "/credential-new-" + tag + ".png");
        closeDialogs(window);
        showCredentialDialog(&window, *fixture.state, store.credentials().back());
        settle();
        save(&window, dir + "/credential-edit-" + tag + ".png");
        closeDialogs(window);

        // The sidebar: servers ungrouped and in a group, the pointer resting on one row, and the
        // footer that asks for the master password.
        {
            SyncPreview waiting;
            waiting.state = protocol::SyncState::locked;
            waiting.email = QStringLiteral("ada@example.com");
            fixture.state->sync().showPreview(waiting);
            Sidebar sidebar(*fixture.state, {}, false);
            sidebar.resize(Sidebar::kWidth, 520);
            sidebar.show();
            settle();
            if (ServerRow* row = sidebar.rowOf(web.id)) {
                QEnterEvent enter(QPointF(40, 10), QPointF(40, 10), QPointF(40, 10));
                QApplication::sendEvent(row, &enter);
            }
            settle();
            save(&sidebar, dir + "/sidebar-" + tag + ".png");
        }

        // The forward rule dialog of the forwards page, without and with a server chosen.
        for (const bool chosen : {false, true}) {
            ForwardDialog::Options options;
            options.newId = [] { return QStringLiteral("n"); };
            options.servers = fixture.state->sshServers();
            if (chosen)
                options.serverId = web.id;
            window.resize(900, 900);
            [](QWidget* context, ForwardDialog::Options o) -> QCoro::Task<void> {
                co_await openForwardDialog(context, std::move(o));
            }(&window, std::move(options));
            settle();
            save(&window,
                dir + "/forward-dialog-" + (chosen ? "server" : "no-server") + "-" + tag + ".png");
            closeDialogs(window);
        }
        window.resize(900, 1300);

        // The credentials page.
        {
            CredentialsPage page(*fixture.state);
            page.resize(1000, 520);
            page.show();
            settle();
            save(&page, dir + "/credentials-page-" + tag + ".png");
            page.resize(620, 520);
            settle();
            save(&page, dir + "/credentials-page-narrow-" + tag + ".png");
            // Beside the rail and the sidebar in the smallest window (720 wide).
            page.resize(720 - 56 - Sidebar::kWidth, 520);
            settle();
            save(&page, dir + "/credentials-page-424-" + tag + ".png");
        }
        // The credentials page made in the other theme, shown after a switch to this one.
        {
            const AppThemeSpec& shown
                = currentThemeData().isDark() ? builtInDark() : builtInLight();
            applyThemeData(buildThemeData(shown.isDark() ? builtInLight() : builtInDark()));
            CredentialsPage page(*fixture.state);
            page.resize(1000, 520);
            page.show();
            settle();
            applyThemeData(buildThemeData(shown));
            settle();
            save(&page, dir + "/credentials-page-switched-" + tag + ".png");
        }
    });
    return 0;
}
