/*
 * Derives everything the interface draws with from one theme and puts it in force for the
 * application. `buildThemeData` only computes; `applyThemeData` keeps a copy in the static
 * `Current`, announces it, then updates the style, font and palette. `currentThemeData` and
 * `currentPalette` read that same static, which has no lock, so all of this belongs to the GUI
 * thread.
 */
#include "theme_data.h"

#include "theme/app_fonts.h"
#include "theme/app_style.h"
#include "theme/color_math.h"

#include <QApplication>
#include <QPointer>

namespace tarnwick {
namespace {

// Field, hover and control colours are blended over the window background first, so stock widgets
// get them as they look on the window.
QPalette widgetPaletteOf(const AppPalette& p)
{
    QPalette qp;
    const QColor background = p.background();
    auto set = [&qp](QPalette::ColorRole role, const QColor& color) {
        qp.setColor(QPalette::All, role, color);
    };
    set(QPalette::Window, background);
    set(QPalette::WindowText, p.text());
    set(QPalette::Base, alphaBlend(p.field(), background));
    set(QPalette::AlternateBase, alphaBlend(p.hover(), background));
    set(QPalette::Text, p.text());
    set(QPalette::PlaceholderText, p.textMuted());
    set(QPalette::Button, alphaBlend(p.control(), background));
    set(QPalette::ButtonText, p.text());
    set(QPalette::BrightText, p.onDanger());
    set(QPalette::Highlight, withAlpha(p.accent(), 0.3));
    set(QPalette::HighlightedText, p.text());
    set(QPalette::ToolTipBase, p.elevated());
    set(QPalette::ToolTipText, p.text());
    set(QPalette::Link, p.accentText());
    set(QPalette::LinkVisited, p.accentText());
    set(QPalette::Light, p.raised());
    set(QPalette::Midlight, p.border());
    set(QPalette::Mid, p.borderStrong());
    set(QPalette::Dark, p.borderStrong());
    set(QPalette::Shadow, withAlpha(Qt::black, p.isDark() ? 0.5 : 0.12));
    // Must follow the calls above: they set all colour groups, Disabled included, and would
    // overwrite these.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        qp.setColor(QPalette::Disabled, role, p.textMuted());
    qp.setColor(QPalette::Disabled, QPalette::Button, alphaBlend(p.field(), background));
    return qp;
}

// The data is shared with the style. The style pointer becomes null by itself when the application
// deletes the style.
struct Current {
    std::shared_ptr<const ThemeData> data;
    QPointer<AppStyle> style; // Owned by the application once set.
};

Current& current()
{
    static Current c;
    return c;
}

} // namespace

ThemeData buildThemeData(const AppThemeSpec& theme)
{
    auto palette = std::make_shared<const AppPalette>(theme);
    TypeScale text(*palette);
    const bool dark = palette->isDark();
    const BorderSide side = dark ? BorderSide {palette->raised(), 1} : BorderSide {};
    QFont font = text.bodyMedium().font;
    // The values follow the field order of `ThemeData`. `palette` is copied, not moved, because
    // later values in the same list still read it.
    return ThemeData {palette, text, widgetPaletteOf(*palette), font,
        FloatingShape(side, FloatingShape::kDefaultRadius, palette->floatingShadow()), side,
        withAlpha(Qt::black, dark ? 0.7 : 0.5),
        // Elevation 24: a close, a far and an ambient shadow.
        {BoxShadow {withAlpha(Qt::black, 0.20), QPointF(0, 11), 15, -7},
            BoxShadow {withAlpha(Qt::black, 0.14), QPointF(0, 24), 38, 3},
            BoxShadow {withAlpha(Qt::black, 0.12), QPointF(0, 9), 46, 8}}};
}

ThemeChanges& themeChanges()
{
    static ThemeChanges changes;
    return changes;
}

void applyThemeData(const ThemeData& data)
{
    auto& c = current();
    c.data = std::make_shared<const ThemeData>(data);
    // Sent once the new data is in place, so listeners can call `currentThemeData`, but before the
    // application's style, font and palette change. It is sent without a QApplication too.
    emit themeChanges().applied();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    loadAppFonts();
    // One style serves every theme change; a new one is made only the first time or when another
    // style has taken its place.
    if (!c.style || QApplication::style() != c.style) {
        c.style = new AppStyle();
        QApplication::setStyle(c.style); // The application takes ownership.
    }
    // The style gets the data before the font and palette, whose change events make widgets update
    // through it.
    c.style->setThemeData(c.data);
    QApplication::setFont(data.font);
    QApplication::setPalette(data.widgetPalette);
}

// The first call may build the light theme, without a signal and without touching the application.
// `applyThemeData` replaces the object behind the reference, so fetch it again after a change.
const ThemeData& currentThemeData()
{
    auto& c = current();
    if (!c.data)
        c.data = std::make_shared<const ThemeData>(buildThemeData(builtInLight()));
    return *c.data;
}

const AppPalette& currentPalette()
{
    return *currentThemeData().palette;
}

} // namespace tarnwick
