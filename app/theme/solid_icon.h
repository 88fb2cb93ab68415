// Four small filled icons of the cloud sidebar, painted from vector paths: the body filled with
// one colour, details stroked with another.
#pragma once

#include <QColor>
#include <QWidget>

class QPainter;
class QRectF;

namespace tarnwick {

enum class SolidIconKind { folder, station, notebook, scripts };

// "SolidIconKind.folder".
[[nodiscard]] QString toDebugString(SolidIconKind kind);

// Paints `kind` into the square `box` (a 16 x 16 unit grid scaled to it; details 1.1 units wide).
void paintSolidIcon(QPainter& painter, const QRectF& box, SolidIconKind kind, const QColor& fill,
    const QColor& detail);

// The icon as a view: always 16 x 16, whatever size the caller asks for.
class SolidIcon final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSize = 16;

    SolidIcon(SolidIconKind kind, const QColor& color, const QColor& detailColor,
        QWidget* parent = nullptr);

    [[nodiscard]] SolidIconKind kind() const { return m_kind; }
    void setKind(SolidIconKind kind);
    void setColors(const QColor& color, const QColor& detailColor);
    [[nodiscard]] QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SolidIconKind m_kind;
    QColor m_color;
    QColor m_detailColor;
};

} // namespace tarnwick
