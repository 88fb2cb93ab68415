// Derived colours and decorations of the palette.
#include "theme/print_qstring.h"
#include "theme/app_palette.h"
#include "theme/color_math.h"
#include "theme/hex_color.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Checks the colours and decorations that AppPalette derives from a theme. Expected values are
// mostly recomputed with the helpers alphaBlend, lerpColor, withAlpha and contrastRatio and
// compared through expectColor, while EXPECT_EQ is used where two members must agree exactly. The
// palettes stand on the built-in light and dark themes; when a case needs a different colour,
// withColor builds a variant with one token replaced. The tests share no state, so they can run in
// any order.
QColor hex(const char* text)
{
    // The parse result is dereferenced unchecked, so the text must be a valid colour.
    return *parseHexColor(QString::fromLatin1(text));
}

// Channels equal within a 16-bit step.
void expectColor(const QColor& actual, const QColor& expected, const char* what)
{
    // 1e-3 is about a quarter of an 8-bit step (1/255 is about 0.0039): rounding from blending
    // passes, but a channel that is off by one in 8 bits fails.
    EXPECT_NEAR(actual.redF(), expected.redF(), 1e-3) << what;
    EXPECT_NEAR(actual.greenF(), expected.greenF(), 1e-3) << what;
    EXPECT_NEAR(actual.blueF(), expected.blueF(), 1e-3) << what;
    EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 1e-3) << what;
}

AppThemeSpec withColor(const AppThemeSpec& base, ThemeToken token, const QColor& color)
{
    // The whole colour set is copied and handed back with one entry changed. The token's numeric
    // value is the index, so the set has to follow the order of the enum.
    auto colors = base.colors();
    colors[static_cast<size_t>(token)] = color;
    return base.copyWith(AppThemeSpec::Changes().withColors(colors));
}

TEST(Palette, ElevatedOfTheBuiltInThemes)
{
    expectColor(AppPalette(builtInLight()).elevated(), Qt::white, "light");
    const QColor dark = AppPalette(builtInDark()).elevated();
    // Five percent of #F0F0F0 over #141414 gives 20 + 0.05 * (240 - 20) = 31 in each channel,
    // which is the #1F1F1F expected below.
    expectColor(dark, alphaBlend(withAlpha(hex("#F0F0F0"), 0.05), hex("#141414")), "dark");
    EXPECT_EQ(formatHexColor(dark), QStringLiteral("#1F1F1F"));
    // The brighter of background and panel is taken.
    const auto brightPanel = withColor(builtInLight(), ThemeToken::background, hex("#EEEEEE"));
    // The result stays white although the background is now #EEEEEE, so the background alone does
    // not decide it.
    expectColor(AppPalette(brightPanel).elevated(), Qt::white, "panel");
}

TEST(Palette, ReadableTextColoursOfTheBuiltInThemes)
{
    const AppPalette light(builtInLight());
    const QColor text = hex("#171717");
    // The mix moves towards the text colour in whole twentieths. Here 4/20 takes green from 143 to
    // 119 and blue from 255 to about 209.
    expectColor(light.accentText(), lerpColor(hex("#098FFF"), text, 4 / 20.0), "light accent");
    expectColor(light.warningText(), lerpColor(hex("#DA772D"), text, 5 / 20.0), "light warning");
    expectColor(light.dangerText(), lerpColor(hex("#E55D48"), text, 4 / 20.0), "light danger");

    const AppPalette dark(builtInDark());
    const QColor darkText = hex("#F0F0F0");
    // This colour is expected without any mixing, while the dark accent and danger colours below
    // each need one step.
    expectColor(dark.warningText(), hex("#E8A34B"), "dark warning");
    expectColor(dark.accentText(), lerpColor(hex("#1784EA"), darkText, 1 / 20.0), "dark accent");
    expectColor(dark.dangerText(), lerpColor(hex("#E45141"), darkText, 1 / 20.0), "dark danger");
}

TEST(Palette, ReadableStopsBeforeTheTextColour)
{
    const AppPalette light(builtInLight());
    // This grey has a contrast of about 6.9 against white, well over 4.5, so no step is taken.
    const QColor readableAlready = hex("#5A5A5A");
    expectColor(light.readable(readableAlready), readableAlready, "unchanged");
    // The background itself: the answer is at most 19/20 of the way, or the text colour.
    const QColor fromWhite = light.readable(Qt::white);
    // White on white starts at a contrast of 1. Only the lower bound is checked, not the number of
    // steps taken.
    EXPECT_GE(contrastRatio(fromWhite, Qt::white), 4.5);
    // A text colour that can never reach 4.5 gives the text colour.
    const auto faint = withColor(builtInLight(), ThemeToken::text, hex("#EEEEEE"));
    // #EEEEEE on white has a contrast of only about 1.2, and every mix between the two has less,
    // so the steps run out.
    expectColor(AppPalette(faint).readable(Qt::white), hex("#EEEEEE"), "text");
}

TEST(Palette, OnDanger)
{
    for (const auto* theme : {&builtInLight(), &builtInDark()}) {
        const AppPalette p(*theme);
        expectColor(p.onDanger(), Qt::white, "built-in");
    }
    // White is kept on both reds although its contrast is below the 4.5 that readable() aims for,
    // so onDanger() accepts a lower contrast.
    EXPECT_NEAR(contrastRatio(Qt::white, hex("#E55D48")), 3.5, 0.1);
    EXPECT_NEAR(contrastRatio(Qt::white, hex("#E45141")), 3.8, 0.1);
    // With onAccent equal to the danger red the contrast is 1, which forces the fallback. Of the
    // two candidates, the text colour reaches about 3.3 and the background about 4.8.
    const auto same = withColor(builtInDark(), ThemeToken::onAccent, hex("#E45141"));
    // Text (#F0F0F0) has less contrast on this red than background (#141414).
    expectColor(AppPalette(same).onDanger(), hex("#141414"), "fallback");
}

TEST(Palette, TintsAndAlphaFills)
{
    const AppPalette light(builtInLight());
    const AppPalette dark(builtInDark());
    expectColor(dark.accentSurface(), alphaBlend(withAlpha(dark.accent(), 0.18), dark.panel()),
        "accent dark");
    expectColor(dark.successSurface(), alphaBlend(withAlpha(dark.success(), 0.16), dark.panel()),
        "success dark");
    expectColor(dark.dangerSurface(), alphaBlend(withAlpha(dark.danger(), 0.16), dark.panel()),
        "danger dark");
    expectColor(light.warningSurface(), alphaBlend(withAlpha(light.warning(), 0.10), light.panel()),
        "warning light");
    // The tint is already blended onto the panel, so it is opaque and does not depend on what lies
    // beneath it.
    EXPECT_EQ(dark.accentSurface().alpha(), 255);
    // Light and dark themes take these colours from different sources, so each pair is checked for
    // both.
    EXPECT_EQ(light.currentSurface(), light.accentSurface());
    EXPECT_EQ(dark.currentSurface(), dark.raised());
    EXPECT_EQ(light.terminalBorder(), light.raised());
    EXPECT_EQ(dark.terminalBorder(), dark.borderStrong());
    EXPECT_EQ(light.currentText(), light.accentText());
    EXPECT_EQ(dark.terminalGutter(), dark.background());
    expectColor(light.terminalGutter(), alphaBlend(light.field(), light.background()), "gutter");

    // Alpha is replaced, not multiplied, even for a translucent text colour.
    const AppPalette translucent(
        withColor(builtInDark(), ThemeToken::text, QColor(240, 240, 240, 100)));
    // Multiplying instead would give about 0.24 * 100 / 255 = 0.09.
    EXPECT_NEAR(translucent.control().alphaF(), 0.24, 1e-3);
    EXPECT_NEAR(translucent.switchOff().alphaF(), 0.28, 1e-3);
    EXPECT_NEAR(light.switchOff().alphaF(), 0.28, 1e-3);
    EXPECT_NEAR(light.control().alphaF(), 0.11, 1e-3);
    EXPECT_NEAR(light.field().alphaF(), 0.06, 1e-3);
    EXPECT_NEAR(dark.hover().alphaF(), 0.08, 1e-3);
}

TEST(Palette, Decorations)
{
    const AppPalette light(builtInLight());
    const AppPalette dark(builtInDark());
    EXPECT_EQ(light.block().radius, 6);
    // A light block is an outlined box, whereas a dark block is a translucent fill without a
    // border. Both take the radius argument, with 6 as the default.
    EXPECT_EQ(light.block(4), light.outlined(4));
    EXPECT_EQ(dark.block(4).radius, 4);
    EXPECT_FALSE(dark.block().border.width > 0);
    EXPECT_NEAR(dark.block().fill->alphaF(), 0.06, 1e-3);
    EXPECT_EQ(light.outlined().border, (BorderSide {light.raised(), 1}));
    EXPECT_EQ(light.segmentThumb().shadows.size(), 2);
    EXPECT_TRUE(dark.segmentThumb().shadows.isEmpty());
    EXPECT_EQ(*dark.segmentThumb().fill, dark.control());
    const auto shadow = dark.floatingShadow();
    // Asserted rather than expected, because the lines below index the list.
    ASSERT_EQ(shadow.size(), 1);
    EXPECT_NEAR(shadow[0].color.alphaF(), 0.5, 1e-3);
    EXPECT_EQ(shadow[0].offset, QPointF(0, 6));
    EXPECT_EQ(shadow[0].blurRadius, 20);
    EXPECT_NEAR(light.floatingShadow()[0].color.alphaF(), 0.12, 1e-3);
    // In the light theme only the false state has a style of its own; the true state returns an
    // empty optional.
    EXPECT_FALSE(light.toggleStyle(true).has_value());
    EXPECT_EQ(light.toggleStyle(false), light.lineButton());
    // Qt tries the families in order, so the first is the preferred one and the last is the
    // fallback for Chinese text.
    EXPECT_EQ(light.mono().font.families().first(), QStringLiteral("JetBrains Mono"));
    EXPECT_EQ(light.mono().font.families().last(), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(light.mono().font.pixelSize(), 12);
}

} // namespace
} // namespace tarnwick
