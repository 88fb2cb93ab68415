/*
 * Paints the chart anew from its data on each paint event; setters and pointer events only store
 * state and request an update. A paint first formats the scale labels, because the widest one
 * fixes the plot's left edge, then thins the samples to the remaining width. Bands go down first,
 * lines over them, both clipped to the plot, and the read-out comes last, outside the clip. Lines,
 * bands and read-out share the same thinned points and the same time and value mappings, so the
 * markers sit exactly on the lines. The legend swatch repeats the series' colours.
 */
#include "monitor/line_chart.h"

#include "widgets/kit_theme.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

QString localTime(ChartTime t, const QString& pattern)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count()).toString(pattern);
}

} // namespace

LineChart::LineChart(Data data, QWidget* parent)
    : QWidget(parent)
    , m_data(std::move(data))
{
    // Without tracking, move events would arrive only while a button is held, and the read-out
    // would not follow a hovering pointer.
    setMouseTracking(true);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_data.series.empty() ? QString() : m_data.series.front().label);
}

// The hover position is kept, so a visible read-out stays under the pointer and shows the new
// values.
void LineChart::setData(Data data)
{
    m_data = std::move(data);
    update();
}

void LineChart::setHoverX(std::optional<double> x)
{
    m_hoverX = x;
    update();
}

// Takes the peak over all samples, including those before the window's start, and starts it at 0,
// so negative values never lower it. A fixed maximum wins over the `maxOf` function, which wins
// over the default rounding.
double LineChart::scaleTop() const
{
    double peak = 0;
    for (const ChartSeries& s : m_data.series) {
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            if (const auto v = seriesValue(s, i))
                peak = std::max(peak, *v);
        }
    }
    double top = m_data.maxValue ? *m_data.maxValue
        : m_data.maxOf           ? m_data.maxOf(peak)
                                 : niceCeiling(peak);
    // yOf() divides by the top, so zero, negative and non-finite tops become 1.
    if (!(top > 0) || !std::isfinite(top))
        top = 1;
    return top;
}

void LineChart::mouseMoveEvent(QMouseEvent* event)
{
    setHoverX(event->position().x());
}

void LineChart::leaveEvent(QEvent*)
{
    setHoverX(std::nullopt);
}

namespace {
// Segments of a dashed line stroked at once.
constexpr qsizetype kDashRun = 8;
} // namespace

void LineChart::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont mono = kitMonoFont(11);
    p.setFont(mono);
    const QFontMetricsF fm(mono);
    const double W = width();
    const double H = height();
    const double top = scaleTop();
    const Format axis = m_data.axisFormat ? m_data.axisFormat : m_data.format;
    const double fractions[] = {0, 0.5, 1};
    QString labels[3];
    double widest = 0;
    for (int i = 0; i < 3; ++i) {
        labels[i] = axis ? axis(fractions[i] * top) : QString::number(fractions[i] * top);
        widest = std::max(widest, fm.horizontalAdvance(labels[i]));
    }
    // At least 56 px, so that short labels of differing length leave the plot's left edge in
    // place.
    const double L = std::max(56.0, widest + 6);
    const double T = 6;
    const double B = H - 18;
    if (W - L <= 0 || B - T <= 0)
        return;
    // Counted in whole milliseconds: a window shorter than 1 ms gives 0 and is not drawn, as xOf()
    // divides by this span.
    const auto spanMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(m_data.end - m_data.start).count();
    if (spanMs <= 0)
        return;

    for (int i = 0; i < 3; ++i) {
        const double y = B - (B - T) * fractions[i];
        p.setPen(QPen(palette.border(), 1));
        p.drawLine(QPointF(L, y), QPointF(W, y));
        p.setPen(palette.textMuted());
        const double w = fm.horizontalAdvance(labels[i]);
        // Centres the text on its grid line: the baseline is moved down by half of ascent minus
        // descent.
        p.drawText(QPointF(L - 6 - w, y + (fm.ascent() - fm.descent()) / 2), labels[i]);
    }
    auto label = [&](ChartTime t, const char* pattern) {
        return m_data.timeLabel ? m_data.timeLabel(t) : localTime(t, QLatin1String(pattern));
    };
    p.setPen(palette.textMuted());
    p.drawText(QPointF(L, B + 4 + fm.ascent()), label(m_data.start, "HH:mm"));
    const QString endText = label(m_data.end, "HH:mm");
    p.drawText(QPointF(W - fm.horizontalAdvance(endText), B + 4 + fm.ascent()), endText);

    const ChartPoints points
        = chartPoints(m_data.times, m_data.series, m_data.start, m_data.end, W - L);
    auto xOf = [&](ChartTime t) {
        const double ms
            = double(
                  std::chrono::duration_cast<std::chrono::microseconds>(t - m_data.start).count())
            / 1000.0;
        return L + ms * (W - L) / double(spanMs);
    };
    // Values outside the scale are drawn on its edge. At the fixed height of 132, B is 114 and T
    // is 6, so 37 on a scale to 50 lies at 114 - 108 * 0.74 = 34.08.
    auto yOf = [&](double v) { return B - (B - T) * std::clamp(v / top, 0.0, 1.0); };

    p.save();
    // Cuts off samples later than the window's end, which the thinning keeps. The extra pixel on
    // each side leaves room for half of the 2 px pen along the plot's edges.
    p.setClipRect(QRectF(L - 1, T - 1, W - L + 2, B - T + 2));
    QColor bandFill = palette.accent();
    bandFill.setAlphaF(0.22);
    // Starts at 1 because series 0 is the base that bands are filled against.
    for (std::size_t s = 1; s < m_data.series.size(); ++s) {
        if (!m_data.series[s].band)
            continue;
        QPainterPath path;
        std::size_t i = 0;
        const auto& mine = points.values[s];
        const auto& base = points.values[0];
        while (i < points.times.size()) {
            if (!mine[i] || !base[i]) {
                ++i;
                continue;
            }
            // Finds the stretch i..j in which both series have values; a gap in either one splits
            // the band. The outline runs forward along this series and back along the base.
            std::size_t j = i;
            while (j < points.times.size() && mine[j] && base[j])
                ++j;
            // A single point encloses no area.
            if (j - i >= 2) {
                QPolygonF poly;
                for (std::size_t k = i; k < j; ++k)
                    poly << QPointF(xOf(points.times[k]), yOf(*mine[k]));
                // Testing before decrementing lets the unsigned index go from j - 1 down to i,
                // even when i is 0.
                for (std::size_t k = j; k-- > i;)
                    poly << QPointF(xOf(points.times[k]), yOf(*base[k]));
                path.addPolygon(poly);
                path.closeSubpath();
            }
            i = j;
        }
        // Without antialiasing: the band's lower edge lies under its line, and a faint fill's
        // upper edge shows no steps, while smoothing a band that turns at every sample costs
        // several times the rest of the chart.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillPath(path, bandFill);
        p.setRenderHint(QPainter::Antialiasing, true);
    }
    for (std::size_t s = 0; s < m_data.series.size(); ++s) {
        const ChartSeries& series = m_data.series[s];
        if (series.band)
            continue;
        QPen pen(series.dashed ? palette.textSecondary() : palette.accent(), 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        // At a pen width of 2 this is a 5 px dash and a 4 px gap.
        if (series.dashed)
            pen.setDashPattern({5.0 / 2, 4.0 / 2}); // In pen widths.
        p.setPen(pen);
        // A long stroked line that turns often makes one complex outline, which costs the
        // rasteriser several times what its parts cost alone. So a solid line is drawn as its
        // segments (the round caps make the joins), and a dashed one in short runs, each
        // starting its dashes where the previous run left off.
        QPolygonF run;
        double dashed = 0; // length drawn so far, in pen widths
        // Draws the points collected since the last gap and empties the run. The dash length is
        // not reset, so the pattern carries on after a gap.
        auto flush = [&] {
            if (run.size() == 1) {
                // A sample with no neighbour (a new source's first one) is a dot, not nothing.
                QPen dot = pen;
                dot.setStyle(Qt::SolidLine);
                dot.setWidthF(pen.widthF() * 2);
                p.setPen(dot);
                p.drawPoint(run.front());
                p.setPen(pen);
            } else if (run.size() >= 2) {
                if (!series.dashed) {
                    QVarLengthArray<QLineF, 256> lines;
                    for (qsizetype k = 1; k < run.size(); ++k)
                        lines.append(QLineF(run[k - 1], run[k]));
                    p.drawLines(lines.constData(), int(lines.size()));
                } else {
                    // Neighbouring runs share a vertex, so the line has no breaks: 20 segments are
                    // drawn as 0..8, 8..16 and 16..20.
                    for (qsizetype k = 0; k + 1 < run.size(); k += kDashRun) {
                        const qsizetype n = std::min<qsizetype>(kDashRun, run.size() - 1 - k);
                        pen.setDashOffset(dashed);
                        p.setPen(pen);
                        p.drawPolyline(run.constData() + k, int(n + 1));
                        // Dash offsets are counted in pen widths, so 30 px drawn with the 2 px pen
                        // advance the offset by 15.
                        for (qsizetype j = k; j < k + n; ++j)
                            dashed += QLineF(run[j], run[j + 1]).length() / pen.widthF();
                    }
                }
            }
            run.clear();
        };
        for (std::size_t i = 0; i < points.times.size(); ++i) {
            const auto& v = points.values[s][i];
            if (!v) {
                flush();
                continue;
            }
            run << QPointF(xOf(points.times[i]), yOf(*v));
        }
        // No gap follows the last sample, so the final run is still waiting to be drawn.
        flush();
    }
    p.restore();

    if (!m_hoverX || points.times.empty() || *m_hoverX < L || *m_hoverX > W)
        return;
    // Snaps to the closest thinned point; on a tie the earlier one stays. The values shown may
    // therefore be a bucket's peak or mean, not a single sample.
    std::size_t nearest = 0;
    double best = std::abs(xOf(points.times[0]) - *m_hoverX);
    for (std::size_t i = 1; i < points.times.size(); ++i) {
        const double d = std::abs(xOf(points.times[i]) - *m_hoverX);
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    const double x = xOf(points.times[nearest]);
    p.setPen(QPen(palette.borderStrong(), 1));
    p.drawLine(QPointF(x, T), QPointF(x, B));
    QStringList lines
        = {m_data.timeLabel ? m_data.timeLabel(points.times[nearest])
                            : localTime(points.times[nearest], QStringLiteral("HH:mm:ss"))};
    for (std::size_t s = 0; s < m_data.series.size(); ++s) {
        const ChartSeries& series = m_data.series[s];
        const auto& v = points.values[s][nearest];
        if (v) {
            QColor dot = series.dashed ? palette.textSecondary() : palette.accent();
            if (series.band)
                dot.setAlphaF(0.66);
            p.setPen(Qt::NoPen);
            // A disc in the background colour leaves a 1.5 px ring around the dot, which sets it
            // off from the lines beneath.
            p.setBrush(palette.background());
            p.drawEllipse(QPointF(x, yOf(*v)), 5, 5);
            p.setBrush(dot);
            p.drawEllipse(QPointF(x, yOf(*v)), 3.5, 3.5);
        }
        QString text
            = v ? (m_data.format ? m_data.format(*v) : QString::number(*v)) : QStringLiteral("—");
        if (m_data.series.size() > 1)
            text = series.label + u' ' + text;
        lines << text;
    }
    QFont bold = mono;
    bold.setWeight(QFont::DemiBold);
    const QFontMetricsF bfm(bold);
    double boxW = fm.horizontalAdvance(lines[0]);
    for (int i = 1; i < lines.size(); ++i)
        boxW = std::max(boxW, bfm.horizontalAdvance(lines[i]));
    boxW += 12;
    const double lineH = fm.height();
    const double boxH = lineH * lines.size() + 12;
    // The box goes right of the guide line and flips when it would overrun the widget: with W 320,
    // a box of 90 and x 250, it would end at 350, so it starts at 150.
    double left = x + 10;
    if (left + boxW > W)
        left = x - 10 - boxW;
    const QRectF box(left, T, boxW, boxH);
    p.setBrush(palette.elevated());
    p.setPen(QPen(palette.border(), 0));
    p.drawRoundedRect(box, 3, 3);
    for (int i = 0; i < lines.size(); ++i) {
        p.setFont(i == 0 ? mono : bold);
        p.setPen(i == 0 ? palette.textSecondary() : palette.text());
        p.drawText(QPointF(left + 6, T + 6 + lineH * i + fm.ascent()), lines[i]);
    }
}

ChartLegendMark::ChartLegendMark(bool dashed, bool band, QWidget* parent)
    : QWidget(parent)
    , m_dashed(dashed)
    , m_band(band)
{
    setFixedSize(18, 12);
}

void ChartLegendMark::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    // A band takes precedence when both flags are set. The fill has the same opacity as in the
    // chart.
    if (m_band) {
        QColor fill = palette.accent();
        fill.setAlphaF(0.22);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(0, mid - 5, 18, 10), 3, 3);
    } else if (m_dashed) {
        p.fillRect(QRectF(0, mid - 1, 7, 2), palette.textSecondary());
        p.fillRect(QRectF(11, mid - 1, 7, 2), palette.textSecondary());
    } else {
        p.fillRect(QRectF(0, mid - 1, 18, 2), palette.accent());
    }
}

} // namespace tarnwick
