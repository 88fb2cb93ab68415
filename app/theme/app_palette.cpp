/*
 * Derives the secondary colours, box and button styles and font lists of the interface from one
 * theme. Most shades are the text colour at a low alpha or a state colour blended over the panel,
 * with separate strengths for dark and light themes. Text colours are then searched for enough
 * contrast against the elevated fill. The font functions at the end choose a Latin face that can
 * lead the list, with the CJK families after it.
 */
#include "app_palette.h"

#include "theme/color_math.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

namespace tarnwick {
namespace {

// Fills the slot on the first read and returns a reference into it. Since the slots are mutable
// members, even const reads write to them, without a lock.
const QColor& cached(std::optional<QColor>& slot, auto compute)
{
    if (!slot)
        slot = compute();
    return *slot;
}

} // namespace

AppPalette::AppPalette(AppThemeSpec theme)
    : m_theme(std::move(theme))
{
}

QColor AppPalette::tint(const QColor& color, double alpha) const
{
    return alphaBlend(withAlpha(color, alpha), panel());
}

QColor AppPalette::textAt(double alpha) const
{
    return withAlpha(text(), alpha);
}

QColor AppPalette::elevated() const
{
    return cached(m_elevated, [this] {
        // The lighter of background and panel, with background winning a tie. Dark themes lift it
        // further with 5% of the text colour, so floating surfaces stand out from both.
        const QColor base = relativeLuminance(background()) >= relativeLuminance(panel())
            ? background()
            : panel();
        return isDark() ? alphaBlend(textAt(0.05), base) : base;
    });
}

QColor AppPalette::accentSurface() const
{
    return cached(m_accentSurface, [this] { return tint(accent(), isDark() ? 0.18 : 0.10); });
}

QColor AppPalette::successSurface() const
{
    return cached(m_successSurface, [this] { return tint(success(), isDark() ? 0.16 : 0.10); });
}

QColor AppPalette::warningSurface() const
{
    return cached(m_warningSurface, [this] { return tint(warning(), isDark() ? 0.16 : 0.10); });
}

QColor AppPalette::dangerSurface() const
{
    return cached(m_dangerSurface, [this] { return tint(danger(), isDark() ? 0.16 : 0.10); });
}

QColor AppPalette::accentText() const
{
    return cached(m_accentText, [this] { return readable(accent()); });
}

QColor AppPalette::warningText() const
{
    return cached(m_warningText, [this] { return readable(warning()); });
}

QColor AppPalette::dangerText() const
{
    return cached(m_dangerText, [this] { return readable(danger()); });
}

QColor AppPalette::onDanger() const
{
    return cached(m_onDanger, [this] {
        // onAccent is kept as soon as it reaches 3, even if another colour contrasts more: at 3.4
        // it wins over a text colour at 6. Below 3, the better of text and background is taken.
        if (contrastRatio(onAccent(), danger()) >= 3)
            return onAccent();
        return contrastRatio(text(), danger()) > contrastRatio(background(), danger())
            ? text()
            : background();
    });
}

QColor AppPalette::readable(const QColor& color, std::optional<QColor> on) const
{
    const QColor ground = on.value_or(elevated());
    // Step 0 tries the colour itself, so one that is readable already comes back unchanged. Step 3
    // mixes in 15% of the text colour, and the last step 95%.
    for (int i = 0; i < 20; ++i) {
        const QColor candidate = lerpColor(color, text(), i / 20.0);
        if (contrastRatio(candidate, ground) >= 4.5)
            return candidate;
    }
    return text();
}

QColor AppPalette::field() const
{
    return textAt(isDark() ? 0.11 : 0.06);
}

QColor AppPalette::hover() const
{
    return textAt(isDark() ? 0.08 : 0.04);
}

QColor AppPalette::control() const
{
    return textAt(isDark() ? 0.24 : 0.11);
}

QColor AppPalette::switchOff() const
{
    return textAt(0.28);
}

QColor AppPalette::currentText() const
{
    return isDark() ? text() : accentText();
}

QColor AppPalette::currentSurface() const
{
    return isDark() ? raised() : accentSurface();
}

QColor AppPalette::terminalGutter() const
{
    // field is translucent, so the light variant is blended onto the background to get an opaque
    // fill.
    return isDark() ? background() : alphaBlend(field(), background());
}

QColor AppPalette::terminalBorder() const
{
    return isDark() ? borderStrong() : raised();
}

QList<BoxShadow> AppPalette::floatingShadow() const
{
    return {BoxShadow {withAlpha(Qt::black, isDark() ? 0.5 : 0.12), QPointF(0, 6), 20, 0}};
}

BoxStyle AppPalette::outlined(qreal radius) const
{
    return BoxStyle {std::nullopt, BorderSide {raised(), 1}, radius, {}};
}

BoxStyle AppPalette::block(qreal radius) const
{
    // Light themes mark a block by its outline, dark themes by a faint fill without a border.
    if (!isDark())
        return outlined(radius);
    return BoxStyle {textAt(0.06), BorderSide {}, radius, {}};
}

BoxStyle AppPalette::segmentThumb() const
{
    if (isDark())
        return BoxStyle {control(), BorderSide {}, 3, {}};
    // The first shadow has no blur and spreads half a pixel, which works as a hairline edge; the
    // second gives a slight drop of 1 px.
    return BoxStyle {background(), BorderSide {}, 3,
        {BoxShadow {withAlpha(Qt::black, 0.05), QPointF(), 0, 0.5},
            BoxShadow {withAlpha(Qt::black, 0.06), QPointF(0, 1), 2, 0}}};
}

ButtonStyle AppPalette::lineButton() const
{
    return ButtonStyle {Qt::transparent, BorderSide {borderStrong(), 1}};
}

std::optional<ButtonStyle> AppPalette::toggleStyle(bool on) const
{
    if (on)
        return std::nullopt;
    return lineButton();
}

TextStyle AppPalette::mono() const
{
    QFont font;
    // The CJK families follow the monospace face, so characters it lacks are looked up there in
    // the order of cjkFallbackFamilies.
    font.setFamilies(QStringList {QStringLiteral("JetBrains Mono")} + cjkFallbackFamilies());
    font.setPixelSize(12);
    font.setStyleHint(QFont::Monospace);
    return TextStyle {font, textSecondary(), 0};
}

QStringList cjkFallbackFamilies()
{
    // The order matters beyond lookup: the font loader attaches the emoji face to the last entry,
    // so the family at the end must stay one that every list ends with.
    return {QStringLiteral("PingFang SC"), QStringLiteral("Microsoft YaHei"),
        QStringLiteral("Noto Sans CJK SC")};
}

namespace {

bool isCjkFace(const QString& family)
{
    return cjkFallbackFamilies().contains(family, Qt::CaseInsensitive)
        || family.contains(QLatin1String("CJK"), Qt::CaseInsensitive);
}

// A face fit to lead the interface's list: a real family (not an alias such as "Sans Serif"),
// not a CJK one (its Latin punctuation is full-width), and without emoji of its own (DejaVu Sans
// has monochrome ones, which would be drawn instead of the colour face the list falls back to).
bool fitsLatinText(const QString& family)
{
    if (family.isEmpty() || isCjkFace(family) || !QFontDatabase::hasFamily(family))
        return false;
    QFont font(family);
    font.setPixelSize(16);
    const QRawFont raw = QRawFont::fromFont(font);
    // The font matcher may hand back a different face, so the resolved name must equal the one
    // asked for. The two characters tested are a curly opening quote, which must be present, and
    // an emoji, which must not.
    return raw.isValid() && raw.familyName().compare(family, Qt::CaseInsensitive) == 0
        && raw.supportsCharacter(u'\u201C') && !raw.supportsCharacter(char32_t(0x1F600));
}

// The Latin face the interface starts with: the system's own when it fits, or else the first
// common one that does. Without any, the system's name leads as before (Latin text then comes
// from the CJK face, emoji stay coloured).
QString latinFace()
{
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    if (fitsLatinText(system))
        return system;
    // The system name may be an alias; QFontInfo gives the real family behind it, which gets its
    // own test before the fixed candidates are tried in order.
    const QString resolved = QFontInfo(QFont(system)).family();
    if (fitsLatinText(resolved))
        return resolved;
    for (const char* candidate : {"Segoe UI", "Helvetica Neue", "Noto Sans", "Cantarell",
             "Liberation Sans", "Arimo", "Arial"}) {
        const QString family = QString::fromLatin1(candidate);
        if (fitsLatinText(family))
            return family;
    }
    return system;
}

} // namespace

QStringList interfaceFontFamilies()
{
    // Chosen on the first call and kept, so fonts added after that do not change the leading face.
    static const QString latin = latinFace();
    return QStringList {latin} + cjkFallbackFamilies();
}

} // namespace tarnwick
