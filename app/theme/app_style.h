// The widget style that draws stock Qt controls from the palette in force: scroll bars (8 px
// thick unless given a thickness of their own, a rounded thumb, no arrows), line edits, push
// buttons, tooltips, menus and progress bars. Everything else falls back to Fusion, coloured by
// the widget palette.
//
// Line edits keep their text 10 px from either side. Tooltips keep theirs 8 px from the sides and
// 4 px from top and bottom, on the elevated fill with a 1 px raised outline; where windows are
// composited they cast the floating shadow around them.
//
// Push buttons: a default button is filled (accent), a flat button is a text button (no fill),
// any other is outlined (the control fill). All have radius 4, height 30 and 16 px side padding
// (12 for text buttons).
#pragma once

#include <QProxyStyle>

#include <memory>
#include <optional>

namespace tarnwick {

struct ThemeData;

class AppStyle final : public QProxyStyle {
    Q_OBJECT

public:
    AppStyle();

    void setThemeData(std::shared_ptr<const ThemeData> data);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
        const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
        const QWidget* widget = nullptr, QStyleHintReturn* ret = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
        const QWidget* widget) const override;
    QRect subElementRect(
        SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
        const QWidget* widget) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
        const QPoint& pos, const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
        QPainter* painter, const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;

    // Whether floating windows (menus, tooltips) are translucent and draw their shadow around
    // their box: where a compositor runs, unless overridden (renders and tests).
    [[nodiscard]] static bool translucentFloating();
    static void setTranslucentFloatingOverride(std::optional<bool> translucent);

    // The room a tooltip keeps around its text: 8 px at the sides, 4 px above and below.
    static constexpr int kTipPaddingX = 8;
    static constexpr int kTipPaddingY = 4;
    // A line edit's text from either side of the field.
    static constexpr int kFieldTextInset = 10;
    // Scroll bars are this many pixels thick, unless the bar carries an int property of this name
    // with a thickness of its own (set by `setScrollBarThickness`).
    static constexpr int kScrollBarThickness = 8;
    static constexpr char kScrollBarThicknessProperty[] = "tarnwickScrollBarThickness";
    [[nodiscard]] static int scrollBarThickness(const QWidget* bar);

private:
    std::shared_ptr<const ThemeData> m_data;
};

} // namespace tarnwick
