/*
 * Runs the user-facing flows for a saved server: adding or editing it, deleting it, and the menu
 * that offers both for an existing one. They are coroutines that suspend while a dialog is open or
 * the backend answers, so flows that go on afterwards hold the view and the state as QPointers and
 * test them again before use. Editing first gathers what the dialog shows, then hands it callbacks
 * for saving and lookups, and acts on the outcome once the dialog has closed.
 */
#include "servers/server_actions.h"

#include "backend/core_backend.h"
#include "credentials/credential_dialog.h"
#include "state/credential_store.h"
#include "l10n/localization.h"
#include "servers/server_dialog.h"
#include "state/app_state.h"
#include "state/run_reporting.h"
#include "state/session_registry.h"
#include "sync/sync_controller.h"
#include "terminal/terminal_session.h"
#include "widgets/app_menu.h"
#include "widgets/dialogs.h"

#include "app_api.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

namespace tarnwick {

namespace api = bindings::api;
using protocol::Server;

void retryFailedSessions(AppState& state, int64_t serverId)
{
    // Without a registry there are no sessions to retry, so none is created just for this.
    auto* registry = state.sessionsIfMade();
    if (!registry)
        return;
    const auto sessions = registry->sessionsOf(serverId);
    for (TerminalSession* session : sessions)
        if (session && session->status() == SessionStatus::failed)
            session->start();
}

// Without a `server` the dialog adds a new one. Everything that needs `context` or `state` after
// the first co_await goes through the guards made here, because both can be destroyed while the
// flow is suspended.
QCoro::Task<void> editServer(
    QWidget* context, AppState& state, std::optional<Server> server, EditServerOptions options)
{
    QPointer<QWidget> view(context);
    QPointer<AppState> guard(&state);
    ServerDialogInput input;
    input.allowDesktop = options.allowDesktop;
    input.group = options.group;
    input.server = server;
    // If any lookup throws, the flow ends without opening the dialog, so the user never edits a
    // form filled with only part of the server's settings.
    try {
        if (server) {
            input.proxy = co_await api::proxy::getServerProxy(server->id);
            input.jumpId = co_await api::servers::getServerJump(server->id);
            input.credentialId = co_await api::credentials::getServerCredential(server->id);
            input.keyInfo = co_await api::credentials::getServerKeyInfo(server->id);
        }
        if (!guard)
            co_return;
        // A local copy, because the loop suspends once per server and the state's own list may
        // change or vanish meanwhile. Servers without a jump host get no entry in the map.
        const auto all = guard->servers();
        for (const auto& s : all) {
            const auto jump = co_await api::servers::getServerJump(s.id);
            if (jump)
                input.jumps[s.id] = *jump;
        }
    } catch (...) {
        co_return;
    }
    // The lookups take time, and the view may have been closed or hidden since; a dialog should
    // not appear over something the user has left.
    if (!view || !guard || !view->isVisible())
        co_return;
    input.sshServers = guard->sshServers();
    input.credentials = guard->credentials().credentials();
    const QString deviceName = keyDeviceName(guard->sync().deviceName());
    input.deviceName = deviceName;
    input.createCredential
        = [guard](QWidget* parent) -> QCoro::Task<std::optional<protocol::SavedCredential>> {
        if (!guard)
            co_return std::nullopt;
        auto created = co_await showCredentialDialog(parent, *guard);
        co_return created;
    };
    if (server) {
        // The callback can run long after this point, so it carries its own copy of the server.
        const Server edited = *server;
        input.revealSecret
            = [guard, edited](protocol::SavedSecretKind kind) -> QCoro::Task<SavedSecret> {
            if (!guard)
                co_return SavedSecret::ofError(tx(u"Closed", u"已关闭"));
            const RevealedSecret revealed = co_await guard->revealSecret(edited, kind);
            // The value is tested for presence, not for content, so an empty secret still counts
            // as a value. Without one the error text is passed on, or an empty string if there is
            // none.
            if (revealed.value)
                co_return SavedSecret::ofValue(*revealed.value);
            co_return SavedSecret::ofError(revealed.error.value_or(QString()));
        };
    }
    input.readKeyInfo
        = [](QString key) { return CoreBackend::instance().readKeyInfo(key.toStdString()); };
    input.generateKeyPair = [deviceName]() {
        // The comment is made at the moment of generation.
        return api::credentials::generateKeyPair(
            keyComment(deviceName, QDate::currentDate()).toStdString());
    };
    input.pickKeyFile = [](QWidget* parent) {
        return pickPrivateKeyFile(parent, tx(u"en", u"zh") == QLatin1String("en"));
    };
    // Shared: a save still under way when the dialog is closed outlives this flow.
    auto saved = std::make_shared<bool>(false);
    auto savedId = std::make_shared<int64_t>(0);
    input.save = [guard, saved, savedId](ServerDialogResult r) -> QCoro::Task<void> {
        if (!guard)
            co_return;
        // Only the secrets the dialog returned are filled in; the others stay at their defaults,
        // which keeps an absent password distinct from an empty one.
        protocol::Credentials secrets;
        if (r.password)
            secrets.password = r.password->toStdString();
        if (r.privateKey)
            secrets.privateKey = r.privateKey->toStdString();
        if (r.passphrase)
            secrets.passphrase = r.passphrase->toStdString();
        ProxyChange proxy;
        proxy.endpoint = r.proxy;
        if (r.proxyPassword)
            proxy.secret = r.proxyPassword->toStdString();
        const JumpChange jump {r.jumpId};
        // The two shared values are set after this wait, so a save that throws leaves `saved`
        // false and the follow-up steps below are skipped.
        const Server stored = co_await guard->saveServer(
            r.server, r.credentialId, jump, std::move(secrets), std::move(proxy));
        *saved = true;
        *savedId = stored.id;
    };
    const bool edited = server.has_value();
    const int64_t editedId = edited ? server->id : 0;
    const auto result = co_await showServerDialog(view, std::move(input));
    if (!result || !guard)
        co_return;
    // Changed settings may be what a failed terminal was waiting for, so its sessions are started
    // again. A newly added server is instead reported through the callback, and only with the
    // positive id the save produced.
    if (*saved && edited && guard)
        retryFailedSessions(*guard, editedId);
    if (*saved && !edited && *savedId > 0 && options.added)
        options.added(*savedId);
}

// Only asks and deletes nothing, so the caller must act on the answer.
QCoro::Task<bool> confirmDeleteServer(QWidget* context, Server server)
{
    ConfirmDialogOptions options;
    options.title
        = tx(u"Delete “", u"删除“") + QString::fromStdString(server.name) + tx(u"”?", u"”?");
    // A key server keeps a private key, not a password: the question names what goes.
    options.message = server.auth == protocol::AuthMethod::key
        ? tx(u"The server's settings and saved key are deleted, and its open terminals are "
             u"closed. This cannot be undone.",
            u"服务器的配置和保存的密钥会一起删除,打开的终端会关闭。删除后无法恢复。")
        : tx(u"The server's settings and saved password are deleted, and its open terminals "
             u"are closed. This cannot be undone.",
            u"服务器的配置和保存的密码会一起删除,打开的终端会关闭。删除后无法恢复。");
    options.confirmLabel = tx(u"Delete", u"删除");
    options.destructive = true;
    const bool yes = co_await showConfirmDialog(context, std::move(options));
    co_return yes;
}

QCoro::Task<void> deleteServerAsked(QWidget* context, AppState& state, Server server)
{
    QPointer<QWidget> view(context);
    QPointer<AppState> guard(&state);
    const bool yes = co_await confirmDeleteServer(context, server);
    // The question may have stayed open for a long time; a yes is dropped if the view or the state
    // has gone meanwhile.
    if (!yes || !view || !guard)
        co_return;
    QCoro::Task<void> deleting = guard->deleteServer(server.id);
    co_await runReporting(view, std::move(deleting));
}

// The anchor is used only before the menu opens, to place it, so unlike the view and the state it
// needs no guard.
QCoro::Task<void> showServerMenu(QWidget* context, AppState& state, QWidget* anchor, Server server)
{
    QPointer<QWidget> view(context);
    QPointer<AppState> guard(&state);
    if (!anchor)
        co_return;
    std::vector<AppMenuEntry<int>> entries {
        AppMenuItem<int> {.value = 0, .label = tx(u"Edit server", u"编辑服务器")},
        AppMenuItem<int> {
            .value = 1, .label = tx(u"Delete server", u"删除服务器"), .destructive = true},
    };
    // The anchor's bottom left corner in its window's coordinates, so the menu opens just under
    // it. An anchor 30 tall placed at (100, 40) gives (100, 70).
    const QPoint below = anchor->mapTo(anchor->window(), QPoint(0, anchor->height()));
    const auto chosen
        = co_await menu_detail::run<int>(anchor->window(), std::move(entries), below, 0);
    if (!chosen || !view || !guard)
        co_return;
    EditServerOptions options;
    options.allowDesktop = true;
    // Any choice other than 0 leads to deletion, so a new menu entry needs a branch of its own
    // here. The delete flow still asks for confirmation first.
    if (*chosen == 0)
        co_await editServer(view, *guard, server, options);
    else
        co_await deleteServerAsked(view, *guard, server);
}

} // namespace tarnwick
