/*
 * Supplies the two built-in themes, reads and writes theme files, and reports colour pairs with
 * weak contrast. `parse` checks the text from the outside in (size, JSON, schema, name,
 * brightness), then starts from the built-in colours of that brightness and overwrites those the
 * file gives; the first failure ends it with an exception. `toJson` writes the same members but
 * leaves out the id and the built-in flag, so neither survives a round trip through a file. Token
 * values index the colour arrays throughout.
 */
#include "app_theme_spec.h"

#include "l10n/localization.h"
#include "theme/color_math.h"
#include "theme/hex_color.h"

#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Light and dark colours of every token, in token order.
constexpr std::array<std::array<const char*, 2>, kThemeTokenCount> kBuiltInColors {{
    {"#FFFFFF", "#141414"},
    {"#FFFFFF", "#141414"},
    {"#E5E6EB", "#383838"},
    {"#F2F2F4", "#2C2C2C"},
    {"#DADBDF", "#4B4B4B"},
    {"#171717", "#F0F0F0"},
    {"#5A5A5A", "#ADADAD"},
    {"#7A7A7A", "#8C8C8C"},
    {"#098FFF", "#1784EA"},
    {"#FFFFFF", "#FFFFFF"},
    {"#0FA23C", "#34B359"},
    {"#DA772D", "#E8A34B"},
    {"#E55D48", "#E45141"},
    // Terminal: background, foreground, cursor, selection.
    {"#F9F9F9", "#141414"},
    {"#1B1B1B", "#EDEDED"},
    {"#1B1B1B", "#EDEDED"},
    {"#098FFF40", "#1784EA66"},
    // ANSI 0-7.
    {"#1B1B1B", "#2C2C2C"},
    {"#C22F3D", "#F0959C"},
    {"#1E7F3C", "#7FD69A"},
    {"#8A6500", "#E8C36B"},
    {"#1F5FBF", "#7FB2F0"},
    {"#8B3FB5", "#C9A0E8"},
    {"#0A7F70", "#4CC2B0"},
    {"#6E6E6E", "#CFCFCF"},
    // ANSI 8-15.
    {"#5A5A5A", "#8C8C8C"},
    {"#D94452", "#F7B3B8"},
    {"#268F47", "#A6E6B8"},
    {"#9C7300", "#F2D896"},
    {"#3574D4", "#A6CBF7"},
    {"#A257CC", "#DCC0F2"},
    {"#0E9080", "#7FE0CF"},
    {"#7A7A7A", "#FFFFFF"},
}};

// Fills the colours from one column of the table. The parsed value is dereferenced unchecked, so
// each table entry must be a text that `parseHexColor` accepts.
AppThemeSpec makeBuiltIn(Brightness brightness)
{
    const size_t column = brightness == Brightness::dark ? 1 : 0;
    AppThemeSpec::Colors colors;
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = *parseHexColor(QString::fromLatin1(kBuiltInColors[i][column]));
    // The names stored here stay English whatever the language; `displayName` supplies the
    // localised ones.
    return brightness == Brightness::dark
        ? AppThemeSpec(kBuiltInDarkId, QStringLiteral("Tarnwick Dark"), brightness, colors, true)
        : AppThemeSpec(kBuiltInLightId, QStringLiteral("Tarnwick Light"), brightness, colors, true);
}

// Being [[noreturn]] lets `parse` call it in a branch that leaves `brightness` unset.
[[noreturn]] void fail(QStringView en, QStringView zh)
{
    throw ThemeFormatException(tx(en, zh));
}

// A value as shown in an error: a text unchanged and without quotes, anything else as JSON.
QString plainText(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The first `length` code units, without splitting a surrogate pair.
QString leftUnits(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    // A high surrogate in the last kept place would lose its partner, so it goes too: with a limit
    // of 60 and a high surrogate at index 59, 59 units are kept.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

} // namespace

QString brightnessName(Brightness brightness)
{
    // `toJson` writes these words and `parse` compares with the same two, so they must change
    // together.
    return brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// The UTF-8 copy is made from the member, because the parameter has been moved from by then; this
// relies on `m_message` being declared first. It is kept so that the pointer from `what()` lives
// as long as the exception.
ThemeFormatException::ThemeFormatException(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toStdString())
{
}

AppThemeSpec::AppThemeSpec(
    QString id, QString name, Brightness brightness, Colors colors, bool builtIn)
    : m_id(std::move(id))
    , m_name(std::move(name))
    , m_brightness(brightness)
    , m_colors(std::move(colors))
    , m_builtIn(builtIn)
{
}

AppThemeSpec AppThemeSpec::parse(const QString& text, const QString& id)
{
    if (text.size() > kMaxFileLength)
        fail(u"The theme file is too large", u"主题文件太大");
    Json root;
    try {
        root = Json::parse(text.toStdString());
    } catch (const Json::parse_error&) {
        fail(u"Not a valid JSON file", u"不是有效的 JSON 文件");
    }
    if (!root.is_object())
        fail(u"The top level of a theme file must be an object", u"主题文件的最外层应该是一个对象");

    // Checked before the other members, so that a newer format is reported as such and not as a
    // faulty field. A missing or non-numeric schema passes; 2 or 1.5 is refused.
    const auto schema = root.find("schema");
    if (schema != root.end() && schema->is_number() && schema->get<double>() > 1)
        fail(u"This theme comes from a newer version of Tarnwick and cannot be opened by this one",
            u"这个主题来自更新版本的 Tarnwick,当前版本无法打开");

    const auto nameIt = root.find("name");
    QString name;
    if (nameIt != root.end() && nameIt->is_string())
        name = fromUtf8(nameIt->get<std::string>()).trimmed();
    // A name that is absent, not a string or only white space ends up here alike.
    if (name.isEmpty())
        fail(u"The theme name (name) is missing", u"缺少主题名称(name)");

    const auto brightnessIt = root.find("brightness");
    Brightness brightness;
    // A JSON value of another type compares unequal to a text, so a number or null falls through
    // to the error.
    if (brightnessIt != root.end() && *brightnessIt == "light")
        brightness = Brightness::light;
    else if (brightnessIt != root.end() && *brightnessIt == "dark")
        brightness = Brightness::dark;
    else
        fail(u"brightness must say whether this is a light or a dark theme",
            u"需要用 brightness 指明是浅色(light)还是深色(dark)主题");

    // Tokens the file leaves out keep these colours, so a theme may define as little as one
    // colour, or none.
    Colors colors = builtInTheme(brightness).colors();
    for (const ThemeSection section : {ThemeSection::colors, ThemeSection::terminal}) {
        const QString sectionName = themeSectionName(section);
        const auto member = root.find(sectionName.toStdString());
        // A null section counts as absent. A null colour inside a section does not: it is reported
        // as an invalid colour.
        if (member == root.end() || member->is_null())
            continue;
        if (!member->is_object())
            fail(QString(sectionName + QStringLiteral(" must be an object")),
                QString(sectionName + QStringLiteral(" 应该是一个对象")));
        // Looks up the known tokens instead of walking the file's members, so unknown keys are
        // ignored and the first bad colour in token order is the one reported.
        for (const ThemeToken token : allThemeTokens()) {
            if (themeTokenSection(token) != section)
                continue;
            const QString key = themeTokenKey(token);
            const auto value = member->find(key.toStdString());
            if (value == member->end())
                continue;
            std::optional<QColor> color;
            if (value->is_string())
                color = parseHexColor(fromUtf8(value->get<std::string>()));
            if (!color) {
                const QString where = sectionName + u'.' + key;
                const QString shown = plainText(*value);
                fail(QString(where + QStringLiteral(" is not a valid colour: ") + shown
                         + QStringLiteral(" (expected #RRGGBB)")),
                    QString(where + QStringLiteral(" 不是有效的颜色:") + shown
                        + QStringLiteral("(应为 #RRGGBB)")));
            }
            colors[static_cast<size_t>(token)] = *color;
        }
    }

    // An overlong name is cut, not refused: of 70 units the first 60 are kept. The id comes from
    // the caller; one in the file is ignored.
    return AppThemeSpec(id, leftUnits(name, kMaxNameLength), brightness, colors, false);
}

QString AppThemeSpec::toJson() const
{
    // The ordered type keeps members as inserted; plain `Json` would sort them by key.
    OrderedJson root;
    root["schema"] = 1;
    root["name"] = m_name.toStdString();
    root["brightness"] = brightnessName(m_brightness).toStdString();
    for (const ThemeSection section : {ThemeSection::colors, ThemeSection::terminal}) {
        OrderedJson object = OrderedJson::object();
        for (const ThemeToken token : allThemeTokens())
            if (themeTokenSection(token) == section)
                object[themeTokenKey(token).toStdString()]
                    = formatHexColor(color(token)).toStdString();
        root[themeSectionName(section).toStdString()] = std::move(object);
    }
    // Invalid UTF-8 is replaced, since the default handler would throw. The false leaves non-ASCII
    // characters unescaped.
    return fromUtf8(root.dump(2, ' ', false, OrderedJson::error_handler_t::replace));
}

AppThemeSpec AppThemeSpec::copyWith(const Changes& changes) const
{
    // An unset field keeps this theme's value, while one set to an empty text replaces it.
    return AppThemeSpec(changes.id.value_or(m_id), changes.name.value_or(m_name), m_brightness,
        changes.colors.value_or(m_colors), changes.builtIn.value_or(m_builtIn));
}

QString AppThemeSpec::displayName() const
{
    // Decided by id, not by the built-in flag: a renamed copy shows its new name only once it has
    // another id as well.
    if (m_id == kBuiltInLightId)
        return tx(u"Tarnwick Light", u"Tarnwick 浅色");
    if (m_id == kBuiltInDarkId)
        return tx(u"Tarnwick Dark", u"Tarnwick 深色");
    return m_name;
}

AppThemeSpec AppThemeSpec::withColor(ThemeToken token, const QColor& color) const
{
    // The id and the built-in flag carry over, so a caller making a user theme must change them
    // through `copyWith`.
    AppThemeSpec copy = *this;
    copy.m_colors[static_cast<size_t>(token)] = color;
    return copy;
}

QStringList AppThemeSpec::contrastIssues() const
{
    struct Pair {
        ThemeToken foreground;
        ThemeToken background;
        double minimum;
    };
    using T = ThemeToken;
    // Each row is foreground, background and least ratio: 4.5 for the text pairs, 3.0 for the
    // accent and status colours. The order here is the order of the warnings.
    static constexpr Pair kPairs[] = {
        {T::text, T::background, 4.5},
        {T::text, T::panel, 4.5},
        {T::textSecondary, T::background, 4.5},
        {T::textSecondary, T::panel, 4.5},
        {T::onAccent, T::accent, 3.0},
        {T::accent, T::background, 3.0},
        {T::success, T::background, 3.0},
        {T::warning, T::background, 3.0},
        {T::danger, T::background, 3.0},
        {T::termForeground, T::termBackground, 4.5},
    };
    auto label = [](ThemeToken token) {
        const QString prefix = themeTokenSection(token) == ThemeSection::terminal
            ? tx(u"Terminal ", u"终端")
            : QString();
        return prefix + themeTokenLabel(token);
    };
    QStringList issues;
    for (const Pair& p : kPairs) {
        const double ratio = contrastRatio(color(p.foreground), color(p.background));
        // Compares the unrounded ratio, and a ratio equal to the minimum passes; the rounding to
        // one decimal below serves the message only.
        if (ratio >= p.minimum)
            continue;
        const QString shown = QString::number(ratio, 'f', 1);
        const QString minimum = QString::number(p.minimum, 'f', 1);
        const QString fg = label(p.foreground);
        const QString bg = label(p.background);
        issues << tx(
            QString(u'"' + fg + QStringLiteral("\" on \"") + bg
                + QStringLiteral("\" has a contrast of only ") + shown
                + QStringLiteral("; at least ") + minimum + QStringLiteral(" is recommended")),
            QString(QStringLiteral("“") + fg + QStringLiteral("”在“") + bg
                + QStringLiteral("”上的对比度只有 ") + shown + QStringLiteral(",建议不低于 ")
                + minimum));
    }
    return issues;
}

const AppThemeSpec& builtInLight()
{
    // Built at the first call and shared from then on, so the returned reference stays valid until
    // the program exits.
    static const AppThemeSpec theme = makeBuiltIn(Brightness::light);
    return theme;
}

const AppThemeSpec& builtInDark()
{
    static const AppThemeSpec theme = makeBuiltIn(Brightness::dark);
    return theme;
}

const AppThemeSpec& builtInTheme(Brightness brightness)
{
    return brightness == Brightness::dark ? builtInDark() : builtInLight();
}

} // namespace tarnwick
