// Keeps the status of the automatic command review current while shown: loads it at once, then
// every 5 s, one fetch at a time; a new reload key (the AI settings key changes on every save)
// clears the status and loads again, and an answer for an older key is dropped.
#pragma once

#include "protocol_types.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace tarnwick {

class AppButton;
class GlyphView;

// The poll timer of one view; tests drive it by hand.
class AiPollTimer {
public:
    virtual ~AiPollTimer() = default;
    virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    virtual void stop() = 0;
};

class AiReviewStatusBuilder final : public QWidget {
    Q_OBJECT

public:
    using Fetch = std::function<QCoro::Task<protocol::AiReviewStatus>(bool retry)>;
    static constexpr std::chrono::seconds kInterval {5};

    // `child` (may be null) is shown inside and owned; it reads `status()` on `statusChanged`.
    // Without `fetch` the backend's review status is asked; without `timer`, a QTimer.
    // The reload key is held, so that a later key can never be a new object at its address.
    explicit AiReviewStatusBuilder(std::shared_ptr<const void> reloadKey, QWidget* child = nullptr,
        Fetch fetch = {}, std::unique_ptr<AiPollTimer> timer = {}, QWidget* parent = nullptr);
    ~AiReviewStatusBuilder() override;

    [[nodiscard]] const std::optional<protocol::AiReviewStatus>& status() const { return m_status; }
    [[nodiscard]] bool loading() const { return m_loading; }
    // A key that is not the same object restarts the cycle with a cleared status.
    void setReloadKey(std::shared_ptr<const void> key);
    // The child's "Check again".
    void retry() { load(true); }

signals:
    void statusChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load(bool retry);
    static QCoro::Task<void> run(QPointer<AiReviewStatusBuilder> self, Fetch fetch, bool retry);

    std::shared_ptr<const void> m_reloadKey;
    Fetch m_fetch;
    std::unique_ptr<AiPollTimer> m_timer; // Owned.
    std::optional<protocol::AiReviewStatus> m_status;
    bool m_loading = false;
    bool m_started = false;
    int m_generation = 0;
};

// The status line: an icon, the status text (or the checking text) and "Check again"; in the
// warning colour until the review is confirmed available.
class AiReviewStatusSummary final : public QWidget {
    Q_OBJECT

public:
    AiReviewStatusSummary(std::function<void()> retry, QWidget* parent = nullptr);
    void setStatus(const std::optional<protocol::AiReviewStatus>& status);
    [[nodiscard]] bool warning() const { return m_warning; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    std::optional<protocol::AiReviewStatus> m_status;
    bool m_warning = true;
    GlyphView* m_icon = nullptr;
    QWidget* m_iconSlot;
    QLabel* m_text;
    AppButton* m_retry;
};

// A builder whose child is the status line.
[[nodiscard]] AiReviewStatusBuilder* makeAiReviewStatusNotice(
    std::shared_ptr<const void> reloadKey, QWidget* parent = nullptr);

} // namespace tarnwick
