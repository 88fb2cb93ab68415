/*
 * Shows a log page that is loaded asynchronously and filtered in memory. An answer from the feed
 * replaces or extends m_entries, and rebuild() or appendEntries() then passes what matches() lets
 * through to the list. A change from the stream restarts a debounce timer, whose timeout loads
 * again. Answers arrive in detached coroutines, which check that the page still exists and, for
 * entries, that m_generation is unchanged before touching anything. The header and footer are
 * refreshed separately, so a filter change or a new retention value costs no new query.
 */
#include "activity/activity_page.h"

#include "activity/activity_texts.h"
#include "activity/filter_button.h"
#include "activity/server_filter.h"
#include "ai/ai_controller.h"
#include "app_api.h"
#include "backend/core_backend.h"
#include "l10n/localization.h"
#include "mcp/mcp_controller.h"
#include "state/app_state.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "theme/theme_data.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_segmented.h"
#include "widgets/divider.h"
#include "widgets/empty_state.h"
#include "widgets/flow_layout.h"
#include "widgets/glyph_view.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::ActivityItem;
using protocol::ActivityType;

namespace {

// The failure's own text, not shortened.
QString failureOwnText(const std::exception_ptr& error)
{
    // An exception_ptr can be read only by throwing it again. It must not be null here, so
    // rebuild() calls this only when m_error is set.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return tx(u"unknown reason", u"未知原因");
    }
}

} // namespace

// The backend is looked up when a function runs, not when the feed is made. Mind the argument
// order: list takes serverId, chatId, beforeId, limit, while the backend call takes limit,
// serverId, beforeId, chatId. Three of them share one optional type, so a swap would compile
// without complaint.
ActivityFeed ActivityFeed::backend()
{
    ActivityFeed feed;
    feed.list = [](std::optional<int64_t> serverId, std::optional<int64_t> chatId,
                    std::optional<int64_t> beforeId, uint32_t limit) {
        return CoreBackend::instance().activity(limit, serverId, beforeId, chatId);
    };
    feed.changes = [] { return CoreBackend::instance().activityChanges(); };
    feed.retentionDays = [] { return bindings::api::activity::activityRetentionDays(); };
    return feed;
}

ActivityPage::ActivityPage(AppState& state, ActivityScope scope, ActivityPageActions actions,
    ActivityFeed feed, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_scope(scope)
    , m_actions(std::move(actions))
    , m_feed(std::move(feed))
{
    // Has to be set before build(), which ends in rebuild() and asks nowMs() for today's date.
    // Calling an empty std::function would throw.
    nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    setObjectName(QStringLiteral("shell.activity-") + m_scope.key());
    setAutoFillBackground(false);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        load();
        readRetention();
    });
    m_ticker.setInterval(1000);
    // m_list is read when the tick comes, so connecting before build() has made the list does no
    // harm. The ticker first starts after a load has been applied.
    connect(&m_ticker, &QTimer::timeout, this, [this] { m_list->refreshRows(); });
    build();
    connect(&m_state, &AppState::changed, this, [this] { rebuildHeader(); });
    // Chat titles: the chip and the rows, only when a title changed (the assistant notifies
    // often while it answers).
    connect(&m_state.ai(), &AiController::changed, this, [this] {
        // One line of id and title per chat, such as "3:Backup", so a new, removed, renamed or
        // reordered chat changes the string, and other notifications end at the comparison below.
        QString titles;
        for (const protocol::AiConversationSummary& chat : m_state.ai().conversations())
            titles += QString::number(chat.id) + QLatin1Char(':')
                + QString::fromStdString(chat.title) + QLatin1Char('\n');
        if (titles == m_chatTitles)
            return;
        m_chatTitles = titles;
        rebuildHeader();
        m_list->refreshRows();
    });
    connect(&themeChanges(), &ThemeChanges::applied, this, [this] {
        // Rows take their colours when built.
        ActivityList* list = m_list;
        // Emptied first, so that rebuild() below does not offer the same entries to rows already
        // built in the old colours.
        list->setEntries({}, false, QDate());
        followPalette(m_settingsLink, [=](QPalette& accent, const AppPalette& theme) {
            accent.setColor(QPalette::WindowText, theme.accentText());
        });
        // The title key contains the palette's text colour, so a theme with another text colour
        // also gets a new title here.
        rebuildHeader();
        rebuild();
    });
    // Comes before the queued first load, so a change logged while that load is under way still
    // schedules a reload.
    subscribe();
    // From the event loop, once the owner has finished making the page.
    QTimer::singleShot(0, this, [this] {
        load();
        readRetention();
    });
}

ActivityPage::~ActivityPage() = default;

// Makes the lasting widgets once. The header controls are only created here; rebuildHeader()
// places them in the layout, because the title has to stand before them and is remade from time to
// time.
void ActivityPage::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget;
    m_header->setObjectName(QStringLiteral("activity.header"));
    auto* header = new FlowLayout(m_header, 12, 8);
    header->setContentsMargins(20, 12, 20, 12);
    m_sourceButton = new FilterButton(tx(u"All sources", u"所有来源"),
        tx(u"Filter by source", u"按来源筛选"), kitSmallBodyFont());
    m_sourceButton->setObjectName(QStringLiteral("activity.source"));
    m_sourceButton->onPress = [this] { openSourceMenu(); };
    // The segment values are the TypeFilter members as ints, and the handler below casts them
    // back, so the two must stay in step.
    m_typeControl = new AppSegmented(int(TypeFilter::all),
        {{int(TypeFilter::all), tx(u"All", u"全部")},
            {int(TypeFilter::commands), tx(u"Commands", u"命令")},
            {int(TypeFilter::files), tx(u"Files", u"文件")},
            {int(TypeFilter::refused), tx(u"Refused", u"拒绝")}});
    m_typeControl->setObjectName(QStringLiteral("activity.type"));
    m_typeControl->setAccessibleName(tx(u"Type", u"类型"));
    connect(m_typeControl, &AppSegmented::changed, this,
        [this](const QVariant& value) { setType(TypeFilter(value.toInt())); });
    m_openTerminal = new AppButton(AppButton::Kind::outlined, tx(u"Open terminal", u"打开终端"));
    m_openTerminal->setObjectName(QStringLiteral("activity.openTerminal"));
    connect(m_openTerminal, &QAbstractButton::clicked, this, [this] {
        // The server is looked up at the click, so the owner gets its present data, and nothing
        // happens if it has left the server list meanwhile.
        if (const auto server = scopeServer(); server && m_actions.onConnect)
            m_actions.onConnect(*server);
    });
    m_inUse = new QWidget;
    m_inUse->setObjectName(QStringLiteral("activity.inUse"));
    auto* inUse = new QHBoxLayout(m_inUse);
    inUse->setContentsMargins(0, 0, 0, 0);
    inUse->setSpacing(6);
    inUse->addWidget(new StatusDot(true, kitPalette().success()));
    m_inUseText = static_cast<QLabel*>(kitLabel({}, kitSmallBodyFont(), InkRole::textSecondary));
    m_inUseText->setObjectName(QStringLiteral("activity.inUseText"));
    inUse->addWidget(m_inUseText);
    m_pauseToken
        = new AppButton(AppButton::Kind::outlined, tx(u"Pause this token", u"暂停这个令牌"));
    m_pauseToken->setObjectName(QStringLiteral("activity.pauseToken"));
    connect(m_pauseToken, &QAbstractButton::clicked, this, [this] {
        // Read at the click rather than captured, because updateHeaderControls() may have chosen
        // another token since the button was made.
        if (m_pauseTokenId)
            m_state.mcp().setTokenEnabled(*m_pauseTokenId, false);
    });
    connect(&m_state.mcp(), &McpController::changed, this, [this] { rebuildHeader(); });
    column->addWidget(m_header);
    column->addWidget(new Divider);

    auto* bodyBox = new QWidget;
    m_body = new QStackedLayout(bodyBox);
    m_list = new ActivityList;
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setAccessibleName(tx(u"Activity", u"操作记录"));
    m_list->extrasOf = [this](const ActivityItem& item) { return extrasOf(item); };
    m_list->nowMs = [this] { return nowMs(); };
    m_list->onToggle = [this](int64_t id) { toggle(id); };
    // Left unset when the owner gave no handler. Installing it regardless would make the list call
    // an empty std::function.
    if (m_actions.onOpenChat)
        m_list->onOpenChat = [this](int64_t chat) { m_actions.onOpenChat(chat); };
    m_list->onMore = [this] { loadMore(); };
    m_body->addWidget(m_list);
    column->addWidget(bodyBox, 1);
    column->addWidget(new Divider);

    auto* footerBox = new QWidget;
    footerBox->setObjectName(QStringLiteral("activity.footer"));
    auto* footer = new FlowLayout(footerBox, 12, 4);
    footer->setContentsMargins(20, 10, 20, 10);
    m_kept = static_cast<QLabel*>(kitLabel({}, kitSmallBodyFont(), InkRole::textSecondary));
    m_kept->setObjectName(QStringLiteral("activity.kept"));
    auto* settingsLabel = m_settingsLink = new QLabel(tx(u"Change in Settings", u"在设置里修改"));
    settingsLabel->setTextFormat(Qt::PlainText);
    settingsLabel->setFont(kitSmallBodyFont());
    followPalette(settingsLabel, [=](QPalette& accent, const AppPalette& theme) {
        accent.setColor(QPalette::WindowText, theme.accentText());
    });
    auto* settings = new HoverTap(
        settingsLabel,
        [this] {
            if (m_actions.onOpenSettings)
                m_actions.onOpenSettings();
        },
        true, QMargins(2, 0, 2, 0));
    settings->setObjectName(QStringLiteral("activity.settings"));
    // The link follows the retention line, or stands under it on a page too narrow for both.
    constexpr int kKeptGap = 6;
    // The width both parts need side by side is worked out on each call, since the retention text
    // changes later. Hints of 180 and 110 give 180 + 6 + 110 = 296.
    auto* keptRow = new AdaptiveRow(
        [kept = m_kept, settings] {
            return kept->sizeHint().width() + kKeptGap + settings->sizeHint().width();
        },
        kKeptGap);
    keptRow->addPart(m_kept);
    keptRow->addPart(settings);
    footer->addWidget(keptRow);
    auto* redacted = static_cast<QLabel*>(
        kitLabel(tx(u"Keys and passwords are redacted · the last 200 lines of each output are kept",
                     u"密钥、口令等已隐去 · 每条输出保留最后 200 行"),
            kitSmallBodyFont(), InkRole::textMuted));
    // A page narrower than the line wraps it instead of cutting it.
    redacted->setWordWrap(true);
    footer->addWidget(redacted);
    column->addWidget(footerBox);

    // These come last because they use the widgets made above: rebuildHeader() touches all the
    // header controls, and rebuild() needs m_list and m_body.
    rebuildHeader();
    rebuildFooter();
    rebuild();
}

// A feed without a change stream is allowed; the page then loads at the start and on a scope
// change, but does not follow the log.
void ActivityPage::subscribe()
{
    if (!m_feed.changes)
        return;
    m_changes = m_feed.changes().listen(
        this, [this](protocol::ActivityChange change) { onChange(change); });
}

// Setting the scope already shown returns early and keeps the entries, filters and flips. The type
// filter survives a real change too, as its choices do not depend on what is loaded.
void ActivityPage::setScope(ActivityScope scope)
{
    if (scope.serverId == m_scope.serverId && scope.chatId == m_scope.chatId)
        return;
    m_scope = scope;
    // Must be raised before load() below, which passes the new number to its coroutine. An answer
    // still on its way for the old scope then finds a different number and is dropped.
    ++m_generation;
    setObjectName(QStringLiteral("shell.activity-") + m_scope.key());
    m_entries.clear();
    m_loaded = false;
    m_hasMore = false;
    m_source.reset();
    m_toggled.clear();
    rebuildHeader();
    rebuild();
    // With the entries gone nothing is running, so this stops the ticker until the new answer is
    // in.
    syncTicker();
    load();
}

// Asks for the newest entries again, as many as are loaded but at least one page, and replaces the
// whole list. With 400 loaded and 3 new ones logged, the limit is 400: the 3 appear at the top,
// the 3 oldest drop off, and m_hasMore lets loadMore() fetch them again.
void ActivityPage::load()
{
    const uint32_t limit = std::max<uint32_t>(kPage, uint32_t(m_entries.size()));
    // The lambda captures nothing, because it is gone when load() returns while the coroutine may
    // still be waiting. Parameters are copied or moved into the coroutine's frame and live as long
    // as it does. Dropping the returned task does not stop it.
    const auto run = [](QPointer<ActivityPage> self, int generation, uint32_t limit,
                         QCoro::Task<std::vector<ActivityItem>> ask) -> QCoro::Task<void> {
        std::vector<ActivityItem> answer;
        std::exception_ptr failure;
        try {
            answer = co_await std::move(ask);
        } catch (...) {
            failure = std::current_exception();
        }
        // The page may have been deleted, or setScope() may have run, during the wait. A dropped
        // answer neither counts in m_loads nor emits answered().
        if (!self || self->m_generation != generation)
            co_return;
        ActivityPage& page = *self;
        if (failure) {
            // The loaded entries stay in m_entries behind the error view, so the next load asks
            // for as many as before. A successful load() clears the error.
            page.m_error = failure;
        } else {
            // A full answer is taken to mean that more may follow. If the log holds exactly 200
            // entries, this is true once, and the next loadMore() gets none and turns it off.
            page.m_hasMore = answer.size() == limit;
            page.m_entries.clear();
            page.m_entries.reserve(answer.size());
            // Entries are shared and const, so the list and the page hold the same objects, and
            // filtering copies pointers instead of command output.
            for (ActivityItem& item : answer)
                page.m_entries.push_back(std::make_shared<const ActivityItem>(std::move(item)));
            page.m_loaded = true;
            page.m_error = nullptr;
        }
        ++page.m_loads;
        page.rebuildHeader();
        page.rebuild();
        if (!failure)
            page.syncTicker();
        emit page.answered();
    };
    run(QPointer<ActivityPage>(this), m_generation, limit,
        m_feed.list(m_scope.serverId, m_scope.chatId, std::nullopt, limit));
}

// Continues after the oldest loaded entry by its id, not by a count. Entries logged at the top in
// the meantime therefore do not shift the page being asked for.
void ActivityPage::loadMore()
{
    // Without an entry there is no id to continue from, and back() on an empty vector would be
    // undefined.
    if (m_entries.empty())
        return;
    const auto run = [](QPointer<ActivityPage> self, int generation,
                         QCoro::Task<std::vector<ActivityItem>> ask) -> QCoro::Task<void> {
        std::vector<ActivityItem> answer;
        std::exception_ptr failure;
        try {
            answer = co_await std::move(ask);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || self->m_generation != generation)
            co_return;
        ActivityPage& page = *self;
        // Taken before the new entries are added, so the filter loop below sees those alone. With
        // 200 loaded and 200 answered it runs over indexes 200 to 399.
        const size_t first = page.m_entries.size();
        if (failure) {
            page.m_error = failure;
        } else {
            // Compared with kPage, the fixed limit passed below, whereas load() compares with its
            // own growing limit.
            page.m_hasMore = answer.size() == kPage;
            for (ActivityItem& item : answer)
                page.m_entries.push_back(std::make_shared<const ActivityItem>(std::move(item)));
        }
        ++page.m_loads;
        page.rebuildHeader();
        // A list on screen only grows by the page: its cost follows the page, not all that is
        // loaded. A failure or an empty view is built again.
        if (failure || page.m_error || page.m_empty) {
            page.rebuild();
        } else {
            std::vector<ActivityEntry> added;
            for (size_t i = first; i < page.m_entries.size(); ++i)
                if (page.matches(*page.m_entries[i]))
                    added.push_back(page.m_entries[i]);
            // Called even if no new entry passes the filters, because the list must also learn the
            // new m_hasMore.
            page.m_list->appendEntries(std::move(added), page.m_hasMore);
        }
        emit page.answered();
    };
    run(QPointer<ActivityPage>(this), m_generation,
        m_feed.list(m_scope.serverId, m_scope.chatId, m_entries.back()->id, kPage));
}

// There is no generation check, since the retention is the same for all scopes. A late answer is
// still right after a scope change, so only the page's existence matters.
void ActivityPage::readRetention()
{
    if (!m_feed.retentionDays)
        return;
    const auto run
        = [](QPointer<ActivityPage> self, QCoro::Task<uint32_t> ask) -> QCoro::Task<void> {
        std::optional<uint32_t> days;
        try {
            days = co_await std::move(ask);
        } catch (...) {
            // The footer keeps its last value.
        }
        if (self && days) {
            self->m_retentionDays = int(*days);
            self->rebuildFooter();
        }
    };
    run(QPointer<ActivityPage>(this), m_feed.retentionDays());
}

// With server 5 as the scope, a change for server 7 is ignored, while one for 5 or with serverId 0
// goes on. Chats are not compared, so a page without a server in its scope reloads on any change.
void ActivityPage::onChange(const protocol::ActivityChange& change)
{
    if (m_scope.serverId && change.serverId != 0 && change.serverId != *m_scope.serverId)
        return;
    // Starting a running timer begins its interval anew, so a burst ends in one reload: changes at
    // 0, 100 and 200 ms load at 350 ms.
    m_debounce.start();
}

void ActivityPage::syncTicker()
{
    const bool running = std::any_of(m_entries.begin(), m_entries.end(),
        [](const ActivityEntry& e) { return e->status == protocol::ActivityStatus::running; });
    // An active ticker is left alone. Starting it again would begin its second anew, and reloads
    // coming faster than that would keep it from ever firing.
    if (running && !m_ticker.isActive())
        m_ticker.start();
    else if (!running)
        m_ticker.stop();
}

// m_toggled holds the entries flipped away from their default, not those that are open; extrasOf()
// combines the two. erase() returns 0 if the id was absent, so a second call undoes the first. The
// ids outlive a reload.
void ActivityPage::toggle(int64_t entryId)
{
    if (!m_toggled.erase(entryId))
        m_toggled.insert(entryId);
    m_list->refreshRows();
}

// No value lets all sources through, while an empty string selects the entries without a token
// name, so the two must not be merged. The header is refreshed for the button's text.
void ActivityPage::setSource(std::optional<QString> source)
{
    m_source = std::move(source);
    rebuildHeader();
    rebuild();
}

void ActivityPage::setType(TypeFilter type)
{
    m_type = type;
    // Keeps the control in step when the type is set from outside and not by a click on it.
    m_typeControl->setValue(int(type));
    rebuild();
}

// Both filters must pass. An entry without a source counts as having an empty one, which is the
// assistant's choice in the menu.
bool ActivityPage::matches(const ActivityItem& item) const
{
    if (m_source && QString::fromStdString(item.source.value_or(std::string())) != *m_source)
        return false;
    switch (m_type) {
    case TypeFilter::all:
        return true;
    case TypeFilter::commands:
        // A rejected command belongs under refused and not here. Transfers are not split this way,
        // so a rejected one would pass both files and refused.
        return item.type == ActivityType::command && !activityRejected(item);
    case TypeFilter::files:
        return item.type == ActivityType::upload || item.type == ActivityType::download;
    case TypeFilter::refused:
        return activityRejected(item);
    }
    // Reached only with a value outside the enum, which the cast from the control's int does not
    // rule out.
    return true;
}

// Goes by m_entries and not by the list, so the ids are still given while the error view covers
// the page.
std::vector<int64_t> ActivityPage::shownIds() const
{
    std::vector<int64_t> ids;
    for (const ActivityEntry& e : m_entries)
        if (matches(*e))
            ids.push_back(e->id);
    return ids;
}

// The two fixed choices come first, then each name where it first occurs in the loaded entries,
// whatever the type filter says. Sources "beta", none, "alpha", "beta" give: no value, "", "beta",
// "alpha".
std::vector<std::optional<QString>> ActivityPage::sourceChoices() const
{
    std::vector<std::optional<QString>> choices {std::nullopt, QString()};
    std::set<std::string> seen;
    for (const ActivityEntry& e : m_entries)
        if (e->source && !e->source->empty() && seen.insert(*e->source).second)
            choices.emplace_back(QString::fromStdString(*e->source));
    return choices;
}

ActivityList::RowExtras ActivityPage::extrasOf(const ActivityItem& item) const
{
    ActivityList::RowExtras extras;
    // Under a single server the name would be the same in each row. A chat scope without a server
    // still gets it.
    if (!m_scope.serverId)
        extras.serverName = serverLabel(item.serverId);
    if (item.conversationId)
        extras.chatTitle = chatTitle(*item.conversationId);
    const bool running = item.status == protocol::ActivityStatus::running;
    // A running entry is open by default and a finished one closed; a flip reverses either.
    // Running and not flipped is true != false, so open; finished and flipped is false != true,
    // open as well.
    extras.expanded = running != (m_toggled.count(item.id) != 0);
    return extras;
}

// Id 0 is answered before the search, so it does not end up as a deleted server. The last line
// covers entries whose server is no longer in the state's list.
QString ActivityPage::serverLabel(int64_t serverId) const
{
    if (serverId == 0)
        return tx(u"This computer", u"本机");
    for (const protocol::Server& s : m_state.servers())
        if (s.id == serverId)
            return QString::fromStdString(s.name);
    return tx(u"Deleted server", u"已删除的服务器");
}

QString ActivityPage::chatTitle(int64_t chatId) const
{
    for (const protocol::AiConversationSummary& chat : m_state.ai().conversations())
        if (chat.id == chatId)
            return QString::fromStdString(chat.title);
    return tx(u"Chat #", u"对话 #") + QString::number(chatId);
}

// Empty both for a scope without a server and for a server no longer in the list;
// updateHeaderControls() hides the terminal button in either case.
std::optional<protocol::Server> ActivityPage::scopeServer() const
{
    if (!m_scope.serverId)
        return std::nullopt;
    for (const protocol::Server& s : m_state.servers())
        if (s.id == *m_scope.serverId)
            return s;
    return std::nullopt;
}

void ActivityPage::rebuildHeader()
{
    auto* header = static_cast<FlowLayout*>(m_header->layout());
    // The scope title is made again only when what it shows changed, so that it keeps the
    // focus across reloads; the controls after it stay.
    QString titleKey
        = m_scope.key() + QLatin1Char('|') + QString::number(int(kitPalette().text().rgba()));
    // Takes in what the title displays: the chat's title, or the servers with their names.
    // Anything new that the title shows must be added to the key, or it would go stale.
    if (m_scope.chatId)
        titleKey += chatTitle(*m_scope.chatId);
    else
        for (const protocol::Server& s : m_state.servers())
            titleKey += QLatin1Char('|') + QString::number(s.id) + QLatin1Char(':')
                + QString::fromStdString(s.name);
    if (m_title && titleKey == m_titleKey) {
        updateHeaderControls();
        return;
    }
    m_titleKey = titleKey;
    delete m_title;
    if (m_scope.chatId) {
        auto* chip = new QWidget;
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* label = new QLabel(tx(u"Chat: ", u"对话:") + chatTitle(*m_scope.chatId));
        label->setTextFormat(Qt::PlainText);
        label->setFont(kitSmallTitleFont());
        followPalette(label, [=](QPalette& p, const AppPalette& theme) {
            p.setColor(QPalette::WindowText, theme.currentText());
        });
        row->addWidget(label);
        row->addWidget(
            new GlyphView(AppIcon {0xE1B2}, 14, [] { return kitPalette().currentText(); }));
        // The page does not change its own scope. It asks the owner through onScope, and the chip
        // stays until setScope() is called.
        auto* tap = new HoverTap(chip, [this] {
            if (m_actions.onScope)
                m_actions.onScope(ActivityScope {});
        });
        tap->setObjectName(QStringLiteral("activity.chatFilter"));
        tap->setToolTip(tx(u"Remove filter", u"清除筛选"));
        tap->setAccessibleDescription(tx(u"Remove filter", u"清除筛选"));
        m_title = tap;
    } else if (m_scope.serverId) {
        auto* name = static_cast<QLabel*>(
            kitLabel(serverLabel(*m_scope.serverId), kitMediumTitleFont(), InkRole::text));
        name->setObjectName(QStringLiteral("activity.title"));
        m_title = name;
    } else {
        m_title = new ServerFilter(m_state.servers(), [this](std::optional<int64_t> id) {
            // "All servers" on the page of all servers changes nothing.
            if (id && m_actions.onScope)
                m_actions.onScope(ActivityScope {*id, {}});
        });
    }
    // The title goes first: take the other items out and put them back after it.
    while (header->count() > 0)
        header->takeAt(0);
    header->addWidget(m_title);
    header->addWidget(m_inUse);
    header->addWidget(m_sourceButton);
    header->addWidget(m_typeControl);
    header->addWidget(m_openTerminal);
    header->addWidget(m_pauseToken);
    updateHeaderControls();
    // Qt puts a new widget at the end of the focus chain, so a remade title would be reached after
    // the controls it stands before. The order is therefore set again each time.
    QWidget::setTabOrder(m_title, m_sourceButton);
    QWidget::setTabOrder(m_sourceButton, m_typeControl);
    QWidget::setTabOrder(m_typeControl, m_openTerminal);
    QWidget::setTabOrder(m_openTerminal, m_pauseToken);
    header->invalidate();
}

void ActivityPage::updateHeaderControls()
{
    m_openTerminal->setVisible(scopeServer().has_value());

    // Who uses this server now: the tool of the newest loaded entry that names a token.
    McpController& mcp = m_state.mcp();
    // Shown for a plain server scope only; a chat scope or the page of all servers never shows it.
    const bool inUse = m_scope.serverId && !m_scope.chatId && mcp.inUse(*m_scope.serverId);
    std::optional<protocol::McpTokenInfo> token;
    if (inUse)
        for (const ActivityEntry& e : m_entries) {
            if (!e->tokenId)
                continue;
            for (const protocol::McpTokenInfo& t : mcp.tokens())
                if (t.id == *e->tokenId)
                    token = t;
            // Stops at the newest entry with a token even if that token is no longer known. An
            // older entry would name a tool that was not the last one; the general name is used
            // instead.
            break;
        }
    QString name = tx(u"MCP server", u"MCP 服务");
    if (token) {
        const auto activity = mcp.activityOf(token->id);
        // The name the client reports is preferred, and the token's own name stands in when there
        // is none.
        name = activity && !activity->client.isEmpty() ? activity->client
                                                       : QString::fromStdString(token->name);
    }
    m_inUseText->setText(name + tx(u" is using it", u" 正在使用"));
    m_inUse->setVisible(inUse);
    // A token that is already disabled offers nothing to pause, so the id is cleared and the
    // button hidden with it.
    m_pauseTokenId = token && token->enabled ? std::optional<int64_t>(token->id) : std::nullopt;
    m_pauseToken->setVisible(m_pauseTokenId.has_value());

    QString choice = tx(u"All sources", u"所有来源");
    if (m_source)
        choice = m_source->isEmpty() ? tx(u"AI assistant", u"AI 助手") : *m_source;
    m_sourceButton->setChoice(choice);
}

// Runs once with the default of 7, giving "Kept for 7 days, on this computer only", and again when
// readRetention() has an answer.
void ActivityPage::rebuildFooter()
{
    m_kept->setText(tx(u"Kept for ", u"保存最近 ") + QString::number(m_retentionDays)
        + txPlural(m_retentionDays, u" day, on this computer only", u" days, on this computer only",
            u" 天,仅存在本机"));
}

void ActivityPage::rebuild()
{
    // Deleting the widget also takes it out of the stacked layout, so old views do not pile up
    // there.
    delete m_empty;
    m_empty = nullptr;
    std::vector<ActivityEntry> shown;
    // Before the first answer neither view below is made, so the page stays blank and does not
    // claim that nothing was recorded.
    if (!m_error && m_loaded) {
        shown.reserve(m_entries.size());
        for (const ActivityEntry& e : m_entries)
            if (matches(*e))
                shown.push_back(e);
    }
    // An error wins over entries that are loaded: shown is left empty, and the error view covers
    // the list.
    if (m_error) {
        m_empty = new EmptyState(
            AppIcon {0xE193}, {}, tx(u"Could not load: ", u"读取失败:") + failureOwnText(m_error));
        m_empty->setObjectName(QStringLiteral("activity.error"));
    } else if (m_loaded && shown.empty()) {
        m_empty = new EmptyState(AppIcons::history, tx(u"Nothing recorded yet", u"还没有记录"),
            tx(u"Commands the AI assistant and AI tools coming through MCP run, and files they "
               u"transfer, are recorded here.",
                u"AI 助手和通过 MCP 连接的 AI 工具执行的命令、传输的文件都会记录在这里。"));
        m_empty->setObjectName(QStringLiteral("activity.empty"));
    }
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs()).toLocalTime().date();
    // Must be worked out before shown is moved from in the next line. With no rows on screen the
    // list is not told of more.
    const bool more = m_hasMore && !shown.empty();
    m_list->setEntries(std::move(shown), more, today);
    if (m_empty) {
        m_body->addWidget(m_empty);
        m_body->setCurrentWidget(m_empty);
    } else {
        m_body->setCurrentWidget(m_list);
    }
}

void ActivityPage::openSourceMenu()
{
    const std::vector<std::optional<QString>> choices = sourceChoices();
    std::vector<AppMenuEntry<int>> entries;
    // The menu's value is the index into choices. Comparing the optionals puts the tick on "All
    // sources" only when m_source has no value, and on the assistant when it is an empty string.
    for (size_t i = 0; i < choices.size(); ++i) {
        const std::optional<QString>& c = choices[i];
        QString label = !c ? tx(u"All sources", u"所有来源")
            : c->isEmpty() ? tx(u"AI assistant", u"AI 助手")
                           : *c;
        entries.push_back(AppMenuItem<int> {int(i), label,
            c == m_source ? std::optional<AppIcon>(AppIcons::check) : std::nullopt, {}, {}, false,
            true, QStringLiteral("activity.source.") + QString::number(i)});
    }
    const QPoint at = m_sourceButton->mapTo(window(), QPoint(0, m_sourceButton->height()));
    // The coroutine gets its own copy of the choices. A reload while the menu is open may change
    // what sourceChoices() returns, and the chosen index must still mean the entry that was
    // clicked.
    const auto run = [](QPointer<ActivityPage> self, std::vector<std::optional<QString>> choices,
                         QCoro::Task<std::optional<int>> menu) -> QCoro::Task<void> {
        const std::optional<int> chosen = co_await std::move(menu);
        // No value means the menu was closed without a choice, and the filter stays as it is.
        if (!chosen || !self)
            co_return;
        self->setSource(choices[size_t(*chosen)]);
    };
    run(QPointer<ActivityPage>(this), choices, showAppMenu<int>(this, at, std::move(entries)));
}

} // namespace tarnwick
