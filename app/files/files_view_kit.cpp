/*
 * Makes labels and dividers for the files views and ties their text colours to the theme. Each
 * label maker hands its colour to the matching setInk(), which leaves a callback with
 * followPalette() instead of setting a palette once.
 */
#include "files_view_kit.h"

#include "widgets/kit_theme.h"
#include "widgets/divider.h"

#include <QWidget>

namespace tarnwick {

void setInk(QWidget* widget, PaletteInk ink)
{
    // QLabel draws with WindowText and line edits with Text, so filling both lets one call suit
    // either.
    followPalette(widget, [ink](QPalette& colours, const AppPalette& theme) {
        colours.setColor(QPalette::WindowText, (theme.*ink)());
        colours.setColor(QPalette::Text, (theme.*ink)());
    });
}

void setInk(QWidget* widget, InkOf ink)
{
    // The callback outlives this call, so it owns the ink function.
    followPalette(widget, [ink = std::move(ink)](QPalette& colours, const AppPalette& theme) {
        colours.setColor(QPalette::WindowText, ink(theme));
        colours.setColor(QPalette::Text, ink(theme));
    });
}

QLabel* plainLabel(const QString& text, const QFont& font, InkOf ink, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Left to guess, QLabel would render a name such as "<b>x</b>" as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setInk(label, std::move(ink));
    return label;
}

QLabel* plainLabel(const QString& text, const QFont& font, PaletteInk ink, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setInk(label, ink);
    return label;
}

QWidget* divider(Qt::Orientation orientation, QWidget* parent)
{
    return new Divider(orientation, parent);
}

} // namespace tarnwick
