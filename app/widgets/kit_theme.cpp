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
    const QString shown = metrics.horizontalAdvance(text) <= room
        ? text
        : metrics.elidedText(text, Qt::ElideRight, room);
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

void followInk(QLabel* label, InkRole role)
{
    const auto applyInk = [label, role] {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, kitInk(role));
        label->setPalette(pal);
    };
    applyInk();
    QObject::connect(&themeChanges(), &ThemeChanges::applied, label, applyInk);
}

QWidget* kitLabel(const QString& text, const QFont& font, InkRole role, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    followInk(label, role);
    return label;
}

} // namespace tarnwick
