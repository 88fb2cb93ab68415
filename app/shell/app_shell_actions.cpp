// What the shell does when something is opened, shown, closed or renamed.
#include "shell/app_shell.h"

#include "activity/activity_page.h"
#include "ai/ai_confirm_server.h"
#include "ai/ai_controller.h"
#include "servers/servers_controller.h"
#include "settings/settings_category.h"

#include "state/profile_store.h"
#include "sync/account_popup.h"
#include "sync/sign_in_dialog.h"
#include "l10n/localization.h"
#include "notes/notes_controller.h"
#include "widgets/name_dialog.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "terminal/local_terminals.h"
#include "widgets/dialogs.h"

#include <QPointer>
#include <QTimer>

#include <set>

namespace tarnwick {

using protocol::Server;

namespace {

// The plural text for a count, "%1" replaced by the count.
QString counted(qint64 n, QStringView one, QStringView other, QStringView zh)
{
    // plural() picks the wording and the count is filled in afterwards, so a form without "%1"
    // passes through unchanged. With 3 and "%1 file transfers are", the text begins "3 file
    // transfers are".
    return currentLocalizations()
        .plural(n, one, other, zh)
        .replace(QStringLiteral("%1"), QString::number(n));
}

QString transferLine(int count)
{
    // Used by both closeSession and closeTabs, so closing one tab and closing several word the
    // warning the same way.
    return counted(count, u"1 file transfer is still running and will be interrupted.",
        u"%1 file transfers are still running and will be interrupted.",
        u"还有 %1 项文件传输没有完成,关闭后会中断。");
}

} // namespace

TerminalSession* AppShell::activeTab() const
{
    const auto selected = m_state.selected();
    // The session registry may not exist yet, so it is read through sessionsIfMade() and tested
    // before use. No selection and no registry both answer null, and callers have to cope with
    // that.
    if (!selected || !m_state.sessionsIfMade())
        return nullptr;
    return m_state.sessionsIfMade()->activeSessionOf(selected->id);
}

WorkspaceView AppShell::view() const
{
    // The view is looked up per tab, not per shell, so selecting another server or tab can change
    // the result. With no active tab, null is passed on to the page model.
    return m_pages.viewOf(activeTab());
}

void AppShell::setView(WorkspaceView view)
{
    change([&] { m_pages.setView(activeTab(), view); });
}

TerminalSession* AppShell::currentSession(const std::optional<Server>& server) const
{
    // Another page in front, such as settings or a local terminal, gives null even when the server
    // has live tabs. Actions meant for the visible workspace therefore do not reach a hidden one.
    if (!server || m_pages.page != ShellPage::server || !m_state.sessionsIfMade())
        return nullptr;
    return m_state.sessionsIfMade()->activeSessionOf(server->id);
}

TerminalSession* AppShell::viewedTerminal(const std::optional<Server>& server) const
{
    TerminalSession* session = currentSession(server);
    if (!session || view() != WorkspaceView::terminal)
        return nullptr;
    // No null test is needed on the registry here: currentSession() returned a session, which it
    // can only do when the registry exists.
    return m_state.sessionsIfMade()->focusedPane(session); // the tab's own while not split
}

// Terminal tabs

void AppShell::duplicateSession(TerminalSession* session)
{
    SessionRegistry::OpenOptions options;
    // Only the command and the label go to the new tab. A title the user gave the old tab through
    // rename() is not passed on.
    options.command = session->command();
    options.label = session->label();
    m_state.sessions().openSession(session->server(), {}, options);
    // activeTab() is read after openSession(), so the terminal view is set on whichever tab is
    // active by then, not on the tab being copied unless that one is still active.
    change([this] { m_pages.setView(activeTab(), WorkspaceView::terminal); });
}

void AppShell::showTab(TerminalSession* session)
{
    // Taken before showSession(), which can change the active tab. Asked afterwards, the test
    // could be true for a tab that was not in front before the call.
    const bool wasFront = session == activeTab() && m_pages.page == ShellPage::server;
    m_state.sessions().showSession(session);
    // Showing the tab that is already in front brings its terminal view back. For a tab that was
    // not in front, this method leaves the view alone.
    if (wasFront)
        change([this] { m_pages.setView(activeTab(), WorkspaceView::terminal); });
}

QCoro::Task<void> AppShell::closeSession(TerminalSession* session)
{
    QPointer<AppShell> self(this);
    QPointer<TerminalSession> guard(session);
    SessionRegistry& sessions = m_state.sessions();
    const int64_t id = session->server().id;
    const int transfers = sessions.activeTransfersOf(id);
    // Closing a server's last tab also closes its workspace, and that is when running transfers
    // are lost. With two tabs and 3 transfers the tab closes without a question; with one tab and
    // 3 transfers the user is asked.
    if (sessions.sessionsOf(id).size() == 1 && transfers > 0) {
        ConfirmDialogOptions options;
        const QString name = QString::fromStdString(session->server().name);
        options.title = tx(u"Close ", u"关闭 ") + name + tx(u"?", u"?");
        options.message = transferLine(transfers);
        options.confirmLabel = tx(u"Close", u"关闭");
        options.destructive = true;
        const bool yes = co_await showConfirmDialog(this, std::move(options));
        // The dialog suspends this coroutine, and both the shell and the session can be deleted
        // meanwhile. Both guards have to be tested before any member or the session is touched
        // again.
        if (!yes || !self || !guard)
            co_return;
    }
    self->closeSessionNow(session);
}

void AppShell::closeSessionNow(TerminalSession* session)
{
    SessionRegistry& sessions = m_state.sessions();
    // A copy, because the server's id is still needed after closeSession() below, when the session
    // may no longer be readable.
    const Server server = session->server();
    // Counted before the close, so 1 means that this tab is the server's last one.
    const std::size_t before = sessions.sessionsOf(server.id).size();
    std::optional<WorkspaceView> remembered;
    // The view has to be read while the tab is still active and known to the page model. Once
    // forgetTab() has run, its entry there is gone.
    if (session == activeTab())
        remembered = view();
    // Forgotten before the registry closes the session, so the page model does not keep an entry
    // under a pointer that has become invalid.
    m_pages.forgetTab(session);
    sessions.closeSession(session);
    // The tab that takes over gets the view the closed one had, so the workspace does not switch
    // views under the user. Closing a background tab, or the last tab, skips this.
    if (remembered && sessions.activeSessionOf(server.id))
        change([&] { m_pages.setView(activeTab(), *remembered); });
    // The last tab takes the workspace with it. The selection is cleared only if it is this
    // server, so closing tabs of another server leaves the user where they are.
    if (before == 1) {
        sessions.closeWorkspace(server.id);
        const auto selected = m_state.selected();
        if (selected && selected->id == server.id)
            m_state.clearSelection();
    }
}

QCoro::Task<bool> AppShell::closeTabs(
    std::vector<PageTab> pageTabs, std::vector<TerminalSession*> sessions)
{
    QPointer<AppShell> self(this);
    SessionRegistry& registry = m_state.sessions();
    int transfers = 0;
    std::set<int64_t> servers;
    // A set, so a server with several closing tabs has its transfers counted once.
    for (TerminalSession* session : sessions)
        servers.insert(session->server().id);
    for (int64_t id : servers) {
        const auto& all = registry.sessionsOf(id);
        // Transfers end only when all tabs of a server close. If a server has 2 tabs and 3
        // transfers, closing one adds 0 to the total and closing both adds 3.
        const bool every = std::all_of(all.begin(), all.end(), [&](TerminalSession* s) {
            return std::find(sessions.begin(), sessions.end(), s) != sessions.end();
        });
        if (every)
            transfers += registry.activeTransfersOf(id);
    }
    int busy = 0;
    // The busy hook is optional: page kinds that cannot be running a program leave it empty and
    // count as idle.
    for (const PageTab& tab : pageTabs)
        if (tab.busy && tab.busy())
            ++busy;
    if (transfers > 0 || busy > 0) {
        // One page tab and two terminal tabs give "Close 3 tabs?". The title counts all closing
        // tabs, not just those with running work.
        const int count = int(pageTabs.size() + sessions.size());
        ConfirmDialogOptions options;
        options.title = counted(count, u"Close 1 tab?", u"Close %1 tabs?", u"关闭 %1 个标签?");
        QStringList lines;
        if (transfers > 0)
            lines << transferLine(transfers);
        if (busy > 0)
            lines << counted(busy,
                u"1 local terminal is still running a program, which will be ended.",
                u"%1 local terminals are still running a program, which will be ended.",
                u"%1 个本地终端里还有程序在运行,关闭后会被结束。");
        options.message = lines.join(QLatin1Char('\n'));
        options.confirmLabel = tx(u"Close", u"关闭");
        options.destructive = true;
        const bool yes = co_await showConfirmDialog(this, std::move(options));
        if (!yes || !self)
            co_return false;
    }
    std::vector<QPointer<TerminalSession>> guarded(sessions.begin(), sessions.end());
    // closeNow comes first because close may ask its own question, as it does for a busy local
    // terminal, and the user has already answered for the whole batch. Tabs without closeNow fall
    // back to close.
    for (const PageTab& tab : pageTabs) {
        if (tab.closeNow)
            tab.closeNow();
        else if (tab.close)
            tab.close();
    }
    for (const auto& session : guarded)
        if (self && session)
            self->closeSessionNow(session);
    // True also when there was nothing to ask about. False means that the user declined or the
    // shell went away during the dialog, and in both cases no tab was closed.
    co_return true;
}

// The strings are taken by value because the coroutine is suspended while the dialog is open, and
// references to a caller's temporaries would dangle by then.
QCoro::Task<std::optional<QString>> AppShell::askTabName(QString current, QString fallback)
{
    NameDialogOptions options;
    options.title = tx(u"Rename tab", u"重命名标签");
    options.initial = current;
    options.hint = fallback;
    options.note = tx(u"Leave empty to use “", u"留空则恢复为“") + fallback + tx(u"”.", u"”。");
    options.validator = [](const QString& text) -> std::optional<QString> {
        // Spaces at the ends do not count: 40 characters between blanks pass, 41 are refused. The
        // size is in UTF-16 units, so a character outside the basic plane, such as many emoji,
        // counts as two.
        if (text.trimmed().size() > 40)
            return tx(u"At most 40 characters", u"最多 40 个字");
        return std::nullopt;
    };
    auto name = co_await showNameDialog(this, std::move(options));
    co_return name;
}

QCoro::Task<void> AppShell::renameSession(TerminalSession* session)
{
    QPointer<TerminalSession> guard(session);
    // The name offered for an empty input is the session's label, or the server's name when it has
    // none. The field itself starts with the current title.
    const QString fallback
        = session->label().value_or(QString::fromStdString(session->server().name));
    const auto name = co_await askTabName(session->title(), fallback);
    // No value means no rename. An empty name is still a value and is passed on to rename(), in
    // line with the dialog's note about leaving the field empty.
    if (name && guard)
        guard->rename(*name);
}

QCoro::Task<void> AppShell::renameLocal(LocalTerminalSession* session)
{
    QPointer<LocalTerminalSession> guard(session);
    const auto name = co_await askTabName(session->title(), session->defaultTitle());
    if (name && guard)
        guard->rename(*name);
}

// Local terminals and desktops

void AppShell::openLocalTerminal()
{
    showLocal(m_state.sessions().localTerminals().open());
}

void AppShell::showLocal(LocalTerminalSession* session)
{
    // The session and the page are set in one edit, so the single rebuild that follows never sees
    // the local page with the previous session.
    change([&] {
        m_pages.localSession = session;
        m_pages.page = ShellPage::local;
    });
}

QCoro::Task<void> AppShell::closeLocal(LocalTerminalSession* session)
{
    QPointer<AppShell> self(this);
    QPointer<LocalTerminalSession> guard(session);
    // An idle terminal closes without a question. The guards matter only after the dialog, since
    // nothing suspends on the other path.
    if (m_state.sessions().localTerminals().busy(session)) {
        ConfirmDialogOptions options;
        options.title = tx(u"Close the local terminal?", u"关闭本地终端?");
        options.message = tx(u"A program is still running in it. Closing the terminal stops it.",
            u"里面还有程序在运行,关闭后它会被结束。");
        options.confirmLabel = tx(u"Close", u"关闭");
        options.destructive = true;
        const bool yes = co_await showConfirmDialog(this, std::move(options));
        if (!yes || !self || !guard)
            co_return;
    }
    self->closeLocalNow(session);
}

void AppShell::closeLocalNow(LocalTerminalSession* session)
{
    LocalTerminals& locals = m_state.sessions().localTerminals();
    const auto& list = locals.sessions();
    const auto it = std::find(list.begin(), list.end(), session);
    // A session that is no longer in the list is ignored, so asking twice to close the same
    // terminal does no harm.
    if (it == list.end())
        return;
    // The index refers to the list before the close, while localClosed() below also receives the
    // list after it. Closing the second of three terminals passes position 1.
    const int position = int(it - list.begin());
    // True for the session the page model remembers, even while a different page is in front. The
    // model must let go of the pointer in that case too.
    const bool shown = m_pages.localSession == session;
    locals.close(session);
    if (shown)
        change([&] { m_pages.localClosed(session, position, locals.sessions()); });
    else
        scheduleRebuild();
}

void AppShell::showDesktop(RdpSession* session)
{
    change([&] {
        m_pages.desktopSession = session;
        m_pages.page = ShellPage::desktop;
    });
}

void AppShell::closeDesktop(RdpSession* session)
{
    // Compared before close(), after which the session may be gone. From then on the pointer
    // serves only to tell the model which desktop closed.
    const bool shown = m_pages.desktopSession == session;
    m_state.sessions().remoteDesktops().close(session);
    if (shown)
        change([&] { m_pages.desktopClosed(session); });
}

RdpSession* AppShell::openDesktopForMcp(const Server& server)
{
    RdpSession* session
        = m_state.sessions().remoteDesktops().open(server, m_state.sessions().confirmHostKey);
    // The desktop is opened and returned even when the shell is already disposed; only bringing it
    // to the front is skipped.
    if (!m_disposed)
        showDesktop(session);
    return session;
}

// Pages

void AppShell::openPage(ShellPage page)
{
    change([&] { m_pages.open(page); });
}

void AppShell::closePage(ShellPage page)
{
    change([&] { m_pages.close(page); });
}

void AppShell::openSettings(std::optional<QString> category)
{
    if (m_disposed || !isOnTop())
        return;
    change([&] { m_pages.openSettings(category); });
}

void AppShell::showActivity(const ActivityScope& scope)
{
    // Only brings a scope to the front. The list of activity tabs is kept by the session registry,
    // and openActivityFor() is what adds to it.
    change([&] {
        m_pages.activityScope = scope;
        m_pages.page = ShellPage::activity;
    });
}

QWidget* AppShell::makeActivityPage(const ActivityScope& scope)
{
    ActivityPageActions actions;
    QPointer<AppShell> self(this);
    // Replacing the tab's scope deletes this page: later, not inside its own click.
    actions.onScope = [self, scope](ActivityScope next) {
        // The shell is the timer's context object, so a pending call is dropped when the shell is
        // deleted. The flag covers the time in which it is disposed but still exists.
        QTimer::singleShot(0, self, [self, scope, next] {
            if (self && !self->m_disposed)
                self->m_state.sessions().activityTabs().replace(scope, next);
        });
    };
    actions.onConnect = [self](Server server) {
        if (self)
            self->m_servers->connectTo(server);
    };
    actions.onOpenChat = [self](int64_t chatId) {
        if (!self || self->m_disposed)
            return;
        self->setAiOpen(true);
        AiController& assistant = self->ai();
        // A chat that is already current is not opened again; the panel is just brought up.
        if (assistant.currentId() != chatId)
            assistant.open(chatId);
    };
    actions.onOpenSettings = [self] {
        if (self)
            self->openSettings(settingsCategoryName(SettingsCategory::ai));
    };
    auto* page = new ActivityPage(m_state, scope, std::move(actions));
    return page;
}

void AppShell::closeActivity(const ActivityScope& scope)
{
    // Only the registry's tab list is changed here. The page model is not edited directly, unlike
    // in closePage().
    m_state.sessions().activityTabs().close(scope);
}

void AppShell::openActivityFor(const Server& server)
{
    if (!m_disposed)
        m_state.sessions().activityTabs().open({server.id, {}});
}

AiController& AppShell::ai()
{
    // The controller belongs to the application state and can outlive this shell, so each hook
    // below holds a guarded pointer. The hooks are set again on every call, which points them at
    // the current shell after a profile switch. Shell code should therefore come through ai()
    // before using the assistant.
    AiController& controller = m_state.ai();
    QPointer<AppShell> self(this);
    controller.onConfirmHostKey = m_state.sessions().confirmHostKey;
    controller.onConfirmServer = [self](std::vector<Server> matches) {
        // After the shell is gone the user is not asked: no server.
        const bool gone = !self || self->disposed();
        return confirmAiServer(
            gone ? nullptr : self.data(), gone ? nullptr : &self->state(), std::move(matches));
    };
    controller.onOpenServer = [self](const Server& server) {
        if (self)
            self->openForAi(server);
    };
    controller.onOpenActivity = [self](const Server& server) {
        if (self)
            self->openActivityFor(server);
    };
    return controller;
}

void AppShell::openForAi(const Server& server)
{
    if (!m_disposed)
        m_servers->openForAi(server);
}

void AppShell::askAi(const QString& prompt, const QString& context)
{
    if (m_disposed)
        return;
    // The panel opens before the busy test, so the user sees the running answer that the notice
    // talks about.
    setAiOpen(true);
    AiController& controller = ai();
    if (controller.busy()) {
        showNotice(tx(u"The assistant is still answering. Wait for it to finish or stop it first.",
            u"AI 还在回答上一个问题,请等它完成或先点“停止”"));
        // The question is dropped, not queued; the user has to ask again.
        return;
    }
    controller.send(prompt, context); // Runs on by itself.
}

void AppShell::quoteToAi(const QString& text)
{
    if (m_disposed)
        return;
    setAiOpen(true);
    // No busy test is needed, because the text only goes into the input and nothing is sent.
    ai().quote(text);
}

std::vector<PageTab> AppShell::pageTabs() const
{
    std::vector<PageTab> tabs;
    // The method only reads, but the tabs' callbacks change the shell when they run later. They
    // hold this plain pointer, so a tab's callbacks must not be called once the shell is deleted.
    auto* self = const_cast<AppShell*>(this);
    const ShellPage page = m_pages.page;
    struct Single {
        ShellPage page;
        const char* key;
        AppIcon icon;
        QString title;
    };
    const Single singles[] = {
        {ShellPage::beacon, "beacon", AppIcons::beacon, tx(u"Agents", u"探针")},
        {ShellPage::station, "station", AppIcons::cloud, tx(u"File station", u"文件站")},
        {ShellPage::forwards, "forwards", AppIcons::forwards, tx(u"Port forwarding", u"端口转发")},
        {ShellPage::credentials, "credentials", AppIcon {0xE0FD}, tx(u"Credentials", u"凭据")},
        {ShellPage::account, "account", AppIcon {0xE19F}, tx(u"Account center", u"账号中心")},
        {ShellPage::settings, "settings", AppIcons::settings, tx(u"Settings", u"设置")},
    };
    for (const Single& single : singles) {
        if (!m_pages.isOpen(single.page))
            continue;
        const ShellPage p = single.page;
        PageTab tab;
        tab.key = QLatin1String(single.key);
        tab.icon = single.icon;
        tab.title = single.title;
        tab.selected = page == p;
        // Settings go through openSettings() rather than openPage(), so selecting that tab is
        // ignored while a dialog covers the shell.
        tab.select = p == ShellPage::settings
            ? std::function<void()>([self] { self->openSettings(); })
            : std::function<void()>([self, p] { self->openPage(p); });
        tab.close = [self, p] { self->closePage(p); };
        tabs.push_back(std::move(tab));
    }
    if (auto note = m_notes->noteTab())
        tabs.push_back(std::move(*note));
    SessionRegistry* sessions = m_state.sessionsIfMade();
    // Without a registry there are no activity, local or desktop tabs, so the strip ends with the
    // preview tabs. They are added here as well because the normal place for them lies below this
    // return.
    if (!sessions) {
        appendPreviewTabs(tabs);
        return tabs;
    }
    for (const ActivityScope& scope : sessions->activityTabs().tabs()) {
        PageTab tab;
        tab.key = QStringLiteral("activity-") + scope.key();
        tab.icon = AppIcon {0xE038};
        // A chat takes precedence over a server when a scope has both. With neither, the tab
        // covers all activity.
        if (scope.chatId) {
            tab.title = tx(u"Chat activity", u"对话的操作记录");
        } else if (!scope.serverId) {
            tab.title = tx(u"All activity", u"全部操作记录");
        } else {
            // An activity tab can remain after its server was removed, so the lookup may give null
            // and the title then says so.
            const Server* s = m_state.server(*scope.serverId);
            tab.title
                = (s ? QString::fromStdString(s->name) : tx(u"Deleted server", u"已删除的服务器"))
                + tx(u" activity", u" 操作记录");
        }
        // Both parts are needed: the model keeps the last scope while another page is in front,
        // and several activity tabs can be open at once.
        tab.selected = page == ShellPage::activity && m_pages.activityScope == scope;
        tab.select = [self, scope] { self->showActivity(scope); };
        tab.close = [self, scope] { self->closeActivity(scope); };
        tabs.push_back(std::move(tab));
    }
    appendPreviewTabs(tabs);
    for (LocalTerminalSession* local : sessions->localTerminals().sessions()) {
        PageTab tab;
        tab.key = QStringLiteral("local-") + QString::number(local->number());
        tab.icon = AppIcons::terminal;
        tab.title = local->title();
        tab.selected = page == ShellPage::local && m_pages.localSession == local;
        // The strip can hold this tab after the terminal has closed. The guard turns late clicks
        // into nothing.
        QPointer<LocalTerminalSession> guard(local);
        tab.select = [self, guard] {
            if (guard)
                self->showLocal(guard);
        };
        // closeLocal() returns a QCoro task, which starts at once and keeps running when the
        // returned object is discarded, so the click does not wait for the dialog.
        tab.close = [self, guard] {
            if (guard)
                self->closeLocal(guard);
        };
        // Closes without asking. closeTabs() uses this after its one question for the whole batch.
        tab.closeNow = [self, guard] {
            if (guard)
                self->closeLocalNow(guard);
        };
        tab.busy = [self, guard] {
            return guard && self->m_state.sessions().localTerminals().busy(guard);
        };
        tab.rename = [self, guard] {
            if (guard)
                self->renameLocal(guard);
        };
        tab.newLocal = [self] { self->openLocalTerminal(); };
        tabs.push_back(std::move(tab));
    }
    for (RdpSession* desktop : sessions->remoteDesktops().sessions()) {
        PageTab tab;
        // Keyed by server id, so a desktop for server 7 has the key "desktop-7" and keeps it when
        // the server is renamed.
        tab.key = QStringLiteral("desktop-") + QString::number(desktop->server().id);
        tab.icon = AppIcons::desktop;
        tab.title = QString::fromStdString(desktop->server().name);
        tab.selected = page == ShellPage::desktop && m_pages.desktopSession == desktop;
        QPointer<RdpSession> guard(desktop);
        tab.select = [self, guard] {
            if (guard)
                self->showDesktop(guard);
        };
        tab.close = [self, guard] {
            if (guard)
                self->closeDesktop(guard);
        };
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

// The account

void AppShell::signIn()
{
    // A request while another dialog covers the window is dropped.
    if (m_disposed || !isOnTop())
        return;
    showSignInDialog(this, &m_state.sync());
}

void AppShell::openAccountCard(QWidget* anchor)
{
    if (m_disposed || !isOnTop())
        return;
    QPointer<AppShell> self(this);
    AccountActions actions;
    actions.showAccount = [self] {
        if (self)
            self->openPage(ShellPage::account);
    };
    actions.signIn = [self] {
        if (self)
            self->signIn();
    };
    // The card can still be open when the shell is disposed, so the state is tested when the
    // button is used, not only when the card opens. signIn() makes its own test.
    actions.enterMasterPassword = [self] {
        if (self && !self->m_disposed)
            self->showMasterPassword();
    };
    openAccountPopup(anchor, &m_state.sync(), &m_state.profile(), std::move(actions));
}

} // namespace tarnwick
