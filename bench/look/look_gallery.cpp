// Renders a sheet of the look of each built-in theme to a PNG file: the theme's colours and the
// palette's derived ones, the navigation rail's icons and the thin icons, the solid icons, the
// type scale, a floating panel and a few stock widgets. Runs on the offscreen platform.
#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "theme/color_math.h"
#include "theme/hex_color.h"
#include "theme/solid_icon.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <cstdio>

using namespace tarnwick;

namespace {

// Draws one tall sheet per theme, top to bottom, with a running y that each section moves on by a
// fixed height or by its own line heights. main chooses the platform, applies the English strings
// and calls renderSheet for the light and then the dark theme. renderSheet makes its theme the
// current one before it reads any colour, so the painted parts and the real widgets share one
// look. The sections place things by hand within the fixed kWidth and kHeight, so a new row or
// section shifts all that follows and may need a taller sheet.
constexpr int kWidth = 1040;
constexpr int kHeight = 1180;

// `at` is the left end of the text's baseline, not a top corner, which is why callers add
// something like 14 to y for a heading. Without a colour the style's own is used.
void drawText(QPainter& p, const TextStyle& style, const QPointF& at, const QString& text,
    std::optional<QColor> color = std::nullopt)
{
    p.setFont(style.font);
    p.setPen(color.value_or(style.color));
    p.drawText(at, text);
}

// The lower 30 pixels of rect are kept for two lines of text, so an 80 high rect gives a 50 high
// colour field. The label's baseline lies 16 above the bottom and the hex value's 2 above it. The
// outline keeps a colour close to the sheet's background visible.
void swatch(
    QPainter& p, const ThemeData& data, QRectF rect, const QString& label, const QColor& color)
{
    const AppPalette& pal = *data.palette;
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0, 0, 0, -30), 4, 4);
    p.fillPath(path, color);
    p.setPen(QPen(pal.borderStrong(), 1));
    p.drawPath(path);
    drawText(p, data.text.bodySmall(), rect.bottomLeft() + QPointF(0, -16), label, pal.text());
    drawText(p, data.palette->mono(), rect.bottomLeft() + QPointF(0, -2), formatHexColor(color));
}

// Draws a widget that is never shown. The caller must resize it first, since no layout does.
// ensurePolished applies the style that showing would otherwise bring, and passing DrawChildren
// alone leaves out the window background, so the sheet shows through around rounded corners.
template <class W> void renderWidget(QPainter& p, W& widget, QPoint at)
{
    widget.ensurePolished();
    widget.render(&p, at, QRegion(), QWidget::DrawChildren);
}

QImage renderSheet(const AppThemeSpec& theme)
{
    // Has to come before currentThemeData, since data and pal below, and the widgets made further
    // down, take their look from the theme in force.
    applyThemeData(buildThemeData(theme));
    const ThemeData& data = currentThemeData();
    const AppPalette& pal = *data.palette;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(pal.background());
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    int y = 44;
    drawText(p, data.text.headlineSmall(), QPointF(24, y), theme.displayName());
    y += 24;

    // The 33 theme colours, eleven to a row.
    drawText(p, data.text.titleSmall(), QPointF(24, y + 14), QStringLiteral("Theme colours"));
    y += 26;
    // Eleven cells between margins of 24: (1040 - 48) / 11 is about 90.2, of which 8 is the gap to
    // the next swatch.
    const double cell = (kWidth - 48) / 11.0;
    for (int i = 0; i < kThemeTokenCount; ++i) {
        const auto token = static_cast<ThemeToken>(i);
        // The remainder picks the column and the quotient the row: token 13 lands in column 2 of
        // row 1, 86 below the first row. Swatches are 80 high, which leaves 6 between rows.
        const QRectF rect(24 + (i % 11) * cell, y + (i / 11) * 86, cell - 8, 80);
        swatch(p, data, rect, themeTokenName(token), theme.color(token));
    }
    // Room for three rows, enough for 33 tokens. More tokens would run into the next section
    // unless this factor grows.
    y += 3 * 86 + 12;

    // Derived colours.
    drawText(p, data.text.titleSmall(), QPointF(24, y + 14), QStringLiteral("Derived colours"));
    y += 26;
    // Entries passed through alphaBlend are laid over the sheet's background first, so the swatch
    // and its hex value give the colour as seen there rather than the raw palette value.
    const std::pair<const char*, QColor> derived[] = {
        {"elevated", pal.elevated()},
        {"accentSurface", pal.accentSurface()},
        {"successSurface", pal.successSurface()},
        {"warningSurface", pal.warningSurface()},
        {"dangerSurface", pal.dangerSurface()},
        {"accentText", pal.accentText()},
        {"warningText", pal.warningText()},
        {"dangerText", pal.dangerText()},
        {"onDanger", pal.onDanger()},
        {"field", alphaBlend(pal.field(), pal.background())},
        {"hover", alphaBlend(pal.hover(), pal.background())},
        {"control", alphaBlend(pal.control(), pal.background())},
        {"switchOff", alphaBlend(pal.switchOff(), pal.background())},
        {"currentSurface", pal.currentSurface()},
        {"currentText", pal.currentText()},
        {"terminalGutter", pal.terminalGutter()},
        {"terminalBorder", pal.terminalBorder()},
    };
    int i = 0;
    for (const auto& [name, color] : derived) {
        const QRectF rect(24 + (i % 11) * cell, y + (i / 11) * 86, cell - 8, 80);
        swatch(p, data, rect, QString::fromLatin1(name), color);
        ++i;
    }
    // The 17 entries fill one row of eleven and six cells of a second; beyond 22 this needs a
    // third row.
    y += 2 * 86 + 12;

    // Icons: the navigation rail, then the thin twins at 40, then the solid icons.
    drawText(p, data.text.titleSmall(), QPointF(24, y + 14), QStringLiteral("Icons"));
    y += 30;
    int x = 24;
    for (const AppIcon icon : {AppIcons::servers, AppIcons::cloud, AppIcons::beacon, AppIcons::menu,
             AppIcons::settings}) {
        AppIcons::paint(p, QRectF(x, y, 20, 20), icon, pal.textSecondary());
        x += 36;
    }
    x += 24;
    for (const AppIcon icon : {AppIcons::terminal, AppIcons::search, AppIcons::docker,
             AppIcons::folderOpen, AppIcons::desktop, AppIcons::history}) {
        // Drawn 10 higher than the rail icons, so that both sizes share a centre line: y + 10 for
        // 20 pixels from y as for 40 from y - 10.
        AppIcons::paint(p, QRectF(x, y - 10, 40, 40), AppIcons::large(icon), pal.textMuted());
        x += 56;
    }
    x += 24;
    for (const auto kind : {SolidIconKind::folder, SolidIconKind::station, SolidIconKind::notebook,
             SolidIconKind::scripts}) {
        paintSolidIcon(p, QRectF(x, y, 16, 16), kind, pal.accent(), pal.onAccent());
        // The same kind at 16 and at 32 side by side, again on one centre line, at y + 8.
        paintSolidIcon(p, QRectF(x + 24, y - 8, 32, 32), kind, pal.accent(), pal.onAccent());
        x += 72;
    }
    y += 56;

    // The type scale.
    drawText(p, data.text.titleSmall(), QPointF(24, y + 14), QStringLiteral("Type scale"));
    y += 30;
    for (const TextRole role :
        {TextRole::headlineSmall, TextRole::titleLarge, TextRole::titleMedium, TextRole::titleSmall,
            TextRole::bodyLarge, TextRole::bodyMedium, TextRole::bodySmall, TextRole::labelSmall}) {
        const TextStyle& style = data.text.style(role);
        // y moves before the drawing because it is a baseline: each line takes the height of its
        // own style, not of the one before.
        y += static_cast<int>(style.lineHeightPx());
        drawText(p, style, QPointF(24, y),
            toDebugString(role).mid(9) + QStringLiteral("  The quick brown fox 敏捷的棕色狐狸"));
    }
    y += 12;
    drawText(p, pal.mono(), QPointF(24, y + 12),
        QStringLiteral("mono  ssh root@10.0.0.2 -p 2222  # 终端"));
    y += 36;

    // A floating panel over a hovered row, and stock widgets.
    const QRectF panel(24, y, 300, 150);
    data.menuShape.paint(p, panel);
    QPainterPath fill;
    fill.addRoundedRect(panel, 6, 6);
    p.fillPath(fill, pal.elevated());
    data.menuShape.paint(p, panel);
    // The band covers 34 to 64 below the panel's top. The rows' baselines are at 26, 56, 86 and
    // 116, so it lies behind the second entry.
    p.fillRect(QRectF(panel.left() + 4, panel.top() + 34, panel.width() - 8, 30), pal.field());
    for (int row = 0; row < 4; ++row)
        drawText(p, data.text.bodyMedium(), QPointF(panel.left() + 16, panel.top() + 26 + row * 30),
            tx(u"Menu entry ", u"菜单项 ") + QString::number(row + 1));

    QLineEdit edit;
    edit.setPlaceholderText(QStringLiteral("Find"));
    edit.resize(220, 30);
    renderWidget(p, edit, QPoint(370, y));
    QLineEdit filled(QStringLiteral("192.168.1.20"));
    filled.resize(220, 30);
    renderWidget(p, filled, QPoint(370, y + 40));
    QPushButton primary(QStringLiteral("Save"));
    primary.setDefault(true);
    // With no layout around the button, its size hint has to be applied by hand; the next button's
    // x is then taken from this width.
    primary.resize(primary.sizeHint());
    renderWidget(p, primary, QPoint(620, y));
    QPushButton outlined(QStringLiteral("Cancel"));
    outlined.resize(outlined.sizeHint());
    renderWidget(p, outlined, QPoint(620 + primary.width() + 8, y));
    QPushButton disabled(QStringLiteral("Disabled"));
    disabled.setEnabled(false);
    disabled.resize(disabled.sizeHint());
    renderWidget(p, disabled, QPoint(620, y + 40));
    QProgressBar progress;
    // At 4 pixels high the bar has no room for a percentage. The default range is 0 to 100, so 60
    // fills three fifths.
    progress.setTextVisible(false);
    progress.setValue(60);
    progress.resize(220, 4);
    renderWidget(p, progress, QPoint(370, y + 90));
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    // The handle's share of the track is the page step over range plus page step, here 40 of 140,
    // a little under a third.
    bar.setPageStep(40);
    bar.setValue(30);
    bar.resize(8, 150);
    renderWidget(p, bar, QPoint(kWidth - 48, y));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen when QApplication is constructed, so this must come first. A
    // value set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(out);
    useLocalizations(AppLocalizationsEn());
    for (const AppThemeSpec* theme : {&builtInLight(), &builtInDark()}) {
        // The theme's id names the file, so ids must differ between themes; the suffix also tells
        // save to write PNG.
        const QString path = QDir(out).filePath(theme->id() + QStringLiteral(".png"));
        // The first failed write ends the run with status 1; a sheet written before it stays.
        if (!renderSheet(*theme).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
