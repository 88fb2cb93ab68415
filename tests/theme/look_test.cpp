// The theme in force reaching stock widgets and the server editor's key card, the window's
// appearance sync, the system appearance, icons and licences.
#include "theme/print_qstring.h"
#include "l10n/localization.h"
#include "platform/method_channel.h"
#include "support/run_task.h"
#include "platform/asset_paths.h"
#include "theme/app_fonts.h"
#include "theme/app_icons.h"
#include "theme/appearance_binding.h"
#include "theme/color_math.h"
#include "theme/license_registry.h"
#include "theme/system_appearance.h"
#include "theme/theme_controller.h"
#include "theme/theme_data.h"
#include "theme/window_appearance_sync.h"
#include "servers/key_card.h"
#include "widgets/kit_theme.h"
#include "support/memory_settings_store.h"

#include <QApplication>
#include <QDBusVariant>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Follows a theme from its specification to the screen: it is built into theme data, put in force
// for the whole process, and read back from stock widgets, rendered pixels or the messages a
// window channel receives. The theme, the localizations and the language hook in force are shared
// by the process, so tests that depend on them set them first. The remaining tests cover the
// desktop's colour setting, icons and fonts, the licence registry and the key card. Pixel checks
// blend translucent colours over the expected ground before comparing.
TEST(ThemeData, DialogsAndMenusHaveALineOnlyInDarkThemes)
{
    const ThemeData light = buildThemeData(builtInLight());
    const ThemeData dark = buildThemeData(builtInDark());
    EXPECT_TRUE(light.dialogSide.isNone());
    EXPECT_TRUE(light.menuShape.side().isNone());
    EXPECT_EQ(dark.dialogSide, (BorderSide {dark.palette->raised(), 1}));
    // Menus and dialogs must share one line, so the menu is compared with the dialog's side and
    // not with the numbers again.
    EXPECT_EQ(dark.menuShape.side(), dark.dialogSide);
    EXPECT_EQ(dark.menuShape.borderRadius(), 6);
    EXPECT_EQ(dark.menuShape.shadows(), dark.palette->floatingShadow());
    // The tolerance is tighter than a step of 8-bit alpha: 179 / 255 is 0.702 and would fail. The
    // opacity therefore has to be given as a fraction, not as a rounded byte.
    EXPECT_NEAR(dark.barrier.alphaF(), 0.7, 1e-3);
    EXPECT_NEAR(light.barrier.alphaF(), 0.5, 1e-3);
    // A fresh palette per build.
    EXPECT_NE(buildThemeData(builtInDark()).palette, dark.palette);
}

TEST(ThemeData, TypeScale)
{
    const ThemeData data = buildThemeData(builtInLight());
    const auto& t = data.text;
    EXPECT_EQ(t.bodyMedium().font.pixelSize(), 12);
    // Line heights are compared in pixels: 18 px on a 12 px font is a factor of 1.5.
    EXPECT_DOUBLE_EQ(t.bodyMedium().lineHeightPx(), 18);
    EXPECT_DOUBLE_EQ(t.bodyLarge().lineHeightPx(), 20);
    EXPECT_EQ(t.headlineSmall().font.pixelSize(), 20);
    EXPECT_EQ(t.headlineSmall().font.weight(), QFont::DemiBold);
    EXPECT_EQ(t.titleLarge().font.pixelSize(), 16);
    EXPECT_EQ(t.titleMedium().font.pixelSize(), 14);
    EXPECT_EQ(t.labelSmall().font.weight(), QFont::Normal);
    EXPECT_EQ(t.labelSmall().color, data.palette->textSecondary());
    EXPECT_EQ(t.bodySmall().color, data.palette->textSecondary());
    EXPECT_EQ(t.style(TextRole::displayLarge).color, data.palette->text());
    // The CJK face comes last, so Latin text is drawn from the families before it.
    EXPECT_EQ(t.bodyMedium().font.families().last(), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(data.font, t.bodyMedium().font);
}

TEST(ThemeData, StockWidgetsFollowTheThemeInForce)
{
    applyThemeData(buildThemeData(builtInDark()));
    // A reference to the palette in force, used only until the next theme is applied at the end of
    // the test.
    const AppPalette& p = currentPalette();
    EXPECT_TRUE(p.isDark());
    QLineEdit edit;
    EXPECT_EQ(edit.palette().color(QPalette::Text), p.text());
    EXPECT_EQ(edit.palette().color(QPalette::PlaceholderText), p.textMuted());
    EXPECT_EQ(edit.palette().color(QPalette::Window), p.background());
    QScrollBar bar(Qt::Vertical);
    EXPECT_EQ(bar.sizeHint().width(), 8);

    // A line edit paints the field fill, not a stock frame.
    edit.resize(120, 30);
    QImage image(edit.size(), QImage::Format_ARGB32_Premultiplied);
    // Starting from transparent pixels, whatever colour is read back must come from the widget's
    // own rendering.
    image.fill(Qt::transparent);
    edit.render(&image);
    // The middle of the 120 x 30 field. The edit is empty, so no letter can cover the sampled
    // pixel.
    const QColor centre = image.pixelColor(60, 15);
    // The field colour may be translucent, so the expected value is its blend over the window
    // background.
    const QColor field = alphaBlend(p.field(), p.background());
    // 0.01 allows about two and a half steps of 255, enough for the rounding of the blend.
    EXPECT_NEAR(centre.redF(), field.redF(), 0.01);
    EXPECT_NEAR(centre.greenF(), field.greenF(), 0.01);

    // Buttons: a default one is filled with the accent, a disabled one with the field colour.
    auto fillOf = [](QPushButton& button) {
        button.resize(100, 30);
        QImage shot(button.size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        button.render(&shot);
        // Six pixels from the left at half height: inside the border and the rounded corners, and
        // clear of the centred label.
        return shot.pixelColor(6, 15);
    };
    QPushButton save(QStringLiteral("Save"));
    // The default flag alone selects the accent fill; the helper never gives the button focus or
    // hover.
    save.setDefault(true);
    EXPECT_EQ(fillOf(save).rgb(), p.accent().rgb());
    EXPECT_EQ(save.sizeHint().height(), 30);
    QPushButton off(QStringLiteral("Off"));
    off.setEnabled(false);
    const QColor offFill = fillOf(off);
    const QColor fieldOnWindow = alphaBlend(p.field(), p.background());
    EXPECT_NEAR(offFill.redF(), fieldOnWindow.redF(), 0.01);

    // Puts a light theme back in force, and the application-wide palette has to follow it as well
    // as the widgets made above.
    applyThemeData(buildThemeData(builtInLight()));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(Qt::white));
}

struct Call {
    QString method;
    QVariant argument;
};

class WindowSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Language and theme are global, so a test that ran earlier may have left others in force.
        // Each test here starts from English and light.
        useLocalizations(AppLocalizationsEn());
        applyThemeData(buildThemeData(builtInLight()));
        // The handler is a coroutine that runs at once and never suspends, so a message is
        // recorded by the time the send has returned. That is why a test may look at the calls
        // right after show().
        channel.setHandler([this](QString method, QVariant argument) -> QCoro::Task<QVariant> {
            calls.push_back({method, argument});
            co_return QVariant();
        });
    }

    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        // Joins each message as `method=argument`, for example `setBrightness=dark`, so one
        // comparison covers names, values and order.
        for (const Call& c : calls)
            out.push_back(c.method + u'=' + c.argument.toString());
        return out;
    }

    MethodChannel channel {QStringLiteral("tarnwick/window")};
    std::vector<Call> calls;
};

TEST_F(WindowSyncTest, FirstShowSendsBrightnessThenLanguage)
{
    QWidget content;
    WindowAppearanceSync sync(channel, &content);
    // Creating the sync sends nothing; the first messages wait until the content is shown.
    EXPECT_TRUE(calls.empty());
    content.show();
    EXPECT_EQ(texts(),
        (std::vector<QString> {
            QStringLiteral("setBrightness=light"), QStringLiteral("setLanguage=en")}));
}

TEST_F(WindowSyncTest, OnlyWhatChangedIsSent)
{
    QWidget content;
    WindowAppearanceSync sync(channel, &content);
    content.show();
    // Drops the two messages of the first show, so that what follows is compared on its own.
    calls.clear();

    // Mode system to light while the system is light: the same theme, nothing sent.
    applyThemeData(buildThemeData(builtInLight()));
    // Gives a postponed update the chance to run; without it the list could be empty just because
    // nothing had been processed yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.empty());

    applyThemeData(buildThemeData(builtInDark()));
    ASSERT_TRUE(test::spinUntil([&] { return !calls.empty(); }));
    // The wait above ends at the first message. This extra round would bring out a second one,
    // such as a language that did not change.
    QCoreApplication::processEvents();
    EXPECT_EQ(texts(), std::vector<QString> {QStringLiteral("setBrightness=dark")});

    calls.clear();
    useLocalizations(AppLocalizationsZh());
    ASSERT_TRUE(test::spinUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(texts(), std::vector<QString> {QStringLiteral("setLanguage=zh")});
}

TEST_F(WindowSyncTest, PreviewingADarkDraftAndClosingIt)
{
    auto store = std::make_shared<test::MemorySettingsStore>();
    ThemeController controller(store);
    QWidget content;
    WindowAppearanceSync sync(channel, &content);
    auto apply = [&] { applyThemeData(buildThemeData(controller.activeTheme(false))); };
    // With `content` as the context object, Qt drops the connection when the widget is destroyed,
    // before the controller is.
    QObject::connect(&controller, &ThemeController::changed, &content, apply);
    apply();
    content.show();
    calls.clear();
    // The draft is the dark theme under another id. The channel hears only about brightness, so
    // the id must not cause a message.
    controller.preview(
        builtInDark().copyWith(AppThemeSpec::Changes().withId(QStringLiteral("u1"))));
    // The dark message is awaited before the preview is closed. Both changes in one turn could
    // cancel out, as the window would be light before and after.
    ASSERT_TRUE(test::spinUntil([&] { return calls.size() == 1; }));
    controller.preview(std::nullopt);
    ASSERT_TRUE(test::spinUntil([&] { return calls.size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(texts(),
        (std::vector<QString> {
            QStringLiteral("setBrightness=dark"), QStringLiteral("setBrightness=light")}));
}

TEST_F(WindowSyncTest, FailuresAreIgnoredAndNotRetried)
{
    int attempts = 0;
    channel.setHandler([&](QString, QVariant) -> QCoro::Task<QVariant> {
        ++attempts;
        throw MethodChannelError(QStringLiteral("error"), QStringLiteral("no window"));
        // Never reached, but a co_return is what makes the lambda a coroutine. The exception is
        // then stored in the task and not thrown at the place where the handler is called.
        co_return QVariant();
    });
    QWidget content;
    WindowAppearanceSync sync(channel, &content);
    content.show();
    // Brightness and language make two attempts: the failure of the first does not hold back the
    // second.
    EXPECT_EQ(attempts, 2);
    sync.syncWithCurrent();
    // The values count as sent although the calls failed, so syncing the same state again tries
    // nothing.
    EXPECT_EQ(attempts, 2);
    // With an empty handler nobody answers the call. There is nothing to compare: the test passes
    // if no error gets out.
    channel.setHandler({});
    sync.sync(Brightness::dark, QStringLiteral("en")); // unanswered: ignored too
}

TEST(AppearanceBinding, FollowsModeDesktopPreviewAndLanguage)
{
    useLocalizations(AppLocalizationsZh());
    std::vector<QString> hookCalls;
    setLanguageHook([&](const QString& name) { hookCalls.push_back(name); });
    auto store = std::make_shared<test::MemorySettingsStore>();
    ThemeController controller(store);
    // The stored language equals the one already in force, so the binding has nothing to switch
    // when it starts and the hook stays silent.
    test::run(controller.setLanguage(AppLanguage::zh));
    SystemAppearance system;
    system.applySetting(
        QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2u);
    AppearanceBinding binding(controller, system);
    EXPECT_TRUE(hookCalls.empty());
    EXPECT_FALSE(currentPalette().isDark());

    // The controller is still in its initial mode, which follows the desktop, so the palette turns
    // dark as soon as the setting does.
    system.applySetting(
        QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1u);
    EXPECT_TRUE(currentPalette().isDark());
    // A fixed mode wins over the desktop, which still asks for dark.
    test::run(controller.setMode(AppearanceMode::light));
    EXPECT_FALSE(currentPalette().isDark());

    const auto draft = builtInDark().copyWith(AppThemeSpec::Changes().withId(QStringLiteral("u1")));
    controller.preview(draft);
    EXPECT_EQ(currentPalette().theme(), draft);
    controller.preview(std::nullopt);
    // Ending the preview returns to the theme of the light mode, not to the dark one the desktop
    // asks for.
    EXPECT_EQ(currentPalette().theme(), builtInLight());

    test::run(controller.setLanguage(AppLanguage::en));
    EXPECT_EQ(currentLocalizations().localeName(), QStringLiteral("en"));
    test::run(controller.setLanguage(AppLanguage::zh));
    // Only real switches reach the hook: one to English and one back, and none for the Chinese
    // that was in force at the start.
    EXPECT_EQ(hookCalls, (std::vector<QString> {QStringLiteral("en"), QStringLiteral("zh")}));
    // The hook holds a reference to the local list, so it has to be removed before the list goes
    // out of scope.
    setLanguageHook({});
}

TEST(SystemAppearance, PortalColourScheme)
{
    EXPECT_EQ(SystemAppearance::darkFromColorScheme(1u), true);
    EXPECT_EQ(SystemAppearance::darkFromColorScheme(2u), false);
    // 0 means that the desktop has no preference, which must stay distinct from light so that the
    // fallback can decide.
    EXPECT_EQ(SystemAppearance::darkFromColorScheme(0u), std::nullopt);
    // A portal reply may wrap its value in a D-Bus variant; the number inside has to be found all
    // the same.
    EXPECT_EQ(SystemAppearance::darkFromColorScheme(QVariant::fromValue(QDBusVariant(1u))), true);

    SystemAppearance appearance;
    // The answer without a portal depends on the machine, so the test reads it first and then
    // applies the opposite. If it is dark, 2 (light) is sent, and the change is certain either
    // way.
    const bool fallback = appearance.isDark();
    QSignalSpy spy(&appearance, &SystemAppearance::changed);
    appearance.applySetting(QStringLiteral("org.freedesktop.appearance"),
        QStringLiteral("color-scheme"), fallback ? 2u : 1u);
    EXPECT_EQ(appearance.isDark(), !fallback);
    EXPECT_EQ(spy.count(), 1);
    // The same key under another namespace is not the portal's setting. Were it taken, the signal
    // count could rise above 1.
    appearance.applySetting(
        QStringLiteral("org.gnome.desktop"), QStringLiteral("color-scheme"), 1u);
    EXPECT_EQ(spy.count(), 1);
    // No preference withdraws the portal's answer, and the fallback read at the start holds again.
    appearance.applySetting(
        QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0u);
    EXPECT_EQ(appearance.isDark(), fallback);
    // Without a portal (or a bus) start leaves the answer as it is and does not throw.
    EXPECT_NO_THROW(test::run(appearance.start()));
}

TEST(AppIcons, ThinTwins)
{
    // The thin twin keeps the code point and changes only the font family.
    EXPECT_EQ(AppIcons::large(AppIcons::search), (AppIcon {0xE151, IconFamily::lucideThin}));
    EXPECT_EQ(AppIcons::large(AppIcons::search).familyName(), QStringLiteral("LucideThin"));
    // An icon without a thin twin comes back unchanged, so callers can ask for the large form of
    // an icon without checking first.
    EXPECT_EQ(AppIcons::large(AppIcons::settings), AppIcons::settings);
    EXPECT_EQ(AppIcons::large(AppIcons::settings).familyName(), QStringLiteral("Lucide"));
    for (const char32_t code :
        {0xE1B4, 0xE45D, 0xE061, 0xE529, 0xE20A, 0xE247, 0xE19E, 0xE24A, 0xE151, 0xE1F5, 0xE11D})
        EXPECT_TRUE(AppIcons::hasThinTwin(code));
    EXPECT_FALSE(AppIcons::hasThinTwin(0xE06C));
}

TEST(AppIcons, FontsAreFoundInTheAssetsAndSystemFolders)
{
    const AppFontStatus& fonts = loadAppFonts();
    // Compared in lower case, so the spelling of the family name in the installed font does not
    // matter.
    EXPECT_EQ(fonts.lucideFamily.toLower(), QStringLiteral("lucide"));
    EXPECT_TRUE(fonts.monospace);
    EXPECT_TRUE(fonts.cjk);
    // The thin icons are files named after the code point in lower-case hex: e151.svg belongs to
    // 0xE151, the search icon.
    EXPECT_TRUE(findAsset(QStringLiteral("assets/fonts/lucide-thin/e151.svg")).has_value());
    EXPECT_FALSE(findAsset(QStringLiteral("assets/fonts/no-such-file")).has_value());
}

// English labels take their quotes from a Latin face (narrow, not the CJK face's full-width
// ones), Chinese labels still find their characters, and emoji stay in colour.
TEST(AppIcons, LabelsDrawLatinQuotesNarrowAndEmojiInColour)
{
    // A missing face would make the widths and colours below meaningless, so these checks end the
    // test at once.
    ASSERT_TRUE(loadAppFonts().cjk);
    ASSERT_TRUE(loadAppFonts().emoji);
    for (const int size : {12, 13, 16}) {
        const QFont font = kitFont(size);
        const QFontMetricsF metrics(font);
        // Measured between two letters, and the letters' own width taken off again, which leaves
        // the advance of the two quotes. At size 12 they must stay below 10.8 px; a full-width
        // pair would take about 24.
        const qreal quotes = metrics.horizontalAdvance(QStringLiteral("a\u201c\u201db"))
            - metrics.horizontalAdvance(QStringLiteral("ab"));
        EXPECT_GT(quotes, 0) << size;
        EXPECT_LT(quotes, size * 0.9) << size << ": two quotes should take less than one em";
        // Full-width CJK text keeps its width of about one em a character.
        EXPECT_GT(metrics.horizontalAdvance(QStringLiteral("\u670d\u52a1\u5668")), size * 2.7)
            << size;
    }

    QLabel label(QStringLiteral("Choose \u201cTest connection\u201d \U0001F600"));
    label.setFont(kitFont(16));
    label.adjustSize();
    const QImage image = label.grab().toImage();
    int coloured = 0;
    // Each comparison adds 0 or 1, so this counts strongly coloured pixels. Text in black or grey
    // has next to no saturation, which leaves the emoji as their source.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            coloured += image.pixelColor(x, y).hsvSaturation() > 120;
    EXPECT_GT(coloured, 20) << "the emoji is not drawn from the colour face";
}

TEST(AppIcons, GlyphsArePainted)
{
    for (const AppIcon icon : {AppIcons::servers, AppIcons::cloud, AppIcons::beacon,
             AppIcons::settings, AppIcons::menu, AppIcons::large(AppIcons::terminal)}) {
        const QImage image = AppIcons::pixmap(icon, 32, Qt::black).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                painted += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(painted, 20) << std::hex << static_cast<uint>(icon.codePoint);
        // Fewer than 768 of the 1024 pixels may be painted. A solid block in place of the glyph
        // would fail here, an empty pixmap at the lower limit above.
        EXPECT_LT(painted, 32 * 32 * 3 / 4) << std::hex << static_cast<uint>(icon.codePoint);
    }
}

TEST(Licenses, ThreeEntriesReadOnlyWhenCollected)
{
    // The registry is shared by the process; without the reset, earlier registrations would add to
    // the count of three.
    LicenseRegistry::reset();
    registerFontLicenses();
    const auto entries = LicenseRegistry::collect();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].packages, QStringList {QStringLiteral("Lucide")});
    EXPECT_EQ(entries[1].packages, QStringList {QStringLiteral("JetBrains Mono")});
    EXPECT_EQ(entries[2].packages, QStringList {QStringLiteral("Lobe Icons")});
    EXPECT_FALSE(entries[0].paragraphs.isEmpty());
    EXPECT_TRUE(entries[0].paragraphs.first().startsWith(QStringLiteral("ISC License")));
    // The font's own licence, the SIL Open Font License, not a packager's copyright file.
    ASSERT_FALSE(entries[1].paragraphs.isEmpty());
    EXPECT_TRUE(entries[1].paragraphs.first().startsWith(
        QStringLiteral("Copyright 2020 The JetBrains Mono Project Authors")));
    EXPECT_TRUE(entries[1].paragraphs.contains(
        QStringLiteral("-----------------------------------------------------------\n"
                       "SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007\n"
                       "-----------------------------------------------------------")));
    // The icon collection's licence, installed with its icons.
    EXPECT_EQ(entries[2].paragraphs.value(0), QStringLiteral("MIT License"));
    EXPECT_EQ(entries[2].paragraphs.value(1), QStringLiteral("Copyright (c) 2023 LobeHub"));
    // Leaves the registry empty, so the entries added here do not reach a later test.
    LicenseRegistry::reset();

    // Blank lines divide paragraphs and single line ends stay inside them, so "a\nb" is one. A
    // line holding only spaces counts as blank, two blank lines in a row add no empty paragraph,
    // and CRLF is read like LF.
    EXPECT_EQ(LicenseRegistry::paragraphsOf(QStringLiteral("a\nb\n\n  \nc\r\n\r\nd\n")),
        (QStringList {QStringLiteral("a\nb"), QStringLiteral("c"), QStringLiteral("d")}));
}

// `colour` laid over `under`, as a painter blends it.
QColor over(const QColor& under, const QColor& colour)
{
    // A real painter does the blending, so the expected colour gets the same kind of rounding as
    // the widget under test.
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(under);
    QPainter painter(&pixel);
    painter.fillRect(0, 0, 1, 1, colour);
    // The painter has to let go of the image before the pixel is read back.
    painter.end();
    return pixel.pixelColor(0, 0);
}

bool near(const QColor& a, const QColor& b)
{
    // Two steps per channel absorb the rounding of blending: 100 and 102 match, 100 and 103 do
    // not. Alpha is left out.
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
        && std::abs(a.blue() - b.blue()) <= 2;
}

std::string rgb(const QColor& c)
{
    return c.name().toStdString();
}

// The card of a stored key is drawn as the palette's plain content block: in a light theme a
// 1 px outline in the raised colour over no fill of its own, in a dark one a fill lighter than
// what it stands on and no outline. A key chosen in the dialog keeps its accent box.
TEST(KeyCardLook, AStoredKeysCardIsThePalettesPlainBlock)
{
    // Held by value, because the loop puts other themes in force and the end of the test restores
    // this one.
    const ThemeData before = currentThemeData();
    KeyCardModel stored;
    stored.label = protocol::KeyLabel {"id_ed25519", protocol::KeySource::file, 0};
    stored.info = protocol::KeyInfo {
        "ssh-ed25519", "SHA256:abcdefghijklmnop", "ssh-ed25519 AAAA", "", false};
    // Copied from the stored model, so apart from the badge the two cards differ only in `isNew`,
    // the flag that stands for a key chosen in the dialog.
    KeyCardModel chosen = stored;
    chosen.isNew = true;
    chosen.badge = QStringLiteral("Replaced on save");

    for (const AppThemeSpec* theme : {&builtInLight(), &builtInDark()}) {
        applyThemeData(buildThemeData(*theme));
        const AppPalette& palette = kitPalette();
        const QColor ground = palette.background();
        struct Case {
            const char* what;
            // Only a reference: both models live outside the loop, so they outlast the table.
            const KeyCardModel& model;
            QColor edge;
            QColor inside;
        };
        // The block's fill is optional and is read only for a dark theme. In a light one the block
        // has none and the ground shows through.
        const QColor block = palette.isDark() ? over(ground, *palette.block().fill) : ground;
        // For the stored key in a dark theme, edge and inside are the same colour, which is how
        // the missing outline is checked. In a light theme the edge is the raised colour and the
        // inside is the bare ground.
        const Case cases[] = {
            {"stored key", stored, palette.isDark() ? block : over(ground, palette.raised()),
                block},
            {"chosen key", chosen, over(ground, palette.accent()),
                over(ground, palette.accentSurface())},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (palette.isDark() ? ", dark" : ", light"));
            QWidget host;
            // The host paints a known ground under the card. The card's translucent colours blend
            // with it, so on any other ground the expected values would not hold.
            host.setAutoFillBackground(true);
            QPalette hostPalette = host.palette();
            hostPalette.setColor(QPalette::Window, ground);
            host.setPalette(hostPalette);
            auto* layout = new QVBoxLayout(&host);
            // The margin leaves a strip of ground around the card, needed for the sample taken 2
            // px outside its left edge.
            layout->setContentsMargins(10, 10, 10, 10);
            QWidget* card = makeKeyCard(c.model, nullptr, QStringLiteral("server.keyCard"));
            layout->addWidget(card);
            host.resize(420, host.sizeHint().height());
            host.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
            const QImage image = host.grab().toImage();
            const QRect r = card->geometry();
            // Half height keeps the samples away from the rounded corners, where the edge is
            // smoothed into the ground.
            const int y = r.center().y();
            // The left edge, away from the corners, and the padding just inside it.
            const QColor edge = image.pixelColor(r.left(), y);
            const QColor inside = image.pixelColor(r.left() + 4, y);
            EXPECT_TRUE(near(edge, c.edge)) << rgb(edge) << " for " << rgb(c.edge);
            EXPECT_TRUE(near(inside, c.inside)) << rgb(inside) << " for " << rgb(c.inside);
            // Just outside the card: what it stands on.
            EXPECT_TRUE(near(image.pixelColor(r.left() - 2, y), ground));
        }
        if (palette.isDark()) {
            // The comparisons above would also pass if the fill matched the ground exactly, so the
            // difference in lightness is checked on its own.
            EXPECT_GT(block.lightnessF(), ground.lightnessF()) << "a lighter fill";
        }
    }
    applyThemeData(before);
}

} // namespace
} // namespace tarnwick
