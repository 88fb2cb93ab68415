// What a widget paints as text, read from its own paint event: each text run with the pen and the
// font it was drawn in, where it lies and the clip it was drawn under. The widget is painted alone
// (no background, no children) onto a device that keeps the text runs and drops everything else.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <QWidget>

#include <vector>

namespace tarnwick::test {

struct PaintedText {
    QString text;
    QColor colour;
    QFont font;
    // The run's advance box (ascent to descent) in the widget's coordinates.
    QRectF box;
    // The bounds of the painter's clip while it drew, in the widget's coordinates; null when
    // nothing clipped it.
    QRectF clip;
};

class TextRecordingEngine final : public QPaintEngine {
public:
    TextRecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    std::vector<PaintedText> texts;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & QPaintEngine::DirtyPen)
            m_pen = state.pen();
    }
    void drawTextItem(const QPointF& at, const QTextItem& item) override
    {
        if (item.text().trimmed().isEmpty())
            return;
        const QFontMetricsF metrics(item.font());
        const QRectF run(
            at.x(), at.y() - metrics.ascent(), item.width(), metrics.ascent() + metrics.descent());
        const QPainter* p = painter();
        const QTransform toDevice = p ? p->deviceTransform() : QTransform();
        QRectF clip;
        if (p && p->hasClipping())
            clip = toDevice.mapRect(p->clipBoundingRect());
        texts.push_back({item.text(), m_pen.color(), item.font(), toDevice.mapRect(run), clip});
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override
    {
    }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override { }
    void drawPath(const QPainterPath&) override { }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override { }
    void drawRects(const QRectF*, int) override { }
    void drawRects(const QRect*, int) override { }
    void drawLines(const QLineF*, int) override { }
    void drawLines(const QLine*, int) override { }
    void drawEllipse(const QRectF&) override { }
    void drawEllipse(const QRect&) override { }
    void drawPoints(const QPointF*, int) override { }
    void drawPoints(const QPoint*, int) override { }
    [[nodiscard]] Type type() const override { return QPaintEngine::User; }

private:
    QPen m_pen;
};

class TextRecordingDevice final : public QPaintDevice {
public:
    explicit TextRecordingDevice(QSize size)
        : m_size(size)
    {
    }

    TextRecordingEngine engine;

    [[nodiscard]] QPaintEngine* paintEngine() const override
    {
        return const_cast<TextRecordingEngine*>(&engine);
    }

protected:
    [[nodiscard]] int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
};

// The text runs `widget`'s own paint event draws, with their colours and fonts.
inline std::vector<PaintedText> paintedTexts(QWidget* widget)
{
    TextRecordingDevice device(widget->size().expandedTo(QSize(1, 1)));
    widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return std::move(device.engine.texts);
}

// The painted runs as one text.
inline QString joinedText(const std::vector<PaintedText>& runs)
{
    QString text;
    for (const PaintedText& run : runs)
        text += run.text;
    return text;
}

// Whether `drawn` is `whole` cut with an ellipsis to the room of `width` pixels in `font`: it fits
// (up to the pixel a layout in whole pixels rounds away), and one more character would not.
inline bool cutToWidth(const QString& drawn, const QString& whole, const QFont& font, int width)
{
    const QChar ellipsis(0x2026);
    if (!drawn.endsWith(ellipsis) || drawn.size() > whole.size())
        return false;
    const QString kept = drawn.chopped(1);
    if (!whole.startsWith(kept))
        return false;
    const QFontMetricsF metrics(font);
    return metrics.horizontalAdvance(drawn) <= width + 1
        && metrics.horizontalAdvance(whole.left(kept.size() + 1) + ellipsis) > width;
}

} // namespace tarnwick::test
