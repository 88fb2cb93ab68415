// The open activity-log tabs of a profile, in tab order, each a scope of the log.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

struct ActivityScope {
    std::optional<int64_t> serverId;
    std::optional<int64_t> chatId;
    friend bool operator==(const ActivityScope&, const ActivityScope&) = default;
    // "chat-" and the chat id, else "server-" and the server id, else "all".
    [[nodiscard]] QString key() const;
};

class ActivityTabs : public QObject {
    Q_OBJECT

public:
    explicit ActivityTabs(QObject* parent = nullptr);

    // Set by the shell: shows one tab.
    std::function<void(const ActivityScope&)> onShow;

    // Adds a tab for the scope when it is not open; with `show`, asks the shell to show it.
    void open(const ActivityScope& scope, bool show = false);
    void close(const ActivityScope& scope);
    [[nodiscard]] bool isOpen(const ActivityScope& scope) const;
    // Replaces an open tab's scope in place (or drops it when the new one is open), then shows
    // the new one. Nothing happens when `from` is not open or equals `to`.
    void replace(const ActivityScope& from, const ActivityScope& to);
    void forgetServer(int64_t serverId);
    [[nodiscard]] const std::vector<ActivityScope>& tabs() const { return m_tabs; }
    void dispose();

signals:
    void changed();

private:
    std::vector<ActivityScope> m_tabs;
};

} // namespace tarnwick
