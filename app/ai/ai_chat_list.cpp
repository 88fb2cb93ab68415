/*
 * Lists the saved chats with a search field, and lets the user open, rename, delete or start one.
 * The data stays with the AiChatListSource: refresh() reads it and brings the rows into line, and
 * runs again on the notifier's changed(), on new servers and on each edit of the query. A row
 * reports clicks and menu choices through callbacks, which start the coroutines openChat,
 * renameChat and deleteChat. These wait for dialogs or for the source, so they check after waiting
 * that the list still exists before they touch it.
 */
#include "ai/ai_chat_list.h"

#include "ai/relative_time.h"
#include "l10n/localization.h"
#include "widgets/name_dialog.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/dialogs.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_theme.h"
#include "widgets/divider.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kMoreIcon {0xE0B6};
constexpr AppIcon kCollapseIcon {0xE21C};
// Counted in visible characters, not in QString units. The message in validateChatName spells the
// number out, so change both together.
constexpr int kNameLimit = 80;

enum class RowAction { rename, remove };

} // namespace

// One chat: its title (cut with an ellipsis) and how long ago it changed, or the More button
// while hovered, focused or its menu is open. The open chat's row has the raised fill.
class ChatRow final : public QWidget, public AccessibleControl {
public:
    // `onAction` gets the chat as the row shows it now, so a rename in between is seen.
    ChatRow(std::function<void()> onOpen,
        std::function<void(RowAction, const protocol::AiConversationSummary&)> onAction)
        : m_onOpen(std::move(onOpen))
        , m_onAction(std::move(onAction))
        , m_more(new AppIconButton(
              kMoreIcon, 14, [] { return tx(u"More", u"更多"); }, this))
    {
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(34);
        setMouseTracking(true);
        m_more->setObjectName(QStringLiteral("ai.chat.more"));
        m_more->setBoxSize(24);
        // Hidden until paintEvent finds that the row should show it.
        m_more->hide();
        connect(m_more, &QAbstractButton::clicked, this, [this] { openMenu(); });
    }

    // Called on each refresh, for new and reused rows alike. The relative time is worked out here
    // and not while painting, so it stands still until the next refresh.
    void set(
        const protocol::AiConversationSummary& summary, std::optional<QString> server, bool current)
    {
        m_summary = summary;
        m_current = current;
        m_title = QString::fromStdString(summary.title);
        m_time = relativeTime(summary.updatedAt);
        setToolTip(server ? m_title + QStringLiteral("  ·  ") + *server : m_title);
        setObjectName(QStringLiteral("ai.chat.") + QString::number(summary.id));
        update();
    }
    [[nodiscard]] bool isCurrent() const { return m_current; }
    [[nodiscard]] AppIconButton* moreButton() const { return m_more; }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ListItem;
    }
    [[nodiscard]] QString accessibleLabel() const override { return m_title; }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        state.selected = m_current;
        return state;
    }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { m_onOpen(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The free pixel above and below keeps the fills of neighbouring rows apart.
        const QRectF box = QRectF(rect()).adjusted(0, 1, 0, -1);
        if (m_current || m_hovered || hasFocus()) {
            painter.setPen(Qt::NoPen);
            // The open chat keeps its raised fill under the pointer too, so hovering does not hide
            // which chat is open.
            painter.setBrush(m_current ? p.raised() : p.hover());
            painter.drawRoundedRect(box, 6, 6);
        }
        // The More button is shown and placed while painting, so a change of hover, focus or menu
        // state needs no more than update().
        const bool trailingButton = showsMore();
        m_more->setVisible(trailingButton);
        m_more->move(width() - m_more->width() - 6, (height() - m_more->height()) / 2);
        // Right edge of the space left for the title. In a row 240 wide, a time text of 40 moves
        // it from 230 to 182; a More button of 24 stands at 210 and moves it to 204.
        int right = width() - 10;
        if (!trailingButton) {
            painter.setFont(kitFont(11));
            painter.setPen(p.textMuted());
            const int w = painter.fontMetrics().horizontalAdvance(m_time);
            painter.drawText(QRectF(right - w, 0, w, height()), Qt::AlignVCenter, m_time);
            right -= w + 8;
        } else {
            right = m_more->x() - 6;
        }
        painter.setFont(kitFont(13));
        painter.setPen(p.text());
        paintElidedText(painter, QRectF(10, 0, right - 10, height()), m_title,
            Qt::AlignVCenter | Qt::AlignLeft);
    }
    void enterEvent(QEnterEvent*) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hovered = false;
        update();
    }
    // Only a repaint is needed, because painting asks hasFocus() itself.
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A press that is let go outside the row does not open the chat.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onOpen();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            m_onOpen();
            return;
        case Qt::Key_Menu:
        case Qt::Key_F2:
            openMenu();
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }

private:
    [[nodiscard]] bool showsMore() const
    {
        // The menu and the button's own focus count as well: without them the button would vanish
        // once the pointer moves into the menu or Tab moves focus from the row to the button.
        return m_hovered || m_menuOpen || hasFocus() || m_more->hasFocus();
    }

    void openMenu() { runMenu(this); }

    // Static and given a QPointer, because refresh() can delete the row while the menu is open and
    // `this` would then dangle. The row has to exist on entry, as it is used unchecked up to the
    // co_await.
    static QCoro::Task<void> runMenu(QPointer<ChatRow> row)
    {
        row->m_menuOpen = true;
        row->update();
        std::vector<AppMenuEntry<RowAction>> entries;
        AppMenuItem<RowAction> rename;
        rename.value = RowAction::rename;
        rename.label = tx(u"Rename", u"重命名");
        rename.key = QStringLiteral("ai.chat.rename");
        entries.emplace_back(rename);
        entries.emplace_back(AppMenuDivider {});
        AppMenuItem<RowAction> remove;
        remove.value = RowAction::remove;
        remove.label = tx(u"Delete chat", u"删除对话");
        remove.destructive = true;
        remove.key = QStringLiteral("ai.chat.delete");
        entries.emplace_back(remove);
        const QPoint at = row->m_more->mapTo(row->window(), QPoint(0, row->m_more->height()));
        const auto chosen = co_await showAppMenu<RowAction>(row, at, std::move(entries));
        // Nothing of the row may be touched before this test; a choice made for a deleted row is
        // dropped.
        if (!row)
            co_return;
        // Reset also when the menu was closed without a choice, or the More button would stay on
        // show.
        row->m_menuOpen = false;
        row->update();
        if (chosen)
            row->m_onAction(*chosen, row->m_summary);
    }

    std::function<void()> m_onOpen;
    std::function<void(RowAction, const protocol::AiConversationSummary&)> m_onAction;
    AppIconButton* m_more; // Child.
    protocol::AiConversationSummary m_summary;
    QString m_title;
    QString m_time;
    bool m_current = false;
    bool m_hovered = false;
    bool m_menuOpen = false;
};

// Returns the message to show, or none if the name will do. Blanks at either end do not count, and
// renameChat trims them off in the same way before saving.
std::optional<QString> validateChatName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return tx(u"Required", u"必填");
    // Counts what a reader sees as one character: an "e" followed by a combining accent is two
    // QString units but one step here. For "abc" the finder stops at 1, 2 and 3 and then gives -1,
    // so the count is 3.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    int letters = 0;
    while (finder.toNextBoundary() >= 0)
        ++letters;
    // 80 characters pass and 81 are turned down.
    if (letters > kNameLimit)
        return tx(u"Names can be up to 80 characters", u"名称最多 80 个字");
    return std::nullopt;
}

AiChatList::AiChatList(AiChatListSource source, std::vector<protocol::Server> servers,
    std::function<void()> onPicked, std::function<void()> onCollapse, QWidget* parent)
    : QWidget(parent)
    , m_source(std::move(source))
    , m_servers(std::move(servers))
    , m_onPicked(std::move(onPicked))
    , m_onCollapse(std::move(onCollapse))
    , m_searchToggle(
          new AppIconButton(AppIcons::search, 16, [] { return tx(u"Search chats", u"搜索对话"); }))
    , m_search(new QLineEdit)
    , m_rows(new QVBoxLayout)
    , m_empty(static_cast<QLabel*>(kitLabel({}, kitFont(12), InkRole::textMuted)))
{
    setObjectName(QStringLiteral("ai.chats"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 8, 8);
    header->addWidget(
        kitLabel(tx(u"AI assistant", u"AI 助手"), kitFont(14, 500), InkRole::text), 1);
    m_searchToggle->setObjectName(QStringLiteral("ai.chats.searchToggle"));
    m_searchToggle->setCheckable(true);
    connect(m_searchToggle, &QAbstractButton::clicked, this, [this] { toggleSearch(); });
    header->addWidget(m_searchToggle);
    auto* collapse
        = new AppIconButton(kCollapseIcon, 16, [] { return tx(u"Hide chats", u"收起对话列表"); });
    collapse->setObjectName(QStringLiteral("ai.chats.collapse"));
    connect(collapse, &QAbstractButton::clicked, this, [this] {
        if (m_onCollapse)
            m_onCollapse();
    });
    header->addWidget(collapse);
    column->addLayout(header);
    column->addWidget(new Divider);

    // Body.
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 8, 8, 8);
    body->setSpacing(8);
    auto* newChat
        = new AppButton(AppButton::Kind::outlined, AppIcons::add, tx(u"New chat", u"新对话"));
    newChat->setObjectName(QStringLiteral("ai.chats.new"));
    // The new chat is asked for first and the pick reported after it, without waiting; openChat,
    // by contrast, reports only once the opening has succeeded.
    connect(newChat, &QAbstractButton::clicked, this, [this] {
        if (m_source.newConversation)
            m_source.newConversation();
        if (m_onPicked)
            m_onPicked();
    });
    body->addWidget(newChat);
    m_search->setObjectName(QStringLiteral("ai.chats.search"));
    m_search->setPlaceholderText(tx(u"Search chats or servers", u"搜索对话或服务器"));
    m_search->setAccessibleName(tx(u"Search chats", u"搜索对话"));
    m_search->setClearButtonEnabled(true);
    m_search->hide();
    // Fires on typing, on the clear button and on the clear() in toggleSearch, so m_query follows
    // the field in each case.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_query = text;
        refresh();
    });
    body->addWidget(m_search);
    body->addWidget(kitLabel(tx(u"Chats", u"对话"), kitFont(11, 500), InkRole::textSecondary));

    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    // The rows have a layout of their own, so refresh() can number them from 0 whatever else
    // stands in the column.
    listColumn->addLayout(m_rows);
    m_empty->setObjectName(QStringLiteral("ai.chats.empty"));
    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignCenter);
    listColumn->addWidget(m_empty);
    // Takes up the spare height, so a few rows stay at the top instead of spreading out.
    listColumn->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(scroll);
    body->addWidget(scroll, 1);
    column->addLayout(body, 1);

    // Connected by name at run time: the notifier must have a signal changed() and refresh() must
    // stay a slot. Renaming either one still compiles but leaves the list without updates.
    if (m_source.notifier)
        connect(m_source.notifier, SIGNAL(changed()), this, SLOT(refresh()));
    refresh();
}

void AiChatList::setServers(std::vector<protocol::Server> servers)
{
    // Server names are used in the tooltips and in the search, so both have to be worked out
    // again.
    m_servers = std::move(servers);
    refresh();
}

// None for a server that is not in the list; the chat's tooltip is then its title alone, and a
// search can find it by title only.
std::optional<QString> AiChatList::serverName(int64_t serverId) const
{
    for (const auto& server : m_servers)
        if (server.id == serverId)
            return QString::fromStdString(server.name);
    return std::nullopt;
}

bool AiChatList::matches(const protocol::AiConversationSummary& summary) const
{
    // Case and outer blanks are ignored: " Prod " finds "prod-db". A query of blanks alone lets
    // everything through.
    const QString q = m_query.trimmed().toLower();
    if (q.isEmpty())
        return true;
    if (QString::fromStdString(summary.title).toLower().contains(q))
        return true;
    const auto server = serverName(summary.serverId);
    return server && server->toLower().contains(q);
}

void AiChatList::toggleSearch()
{
    m_searching = !m_searching;
    m_searchToggle->setChecked(m_searching);
    m_search->setVisible(m_searching);
    if (m_searching) {
        m_search->setFocus();
    } else {
        // Closing the search drops its text, so that a hidden field does not go on filtering the
        // list.
        m_search->clear();
        m_query.clear();
    }
    refresh();
}

// Reuses rows by chat id, so that hover, focus and an open menu survive an update. Rows still
// wanted move from m_rowById to `kept`; what is left behind gets deleted. With rows 1, 2 and 3 on
// show and a source that now gives 3, 1, 4, rows 3 and 1 are reused, 4 is made and 2 is deleted.
void AiChatList::refresh()
{
    const std::vector<protocol::AiConversationSummary> chats = m_source.conversations
        ? m_source.conversations()
        : std::vector<protocol::AiConversationSummary> {};
    const auto current = m_source.currentId ? m_source.currentId() : std::nullopt;
    std::map<int64_t, ChatRow*> kept;
    int index = 0;
    for (const auto& summary : chats) {
        if (!matches(summary))
            continue;
        ChatRow* row = nullptr;
        if (auto it = m_rowById.find(summary.id); it != m_rowById.end()) {
            row = it->second;
            m_rowById.erase(it);
        } else {
            // Only the id is captured: `summary` is a reference into a local vector that is gone
            // by the time the row is clicked.
            const int64_t id = summary.id;
            row = new ChatRow([this, id] { openChat(id); },
                [this](RowAction action, const protocol::AiConversationSummary& shown) {
                    if (action == RowAction::rename)
                        renameChat(shown);
                    else
                        deleteChat(shown);
                });
        }
        row->set(summary, serverName(summary.serverId), current && *current == summary.id);
        // Inserting a widget that is already in the layout moves it. The rows before `index` are
        // settled by then, so the list ends up in the source's order, and a new row gets its
        // parent here.
        m_rows->insertWidget(index++, row);
        kept[summary.id] = row;
    }
    // Deleting a row also takes it out of the layout and clears the QPointer of a menu still
    // waiting on it.
    for (auto& [id, row] : m_rowById)
        delete row;
    m_rowById = std::move(kept);
    m_empty->setText(emptyText());
    m_empty->setVisible(m_rowById.empty());
}

QString AiChatList::emptyText() const
{
    // Asks the source again without the filter, to tell a list with no chats from a search with no
    // hits.
    if (!m_source.conversations || m_source.conversations().empty())
        return tx(u"No saved chats yet. Chats are saved here automatically once you ask something.",
            u"还没有保存的对话。提问之后,对话会自动保存在这里。");
    return tx(u"No matching chats", u"没有匹配的对话");
}

// Walks the layout to get the order on screen; m_rowById is sorted by id and serves only to look
// up the id of each row.
std::vector<int64_t> AiChatList::shownIds() const
{
    std::vector<int64_t> out;
    for (int i = 0; i < m_rows->count(); ++i)
        if (auto* row = dynamic_cast<ChatRow*>(m_rows->itemAt(i)->widget()))
            for (const auto& [id, r] : m_rowById)
                if (r == row)
                    out.push_back(id);
    return out;
}

QCoro::Task<void> AiChatList::openChat(int64_t id)
{
    QPointer self(this);
    // A copy, so the function object outlives the wait even if the list, and m_source with it, is
    // deleted meanwhile.
    const auto open = m_source.open;
    if (!open)
        co_return;
    try {
        co_await open(id);
    } catch (const std::exception&) {
        // A failed open shows nothing here; the list stays.
        co_return;
    }
    // Reached only when the open succeeded, and skipped if the list went away during the wait.
    if (self && m_onPicked)
        m_onPicked();
}

// Takes the summary by value: the row passes a reference to its own copy, which a refresh may
// change or destroy while the dialog is up.
QCoro::Task<void> AiChatList::renameChat(protocol::AiConversationSummary summary)
{
    QPointer self(this);
    NameDialogOptions options;
    options.title = tx(u"Rename chat", u"重命名对话");
    options.initial = QString::fromStdString(summary.title);
    options.validator = validateChatName;
    const auto name = co_await showNameDialog(this, options);
    // The list is tested first because m_source belongs to it; no name means that the dialog was
    // cancelled.
    if (!self || !name || !m_source.rename)
        co_return;
    const auto rename = m_source.rename;
    // No row is touched here: a new title appears when the source signals a change, and after an
    // exception the old one simply stays.
    try {
        co_await rename(summary.id, name->trimmed().toStdString());
    } catch (const std::exception&) {
    }
}

// By value for the same reason as in renameChat. The chat to delete is fixed when the dialog
// opens, so a refresh in between cannot switch it for another.
QCoro::Task<void> AiChatList::deleteChat(protocol::AiConversationSummary summary)
{
    QPointer self(this);
    const QString title = QString::fromStdString(summary.title);
    ConfirmDialogOptions options;
    options.title = tx(u"Delete this chat?", u"删除这段对话?");
    options.message = tx(u"“%1” will be deleted and cannot be recovered. The activity log is not "
                         u"affected.",
        u"“%1”会被删除,删除后无法恢复。操作记录不受影响。")
                          .arg(title);
    options.confirmLabel = tx(u"Delete", u"删除");
    options.destructive = true;
    const bool confirmed = co_await showConfirmDialog(this, options);
    if (!self || !confirmed || !m_source.remove)
        co_return;
    // Copied before the wait, as in openChat. The row disappears through the refresh that follows
    // the source's signal, not through this call.
    const auto remove = m_source.remove;
    try {
        co_await remove(summary.id);
    } catch (const std::exception&) {
    }
}

void AiChatList::paintEvent(QPaintEvent*)
{
    // Raised over the panel it slides across, with a border on its right side.
    QPainter painter(this);
    // The background goes first, as it covers the whole widget and would otherwise wipe out the
    // border column.
    painter.fillRect(rect(), kitPalette().elevated());
    painter.fillRect(QRect(width() - 1, 0, 1, height()), kitPalette().border());
}

} // namespace tarnwick
