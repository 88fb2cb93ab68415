// The list of saved assistant chats that the panel slides over its side: a new chat, a search
// by title or server name, and per chat open, rename and delete. The controller holds the
// chats; the list shows them and calls it, and follows its changes (rows are kept by chat id,
// so hover and focus survive).
#pragma once

#include "protocol_types.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tarnwick {

class AppIconButton;
class ChatRow;

// What the list reads of the assistant's controller and asks of it. `notifier` emits
// `changed()` after each change of the chats or of the open chat.
struct AiChatListSource {
    QPointer<QObject> notifier;
    std::function<std::vector<protocol::AiConversationSummary>()> conversations;
    std::function<std::optional<int64_t>()> currentId;
    std::function<void()> newConversation;
    std::function<QCoro::Task<void>(int64_t id)> open;
    std::function<QCoro::Task<void>(int64_t id, std::string title)> rename;
    std::function<QCoro::Task<void>(int64_t id)> remove;
};

class AiChatList final : public QWidget {
    Q_OBJECT

public:
    // `servers` name and find the chats' servers. `onPicked` runs after a chat was opened or a
    // new one started; `onCollapse` by the "Hide chats" button.
    AiChatList(AiChatListSource source, std::vector<protocol::Server> servers,
        std::function<void()> onPicked, std::function<void()> onCollapse,
        QWidget* parent = nullptr);

    void setServers(std::vector<protocol::Server> servers);

    [[nodiscard]] bool searching() const { return m_searching; }
    void toggleSearch();
    // The ids of the chats shown, in order.
    [[nodiscard]] std::vector<int64_t> shownIds() const;
    [[nodiscard]] QString emptyText() const;

    QCoro::Task<void> openChat(int64_t id);
    QCoro::Task<void> renameChat(protocol::AiConversationSummary summary);
    QCoro::Task<void> deleteChat(protocol::AiConversationSummary summary);

public slots:
    // Reads the controller again.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] std::optional<QString> serverName(int64_t serverId) const;
    [[nodiscard]] bool matches(const protocol::AiConversationSummary& summary) const;

    AiChatListSource m_source;
    std::vector<protocol::Server> m_servers;
    std::function<void()> m_onPicked;
    std::function<void()> m_onCollapse;
    QString m_query;
    bool m_searching = false;

    AppIconButton* m_searchToggle; // Children, all.
    QLineEdit* m_search;
    QVBoxLayout* m_rows;
    QLabel* m_empty;
    std::map<int64_t, ChatRow*> m_rowById;
};

// "Names can be up to 80 characters" past 80 letters (grapheme clusters), "Required" for a
// blank name; nothing for a good one.
[[nodiscard]] std::optional<QString> validateChatName(const QString& name);

} // namespace tarnwick
