// Reading and writing theme files, colour texts and contrast.
#include "theme/print_qstring.h"
#include "l10n/localization.h"
#include "theme/app_theme_spec.h"
#include "theme/color_math.h"
#include "theme/hex_color.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnwick {
namespace {

// Builds a small dark theme named Mine. The extra text goes in just before the closing brace, so
// it must start with a comma and hold complete members; left empty, the result is already a valid
// object.
QString minimal(const QString& extra = {})
{
    return QStringLiteral(R"({"schema":1,"name":"Mine","brightness":"dark")") + extra + u'}';
}

// Switches the language used by every localized text for as long as the object lives. The
// destructor goes back to English and not to whatever was set before, so when an inner scope ends,
// an outer Chinese scope would be left in English.
struct LanguageScope {
    explicit LanguageScope(const AppLocalizations& l10n) { useLocalizations(l10n); }
    ~LanguageScope() { useLocalizations(AppLocalizationsEn()); }
};

// Turns the outcome of a parse into text that can be compared. An accepted file gives a marker
// that matches no real message, so a missing fault shows up as a readable mismatch. Exceptions of
// other types are not caught and fail the test.
QString parseError(const QString& text)
{
    try {
        (void)AppThemeSpec::parse(text, QStringLiteral("u1"));
    } catch (const ThemeFormatException& e) {
        return e.message();
    }
    return QStringLiteral("<accepted>");
}

TEST(ThemeFile, FaultsAreReportedInBothLanguages)
{
    // One faulty text with the message expected in each language. In the cases below, schema 1.5
    // is refused just like 2, and a name that is blank or not a string counts as missing.
    struct Case {
        QString text;
        QString en;
        QString zh;
    };
    // The last case wraps these 65534 spaces in 9 units before and 3 after, 65546 in all. That is
    // over the limit, so the size message must win although the text is valid JSON.
    const QString bigName = QString(65536 - 2, u' ');
    const Case cases[] = {
        {QStringLiteral("not json"), QStringLiteral("Not a valid JSON file"),
            QStringLiteral("不是有效的 JSON 文件")},
        {QStringLiteral("[1,2]"), QStringLiteral("The top level of a theme file must be an object"),
            QStringLiteral("主题文件的最外层应该是一个对象")},
        {QStringLiteral(R"({"schema":2})"),
            QStringLiteral("This theme comes from a newer version of Tarnwick and cannot be opened "
                           "by this one"),
            QStringLiteral("这个主题来自更新版本的 Tarnwick,当前版本无法打开")},
        {QStringLiteral(R"({"schema":1.5,"name":"x","brightness":"dark"})"),
            QStringLiteral("This theme comes from a newer version of Tarnwick and cannot be opened "
                           "by this one"),
            QStringLiteral("这个主题来自更新版本的 Tarnwick,当前版本无法打开")},
        {QStringLiteral(R"({"name":"  ","brightness":"dark"})"),
            QStringLiteral("The theme name (name) is missing"),
            QStringLiteral("缺少主题名称(name)")},
        {QStringLiteral(R"({"name":5,"brightness":"dark"})"),
            QStringLiteral("The theme name (name) is missing"),
            QStringLiteral("缺少主题名称(name)")},
        {QStringLiteral(R"({"name":"x","brightness":"Dark"})"),
            QStringLiteral("brightness must say whether this is a light or a dark theme"),
            QStringLiteral("需要用 brightness 指明是浅色(light)还是深色(dark)主题")},
        {minimal(QStringLiteral(R"(,"terminal":[])")), QStringLiteral("terminal must be an object"),
            QStringLiteral("terminal 应该是一个对象")},
        {minimal(QStringLiteral(R"(,"terminal":{"cursor":"#12"})")),
            QStringLiteral("terminal.cursor is not a valid colour: #12 (expected #RRGGBB)"),
            QStringLiteral("terminal.cursor 不是有效的颜色:#12(应为 #RRGGBB)")},
        {minimal(QStringLiteral(R"(,"colors":{"accent":null})")),
            QStringLiteral("colors.accent is not a valid colour: null (expected #RRGGBB)"),
            QStringLiteral("colors.accent 不是有效的颜色:null(应为 #RRGGBB)")},
        {minimal(QStringLiteral(R"(,"colors":{"text":12})")),
            QStringLiteral("colors.text is not a valid colour: 12 (expected #RRGGBB)"),
            QStringLiteral("colors.text 不是有效的颜色:12(应为 #RRGGBB)")},
        {QStringLiteral("{\"name\":\"") + bigName + QStringLiteral("x\"}"),
            QStringLiteral("The theme file is too large"), QStringLiteral("主题文件太大")},
    };
    // Each text goes through parseError once per language, because the wording depends on the
    // language in force during that call. Only 80 units of the text are printed on failure, which
    // keeps the oversized case from flooding the output.
    for (const Case& c : cases) {
        {
            LanguageScope en {AppLocalizationsEn()};
            EXPECT_EQ(parseError(c.text), c.en) << c.text.left(80).toStdString();
        }
        LanguageScope zh {AppLocalizationsZh()};
        EXPECT_EQ(parseError(c.text), c.zh) << c.text.left(80).toStdString();
    }
}

TEST(ThemeFile, LengthLimitCountsUtf16Units)
{
    // 65536 units exactly is read; one more is refused before decoding.
    const QString head = QStringLiteral(R"({"schema":1,"brightness":"light","name":"x","pad":")");
    const QString tail = QStringLiteral("\"}");
    // The head has 51 units and the tail 2, so 65483 letters of padding bring the text to exactly
    // 65536. The padding sits under a key the parser does not know, which must not matter.
    const QString exact = head + QString(65536 - head.size() - tail.size(), u'a') + tail;
    ASSERT_EQ(exact.size(), 65536);
    EXPECT_NO_THROW((void)AppThemeSpec::parse(exact, QStringLiteral("u1")));
    const QString over = head + QString(65537 - head.size() - tail.size(), u'a') + tail;
    // No LanguageScope is opened here, so this relies on English being in force, which every scope
    // restores when it ends.
    EXPECT_EQ(parseError(over), QStringLiteral("The theme file is too large"));
    // Non-BMP characters count two units each: 32768 of them fill the limit.
    QString wide;
    // 32769 characters of two units each make 65538, just over the limit. A count by code points
    // would let the text through and report invalid JSON instead.
    for (int i = 0; i < 32769; ++i)
        wide += QString::fromUcs4(U"\U0001F600", 1);
    EXPECT_EQ(parseError(wide), QStringLiteral("The theme file is too large"));
}

TEST(ThemeFile, DeepNestingIsRefusedCleanly)
{
    LanguageScope en {AppLocalizationsEn()};
    // The brackets add up to exactly 65536 units, so the length check passes and the nesting
    // itself is put to the test. The expected message is the one for a wrong top level, so depth
    // alone must not make the text count as malformed.
    const QString deep = QString(32768, u'[') + QString(32768, u']');
    EXPECT_EQ(parseError(deep), QStringLiteral("The top level of a theme file must be an object"));
    // Here 30000 levels sit below an unknown key of a proper theme, about 60000 units in all, and
    // the theme must still load.
    const QString inside = QStringLiteral(R"({"name":"x","brightness":"dark","x":)")
        + QString(30000, u'[') + QString(30000, u']') + u'}';
    EXPECT_NO_THROW((void)AppThemeSpec::parse(inside, QStringLiteral("u1")));
}

TEST(ThemeFile, SchemaForms)
{
    // Only a number above 1 marks a newer file. The string "2", null and true are not numbers and
    // must be accepted like 0 and 1. The values are pasted in raw, which is why the string carries
    // its own quotes.
    for (const char* schema : {"1", "0", "\"2\"", "null", "true"}) {
        const QString text = QStringLiteral(R"({"schema":%1,"name":"x","brightness":"light"})")
                                 .arg(QLatin1String(schema));
        EXPECT_NO_THROW((void)AppThemeSpec::parse(text, QStringLiteral("u1"))) << schema;
    }
    // Leaving out the schema key altogether is accepted as well.
    EXPECT_NO_THROW((void)AppThemeSpec::parse(
        QStringLiteral(R"({"name":"x","brightness":"light"})"), QStringLiteral("u1")));
}

TEST(ThemeFile, NameIsTrimmedAndCut)
{
    // In a raw literal the \t stays two characters, so it is the JSON decoder that turns it into a
    // tab. Trimming has to happen after decoding to remove it.
    const auto spaced = AppThemeSpec::parse(
        QStringLiteral(R"({"name":"  Sea \t","brightness":"light"})"), QStringLiteral("u7"));
    EXPECT_EQ(spaced.name(), QStringLiteral("Sea"));
    // The id is the one handed to parse; it is not read from the file.
    EXPECT_EQ(spaced.id(), QStringLiteral("u7"));
    EXPECT_FALSE(spaced.builtIn());

    // Trimming must come before the cut. With a space on each side, 61 letters become 60; cutting
    // to 60 first would keep the leading space and leave only 59 letters after the trim.
    const QString name61 = QString(61, u'n');
    const auto cut
        = AppThemeSpec::parse(QStringLiteral(R"({"name":" %1 ","brightness":"light"})").arg(name61),
            QStringLiteral("u1"));
    EXPECT_EQ(cut.name(), QString(60, u'n'));
}

TEST(ThemeFile, MissingColoursComeFromTheBuiltInTheme)
{
    // The brightness in the file decides which built-in theme supplies the colours that are not
    // given, here the dark one.
    const auto bare = AppThemeSpec::parse(minimal(), QStringLiteral("u1"));
    EXPECT_EQ(bare.colors(), builtInDark().colors());
    EXPECT_EQ(bare.brightness(), Brightness::dark);

    // A null section counts as absent, while a section of another wrong type, such as an array, is
    // refused. Unknown keys are skipped without checking their value, so "x" does no harm, but a
    // known key set to null is a fault.
    const auto partial = AppThemeSpec::parse(
        minimal(QStringLiteral(
            R"(,"terminal":null,"colors":{"accent":" #abc ","unknown":"x"},"extra":[1])")),
        QStringLiteral("u1"));
    // The spaces around the colour are trimmed and each short digit is doubled, so " #abc "
    // becomes AA, BB, CC.
    EXPECT_EQ(formatHexColor(partial.color(ThemeToken::accent)), QStringLiteral("#AABBCC"));
    EXPECT_EQ(
        partial.color(ThemeToken::termBackground), builtInDark().color(ThemeToken::termBackground));
    // "background" names a different token in each section.
    const auto both = AppThemeSpec::parse(
        minimal(QStringLiteral(
            R"(,"colors":{"background":"#010203"},"terminal":{"background":"#040506"})")),
        QStringLiteral("u1"));
    EXPECT_EQ(formatHexColor(both.color(ThemeToken::background)), QStringLiteral("#010203"));
    EXPECT_EQ(formatHexColor(both.color(ThemeToken::termBackground)), QStringLiteral("#040506"));
}

TEST(ThemeFile, WriteThenReadKeepsEverything)
{
    AppThemeSpec::Colors colors;
    // Gives each token its own colour, mixing opaque and translucent ones so that both written
    // forms are read back: index 1 gives 7, 250, 3 with alpha 6, and index 3 gives 21, 240, 9 with
    // alpha 255. The formulas stay within 0 to 255 only up to index 42; beyond that QColor would
    // be invalid.
    for (int i = 0; i < kThemeTokenCount; ++i)
        colors[static_cast<size_t>(i)]
            = QColor(i * 7 % 256, 255 - i * 5, i * 3, i % 3 == 0 ? 255 : i * 6);
    const AppThemeSpec theme(
        QStringLiteral("u9"), QStringLiteral("名字 \"quoted\"\n"), Brightness::dark, colors, false);
    const auto back = AppThemeSpec::parse(theme.toJson(), QStringLiteral("u9"));
    EXPECT_EQ(back.brightness(), Brightness::dark);
    for (const ThemeToken t : allThemeTokens())
        EXPECT_EQ(back.color(t).rgba(), theme.color(t).rgba()) << toDebugString(t).toStdString();
    // The quotes survive through escaping, but the final newline is gone because parse trims the
    // name.
    EXPECT_EQ(back.name(), QStringLiteral("名字 \"quoted\""));
}

TEST(ThemeFile, WrittenLayout)
{
    const QString json = builtInLight().toJson();
    EXPECT_TRUE(json.startsWith(QStringLiteral(
        "{\n  \"schema\": 1,\n  \"name\": \"Tarnwick Light\",\n  \"brightness\": \"light\",\n"
        "  \"colors\": {\n    \"background\": \"#FFFFFF\",\n    \"panel\": \"#FFFFFF\",")));
    // Alpha is written as a last pair of digits, after blue, and only when the colour is not
    // opaque.
    EXPECT_TRUE(json.contains(QStringLiteral("\"selection\": \"#098FFF40\"")));
    EXPECT_FALSE(json.contains(QStringLiteral("FF\",\n    \"cursor")));
    EXPECT_TRUE(json.endsWith(QStringLiteral("\"brightWhite\": \"#7A7A7A\"\n  }\n}")));
    // Opaque white must appear as six digits; eight would mean that a full alpha had been written
    // out.
    EXPECT_FALSE(json.contains(QStringLiteral("FFFFFFFF")));
    // Keys are in token order: "colors" before "terminal", "black" before "red".
    EXPECT_LT(
        json.indexOf(QStringLiteral("\"colors\"")), json.indexOf(QStringLiteral("\"terminal\"")));
    // The quotes are part of the search, so "brightBlack" and "brightRed" cannot match.
    EXPECT_LT(json.indexOf(QStringLiteral("\"black\"")), json.indexOf(QStringLiteral("\"red\"")));

    const AppThemeSpec named = builtInDark().copyWith(
        AppThemeSpec::Changes().withName(QStringLiteral("a\"b\\c\td\x01é")));
    EXPECT_TRUE(named.toJson().contains(QStringLiteral(R"("name": "a\"b\\c\td\u0001é")")));
}

TEST(HexColor, Forms)
{
    struct Case {
        const char* text;
        std::optional<QRgb> rgba;
    };
    // An empty optional means the text must be refused. Three, six and eight digits are valid, so
    // #ABCD is not taken as a short form with alpha. In #AABBCC80 the last pair is alpha, 0x80 or
    // 128, although QRgb stores alpha first. Spaces are allowed around the text but not inside it.
    const Case cases[] = {
        {" #abc ", qRgba(0xAA, 0xBB, 0xCC, 255)},
        {"#1a2", qRgba(0x11, 0xAA, 0x22, 255)},
        {"#AaBbCc", qRgba(0xAA, 0xBB, 0xCC, 255)},
        {"#AABBCC80", qRgba(0xAA, 0xBB, 0xCC, 128)},
        {"#ABCD", std::nullopt},
        {"#ABCDE", std::nullopt},
        {"#ABCDEF1", std::nullopt},
        {"AABBCC", std::nullopt},
        {"#GGHHII", std::nullopt},
        {"# abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto color = parseHexColor(QString::fromLatin1(c.text));
        // This must stop the test on a mismatch, since the expected value is dereferenced below
        // whenever a colour was parsed.
        ASSERT_EQ(color.has_value(), c.rgba.has_value()) << c.text;
        if (color) {
            EXPECT_EQ(color->rgba(), *c.rgba) << c.text;
        }
    }
    EXPECT_EQ(formatHexColor(QColor(0x09, 0x8F, 0xFF, 0x40)), QStringLiteral("#098FFF40"));
    EXPECT_EQ(formatHexColor(QColor(1, 2, 3)), QStringLiteral("#010203"));
    // Half of 255 is 127.5 and must come out as 80, not 7F.
    EXPECT_EQ(formatHexColor(QColor::fromRgbF(0.5f, 0, 1, 1)), QStringLiteral("#8000FF"));
}

TEST(Contrast, Ratio)
{
    // White has luminance 1 and black 0, so the ratio is 1.05 / 0.05 = 21. The order of the two
    // colours must not matter.
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::white, Qt::black), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
    const QColor grey(0x77, 0x77, 0x77);
    EXPECT_DOUBLE_EQ(contrastRatio(grey, grey), 1.0);
    // Alpha is ignored.
    EXPECT_DOUBLE_EQ(contrastRatio(QColor(0, 0, 0, 10), Qt::white), 21.0);
    // The threshold is 0.03928, not 0.04045: a channel of 0.04 is on the curved side.
    const QColor between = QColor::fromRgbF(0.04f, 0.04f, 0.04f);
    // QColor stores channels as 16-bit integers, so the value is read back rather than assumed to
    // be 0.04. The two assertions below make sure it still lies between the thresholds, where the
    // choice of branch shows.
    const double c = between.redF();
    ASSERT_GT(c, 0.03928);
    ASSERT_LT(c, 0.04045);
    // With equal channels the weights add up to 1, so the luminance is that of a single channel.
    // The straight and the curved formula differ by less than a millionth here, hence the tight
    // tolerance.
    EXPECT_NEAR(relativeLuminance(between), std::pow((c + 0.055) / 1.055, 2.4), 1e-12);
}

TEST(Contrast, IssuesOfAThemeNameTheirPairs)
{
    LanguageScope en {AppLocalizationsEn()};
    EXPECT_TRUE(builtInDark().contrastIssues().isEmpty());
    auto colors = builtInLight().colors();
    // Near-white text spoils just one pair, so the single issue also shows that the other pairs of
    // the light theme pass.
    colors[static_cast<size_t>(ThemeToken::termForeground)] = QColor(0xF0, 0xF0, 0xF0);
    const auto theme = builtInLight().copyWith(AppThemeSpec::Changes().withColors(colors));
    ASSERT_EQ(theme.contrastIssues().size(), 1);
    EXPECT_TRUE(theme.contrastIssues()[0].startsWith(
        QStringLiteral("\"Terminal Text\" on \"Terminal Background\" has a contrast of only 1.")));
    EXPECT_TRUE(
        theme.contrastIssues()[0].endsWith(QStringLiteral("; at least 4.5 is recommended")));
    // Takes over while the English scope is still alive. The same theme object must now answer in
    // Chinese, so the issue texts are worded on each call and not stored with the theme.
    LanguageScope zh {AppLocalizationsZh()};
    EXPECT_TRUE(theme.contrastIssues()[0].startsWith(
        QStringLiteral("“终端文字”在“终端背景”上的对比度只有 1.")));
}

TEST(BuiltInThemes, IdentityAndNames)
{
    EXPECT_EQ(builtInLight().id(), QStringLiteral("tarnwick.light"));
    EXPECT_TRUE(builtInDark().builtIn());
    EXPECT_EQ(builtInLight().color(ThemeToken::termSelection).alpha(), 0x40);
    EXPECT_EQ(builtInDark().color(ThemeToken::termSelection).alpha(), 0x66);
    {
        // The display name of a built-in theme follows the current language. Once this block ends,
        // English is back for the check after it.
        LanguageScope zh {AppLocalizationsZh()};
        EXPECT_EQ(builtInLight().displayName(), QStringLiteral("Tarnwick 浅色"));
        EXPECT_EQ(builtInDark().displayName(), QStringLiteral("Tarnwick 深色"));
    }
    EXPECT_EQ(builtInDark().displayName(), QStringLiteral("Tarnwick Dark"));
    EXPECT_EQ(
        toDebugString(ThemeToken::termBrightBlack), QStringLiteral("ThemeToken.termBrightBlack"));
    // The key used in files lacks the "term" prefix of the token, because the terminal section
    // already says it. A key alone therefore does not identify a token: "background" occurs in
    // both sections.
    EXPECT_EQ(themeTokenKey(ThemeToken::termBrightBlack), QStringLiteral("brightBlack"));
}

} // namespace
} // namespace tarnwick
