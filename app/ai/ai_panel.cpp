/*
 * Lays out the assistant's side panel and keeps it in step with the controller and the application
 * state. Change signals are gathered by scheduleRefresh into one refresh per event-loop turn,
 * which updates title, banners, items and composer from current values. Typed text goes out
 * through send, code from answers reaches the terminal through sendToTerminal, and quotes held by
 * the controller enter the input through takeQuote. The scroll handlers, send and the chat list
 * share m_follow, which decides whether new content pulls the transcript to its end. The state is
 * held by reference and must outlive the panel.
 */
#include "ai_panel.h"

#include "ai/ai_chat_list.h"
#include "ai/ai_composer_controls.h"
#include "ai/ai_controller.h"
#include "ai/ai_markdown_block.h"
#include "ai/ai_scope_row.h"
#include "ai/ai_terminal_send.h"
#include "l10n/localization.h"
#include "state/activity_tabs.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "sync/sign_in_dialog.h"
#include "sync/sync_controller.h"
#include "terminal/terminal_model.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "theme/theme_data.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/divider.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kChats {0xE12A};
constexpr AppIcon kNewChat {0xE40C};
constexpr AppIcon kActivity {0xE1F5};
constexpr AppIcon kSettings {0xE154};
constexpr AppIcon kClose {0xE1B2};
constexpr AppIcon kRunAll {0xE193};
constexpr AppIcon kTerminal {0xE20A};
constexpr AppIcon kStop {0xE167};
constexpr AppIcon kSend {0xE152};

AppIconButton* iconButton(const QString& key, AppIcon icon, std::function<QString()> tooltip)
{
    auto* b = new AppIconButton(icon, 16, std::move(tooltip));
    b->setObjectName(key);
    return b;
}

QWidget* divider(Qt::Orientation orientation)
{
    auto* line = new Divider(orientation);
    // A vertical divider is kept shorter than the 40-high header it stands in; a horizontal one
    // keeps the height Divider gives it.
    if (orientation == Qt::Vertical)
        line->setFixedHeight(16);
    return line;
}

// The chat list's calls into the controller: plain coroutines whose frames hold what they use,
// since the list and its source may go while a call waits.
QCoro::Task<void> openChatOf(QPointer<AiController> controller, int64_t id)
{
    // A controller that is already gone makes the task finish at once with nothing done; after the
    // wait nothing here touches it again.
    if (controller)
        co_await controller->open(id);
}

// The title comes by value, so the coroutine's frame owns the string and does not depend on the
// caller's.
QCoro::Task<void> renameChatOf(QPointer<AiController> controller, int64_t id, std::string title)
{
    if (controller)
        co_await controller->rename(id, QString::fromStdString(title));
}

QCoro::Task<void> deleteChatOf(QPointer<AiController> controller, int64_t id)
{
    if (controller)
        co_await controller->deleteConversation(id);
}

} // namespace

// Builds the widgets from top to bottom, connects the sources of change and only then calls
// refresh(). The order matters: refresh() reaches the scope row, both picker buttons and the
// layouts, and resizeEvent reaches m_overlay, so all of them must exist first.
AiPanel::AiPanel(AppState& state, AiController& controller, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_controller(&controller)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("ai.panel"));
    setAccessibleName(tx(u"AI assistant", u"AI 助手"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QWidget;
    header->setFixedHeight(40);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(6, 0, 6, 0);
    headerRow->setSpacing(2);
    m_chatsToggle = iconButton(
        QStringLiteral("ai.chats.toggle"), kChats, [] { return tx(u"Chats", u"对话列表"); });
    m_chatsToggle->setCheckable(true); // Shown selected while the list is open.
    // The click has already flipped the button's checked mark; showChats sets it again from the
    // list's real state, so the two cannot drift apart.
    connect(m_chatsToggle, &QAbstractButton::clicked, this, [this] { showChats(!m_showChats); });
    headerRow->addWidget(m_chatsToggle);
    m_newChat = iconButton(
        QStringLiteral("ai.newChat"), kNewChat, [] { return tx(u"New chat", u"新对话"); });
    connect(m_newChat, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->newConversation();
        showChats(false);
    });
    headerRow->addWidget(m_newChat);
    headerRow->addSpacing(4);
    headerRow->addWidget(divider(Qt::Vertical));
    headerRow->addSpacing(6);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("ai.title"));
    // Plain text, because QLabel would otherwise guess the format and a chat title with tags in it
    // could be drawn as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(kitSmallTitleFont());
    // Without an explicit minimum the label would ask for the width of its whole text, and a long
    // title would keep the panel from getting narrower. refresh() uses the same 20 as the least
    // room when eliding.
    m_title->setMinimumWidth(20);
    headerRow->addWidget(m_title, 1);
    auto* activity = iconButton(
        QStringLiteral("ai.activity"), kActivity, [] { return tx(u"Activity", u"操作记录"); });
    connect(activity, &QAbstractButton::clicked, this, &AiPanel::openActivity);
    headerRow->addWidget(activity);
    auto* settings = iconButton(
        QStringLiteral("ai.settings"), kSettings, [] { return tx(u"AI settings", u"AI 设置"); });
    connect(settings, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onSettings)
            m_actions.onSettings();
    });
    headerRow->addWidget(settings);
    auto* close = iconButton(QStringLiteral("ai.close"), kClose,
        [] { return tx(u"Close AI assistant", u"关闭 AI 助手"); });
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onClose)
            m_actions.onClose();
    });
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(divider(Qt::Horizontal));

    // Banners.
    auto* banners = new QWidget;
    m_bannerSlot = new QVBoxLayout(banners);
    m_bannerSlot->setContentsMargins(8, 0, 8, 0);
    m_bannerSlot->setSpacing(6);
    column->addWidget(banners);

    // Transcript or start screen.
    m_body = new QStackedWidget;
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("ai.transcript"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(m_scroll);
    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(12, 12, 12, 12);
    m_listLayout->setSpacing(10);
    // The stretch pushes the items to the top when they do not fill the view. refreshItems inserts
    // at indexes from 0 upwards, so it stays last.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_list);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // scheduleFollow moves the bar itself, and that must not count as the reader's scrolling.
        if (m_jumping)
            return;
        // Within 24 of the bottom counts as being there: with a maximum of 1000, a value of 976
        // follows and 975 does not.
        m_follow = value >= m_scroll->verticalScrollBar()->maximum() - 24;
    });
    // Growing content changes the range but not the value, so m_follow still tells where the
    // reader was before the growth.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_follow)
            scheduleFollow();
    });
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);

    // Composer.
    auto* composer = new QWidget;
    auto* composerColumn = new QVBoxLayout(composer);
    m_composerColumn = composerColumn;
    // A refused send is told for a while, or until the next send.
    m_sendRefusedTimer = new QTimer(this);
    m_sendRefusedTimer->setSingleShot(true);
    m_sendRefusedTimer->setInterval(8000);
    connect(m_sendRefusedTimer, &QTimer::timeout, this, [this] { showSendRefusal({}); });
    composerColumn->setContentsMargins(10, 6, 10, 4);
    composerColumn->setSpacing(6);
    AiScopeSources sources;
    // The callbacks hold the state, not the panel, and read it when called, so the row sees the
    // current servers, selection and settings.
    AppState* st = &m_state;
    sources.servers = [st] { return st->sshServers(); };
    sources.current = [st] { return st->selected(); };
    sources.addressLabel = [st](const protocol::Server& s) { return st->addressLabel(s); };
    sources.runsEverything = [st] {
        const auto& settings = st->aiSettings();
        // Absent settings count as not running everything.
        return settings && settings->execMode == protocol::AiExecMode::all;
    };
    m_scopeRow = new AiScopeRow(controller, sources);
    composerColumn->addWidget(m_scopeRow);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("ai.composer"));
    m_composerBox = inner;
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(8, 6, 6, 6);
    innerColumn->setSpacing(4);
    m_input = new QPlainTextEdit;
    m_input->setObjectName(QStringLiteral("ai.input"));
    const QString hint = tx(u"e.g. Find out why the disk is full", u"例如:查一下磁盘为什么满了");
    m_input->setPlaceholderText(hint);
    m_input->setAccessibleName(hint);
    m_input->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control, so keyboard users are not caught in the field.
    m_input->setTabChangesFocus(true);
    m_input->setFont(kitFont(13));
    // The field is 3 to 8 lines high plus 8 spare: with a line spacing of 18 that is 62 to 152.
    // Longer text scrolls inside it.
    const int line = QFontMetrics(m_input->font()).lineSpacing();
    m_input->setMinimumHeight(3 * line + 8);
    m_input->setMaximumHeight(8 * line + 8);
    // eventFilter sees Enter before the editor can insert a line break.
    m_input->installEventFilter(this);
    // Text set from code emits this too, so fill, takeQuote and send need not update the Send
    // button themselves.
    connect(m_input, &QPlainTextEdit::textChanged, this, &AiPanel::refreshComposer);
    innerColumn->addWidget(m_input);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(2);
    m_modelButton = new AiModelButton(state, controller, m_actions.onSettings);
    m_execButton = new AiExecButton(state, m_actions.onSettings);
    controls->addWidget(composerPickers(m_modelButton, m_execButton), 1);
    m_includeToggle = iconButton(QStringLiteral("ai.includeTerminal"), kTerminal,
        [] { return tx(u"Include recent terminal output", u"附带终端最近的输出"); });
    m_includeToggle->setCheckable(true);
    // Set before the connection below, so this first check does not run the handler.
    m_includeToggle->setChecked(true);
    connect(m_includeToggle, &QAbstractButton::toggled, this, [this](bool on) {
        m_includeTerminal = on;
        refreshComposer();
    });
    controls->addWidget(m_includeToggle);
    // One round button: Stop while a turn runs, else Send. Send stays pressable with a blank
    // input (the send then refuses quietly) but is drawn inactive until there is text.
    m_stop = new AppButton(AppButton::Kind::outlined, kStop, QString());
    m_stop->setObjectName(QStringLiteral("ai.stop"));
    m_stop->setToolTip(tx(u"Stop", u"停止"));
    m_stop->setRound(true);
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->cancel();
    });
    controls->addWidget(m_stop);
    m_send = new AppButton(AppButton::Kind::filled, kSend, QString());
    m_send->setObjectName(QStringLiteral("ai.send"));
    m_send->setToolTip(tx(u"Send", u"发送"));
    m_send->setRound(true);
    connect(m_send, &QAbstractButton::clicked, this, &AiPanel::send);
    controls->addWidget(m_send);
    innerColumn->addLayout(controls);
    composerColumn->addWidget(inner);
    auto* footer = static_cast<QLabel*>(
        kitLabel(tx(u"AI-generated content, for reference only", u"内容由 AI 生成,仅供参考"),
            kitFont(11), InkRole::textMuted));
    footer->setAlignment(Qt::AlignCenter);
    composerColumn->addWidget(footer);
    column->addWidget(composer);

    // The scrim of the chat list, over everything.
    m_overlay = new QWidget(this);
    m_overlay->setObjectName(QStringLiteral("ai.chats.scrim"));
    m_overlay->setAutoFillBackground(true);
    m_overlay->installEventFilter(this);
    m_overlay->hide();

    // Changes are drawn once per turn of the event loop: a reply's events may arrive by the
    // thousand between two frames.
    connect(&controller, &AiController::changed, this, [this] {
        scheduleRefresh();
        // The handler is not told what changed, so it asks for a quote each time; takeQuote
        // returns early when there is none.
        takeQuote();
    });
    connect(&state, &AppState::changed, this, &AiPanel::scheduleRefresh);
    connect(&state.sync(), &SyncController::changed, this, &AiPanel::scheduleRefresh);
    refresh();
    // Deferred because the panel is not visible inside its constructor, and takeQuote does nothing
    // while it is hidden. This picks up a quote left before the connection above existed.
    QTimer::singleShot(0, this, &AiPanel::takeQuote);
    // What the first answer would pay on its first token, done while nothing streams yet.
    QTimer::singleShot(0, this, [] { AiMarkdownBlock::warmUp(); });
}

AiPanel::~AiPanel() = default;

// Either pointer may be null. The old session's signal is dropped before the new one is watched,
// so a session no longer shown cannot cause refreshes; on the first call the stored connection is
// empty and disconnecting it does nothing. The refresh runs at once because the code-block actions
// and the terminal toggle depend on m_terminal.
void AiPanel::setTerminal(TerminalModel* terminal, TerminalSession* session)
{
    if (m_terminal == terminal && m_session == session)
        return;
    disconnect(m_sessionWatch);
    m_terminal = terminal;
    m_session = session;
    if (session)
        m_sessionWatch
            = connect(session, &TerminalSession::changed, this, &AiPanel::scheduleRefresh);
    refresh();
}

// Built anew for each refreshItems, so that kept views are updated with the current terminal. The
// callbacks hold a guarded pointer to the panel, and a call made after the panel is gone does
// nothing.
AiItemViewContext AiPanel::itemContext()
{
    AiItemViewContext context;
    context.controller = m_controller;
    context.fillLabel = tx(u"Send to terminal", u"发送到终端");
    context.fillTarget = m_terminal.data();
    QPointer<AiPanel> self(this);
    // Without a terminal, answers' code blocks carry no action.
    if (m_terminal)
        context.onFill = [self](const QString& code) {
            if (self)
                self->sendToTerminal(code);
        };
    // A block the terminal cannot take now keeps its button: sending it says why
    // (sendToTerminal).
    context.canFill = [self](const QString&, const QString& language) {
        // Judged by the terminal and the language; the code itself is looked at when it is sent.
        return self && self->canSendToTerminal(language);
    };
    return context;
}

void AiPanel::sendToTerminal(const QString& code)
{
    // The terminal and the code are checked first. The session's status is asked only if that
    // found nothing, so an earlier reason is not replaced by notConnected; with no session set,
    // the status check is left out.
    TerminalSendRefusal refusal = terminalSendRefusal(m_terminal, code);
    if (refusal == TerminalSendRefusal::none && m_session
        && m_session->status() != SessionStatus::connected)
        refusal = TerminalSendRefusal::notConnected;
    if (refusal != TerminalSendRefusal::none) {
        showSendRefusal(terminalSendRefusalText(refusal));
        return;
    }
    // A send that goes through clears the banner of an earlier refusal.
    showSendRefusal({});
    // Qualified, because the member function of the same name hides the free one here.
    tarnwick::sendToTerminal(m_terminal, code);
}

// The earlier banner is removed first, so at most one stands, and an empty text does nothing more
// than that. Restarting the timer gives a new refusal its full 8 seconds: one shown 5 seconds
// after another stays until second 13.
void AiPanel::showSendRefusal(const QString& text)
{
    delete m_sendRefused;
    m_sendRefused = nullptr;
    m_sendRefusedTimer->stop();
    if (text.isEmpty())
        return;
    m_sendRefused = new AppBanner(text, AppTone::warning);
    m_sendRefused->setObjectName(QStringLiteral("ai.sendRefused"));
    m_composerColumn->insertWidget(0, m_sendRefused);
    m_sendRefusedTimer->start();
}

bool AiPanel::canSendToTerminal(const QString& language) const
{
    return tarnwick::canSendToTerminal(m_terminal, language);
}

// Null while the list is closed: showChats builds it on opening and drops it on closing.
AiChatList* AiPanel::chatList() const
{
    return m_chatList;
}

// Found by the item's address, null for an item without a view. The widget lasts until a
// refreshItems no longer finds its item in the conversation, so callers should not keep it.
QWidget* AiPanel::viewOf(const AiItem* item) const
{
    const auto it = m_views.find(item);
    return it == m_views.end() ? nullptr : it->second.widget();
}

// The first call in a turn queues the refresh and later ones find the flag set. A direct refresh()
// in between clears the flag, and the queued callback then does nothing: three changes followed by
// a resize cost one refresh, not two.
void AiPanel::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QPointer<AiPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_refreshPending)
            self->refresh();
    });
}

void AiPanel::refresh()
{
    // Cleared before the work, so that a change signalled during it queues another pass instead of
    // being lost.
    m_refreshPending = false;
    // refreshBanners and refreshItems use m_controller untested and rely on this check.
    if (!m_controller)
        return;
    const auto title = m_controller->currentTitle();
    const QString text = title.value_or(tx(u"AI assistant", u"AI 助手"));
    // Eliding shapes the whole title: done again only when the title or its room changed.
    const int room = std::max(20, m_title->width());
    if (text != m_titleText || room != m_titleRoom) {
        m_titleText = text;
        m_titleRoom = room;
        m_title->setText(QFontMetrics(m_title->font()).elidedText(text, Qt::ElideRight, room));
        m_title->setToolTip(text);
    }
    // A chat without items is already a new one.
    m_newChat->setEnabled(!m_controller->items().empty());
    refreshBanners();
    refreshItems();
    refreshComposer();
    m_modelButton->refresh();
    m_execButton->refresh();
    m_scopeRow->refresh();
    // An open list got its servers when it was built, so later changes must be handed to it.
    if (m_chatList)
        m_chatList->setServers(m_state.sshServers());
}

// Two independent banners share the slot: the run-everything warning and one about the AI service.
// Each is built or deleted only when its condition changes, so a refresh with nothing new leaves
// the widgets alone.
void AiPanel::refreshBanners()
{
    const auto& settings = m_state.aiSettings();
    const bool runAll = settings && settings->execMode == protocol::AiExecMode::all;
    if (runAll && !m_runAllBanner) {
        auto* change = new AppButton(AppButton::Kind::text, tx(u"Change", u"更改"));
        change->setObjectName(QStringLiteral("ai.runAllChange"));
        connect(change, &QAbstractButton::clicked, this, [this] {
            if (m_actions.onSettings)
                m_actions.onSettings();
        });
        m_runAllBanner = new AppBanner(
            tx(u"The AI's commands now run without approval", u"AI 的命令现在不经确认直接执行"),
            AppTone::danger, kRunAll, change);
        m_runAllBanner->setObjectName(QStringLiteral("ai.runAllBanner"));
        // Index 0 keeps the warning above the service banner, whichever of them came first.
        m_bannerSlot->insertWidget(0, m_runAllBanner);
    } else if (!runAll && m_runAllBanner) {
        delete m_runAllBanner;
        m_runAllBanner = nullptr;
    }
    const QString model = m_controller->model();
    QString key;
    QString text;
    // The first match wins, so the order matters: a build without a service is tested before the
    // plain sign-in case, or its users would be told to sign in where no service exists. If no
    // case matches, key stays empty and no banner is shown.
    if (m_state.aiNeedsSignIn(model) && !serviceConfigured()) {
        key = QStringLiteral("ai.noService");
        text
            = tx(u"This build has no online service, so the AI Tarnwick provides is not available. "
                 u"Use the settings button above to switch to your own endpoint.",
                u"此版本没有配置在线服务,无法使用 Tarnwick 提供的 "
                u"AI。可以点右上角的设置按钮,改用自己的接口。");
    } else if (m_state.aiNeedsSignIn(model)) {
        key = QStringLiteral("ai.needsSignIn");
        text = tx(u"Sign in to use the AI assistant. You can also use the settings button above to "
                  u"switch to your own endpoint.",
            u"登录账号后就能使用 AI 助手。也可以点右上角的设置按钮,改用自己的接口。");
    } else if (m_state.aiRegionClosed(model)) {
        key = QStringLiteral("ai.regionClosed");
        text = tx(u"The AI service that Tarnwick provides is not available in your region yet. Use "
                  u"the settings button above to switch to your own endpoint.",
            u"Tarnwick 提供的 AI "
            u"服务在你所在的地区暂未开放。可以点右上角的设置按钮,改用自己的接口。");
    } else if (!m_state.aiConfigured(model)) {
        key = QStringLiteral("ai.noEndpoint");
        text = tx(u"No AI endpoint is configured yet, so replies are simulated. Use the settings "
                  u"button above to set one up.",
            u"还没有配置 AI 接口,现在显示的是模拟回复。点右上角的设置按钮填写。");
    }
    // The key stands for the whole banner, which is rebuilt only when the key changes. Going from
    // ai.needsSignIn to an empty key deletes the banner and adds none.
    if (key != m_serviceBannerKey) {
        delete m_serviceBanner;
        m_serviceBanner = nullptr;
        m_serviceBannerKey = key;
        if (!key.isEmpty()) {
            m_serviceBanner = new AppBanner(text, AppTone::neutral);
            m_serviceBanner->setObjectName(key);
            m_bannerSlot->addWidget(m_serviceBanner);
        }
    }
    // The top gap is there only with a banner, so an empty slot takes no height.
    m_bannerSlot->setContentsMargins(8, (m_runAllBanner || m_serviceBanner) ? 8 : 0, 8, 0);
}

void AiPanel::refreshItems()
{
    const auto items = m_controller->items();
    if (items.empty()) {
        const bool hasServer = m_state.selected().has_value();
        const auto& settings = m_state.aiSettings();
        const bool runAll = settings && settings->execMode == protocol::AiExecMode::all;
        // The start screen is built from these two facts, and a change in either replaces it. Once
        // items exist it stays in the stack unseen and is compared again when the conversation is
        // next empty.
        if (!m_starter || m_starterHasServer != hasServer || m_starterRunsAll != runAll) {
            // Deleting a page also takes it out of the stack, so old start screens do not pile up.
            delete m_starter;
            auto* starter = new AiStarter(hasServer, runAll, [this](const QString& p) { fill(p); });
            auto* scroll = new QScrollArea;
            scroll->setObjectName(QStringLiteral("ai.start"));
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            makeTransparent(scroll);
            scroll->setWidget(starter);
            m_starter = scroll;
            m_starterHasServer = hasServer;
            m_starterRunsAll = runAll;
            m_body->addWidget(m_starter);
        }
        m_body->setCurrentWidget(m_starter);
    } else {
        m_body->setCurrentWidget(m_scroll);
    }
    // Views keyed by their item: kept, updated and reordered; views of gone items deleted.
    std::map<const AiItem*, AiItemView> kept;
    const AiItemViewContext context = itemContext();
    int index = 0;
    for (const auto& item : items) {
        auto it = m_views.find(item.get());
        if (it != m_views.end()) {
            it->second.update(context);
            // extract moves the map node, so the view is neither copied nor rebuilt. Whatever
            // remains in m_views after the loop has no item any more.
            it = kept.insert(m_views.extract(it)).position;
        } else {
            it = kept.emplace(item.get(), AiItemView(item, context)).first;
        }
        QWidget* view = it->second.widget();
        // A new view has index -1 here and so is inserted as well; removing a widget the layout
        // does not hold does nothing. Views already in place are left untouched.
        if (m_listLayout->indexOf(view) != index) {
            m_listLayout->removeWidget(view);
            m_listLayout->insertWidget(index, view);
        }
        ++index;
    }
    // Deleting a widget takes it out of the layout too.
    for (auto& [item, view] : m_views)
        delete view.widget();
    m_views = std::move(kept);
    if (m_follow)
        scheduleFollow();
}

// Also called straight from the input's signal and the toggle, not just from refresh(), so it
// tests the controller itself; without one the panel counts as idle.
void AiPanel::refreshComposer()
{
    const bool busy = m_controller && m_controller->busy();
    m_stop->setVisible(busy);
    m_send->setVisible(!busy);
    const bool blank = m_input->toPlainText().trimmed().isEmpty();
    m_send->setInactive(blank);
    // Hiding the toggle leaves m_includeTerminal as it was, so the user's choice holds again once
    // a terminal is set.
    m_includeToggle->setVisible(m_terminal != nullptr);
}

// Waits a turn to let the layout settle, so that the bar's maximum can cover the new content.
// m_follow is tested again then, because the reader may have scrolled up meanwhile.
void AiPanel::scheduleFollow()
{
    QPointer<AiPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_follow)
            return;
        self->m_jumping = true;
        auto* bar = self->m_scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
        self->m_jumping = false;
    });
}

// The Send button and Enter both end here. During a running turn, or with a blank input, it
// returns without a message and the typed text stays, since the input is cleared only after the
// checks.
void AiPanel::send()
{
    if (!m_controller || m_controller->busy())
        return;
    const QString text = m_input->toPlainText();
    if (text.trimmed().isEmpty())
        return;
    m_input->clear();
    // Sending brings the transcript back to its end, even if the reader had scrolled up.
    m_follow = true;
    // Stays nullopt when the toggle is off or there is no terminal, which the controller can tell
    // from an empty excerpt.
    std::optional<QString> context;
    if (m_includeTerminal && m_terminal) {
        m_terminal->drain();
        context = recentTerminalOutput(*m_terminal);
    }
    m_controller->send(text, context); // Runs on by itself.
}

// Replaces whatever stands in the input and leaves the prompt unsent, with the cursor at its end
// for further typing.
void AiPanel::fill(const QString& prompt)
{
    m_input->setPlainText(prompt);
    m_input->moveCursor(QTextCursor::End);
    m_input->setFocus();
}

void AiPanel::takeQuote()
{
    // The controller is not asked while the panel is hidden, so a quote is not taken into an input
    // the user cannot see.
    if (!isVisible() || !m_controller)
        return;
    const auto quote = m_controller->takeQuote();
    if (!quote)
        return;
    // The quote becomes a fenced code block below any text already typed. With "why?" and two line
    // breaks in the input and "df -h" with a line break as the quote, the result is why?, the
    // opening fence, df -h and the closing fence, each on its own line with no blank ones between.
    QString body = *quote;
    // Only the end is trimmed; leading space is kept, since it may be the indentation of the
    // quoted text.
    while (!body.isEmpty() && body.back().isSpace())
        body.chop(1);
    const QString block = QStringLiteral("```\n") + body + QStringLiteral("\n```\n");
    QString current = m_input->toPlainText();
    while (!current.isEmpty() && current.back().isSpace())
        current.chop(1);
    m_input->setPlainText(current.isEmpty() ? block : current + u'\n' + block);
    // The block ends with a line break, so the cursor lands on an empty line below the fence.
    m_input->moveCursor(QTextCursor::End);
    m_input->setFocus();
}

bool AiPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter alone sends; with Shift, Ctrl, Alt or Meta it goes on to the editor. The keypad's
        // Enter carries a keypad modifier, which is not in the mask, so it sends too. Repeats from
        // a held key do not send.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()
            && !(key->modifiers()
                & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            send();
            return true; // Consumed even when refused.
        }
    }
    if (watched == m_overlay && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The list is a child of the overlay, so its geometry and the press position share
        // coordinates. A press the list leaves unhandled travels up to the overlay, and this test
        // keeps it from closing the list.
        if (!m_chatList || !m_chatList->geometry().contains(mouse->position().toPoint())) {
            showChats(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AiPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The overlay and the list are in no layout, so they are sized by hand. The list is at most
    // 320 wide and leaves 56 or more of the scrim to press: a panel of 360 gives 304, one of 400
    // gives 320.
    m_overlay->setGeometry(rect());
    if (m_chatList)
        m_chatList->setGeometry(0, 0, std::min(320, width() - 56), height());
    // Called directly, not scheduled, so the title is elided for its new room in the same turn.
    refresh();
}

void AiPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kitPalette().panel());
    // The composer's box.
    {
        // The box is painted by the panel, not by the composer's own widget, so its position is
        // first mapped to the panel's coordinates.
        const QRect r(m_composerBox->mapTo(this, QPoint(0, 0)), m_composerBox->size());
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(
            QPen(m_input->hasFocus() ? kitPalette().accent() : kitPalette().borderStrong(), 1));
        p.setBrush(kitPalette().field());
        // Half a pixel inwards puts the 1-wide outline on whole pixels; on the edge itself
        // smoothing would blur it over two.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
}

// The list lives only as long as it is open, and each opening builds a new one from the current
// servers. The flag, the overlay, the list and the toggle button change together here, so other
// code should go through this method and not show or hide them one by one.
void AiPanel::showChats(bool on)
{
    m_showChats = on;
    if (on && !m_chatList) {
        followPalette(m_overlay, [=](QPalette& scrim, const AppPalette&) {
            scrim.setColor(
                QPalette::Window, currentThemeData().widgetPalette.color(QPalette::Shadow));
        });
        AiChatListSource source;
        // The source's functions capture this guarded pointer instead of the panel. Once the
        // controller is gone they give empty results or do nothing.
        QPointer<AiController> controller = m_controller;
        source.notifier = controller.data();
        source.conversations = [controller] {
            return controller ? controller->conversations()
                              : std::vector<protocol::AiConversationSummary> {};
        };
        source.currentId
            = [controller] { return controller ? controller->currentId() : std::nullopt; };
        source.newConversation = [controller] {
            if (controller)
                controller->newConversation();
        };
        source.open = [controller](int64_t id) { return openChatOf(controller, id); };
        source.rename = [controller](int64_t id, std::string title) {
            return renameChatOf(controller, id, std::move(title));
        };
        source.remove = [controller](int64_t id) { return deleteChatOf(controller, id); };
        QPointer<AiPanel> self(this);
        m_chatList = new AiChatList(
            std::move(source), m_state.sshServers(),
            [self] {
                if (!self)
                    return;
                // The transcript follows its end again, wherever the reader had scrolled to
                // before.
                self->m_follow = true;
                self->showChats(false);
            },
            [self] {
                if (self)
                    self->showChats(false);
            },
            m_overlay);
        m_chatList->setGeometry(0, 0, std::min(320, width() - 56), height());
    }
    m_overlay->setVisible(on);
    if (on) {
        m_overlay->raise();
        m_chatList->show();
        // Found by object name; if the list has no such child, the focus stays where it was.
        if (auto* first = m_chatList->findChild<QWidget*>(QStringLiteral("ai.chats.new")))
            first->setFocus();
    } else if (m_chatList) {
        // The list may be calling this from one of its own handlers: it goes once they return.
        m_chatList->hide();
        m_chatList->deleteLater();
        // Cleared at once although the object lives on until the event loop deletes it, so that
        // reopening in the same turn builds a fresh list instead of showing the one about to go.
        m_chatList = nullptr;
    }
    m_chatsToggle->setChecked(on);
}

void AiPanel::openActivity()
{
    ActivityScope scope;
    // Without a controller the scope keeps its default chatId, and the activity tab is opened all
    // the same.
    if (m_controller)
        scope.chatId = m_controller->currentId();
    m_state.sessions().activityTabs().open(scope, true);
}

} // namespace tarnwick
