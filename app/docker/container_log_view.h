// A container's followed log: a header with back, download and ask-AI actions, and the lines in
// a read-only text view limited to the log's block count. New lines are appended, never the
// whole text again; the view follows the end until the user scrolls up.
#pragma once

#include "docker/container_logs.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace tarnwick {

class AdaptiveRow;
class AppButton;
class ElidedLabel;
class ScrollingRow;

class ContainerLogView final : public QWidget {
    Q_OBJECT

public:
    // From this width on the header is one row.
    static constexpr int kOneRowFrom = 560;

    struct Actions {
        std::function<void()> back;
        std::function<void()> download;
        std::function<void()> askAi;
    };

    ContainerLogView(ContainerLogs* logs, const protocol::DockerContainer& current, bool analysing,
        Actions actions, QWidget* parent = nullptr);

    [[nodiscard]] ContainerLogs* logs() const { return m_logs; }
    [[nodiscard]] bool following() const { return m_follow; }
    [[nodiscard]] QPlainTextEdit* text() const { return m_text; }
    // The header as one row (a wide view) or the title above the actions (a narrow one).
    [[nodiscard]] AdaptiveRow* header() const { return m_header; }
    void setFollow(bool follow);
    void setCurrent(const protocol::DockerContainer& current, bool analysing);

private:
    void update();

    QPointer<ContainerLogs> m_logs; // Not owned: the session's.
    Actions m_actions;
    AdaptiveRow* m_header = nullptr;
    ScrollingRow* m_actionRow = nullptr;
    ElidedLabel* m_title = nullptr;
    QWidget* m_tagHolder = nullptr;
    AppButton* m_jump = nullptr;
    AppButton* m_ask = nullptr;
    QWidget* m_errorHolder = nullptr;
    QString m_errorText; // The notice shown; empty: none.
    QLabel* m_notice = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_status = nullptr;
    int64_t m_shown = 0;
    bool m_follow = true;
    bool m_scrolling = false;
};

} // namespace tarnwick
