// The activity log's part of the settings window: how long the backend keeps the log (read
// once, when first shown) and clearing it. Answers that arrive after the view has gone are
// dropped.
#pragma once

#include <QWidget>

#include <optional>

class QHBoxLayout;

namespace tarnwick {

class AppSegmented;

class ActivitySettings final : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySettings(QWidget* parent = nullptr);

    [[nodiscard]] std::optional<int64_t> retentionDays() const { return m_days; }

    // The period's segment label: "1 day", "7 days" / "7 天".
    [[nodiscard]] static QString daysLabel(int64_t days);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showDays(std::optional<int64_t> days);
    void setDays(int64_t days);
    void clear();
    void say(const QString& text);

    std::optional<int64_t> m_days;
    bool m_asked = false;
    QHBoxLayout* m_retentionBody; // Holds the segmented control once the period is known.
    AppSegmented* m_retention = nullptr;
};

} // namespace tarnwick
