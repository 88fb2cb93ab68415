/*
 * Reads the theme in force each time it is asked, so fonts and colours come back as of that moment
 * and a caller that keeps one does not see a later theme. Widgets that must stay in step get a
 * follower object instead: `followInk` wraps a colour choice in a fill, `followPalette` attaches
 * it, and the follower reruns it on theme changes and before paints. The follower is a child of
 * its widget and lives no longer than it.
 */
#include "widgets/kit_theme.h"

#include "theme/app_fonts.h"
#include "theme/theme_data.h"
#include "widgets/kit_ink.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QWidget>

namespace tarnwick {

const AppPalette& kitPalette()
{
    return currentPalette();
}

QFont kitLargeTitleFont()
{
    return currentThemeData().text.titleLarge().font;
}

QFont kitMediumTitleFont()
{
    return currentThemeData().text.titleMedium().font;
}

QFont kitSmallTitleFont()
{
    return currentThemeData().text.titleSmall().font;
}

QFont kitSmallBodyFont()
{
    return currentThemeData().text.bodySmall().font;
}

// Qt takes whole pixel sizes, so 12.5 becomes 13; anything that rounds to 0 is refused by Qt and
// leaves the font's default size.
QFont kitFont(qreal pixelSize, int weight)
{
    loadAppFonts();
    QFont font;
    font.setFamilies(interfaceFontFamilies());
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont kitMonoFont(qreal pixelSize)
{
    loadAppFonts();
    QFont font;
    font.setFamilies(QStringList {QStringLiteral("JetBrains Mono")} + cjkFallbackFamilies());
    font.setPixelSize(qRound(pixelSize));
    return font;
}

void paintElidedText(
    QPainter& painter, const QRectF& rect, const QString& text, Qt::Alignment alignment)
{
    const QFontMetricsF metrics(painter.font());
    // Widths are laid out in whole pixels: a text up to one pixel wider than its box still fits.
    const qreal room = rect.width() + 1;
    // With a box 100 wide, `room` is 101: a text 100.6 wide is drawn whole, one 101.5 wide is cut
    // to fit 101.
    const QString shown = metrics.horizontalAdvance(text) <= room
        ? text
        : metrics.elidedText(text, Qt::ElideRight, room);
    // The box gets the same extra pixel as `room`, so right-aligned text ends one pixel beyond
    // `rect`.
    painter.drawText(rect.adjusted(0, 0, 1, 0), int(alignment) | Qt::TextSingleLine, shown);
}

void makeTransparent(QAbstractScrollArea* area)
{
    for (QWidget* w : {static_cast<QWidget*>(area), area->viewport()}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, Qt::transparent);
        pal.setColor(QPalette::Base, Qt::transparent);
        w->setPalette(pal);
        w->setAutoFillBackground(false);
    }
}

QColor kitInk(InkRole role)
{
    const AppPalette& p = kitPalette();
    switch (role) {
    case InkRole::text:
        return p.text();
    case InkRole::textSecondary:
        return p.textSecondary();
    case InkRole::textMuted:
        return p.textMuted();
    case InkRole::dangerText:
        return p.dangerText();
    case InkRole::warningText:
        return p.warningText();
    }
    return p.text();
}

namespace {

// Keeps a widget's palette colours in step with the theme in force: applies its fill when made,
// after every change of theme, and before every paint.
class PaletteFollower final : public QObject {
public:
    // Only hooks up the triggers; the first colours are set by the `apply` call in
    // `followPalette`.
    PaletteFollower(QWidget* widget, PaletteFill fill)
        : QObject(widget)
        , m_widget(widget)
        , m_fill(std::move(fill))
    {
        setObjectName(QStringLiteral("kit.paletteFollower"));
        widget->installEventFilter(this);
        connect(&themeChanges(), &ThemeChanges::applied, this, &PaletteFollower::apply);
    }

    void setFill(PaletteFill fill)
    {
        m_fill = std::move(fill);
        apply();
    }

    void apply()
    {
        // Works on a copy of the widget's current palette, so colours the fill does not touch keep
        // their values. The fill must give equal colours for an equal theme, or each paint would
        // set a palette and ask for another.
        QPalette colours = m_widget->palette();
        m_fill(colours, kitPalette());
        // Only a change is set: setting a palette asks for another paint.
        if (!(colours == m_widget->palette()) || !m_widget->testAttribute(Qt::WA_SetPalette))
            m_widget->setPalette(colours);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            apply();
        // The paint event goes on to the widget, which then draws with the colours just set.
        return false;
    }

private:
    QWidget* m_widget; // Not owned: the parent.
    PaletteFill m_fill;
};

} // namespace

void followPalette(QWidget* widget, PaletteFill fill)
{
    // A widget has one follower, found by name, and `followInk` shares it: calling it after
    // `followPalette` drops the earlier fill. Colours that fill had set stay as they were, no
    // longer updated.
    if (auto* follower = dynamic_cast<PaletteFollower*>(widget->findChild<QObject*>(
            QStringLiteral("kit.paletteFollower"), Qt::FindDirectChildrenOnly))) {
        follower->setFill(std::move(fill));
        return;
    }
    (new PaletteFollower(widget, std::move(fill)))->apply();
}

void followInk(QWidget* widget, InkRole role)
{
    // Captures the role, not its colour, so `kitInk` looks the colour up anew at each run.
    followPalette(widget, [role](QPalette& colours, const AppPalette&) {
        colours.setColor(QPalette::WindowText, kitInk(role));
    });
}

void followInk(QWidget* widget, InkOf ink)
{
    followPalette(widget, [ink = std::move(ink)](QPalette& colours, const AppPalette& theme) {
        colours.setColor(QPalette::WindowText, ink(theme));
    });
}

void followInk(QWidget* widget, PaletteInk ink)
{
    followPalette(widget, [ink](QPalette& colours, const AppPalette& theme) {
        colours.setColor(QPalette::WindowText, (theme.*ink)());
    });
}

QWidget* kitLabel(const QString& text, const QFont& font, InkRole role, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Markup characters in `text` show as typed instead of being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    followInk(label, role);
    return label;
}

} // namespace tarnwick
