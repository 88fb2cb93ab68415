// One entry of the activity log as its page lists it (time, status icon, main line, meta line,
// output box) and the day heading between entries of different days. Both hold no state of
// their own: the page gives them what to show and keeps the output flips.
#pragma once

#include "protocol_types.h"

#include <QDate>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick {

struct ActivityRowInputs {
    protocol::ActivityItem item;
    // The server label; none on a server's own page.
    std::optional<QString> serverName;
    // The title of the entry's chat; none when it has no chat.
    std::optional<QString> chatTitle;
    bool expanded = false;
    // The clock of the build, milliseconds since the epoch: a running entry's time so far.
    int64_t nowMs = 0;
};

class ActivityEntryRow final : public QWidget {
    Q_OBJECT
public:
    explicit ActivityEntryRow(QWidget* parent = nullptr);

    // Builds the row anew for `inputs` (keyed "activity-" and the entry id).
    void setInputs(ActivityRowInputs inputs);
    [[nodiscard]] const ActivityRowInputs& inputs() const { return m_inputs; }

    // Flips the output box; the page keeps the flip.
    std::function<void()> onToggle;
    // Without it, a chat's connect entry offers no "Open this chat".
    std::function<void(int64_t chatId)> onOpenChat;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();

    ActivityRowInputs m_inputs;
    QWidget* m_content = nullptr; // Child, made again by each build.
};

class ActivityDayLabel final : public QWidget {
    Q_OBJECT
public:
    // `day` is a local date; "Today" and "Yesterday" are taken against `today`.
    ActivityDayLabel(QDate day, QDate today, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

} // namespace tarnwick
