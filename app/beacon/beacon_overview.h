// The agents page's first section: a summary of all agents, a banner for each of the first
// three that stopped reporting, and a wide table of every agent with live figures. The table's
// rows are kept by agent id and painted by hand, so a refresh of a long list costs little.
#pragma once

#include "backend/beacon_data.h"
#include "widgets/kit_accessibility.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

// The operating-system name and the architecture, those present, joined with " · ".
[[nodiscard]] QString beaconSystemLine(const std::optional<BeaconSystem>& system);
// "3 agents · 2 online · 1 offline · 2 alerts firing".
[[nodiscard]] QString beaconSummaryLine(const BeaconList& list);
// "<name> has not reported for <minutes> minutes."
[[nodiscard]] QString beaconOfflineText(const BeaconProbe& probe, const QDateTime& now);
// The offline agents that get a banner: the first three in list order.
[[nodiscard]] std::vector<const BeaconProbe*> beaconOfflineBanners(const BeaconList& list);

// The table's columns: their widths and the gap before the first and after every cell.
struct BeaconTableColumns {
    static constexpr int kGap = 12;
    static constexpr int kWidths[9] = {200, 190, 96, 96, 140, 170, 170, 80, 96};
    static constexpr int kWidth = 1358;
    static constexpr int kHeaderHeight = 34;
    static constexpr int kRowHeight = 46;
    [[nodiscard]] static QString header(int column);
    [[nodiscard]] static int left(int column);
};

// One agent row: every cell painted by the row itself. Clicking it, or Enter and Space while
// it has the focus, opens the agent.
class BeaconTableRow final : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    explicit BeaconTableRow(QWidget* parent = nullptr);
    // `nowMs`: the time of the refresh, in milliseconds since the epoch.
    void setProbe(const BeaconProbe& probe, qint64 nowMs);
    [[nodiscard]] const BeaconProbe& probe() const { return m_probe; }
    // The texts of the nine cells as painted ("—" for an empty cell); for tests.
    [[nodiscard]] QStringList cellTexts() const;
    // Whether the meter of cell `column` (2 CPU, 3 memory, 4 disk) is in the warning colours.
    [[nodiscard]] bool meterWarns(int column) const;
    // Whether the last-report cell is in the danger colour.
    [[nodiscard]] bool lastReportDanger() const { return !m_probe.online && m_probe.lastSeenAt; }

    std::function<void(const QString& id)> onOpen;

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ListItem;
    }
    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Meter {
        double percent = 0;
        QString label;
    };
    void paintMeter(QPainter& p, const QRect& cell, const Meter& meter) const;

    BeaconProbe m_probe;
    QString m_cells[9];
    std::optional<Meter> m_meters[3];
    std::optional<QString> m_tag;
    bool m_hovered = false;
    bool m_pressed = false;
};

// The header row and the agent rows, 1358 wide; rows are reused by agent id.
class BeaconTable final : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    explicit BeaconTable(QWidget* parent = nullptr);
    void setProbes(const std::vector<BeaconProbe>& probes, const QDateTime& now);
    [[nodiscard]] BeaconTableRow* row(const QString& id) const;
    [[nodiscard]] QList<BeaconTableRow*> rows() const { return m_order; }
    [[nodiscard]] QSize sizeHint() const override;

    std::function<void(const QString& id)> onOpen;

    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::List; }
    [[nodiscard]] QString accessibleLabel() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::map<QString, BeaconTableRow*> m_rows; // Children.
    QList<BeaconTableRow*> m_order;
};

struct BeaconOverviewInputs {
    // The agent list, shared with whoever delivered it; none before the first answer.
    std::shared_ptr<const BeaconList> list;
    std::optional<QString> error;
    QDateTime now;
};

class BeaconOverview final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> add;
        std::function<void(const QString& id)> open;
        std::function<void()> alerts;
        std::function<void()> retry;
    };
    explicit BeaconOverview(Actions actions, QWidget* parent = nullptr);
    void setInputs(BeaconOverviewInputs inputs);
    [[nodiscard]] BeaconTable* table() const { return m_table; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Shape { loading, failed, empty, list };
    void showShape(Shape shape);
    void buildList();
    void fillList();
    void placeHeader();

    Actions m_actions;
    BeaconOverviewInputs m_inputs;
    std::optional<Shape> m_shape;
    QPointer<QWidget> m_body; // Child: the view of the current shape.
    // The list's pieces, alive while the shape is `list`.
    QWidget* m_head = nullptr;
    QWidget* m_titleBlock = nullptr;
    QWidget* m_buttons = nullptr;
    QWidget* m_summary = nullptr;
    QVBoxLayout* m_banners = nullptr;
    QString m_bannerKey;
    QScrollArea* m_sideways = nullptr;
    BeaconTable* m_table = nullptr;
};

} // namespace tarnwick
