/*
 * Answers what a colour token is called in code, in a theme file and on screen, and which section
 * it belongs to. The texts come from one constant table indexed by the token's numeric value, so
 * the table and the enum must keep the same order. The section is not in the table but follows
 * from the token's position in the enum.
 */
#include "theme_token.h"

#include "l10n/localization.h"

namespace tarnwick {
namespace {

struct TokenInfo {
    // Unique among all tokens, unlike `key`, which is unique only within a section: `background`
    // and `termBackground` share the key "background".
    const char16_t* name;
    const char16_t* key;
    const char16_t* labelEn;
    const char16_t* labelZh;
};

// Row n describes the enumerator with value n. The compiler rejects surplus rows but not swapped
// or missing ones; a missing row would hold null pointers.
constexpr std::array<TokenInfo, kThemeTokenCount> kTokens {{
    {u"background", u"background", u"Window background", u"窗口背景"},
    {u"panel", u"panel", u"Panel background", u"面板背景"},
    {u"raised", u"raised", u"Selected item background", u"选中项背景"},
    {u"border", u"border", u"Divider", u"分隔线"},
    {u"borderStrong", u"borderStrong", u"Control border", u"控件边框"},
    {u"text", u"text", u"Text", u"正文"},
    {u"textSecondary", u"textSecondary", u"Secondary text", u"次要文字"},
    {u"textMuted", u"textMuted", u"Hints and icons", u"提示文字和图标"},
    {u"accent", u"accent", u"Accent", u"强调色"},
    {u"onAccent", u"onAccent", u"Text on accent", u"强调色上的文字"},
    {u"success", u"success", u"Success", u"正常"},
    {u"warning", u"warning", u"Warning", u"警告"},
    {u"danger", u"danger", u"Error", u"错误"},
    {u"termBackground", u"background", u"Background", u"背景"},
    {u"termForeground", u"foreground", u"Text", u"文字"},
    {u"termCursor", u"cursor", u"Cursor", u"光标"},
    {u"termSelection", u"selection", u"Selection", u"选区"},
    {u"termBlack", u"black", u"Black", u"黑"},
    {u"termRed", u"red", u"Red", u"红"},
    {u"termGreen", u"green", u"Green", u"绿"},
    {u"termYellow", u"yellow", u"Yellow", u"黄"},
    {u"termBlue", u"blue", u"Blue", u"蓝"},
    {u"termMagenta", u"magenta", u"Magenta", u"品红"},
    {u"termCyan", u"cyan", u"Cyan", u"青"},
    {u"termWhite", u"white", u"White", u"白"},
    {u"termBrightBlack", u"brightBlack", u"Bright black", u"亮黑"},
    {u"termBrightRed", u"brightRed", u"Bright red", u"亮红"},
    {u"termBrightGreen", u"brightGreen", u"Bright green", u"亮绿"},
    {u"termBrightYellow", u"brightYellow", u"Bright yellow", u"亮黄"},
    {u"termBrightBlue", u"brightBlue", u"Bright blue", u"亮蓝"},
    {u"termBrightMagenta", u"brightMagenta", u"Bright magenta", u"亮品红"},
    {u"termBrightCyan", u"brightCyan", u"Bright cyan", u"亮青"},
    {u"termBrightWhite", u"brightWhite", u"Bright white", u"亮白"},
}};

const TokenInfo& info(ThemeToken token)
{
    // There is no range check, so the token must be a declared one. `termBackground` has the value
    // 13 and gets the fourteenth row.
    return kTokens[static_cast<size_t>(token)];
}

} // namespace

const std::array<ThemeToken, kThemeTokenCount>& allThemeTokens()
{
    // Built on the first call and then shared. The casts rely on the enumerators running from 0
    // without gaps up to the count.
    static const auto tokens = [] {
        std::array<ThemeToken, kThemeTokenCount> out {};
        for (int i = 0; i < kThemeTokenCount; ++i)
            out[static_cast<size_t>(i)] = static_cast<ThemeToken>(i);
        return out;
    }();
    return tokens;
}

ThemeSection themeTokenSection(ThemeToken token)
{
    // Relies on the interface colours standing before `termBackground`: `danger` (12) is in
    // colors, 13 and up in terminal. A new interface colour must go before that border.
    return token < ThemeToken::termBackground ? ThemeSection::colors : ThemeSection::terminal;
}

QString themeTokenKey(ThemeToken token)
{
    // Not enough to identify a token without its section.
    return QString::fromUtf16(info(token).key);
}

QString themeTokenName(ThemeToken token)
{
    return QString::fromUtf16(info(token).name);
}

QString themeTokenLabel(ThemeToken token)
{
    const auto& i = info(token);
    // The language is picked at each call, so a kept label does not follow a language change.
    return tx(i.labelEn, i.labelZh);
}

QString themeSectionName(ThemeSection section)
{
    return section == ThemeSection::colors ? QStringLiteral("colors") : QStringLiteral("terminal");
}

QString toDebugString(ThemeToken token)
{
    // Uses the name, not the key, so the two backgrounds stay distinct in diagnostics.
    return QStringLiteral("ThemeToken.") + themeTokenName(token);
}

QString toDebugString(ThemeSection section)
{
    return QStringLiteral("ThemeSection.") + themeSectionName(section);
}

} // namespace tarnwick
