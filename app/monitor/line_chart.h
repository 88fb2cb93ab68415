// A time-series chart painted by hand: a value scale on the left, the window's start and end
// below, lines, dashed lines or bands per series, and a read-out of the values under the
// pointer. Thinned to about one point per 2 pixels of plot width.
#pragma once

#include "monitor/chart_math.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class LineChart final : public QWidget {
    Q_OBJECT

public:
    using Format = std::function<QString(double)>;
    static constexpr int kHeight = 132;

    struct Data {
        std::vector<ChartTime> times;
        std::vector<ChartSeries> series;
        ChartTime start;
        ChartTime end;
        Format format;
        Format axisFormat;
        std::optional<double> maxValue;
        std::function<double(double)> maxOf;
        std::function<QString(ChartTime)> timeLabel;
    };

    explicit LineChart(Data data, QWidget* parent = nullptr);
    void setData(Data data);
    // The top of the value scale for the current data.
    [[nodiscard]] double scaleTop() const;
    [[nodiscard]] QSize sizeHint() const override { return {320, kHeight}; }
    // The pointer's x for the read-out; none hides it (also for tests and renders).
    void setHoverX(std::optional<double> x);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Data m_data;
    std::optional<double> m_hoverX;
};

// The swatch of a series in a legend: 18 px wide.
class ChartLegendMark final : public QWidget {
public:
    ChartLegendMark(bool dashed, bool band, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {18, 12}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_dashed;
    bool m_band;
};

} // namespace tarnwick
