/*
 * Builds the main window's frame and keeps it in step with the application state. Signals from the
 * state objects lead to scheduleRebuild(), edits of the page model go through change(), and both
 * end in rebuild(). That pass hands fresh inputs to the lasting parts (rail, tabs, header, status
 * bar), then lets buildPageArea() and buildSideAndRight() make or delete the changing ones, and
 * last has layoutFrame() place it all. Pages are kept in m_keyed under a string key, so a rebuild
 * reuses a page as long as its key is still wanted. Callbacks stored outside the shell hold a
 * QPointer to it, as they may be called after it is gone.
 */
#include "shell/app_shell.h"

#include "cloud/cloud_sidebar.h"
#include "cloud/cloud_usage_view.h"
#include "cloud/station_page.h"
#include "ai/ai_panel.h"
#include "beacon/beacon_actions.h"

#include "app_api.h"
#include "bindings/refused_writes.h"
#include "files/files_controller.h"
#include "monitor/monitor_pane.h"
#include "rdp/rdp_pane.h"

#include "cloud/file_station.h"
#include "l10n/localization.h"
#include "mcp/mcp_controller.h"
#include "notes/note_page.h"
#include "notes/notes_controller.h"
#include "platform/method_channel.h"
#include "state/profile_store.h"
#include "shell/app_state_settings.h"
#include "settings/settings_page.h"
#include "shell/nav_rail.h"
#include "credentials/credentials_page.h"
#include "beacon/beacon_page.h"
#include "beacon/beacon_session.h"
#include "beacon/beacon_sidebar.h"
#include "servers/servers_controller.h"
#include "docker/docker_controller.h"
#include "forward/forward_session.h"
#include "forward/forwards_page.h"
#include "forward/forwards_pane.h"
#include "mcp/mcp_native.h"
#include "mcp/mcp_shell_link.h"
#include "shell/shell_placeholders.h"
#include "snippets/scripts_controller.h"
#include "snippets/snippet_store.h"
#include "terminal/terminal_pane.h"
#include "shell/session_tabs.h"
#include "snippets/quick_command_panel.h"
#include "shell/start_page.h"
#include "shell/status_bar.h"
#include "shell/workspace_header.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "sync/account_center_page.h"
#include "sync/account_views.h"
#include "sync/sync_controller.h"
#include "state/profile_store.h"
#include "terminal/local_terminals.h"
#include "update/update_controller.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/kit_theme.h"
#include "widgets/divider.h"

#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::Server;

namespace {

constexpr AppIcon kKey {0xE0FD};
constexpr AppIcon kUser {0xE19F};

// The left column: the strip under the title bar, then the rail, with its divider.
class LeftColumn final : public QWidget {
public:
    explicit LeftColumn(QWidget* parent)
        : QWidget(parent)
    {
    }
    // Both flags are written by layoutFrame(), which then calls update(); setting them alone
    // repaints nothing.
    bool fullScreen = false;
    bool sidebarShown = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = kitPalette();
        QPainter painter(this);
        painter.fillRect(rect(), palette.panel());
        painter.fillRect(QRect(width() - 1, 0, 1, height()), palette.border());
        // Outside full screen a line closes the strip at the height of the tab strip; the rail
        // starts one pixel below it. With the sidebar shown the line takes the panel's colour and
        // so disappears into the background.
        if (!fullScreen) {
            painter.fillRect(QRect(0, SessionTabs::heightFor(false), width(), 1),
                sidebarShown ? palette.panel() : palette.border());
        }
    }
};

// Moves the controls of `container` that take the focus, in their order, right after the last
// control of `anchor` in the Tab order: a panel made after the frame would otherwise come last.
void followInTabOrder(QWidget* anchor, QWidget* container)
{
    // Finds the last control of `anchor` by following the focus chain for as long as it stays
    // inside `anchor`. If the chain leaves at once, `anchor` itself is the starting point.
    QWidget* previous = anchor;
    for (QWidget* w = anchor->nextInFocusChain(); anchor->isAncestorOf(w);
         w = w->nextInFocusChain())
        previous = w;
    // The controls are gathered before any is moved, because setTabOrder() relinks the very chain
    // this loop walks. The chain is a ring, so the walk ends when it is back at `container`.
    QList<QWidget*> controls;
    QWidget* w = container;
    do {
        if ((w == container || container->isAncestorOf(w)) && w->focusPolicy() != Qt::NoFocus)
            controls.append(w);
        w = w->nextInFocusChain();
    } while (w && w != container);
    for (QWidget* control : std::as_const(controls)) {
        // Each control is linked behind the one just placed, which keeps their own order: with a,
        // b and c the result is last anchor control, a, b, c.
        QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

} // namespace

AppShell::AppShell(AppState& state, ThemeController& themes, MethodChannel* window, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_themes(themes)
    , m_window(window)
    , m_zoom(std::make_unique<TitleBarZoomState>(
          [] { return QDateTime::currentMSecsSinceEpoch() * 1000; },
          [this](QPointF point) {
              // A control under the point counts as interactive: anything that takes clicks.
              QWidget* hit = childAt(point.toPoint());
              // Climbs from the innermost widget to the shell, because the hit may be a plain
              // label or icon inside a button. One ancestor that is a button, takes focus or sets
              // another cursor is enough. A point over no child gives a null hit, skips the loop
              // and counts as not interactive.
              for (QWidget* w = hit; w && w != this; w = w->parentWidget()) {
                  if (qobject_cast<QAbstractButton*>(w) || w->focusPolicy() != Qt::NoFocus
                      || w->cursor().shape() != Qt::ArrowCursor)
                      return true;
              }
              return false;
          }))
    , m_left(new LeftColumn(this))
    , m_rail(new NavRail(m_left))
    , m_column(new QWidget(this))
    , m_tabs(new SessionTabs(state))
    , m_header(new WorkspaceHeader(state))
    , m_pageArea(new QWidget)
    , m_status(new StatusBar)
{
    setObjectName(QStringLiteral("shell.frame"));
    m_beaconActions = new BeaconActions(this, state, [this] { openPage(ShellPage::beacon); });
    // rebuild() inserts the vault banner into this column by fixed index and the quick-command box
    // relative to the status bar. Adding or moving an item here means checking both places.
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_tabs);
    column->addWidget(new Divider(Qt::Horizontal));
    column->addWidget(m_header);
    column->addWidget(m_pageArea, 1);
    column->addWidget(new Divider(Qt::Horizontal));
    column->addWidget(m_status);

    // The value is the share of the right panel that is slid in, 0 to 1. layoutFrame() multiplies
    // the panel's full width by it at every step.
    m_slide.setDuration(kPanelAnimation);
    m_slide.setStartValue(0.0);
    m_slide.setEndValue(1.0);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this] { layoutFrame(); });
    connect(&m_slide, &QVariantAnimation::finished, this, [this] {
        // Closing has finished: m_rightPanel was already empty, but the panel widget was kept for
        // the animation. This rebuild finds the slide at 0 and deletes it.
        if (!m_rightPanel)
            scheduleRebuild();
    });

    // Start-up of the shell, in order.
    m_state.startProbing();
    qApp->installEventFilter(this);
    m_servers = std::make_unique<ServersController>(*this, m_state);
    m_pages.selectionSeen = m_state.selectionCounter();
    // Closes previews whose station file no longer exists. With tabs on files A and B and a list
    // that now holds only B, the tab of A is dropped. Without preview tabs the signal costs no
    // rebuild.
    connect(&m_state.station(), &FileStation::changed, this, [this] {
        if (m_pages.previewTabs.empty())
            return;
        change([this] {
            const auto& files = m_state.station().files();
            // A copy, since dropPreview() changes the list of tabs that would otherwise be
            // iterated.
            const auto tabs = m_pages.previewTabs;
            for (const FileTab& tab : tabs) {
                if (std::none_of(files.begin(), files.end(),
                        [&](const StationFile& f) { return f.id == tab.fileId; }))
                    m_pages.dropPreview(tab.id);
            }
        });
    });
    SessionRegistry& sessions = m_state.sessions();
    // Used by the callbacks that are stored in objects outside the shell. A connect() with `this`
    // as context is cut when the shell is destroyed; a plain std::function isn't, so each has to
    // test the pointer.
    QPointer<AppShell> self(this);
    sessions.onStationSent = [self](Server server, QString name, std::optional<QString> error) {
        if (!self)
            return;
        const QString to = QString::fromStdString(server.name);
        const QString text = error
            ? name + tx(u" was not sent to ", u" 发送到 ") + to + tx(u": ", u" 失败:") + *error
            : name + tx(u" was sent to ", u" 已发送到 ") + to;
        self->showNotice(text);
    };
    // Slots run in the order they were connected: the password question comes first, the queued
    // rebuild later from the event loop.
    connect(&m_state.sync(), &SyncController::changed, this, &AppShell::askSyncPassword);
    connect(&m_state.sync(), &SyncController::changed, this, &AppShell::scheduleRebuild);
    connect(&m_state.profile(), &ProfileStore::changed, this, &AppShell::scheduleRebuild);
    m_notes = std::make_unique<NotesController>(*this, m_state);
    m_files = std::make_unique<FilesController>(*this, m_state);
    m_docker = std::make_unique<DockerController>(*this, m_state);
    m_scripts = std::make_unique<ScriptsController>(*this, m_state);
    McpNative::setChannel(m_window);
    m_mcpLink = new McpShellLink(m_state, this,
        {[self](const Server& server) { return self ? self->openDesktopForMcp(server) : nullptr; },
            [self] { return self && self->window()->isActiveWindow(); }});
    connect(&m_state.mcp(), &McpController::changed, this, [this] { onMcpChanged(); });
    // The signal above reports later changes only, so the present state is taken over by one
    // direct call.
    onMcpChanged();
    sessions.activityTabs().onShow = [self](const ActivityScope& scope) {
        if (self)
            self->showActivity(scope);
    };
    connect(&sessions.activityTabs(), &ActivityTabs::changed, this, [this] {
        change([this] { m_pages.activityClosed(m_state.sessions().activityTabs().tabs()); });
    });
    // A local tab whose own shell was closed as a pane goes on with another of its panes.
    connect(&sessions.localTerminals(), &LocalTerminals::tabReplaced, this,
        [this](LocalTerminalSession* tab, LocalTerminalSession* heir) {
            // The page model holds a bare pointer to the session. It has to move to the heir
            // before the rebuild runs, as buildPageArea() and the status bar both read it.
            if (m_pages.localSession == tab)
                m_pages.localSession = heir;
            scheduleRebuild();
        });
    m_pruneTimer.setInterval(kPruneInterval);
    connect(&m_pruneTimer, &QTimer::timeout, this, [] {
        // The coroutine lambda captures nothing on purpose to keep: the closure is a temporary
        // that ends with this statement, while the coroutine may still be suspended, and captures
        // would then dangle.
        [](void) -> QCoro::Task<void> {
            try {
                co_await bindings::api::activity::pruneActivity();
            } catch (...) {
                // Housekeeping nobody asked for loses nothing of the user's when it cannot be
                // written: nothing to tell.
                bindings::RefusedWrites::markTold(std::current_exception());
            }
        }();
    });
    m_pruneTimer.start();
    // Waits for the first turn of the event loop, so that the constructor has returned and the
    // frame below is built before a password prompt can appear or forwards start.
    QTimer::singleShot(0, this, [this] {
        if (m_disposed)
            return;
        askSyncPassword();
        m_state.sessions().startAutoForwards();
    });
    if (m_window) {
        // `self` is tested and used before the handler suspends. Once the awaited call resumes,
        // only the local answer is touched, so the shell may have gone in the meantime.
        m_window->setAppHandler([self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
            if (!self)
                co_return QVariant();
            const QVariant answer
                = co_await self->handleWindowCall(std::move(method), std::move(argument));
            co_return answer;
        });
    }

    connect(&m_state, &AppState::changed, this, &AppShell::scheduleRebuild);
    if (UpdateController* updates = m_state.updates())
        connect(updates, &UpdateController::changed, this, &AppShell::scheduleRebuild);
    connect(&m_state.sessions().quickCommand(), &QuickCommandState::changed, this,
        &AppShell::scheduleRebuild);
    // The first frame is built at once rather than scheduled, so the shell has its content when
    // the constructor returns.
    rebuild();
}

AppShell::~AppShell()
{
    // Set first: change(), scheduleRebuild() and rebuild() all turn back on this flag, so nothing
    // that fires during the teardown builds widgets again.
    m_disposed = true;
    qApp->removeEventFilter(this);
    if (m_window)
        m_window->setAppHandler({});
    // Asks for the registry only if there is one, so that closing doesn't create it. Its two
    // callbacks are plain functions, which no QObject connection clears.
    if (SessionRegistry* sessions = m_state.sessionsIfMade()) {
        sessions->onStationSent = nullptr;
        sessions->activityTabs().onShow = nullptr;
    }
    m_pruneTimer.stop();
    m_slide.stop();
}

// False while anything lies over the shell. Popups and modal windows are known to QApplication;
// the scan of the window's children finds the rest, such as a visible dialog that isn't modal.
bool AppShell::isOnTop() const
{
    if (m_disposed)
        return false;
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return false;
    const QWidget* top = window();
    for (const QWidget* child : top->findChildren<QWidget*>()) {
        if (!child->isVisible())
            continue;
        // inherits() compares class names as text. Renaming AppMenuPopup or moving it to another
        // namespace still compiles, but its menus would then no longer count here.
        if (child->inherits("QDialog") || child->inherits("tarnwick::AppMenuPopup"))
            return false;
    }
    return true;
}

// For edits of the shell's own model: the edit and the rebuild happen in the same call, so the
// caller finds the new frame on return. Signals of the state use scheduleRebuild() instead.
void AppShell::change(const std::function<void()>& edit)
{
    if (m_disposed)
        return;
    edit();
    rebuild();
}

void AppShell::changePages(const std::function<void(ShellPageModel&)>& edit)
{
    change([&] { edit(m_pages); });
}

void AppShell::scheduleRebuild()
{
    // Gathers a burst of signals into one pass: five changes in the same turn of the event loop
    // give one rebuild.
    if (m_rebuildPending || m_disposed)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the pass, not after it, so that a change made while rebuilding can queue
        // another one instead of being lost.
        m_rebuildPending = false;
        rebuild();
    });
}

void AppShell::rebuild()
{
    if (m_disposed || m_state.disposed())
        return;
    SessionRegistry& sessions = m_state.sessions();
    // Comes before anything reads m_pages: the model is first matched with the current selection
    // and the open remote desktops, and the rail, tabs and pages below are derived from the
    // result.
    m_pages.reconcile(m_state.selectionCounter(), sessions.remoteDesktops().sessions());
    // Forgets the remembered view of tabs that are no longer in the session order. erase() returns
    // the next entry, so the iterator moves on in one of the two branches.
    for (auto it = m_pages.viewByTab.begin(); it != m_pages.viewByTab.end();) {
        const auto& order = sessions.sessionOrder();
        if (std::find(order.begin(), order.end(), it->first) == order.end())
            it = m_pages.viewByTab.erase(it);
        else
            ++it;
    }
    const auto selected = m_state.selected();
    // Taken from the computed widths and not from sidebarOpen() alone: an open sidebar may have no
    // room in a narrow window, and the rail must not mark a list that isn't there.
    const bool sidebarShownNow
        = shellWidths(width(), m_state.sidebarOpen(), m_rightPanel.has_value(), m_lastRightPanel)
              .sidebarShown;

    // Rail.
    NavRailInputs rail;
    const SidebarView list = m_state.sidebarView();
    rail.serversShown = sidebarShownNow && list == SidebarView::servers;
    rail.cloudShown = sidebarShownNow && list == SidebarView::cloud;
    rail.beaconShown = sidebarShownNow && list == SidebarView::beacon;
    rail.menuActive = m_pages.page == ShellPage::forwards || m_pages.page == ShellPage::credentials
        || m_pages.page == ShellPage::station;
    rail.showCredentials = [this] { openPage(ShellPage::credentials); };
    rail.showForwards = [this] { openPage(ShellPage::forwards); };
    rail.showStation = [this] { openPage(ShellPage::station); };
    rail.showAbout = [this] { openSettings(QStringLiteral("about")); };
    rail.goHome = [this] { m_state.clearSelection(); };
    rail.toggleServers = [this] { toggleSidebarView(int(SidebarView::servers)); };
    rail.toggleCloud = [this] { toggleSidebarView(int(SidebarView::cloud)); };
    rail.toggleBeacon = [this] { toggleSidebarView(int(SidebarView::beacon)); };
    rail.openSettings = [this] { openSettings(); };
    rail.accountName = displayName(m_state.sync(), &m_state.profile());
    rail.accountActive = m_pages.page == ShellPage::account;
    rail.settingsActive = m_pages.page == ShellPage::settings;
    rail.updateAvailable = m_state.updates() && m_state.updates()->pending().has_value();
    rail.signedIn = m_state.sync().state() != protocol::SyncState::signedOut;
    rail.showAccount = [this] { openPage(ShellPage::account); };
    rail.signIn = [this] { signIn(); };
    rail.accountAvatar = m_state.profile().avatar();
    rail.accountDot = alertDotColor(m_state.sync());
    rail.accountDotReason = alertDotReason(m_state.sync());
    rail.openAccount = [this](QWidget* anchor) { openAccountCard(anchor); };
    m_rail->setInputs(std::move(rail));

    // Tab strip. The window keeps its own title bar here, so the strip sits below it with no
    // room kept for window buttons.
    SessionTabsInputs strip;
    strip.pageTabs = pageTabs();
    // The terminal tab is marked as current on the server page alone; on other pages one of the
    // page tabs is in front.
    strip.current = m_pages.page == ShellPage::server ? activeTab() : nullptr;
    strip.aiOpen = m_rightPanel == RightPanel::ai;
    strip.onToggleAi = [this] { setAiOpen(true); };
    strip.onShowTab = [this](TerminalSession* s) { showTab(s); };
    strip.onConnect = [this](Server server) { m_servers->connectTo(server); };
    strip.onAddServer = [this] { m_servers->addServer(); };
    strip.onEditServer = [this](Server server) { m_servers->editServer(std::move(server)); };
    strip.onCloseSession = [this](TerminalSession* s) { closeSession(s); };
    strip.onNewLocalTerminal = [this] { openLocalTerminal(); };
    strip.onDuplicateSession = [this](TerminalSession* s) { duplicateSession(s); };
    strip.onRenameSession = [this](TerminalSession* s) { renameSession(s); };
    strip.onCloseTabs = [this](std::vector<PageTab> pages, std::vector<TerminalSession*> tabs) {
        return closeTabs(std::move(pages), std::move(tabs));
    };
    strip.mcpLabel = m_mcpLink->stripLabel();
    strip.onMcp = [this] { openSettings(QStringLiteral("mcp")); };
    m_tabs->setInputs(std::move(strip));

    // Header.
    if (selected && m_pages.page == ShellPage::server) {
        m_header->setInputs(
            *selected, activeTab(), view(), [this](WorkspaceView v) { setView(v); });
        m_header->show();
    } else {
        m_header->hide();
    }

    // Vault banner.
    QStringList lines;
    if (m_state.vaultLocked())
        lines << tx(u"Saved passwords and keys cannot be unlocked, so connections will fail.",
            u"保存的密码和密钥无法解锁,连接会失败。");
    if (m_state.vaultNotice())
        lines << *m_state.vaultNotice();
    const QString bannerText = lines.join(QLatin1Char(' '));
    // The banner is replaced when its text changes, not at every pass. The second condition makes
    // it again when the text is the same but the widget is missing.
    if (bannerText != m_bannerText || (!m_banner && !bannerText.isEmpty())) {
        delete m_banner;
        m_banner = nullptr;
        m_bannerText = bannerText;
        if (!bannerText.isEmpty()) {
            AppButton* reset = nullptr;
            // The reset button goes with a locked vault. A notice by itself gives a banner without
            // a button.
            if (m_state.vaultLocked()) {
                reset = new AppButton(
                    AppButton::Kind::outlined, tx(u"Reset credentials", u"重置凭据"));
                reset->setObjectName(QStringLiteral("vault.reset"));
                connect(
                    reset, &QAbstractButton::clicked, this, [this] { m_servers->resetVault(); });
            }
            m_banner = new AppBanner(bannerText, AppTone::warning, AppIcons::alert, reset);
            m_banner->setObjectName(QStringLiteral("vault.banner"));
            // Index 3 is where the page area stands, after tabs (0), divider (1) and header (2),
            // so the banner lands between header and page.
            static_cast<QVBoxLayout*>(m_column->layout())->insertWidget(3, m_banner);
        }
    }

    buildPageArea();

    // Quick-command box.
    QuickCommandState& quick = sessions.quickCommand();
    if (quick.visible() && !m_quickStrip) {
        m_quickStrip = new QuickCommandPanel(quick);
        auto* layout = static_cast<QVBoxLayout*>(m_column->layout());
        // One place before the status bar is its divider, and the box goes above that. Without a
        // banner the divider is at 4 and the status bar at 5, so the box enters at 4, right under
        // the page area; a banner shifts all of these by one.
        layout->insertWidget(layout->indexOf(m_status) - 1, m_quickStrip);
    } else if (!quick.visible() && m_quickStrip) {
        delete m_quickStrip;
        m_quickStrip = nullptr;
    }
    if (m_quickStrip) {
        QuickCommandInputs inputs;
        TerminalSession* tab = currentSession(selected);
        // A tab can hold several panes; the box works on the focused one. Without a current tab
        // the session is null.
        inputs.session = tab ? sessions.focusedPane(tab) : nullptr;
        if (selected && m_pages.page == ShellPage::server)
            inputs.serverId = selected->id;
        inputs.terminalShown = viewedTerminal(selected) != nullptr;
        // These functions stay with the panel after this pass, so they hold a guarded pointer and
        // give an empty list once the registry is gone.
        QPointer<SessionRegistry> registry(&sessions);
        inputs.terminalsOf = [registry](int64_t id) {
            return registry ? registry->terminalsOf(id) : std::vector<TerminalSession*>();
        };
        inputs.allTerminals = [registry] {
            return registry ? registry->allTerminals() : std::vector<TerminalSession*>();
        };
        inputs.scripts = &m_state.snippets();
        inputs.onManage = [this] { showCloud(); };
        m_quickStrip->setInputs(std::move(inputs));
    }

    // Status bar.
    StatusBarInputs status;
    status.quick = &sessions.quickCommand();
    status.terminal = viewedTerminal(selected);
    if (m_pages.page == ShellPage::local)
        status.local = m_pages.localSession;
    if (m_pages.page == ShellPage::desktop)
        status.desktop = m_pages.desktopSession;
    m_status->setInputs(std::move(status));

    // The side panels are made before the geometry is set, since layoutFrame() places just those
    // that exist. rebuilt() is emitted before the minimum width is adjusted, which waits for the
    // event loop.
    buildSideAndRight();
    layoutFrame();
    ++m_generation;
    QTimer::singleShot(0, this, [this] { syncMinWidth(); });
    emit rebuilt();
}

// Returns the page kept under `key`, or makes it. `make` runs when the entry is new or its widget
// was deleted elsewhere, so whatever it captures is used at creation only. State that may change
// later has to be set on the returned page by the caller.
QWidget* AppShell::keyedPage(const QString& key, const std::function<QWidget*()>& make)
{
    auto& slot = m_keyed[key];
    if (!slot) {
        slot = make();
        slot->setParent(m_pageArea);
        if (slot->objectName().isEmpty())
            slot->setObjectName(key);
    }
    return slot;
}

// Looks a page up without making it; null when the key is unknown or its widget has been deleted.
QWidget* AppShell::keptPage(const QString& key) const
{
    const auto it = m_keyed.find(key);
    return it == m_keyed.end() ? nullptr : it->second.data();
}

void AppShell::buildPageArea()
{
    // The pages that are to survive this pass. Whatever stands in m_keyed but not here is deleted
    // at the end, so each branch has to enter its page, also when that page isn't the visible one.
    std::map<QString, QWidget*> wanted;
    QWidget* current = nullptr;
    const auto selected = m_state.selected();
    const ShellPage page = m_pages.page;

    if (page == ShellPage::server) {
        QWidget* content = nullptr;
        if (!selected) {
            content = keyedPage(QStringLiteral("shell.content"), [this] {
                StartPageActions actions;
                actions.connect = [this](const Server& s) { m_servers->connectTo(s); };
                actions.addServer = [this] { m_servers->addServer(); };
                actions.openSettings = [this] { openSettings(); };
                actions.openLocalTerminal = [this] { openLocalTerminal(); };
                actions.serverMenu = [this](QWidget* row, const Server& server) {
                    m_servers->showMenu(row, server);
                };
                return new StartPage(m_state, actions);
            });
            wanted[QStringLiteral("shell.content")] = content;
        } else {
            const WorkspaceView v = view();
            // Both arrays are indexed by the value of WorkspaceView, so they must follow its order
            // and grow with it. The key joins view and server: the files view of server 7 is
            // "files-7", so each server gets its own page.
            static const char* const kKeys[]
                = {"terminal-", "files-", "monitor-", "docker-", "forwards-"};
            static const AppIcon kIcons[] = {AppIcons::terminal, AppIcons::folderOpen,
                AppIcon {0xE038}, AppIcons::docker, AppIcons::forwards};
            const QString key = QLatin1String(kKeys[int(v)]) + QString::number(selected->id);
            const QString title = workspaceViewLabel(v);
            if (v == WorkspaceView::terminal) {
                content = keyedPage(key, [this] { return makeTerminalPane(); });
                auto* pane = static_cast<TerminalPane*>(content);
                // Set at every pass and not in the maker, because the address, the masking of
                // hosts and the current session can change while the pane is kept. onConnect gets
                // its own copy of the server as it stands in this pass.
                pane->emptyAddress = m_state.addressLabel(*selected);
                const auto parts = m_state.addressParts(*selected, false);
                pane->setAddress({parts[0], parts[1], QString::fromStdString(selected->host),
                    m_state.maskHosts()});
                pane->onConnect = [this, server = *selected] { m_servers->connectTo(server); };
                pane->showSession(currentSession(selected));
            } else if (v == WorkspaceView::files) {
                const Server server = *selected;
                content = keyedPage(key, [&] { return m_files->makePage(key, server); });
            } else if (v == WorkspaceView::monitor) {
                // This maker may capture by reference because keyedPage() calls it before
                // returning, or not at all. Functions that a page keeps need copies, as onConnect
                // above has.
                content = keyedPage(key, [&]() -> QWidget* {
                    auto& sessions = m_state.sessions();
                    return new MonitorPane(
                        &sessions.monitorFor(*selected, sessions.confirmHostKey));
                });
            } else if (v == WorkspaceView::forwards) {
                content = keyedPage(key, [&]() -> QWidget* {
                    return new ForwardsPane(&m_state.sessions().forwardsFor(*selected));
                });
            } else if (v == WorkspaceView::containers) {
                content = keyedPage(key, [&] { return m_docker->makePane(*selected); });
            } else {
                content = keyedPage(
                    key, [&] { return makePlaceholderPage(key, kIcons[int(v)], title); });
            }
            wanted[key] = content;
        }
        current = content;
    }
    // Pages of which the shell has at most one. They stay in `wanted` as long as the model calls
    // them open, so switching to another page hides them without losing what they show.
    struct Single {
        ShellPage page;
        const char* key;
        AppIcon icon;
        QString title;
    };
    const Single singles[] = {
        {ShellPage::forwards, "shell.forwards", AppIcons::forwards,
            tx(u"Port forwarding", u"端口转发")},
        {ShellPage::credentials, "shell.credentials", kKey, tx(u"Credentials", u"凭据")},
        {ShellPage::account, "shell.account", kUser, tx(u"Account center", u"账号中心")},
        {ShellPage::settings, "shell.settings", AppIcons::settings, tx(u"Settings", u"设置")},
        {ShellPage::beacon, "shell.beacon", AppIcons::beacon, tx(u"Agents", u"探针")},
        {ShellPage::station, "shell.station", AppIcons::cloud, tx(u"File station", u"文件站")},
    };
    // Settings are handled apart from the loop below because the category has to be applied to a
    // page that already exists, too. An unknown category name falls back to general.
    if (m_pages.settingsOpen) {
        const QString key = QStringLiteral("shell.settings");
        const SettingsCategory category = settingsCategoryFromName(m_pages.settingsCategory)
                                              .value_or(SettingsCategory::general);
        auto* settings = static_cast<SettingsPage*>(keyedPage(key, [&] {
            // Made once and owned by the shell, so it outlives the page and serves the next one
            // when settings are closed and opened again.
            if (!m_settingsState)
                m_settingsState = new AppStateSettings(m_state, this);
            auto* made = new SettingsPage(m_settingsState, m_themes, category);
            made->setObjectName(key);
            connect(made, &SettingsPage::categoryRequested, this, [this](SettingsCategory c) {
                // The page doesn't switch by itself: the request is written to the model, and the
                // rebuild brings it back through setCategory(). The stored category and the
                // visible one therefore stay the same.
                change([&] { m_pages.settingsCategory = settingsCategoryName(c); });
            });
            connect(made, &SettingsPage::openAccountRequested, this,
                [this] { openPage(ShellPage::account); });
            connect(made, &SettingsPage::signInRequested, this, [this] { signIn(); });
            return made;
        }));
        settings->setCategory(category);
        wanted[key] = settings;
        if (page == ShellPage::settings)
            current = settings;
    }
    for (const Single& single : singles) {
        if (!m_pages.isOpen(single.page) || single.page == ShellPage::settings)
            continue;
        const QString key = QLatin1String(single.key);
        QWidget* w = keyedPage(key, [&]() -> QWidget* {
            if (single.page == ShellPage::credentials)
                return new CredentialsPage(m_state);
            if (single.page == ShellPage::forwards)
                return new ForwardsPage(m_state);
            if (single.page == ShellPage::beacon)
                return new BeaconPage(
                    m_state.beacon(), [this] { m_beaconActions->addAgent(); },
                    [this] { signIn(); });
            if (single.page == ShellPage::station)
                return makeStationPage();
            if (single.page == ShellPage::account) {
                auto* page = new AccountCenterPage(&m_state.sync(), &m_state.profile(),
                    m_state.pickers().pickImage, [this] { signIn(); });
                page->setObjectName(key);
                return page;
            }
            return makePlaceholderPage(key, single.icon, single.title);
        });
        wanted[key] = w;
        if (page == single.page)
            current = w;
    }
    if (page == ShellPage::preview && m_pages.previewId) {
        if (QWidget* preview = buildPreviewPage(*m_pages.previewId)) {
            // The object name serves as the key. keyedPage() gives a nameless page its key as
            // name, so the two agree unless the page was named differently.
            wanted[preview->objectName()] = preview;
            current = preview;
        }
    }
    if (page == ShellPage::activity && m_pages.activityScope) {
        const QString key = QStringLiteral("shell.activity-") + m_pages.activityScope->key();
        // Entered in `wanted` only while it is in front; leaving the activity page deletes the
        // widget, and coming back makes a new one. The local and desktop pages below work the same
        // way.
        current = keyedPage(key, [&] { return makeActivityPage(*m_pages.activityScope); });
        wanted[key] = current;
    }
    if (page == ShellPage::local && m_pages.localSession) {
        const QString key
            = QStringLiteral("local-") + QString::number(m_pages.localSession->number());
        current = keyedPage(key, [this] { return makeTerminalPane(); });
        static_cast<TerminalPane*>(current)->showLocal(m_pages.localSession);
        wanted[key] = current;
    }
    if (page == ShellPage::desktop && m_pages.desktopSession) {
        const QString key
            = QStringLiteral("desktop-") + QString::number(m_pages.desktopSession->server().id);
        current = keyedPage(key, [&] {
            const Server server = m_pages.desktopSession->server();
            // The hooks live on in the pane, so they hold a guarded pointer and a copied server
            // id, not references to the locals of this maker.
            QPointer<McpController> mcp(&m_state.mcp());
            RdpPane::McpHooks hooks;
            hooks.desktopUser = [mcp, id = server.id]() -> std::optional<QString> {
                return mcp ? mcp->desktopUser(id) : std::nullopt;
            };
            hooks.revokeDesktop = [mcp, id = server.id] {
                if (mcp)
                    mcp->revokeDesktop(id);
            };
            // Edit on a failed desktop opens the server editor on the server as saved now.
            QPointer<AppShell> self(this);
            auto edit = [self, serverId = server.id] {
                if (!self)
                    return;
                for (const Server& saved : self->m_state.servers())
                    if (saved.id == serverId)
                        self->m_servers->editServer(saved);
            };
            return new RdpPane(m_pages.desktopSession, std::move(edit), std::move(hooks));
        });
        wanted[key] = current;
    }
    // Asked for whichever page is in front, so an open note keeps its page while another one is
    // shown.
    if (QWidget* note = m_notes->buildNotePage()) {
        wanted[QStringLiteral("shell.note")] = note;
        if (page == ShellPage::note)
            current = note;
    }
    for (auto it = m_keyed.begin(); it != m_keyed.end();) {
        // Drops entries whose widget has already gone as well as pages no longer wanted; deleting
        // a null pointer does nothing. The terminal and local panes lose their widget here, while
        // their sessions are held by the session registry.
        if (!it->second || !wanted.count(it->first)) {
            delete it->second.data();
            it = m_keyed.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [key, widget] : wanted) {
        // Hidden pages get their size too, so they fit when shown. If no branch found a current
        // page, all of them are hidden.
        widget->setGeometry(m_pageArea->rect());
        widget->setVisible(widget == current);
    }
}

void AppShell::buildSideAndRight()
{
    const ShellWidths widths
        = shellWidths(width(), m_state.sidebarOpen(), m_rightPanel.has_value(), m_lastRightPanel);
    // -1 means no sidebar, either closed or without room. The widget is replaced when this number
    // changes, so an ordinary rebuild keeps the list and its scroll position.
    const int kind = widths.sidebarShown ? int(m_state.sidebarView()) : -1;
    if (kind != m_sidebarKind) {
        delete m_sidebar;
        m_sidebar = nullptr;
        m_sidebarKind = kind;
        if (kind == int(SidebarView::servers))
            m_sidebar = m_servers->makeSidebar(this);
        else if (kind == int(SidebarView::cloud))
            m_sidebar = makeCloudList();
        else if (kind == int(SidebarView::beacon))
            m_sidebar = new BeaconSidebar(m_state.beacon(), !m_fullScreen,
                {[this] { openPage(ShellPage::beacon); }, [this] { m_beaconActions->addAgent(); },
                    [this] { signIn(); }},
                this);
        if (m_sidebar) {
            // Tab goes from the rail to the list beside it, then to the page.
            followInTabOrder(m_rail, m_sidebar);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            m_sidebar->show();
        }
    }
    // While closing, m_rightPanel is already empty but the slide is still above 0. The panel then
    // stays, under the kind it last had, until the slide reaches 0.
    const bool rightPresent = m_rightPanel.has_value() || m_slide.currentValue().toDouble() > 0;
    const std::optional<RightPanel> rightKind
        = rightPresent ? std::optional(m_lastRightPanel) : std::nullopt;
    if (rightKind != m_rightKind) {
        delete m_right;
        m_right = nullptr;
        m_rightKind = rightKind;
        if (rightKind == RightPanel::ai)
            m_right = new AiPanel(m_state, ai(),
                {[this] { openSettings(QStringLiteral("ai")); }, [this] { setAiOpen(false); }},
                this);
        else if (rightKind == RightPanel::note)
            m_right = m_notes->makeDock(this);
        if (m_right)
            m_right->show();
    }
    // Runs at every pass, so an open AI panel follows the active tab. Without a selected server it
    // gets null for both terminal and session.
    if (auto* panel = qobject_cast<AiPanel*>(m_right)) {
        const auto selected = m_state.selected();
        TerminalSession* shown = selected ? activeTab() : nullptr;
        panel->setTerminal(shown ? &shown->terminal() : nullptr, shown);
    }
    m_notes->updateDock(m_right);
}

// Places the parts from left to right by hand: rail, sidebar, centre column, right panel. Each
// divider is a gap of one pixel, counted in by the +1 terms and painted later. It also runs for
// each step of the slide, so it makes no widgets.
void AppShell::layoutFrame()
{
    const int w = width();
    const int h = height();
    const ShellWidths widths
        = shellWidths(w, m_state.sidebarOpen(), m_rightPanel.has_value(), m_lastRightPanel);
    m_sidebarSqueezed = widths.sidebarSqueezed;
    auto* left = static_cast<LeftColumn*>(m_left);
    left->fullScreen = m_fullScreen;
    left->sidebarShown = widths.sidebarShown;
    const int railTop = m_fullScreen ? 0 : SessionTabs::heightFor(false) + 1;
    m_left->setGeometry(0, 0, ShellSizes::kRail + 1, h);
    m_rail->setGeometry(0, railTop, ShellSizes::kRail, h - railTop);
    int x = ShellSizes::kRail + 1;
    if (m_sidebar) {
        m_sidebar->setGeometry(x, 0, ShellSizes::kSideList, h);
        x += ShellSizes::kSideList + 1;
    }
    int rightWidth = 0;
    if (m_right) {
        // On closing, the computed right width may be 0 although the panel is still sliding out.
        // The width is then asked for as if the panel were open, so that it shrinks from its real
        // size.
        const int full = widths.rightWidth > 0
            ? widths.rightWidth
            : shellWidths(w, m_state.sidebarOpen(), true, m_lastRightPanel).rightWidth;
        // With a full width of 400 and the slide at 0.5 the panel takes 200: one pixel for the
        // divider and 199 for the widget. max() keeps the width from becoming -1 at the start of
        // the slide.
        rightWidth = int(full * m_slide.currentValue().toDouble());
        m_right->setGeometry(w - rightWidth + 1, 0, std::max(0, rightWidth - 1), h);
    }
    m_column->setGeometry(x, 0, std::max(0, w - x - rightWidth), h);
    m_left->update();
    update();
    for (auto& [key, widget] : m_keyed)
        if (widget)
            widget->setGeometry(m_pageArea->rect());
}

void AppShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The new width may make the sidebar appear or vanish, so the side parts are settled before
    // the geometry; the rebuild then updates what depends on them, such as the marks on the rail.
    buildSideAndRight();
    layoutFrame();
    rebuild();
}

void AppShell::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // Texts are fixed when a page is made, so the pages, the banner and the quick-command box
        // are deleted, and the queued rebuild makes them in the new language.
        for (auto& [key, widget] : m_keyed)
            delete widget.data();
        m_keyed.clear();
        // The old sidebar is still there and is left to buildSideAndRight(). -2 differs even from
        // the -1 for no sidebar, so the next pass is sure to delete it and make a new one.
        m_sidebarKind = -2;
        m_rightKind = std::nullopt;
        delete m_right;
        m_right = nullptr;
        m_bannerText.clear();
        delete m_banner;
        m_banner = nullptr;
        delete m_quickStrip;
        m_quickStrip = nullptr;
        scheduleRebuild();
    }
    QWidget::changeEvent(event);
}

void AppShell::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter painter(this);
    painter.fillRect(rect(), palette.background());
    // Fills the one-pixel gaps left by layoutFrame(). QRect::right() is the last column inside the
    // rectangle, so +1 is the first one beside the sidebar: from x = 60 and 200 wide, right() is
    // 259 and the line stands at 260.
    if (m_sidebar)
        painter.fillRect(
            QRect(m_sidebar->geometry().right() + 1, 0, 1, height()), palette.border());
    if (m_right && m_right->width() > 0)
        painter.fillRect(QRect(m_right->geometry().left() - 1, 0, 1, height()), palette.border());
}

QWidget* AppShell::makeTerminalPane()
{
    auto* pane = new TerminalPane(m_themes, &m_state.sessions());
    // Serves server and local terminals alike. The bare `pane` pointer is fine here because the
    // function is stored in that same pane and ends with it.
    pane->onMenuAction = [this, pane](TerminalMenuAction action) {
        switch (action) {
        case TerminalMenuAction::newTerminal:
            perform({AppCommand::newTerminal, {}});
            break;
        case TerminalMenuAction::fontLarger:
            perform({AppCommand::fontLarger, {}});
            break;
        case TerminalMenuAction::fontSmaller:
            perform({AppCommand::fontSmaller, {}});
            break;
        case TerminalMenuAction::quickCommand:
            m_state.sessions().quickCommand().show();
            break;
        case TerminalMenuAction::saveSnippet:
            m_scripts->saveSelection(pane);
            break;
        case TerminalMenuAction::askAi:
            // Needs a session in the pane and some selected text; if either is missing the entry
            // does nothing.
            if (TerminalSession* session = pane->session())
                if (const auto text = session->selectedText())
                    quoteToAi(*text);
            break;
        default:
            break;
        }
    };
    return pane;
}

QWidget* AppShell::makeCloudList()
{
    QPointer<AppShell> self(this);
    CloudSidebarOpeners openers;
    // While the master password is wanted the entry asks for it, as the server list's hint does.
    openers.onOpenSync = [self] {
        if (!self)
            return;
        SyncController& sync = self->m_state.sync();
        if (sync.state() == protocol::SyncState::needsSetup
            || sync.state() == protocol::SyncState::locked)
            sync.requestPasswordPrompt();
        else
            self->openSettings(QStringLiteral("sync"));
    };
    openers.onSignIn = [self] {
        if (self)
            self->signIn();
    };
    openers.onOpenNote = [self](QString id, bool editTitle) {
        if (self)
            self->m_notes->openNote(
                id, editTitle, editTitle ? std::optional(NoteMode::edit) : std::nullopt);
    };
    openers.onDockNote = [self](QString id) {
        if (self)
            self->m_notes->dockNote(id);
    };
    openers.onOpenPreview = [self](StationFile file, bool newTab) {
        if (self)
            self->change([&] { self->m_pages.openPreview(file.id, newTab); });
    };
    openers.onOpenStation
        = [self](std::optional<QString> folder, std::optional<StationItem> select) {
              if (!self)
                  return;
              self->openPage(ShellPage::station);
              if (!folder)
                  return;
              // The page is made when the frame is built again; it then shows the folder.
              QTimer::singleShot(0, self, [self, folder, select] {
                  if (auto* page = self ? self->findChild<StationPage*>() : nullptr)
                      page->showAt(*folder, select);
              });
          };
    openers.makeUsageBar = [](const protocol::CloudUsage& usage, CloudFill fill) -> QWidget* {
        return new CloudUsageBar(usage, fill);
    };
    openers.openUsage = [](QWidget* context, CloudFill fill, const protocol::CloudUsage& usage) {
        showCloudUsageDialog(context, fill, usage);
    };
    openers.onSend = [self](std::vector<StationItem> items) {
        if (self)
            self->sendFromStation(std::move(items));
    };
    // Asked anew at each call, so the list always works with the tab current at that moment and
    // not with the one from when it was built.
    openers.currentTerminal = [self]() -> TerminalSession* {
        return self ? self->currentSession(self->m_state.selected()) : nullptr;
    };
    openers.terminalShown
        = [self] { return self && self->viewedTerminal(self->m_state.selected()) != nullptr; };
    return new CloudSidebar(m_state, std::move(openers), !m_fullScreen, this);
}

} // namespace tarnwick
