// Every page, panel and dialog of the main window under a change of theme: each screen is opened
// in the light theme, the theme is switched to dark and back, and after each switch every text
// the widgets paint is read from their paint events and must be in a colour of the theme in
// force, never one that only the other theme has.
#include "ai/ai_panel.h"
#include "credentials/credential_dialog.h"
#include "l10n/localization.h"
#include "settings/settings_category.h"
#include "settings/theme_preview.h"
#include "shell/app_shell.h"
#include "state/credential_store.h"
#include "shell/shell_pages.h"
#include "shell/shell_widths.h"
#include "support/painted_text.h"
#include "support/shell_fixture.h"
#include "theme/app_palette.h"
#include "theme/theme_data.h"
#include "widgets/app_tag.h"
#include "widgets/app_tone.h"
#include "widgets/modal_route.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tarnwick;

namespace {

// Every colour a theme gives text: its tokens and the colours made from them.
QSet<QRgb> inksOf(const AppThemeSpec& theme)
{
    const AppPalette p(theme);
    // QColor::rgb() drops the alpha and gives an opaque value, so a translucent colour is compared
    // by its red, green and blue alone.
    QSet<QRgb> inks;
    for (ThemeToken token : allThemeTokens())
        inks.insert(p.token(token).rgb());
    // Fills and surfaces count beside the text colours, so being in the set says that a colour
    // belongs to the theme, not which role it has there.
    for (const QColor& c : {p.accentText(), p.warningText(), p.dangerText(), p.onDanger(),
             p.currentText(), p.elevated(), p.field(), p.hover(), p.control(), p.currentSurface(),
             p.accentSurface(), p.successSurface(), p.warningSurface(), p.dangerSurface()})
        inks.insert(c.rgb());
    // Tones may give a colour that is already in; the set keeps it once.
    for (AppTone tone :
        {AppTone::neutral, AppTone::accent, AppTone::success, AppTone::warning, AppTone::danger})
        for (const QColor& c : {AppToneColors::mark(tone, p), AppToneColors::surface(tone, p),
                 AppToneColors::ink(tone, p)})
            inks.insert(c.rgb());
    return inks;
}

// The window's screen as the user meets it: the shell over a profile with a saved server and a
// credential.
class Screens {
public:
    // The server and the credential are saved before the shell is built, so its pages have rows to
    // paint from the start.
    Screens()
    {
        f.addServer("web", "127.10.0.1");
        protocol::SavedCredential credential;
        credential.name = "Deploy key";
        credential.kind = protocol::CredentialKind::password;
        credential.place = protocol::CredentialPlace::local;
        credential.username = "deploy";
        test::run(f.state->credentials().save(
            credential, {std::string("pw"), std::nullopt, std::nullopt}));
        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        shell = new AppShell(*f.state, *f.themes, &f.window, window.get());
        // The window is given no layout here, so the shell has to be sized by hand to fill it.
        shell->resize(window->size());
        window->show();
        // Qt gives keyboard focus only inside the active window, so the window is made active
        // before any screen is opened.
        QApplication::setActiveWindow(window.get());
        settle();
    }
    // Open dialogs are rejected first and the event loop is run, so whatever waits on them ends
    // while the window and the shell still exist. Only then is the window destroyed.
    ~Screens()
    {
        for (auto* route : window->findChildren<ModalRoute*>())
            route->reject();
        settle();
        window.reset();
    }
    Screens(const Screens&) = delete;
    Screens& operator=(const Screens&) = delete;

    // Lets queued calls and layouts run.
    static void settle()
    {
        // A handled event can post another, so one pass may not be enough. The count is fixed: it
        // ends even if events keep coming, and anything that takes longer is waited for with
        // spinUntil.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
        }
    }

    // Several widgets may carry the same object name, for instance on pages kept hidden, so the
    // first one that is visible is taken. Gives null when there is none.
    template <typename T = QWidget> T* shown(const QString& key) const
    {
        for (T* w : window->findChildren<T*>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    void click(const QString& key)
    {
        QAbstractButton* button = nullptr;
        // The button may appear a little after its page, hence the wait. On a timeout the ASSERT
        // leaves click() only; the function that called it goes on.
        ASSERT_TRUE(test::spinUntil([&] { return (button = shown<QAbstractButton>(key)); }))
            << "no button " << key.toStdString();
        button->click();
        settle();
    }

    // Declared before the window, so it is destroyed after it: the shell is built on this
    // fixture's state and themes.
    test::ShellFixture f;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its Qt child, and gone once the window is reset.
    AppShell* shell = nullptr;
};

// A name for the failure trace and the steps that bring a freshly built window to that screen.
struct Screen {
    std::string name;
    std::function<void(Screens&)> open;
};

// Each row runs on a Screens of its own, so no row may count on what another one opened. The first
// opens nothing, as the start page is what a new shell shows.
std::vector<Screen> screens()
{
    std::vector<Screen> rows {
        {"start page", [](Screens&) {}},
        {"credentials page", [](Screens& s) { s.shell->openPage(ShellPage::credentials); }},
        {"credential dialog",
            [](Screens& s) {
                s.shell->openPage(ShellPage::credentials);
                s.click(QStringLiteral("credentials.add"));
            }},
        {"file station", [](Screens& s) { s.shell->openPage(ShellPage::station); }},
        {"agents", [](Screens& s) { s.shell->openPage(ShellPage::beacon); }},
        {"port forwards", [](Screens& s) { s.shell->openPage(ShellPage::forwards); }},
        {"notes", [](Screens& s) { s.shell->openPage(ShellPage::note); }},
        {"account", [](Screens& s) { s.shell->openPage(ShellPage::account); }},
        {"activity", [](Screens& s) { s.shell->openPage(ShellPage::activity); }},
        {"cloud sidebar", [](Screens& s) { s.shell->showCloud(); }},
        {"server dialog", [](Screens& s) { s.click(QStringLiteral("sidebar.add")); }},
        {"assistant with a question sent",
            [](Screens& s) {
                s.shell->openRight(RightPanel::ai);
                Screens::settle();
                QPlainTextEdit* input = nullptr;
                ASSERT_TRUE(test::spinUntil(
                    [&] { return (input = s.shown<QPlainTextEdit>(QStringLiteral("ai.input"))); }));
                input->setPlainText(QStringLiteral("How full is the disk?"));
                s.click(QStringLiteral("ai.send"));
                // Waits for the sent question to be on screen, so that its text is among those
                // checked; an answer is not waited for.
                ASSERT_TRUE(test::spinUntil(
                    [&] { return s.shown(QStringLiteral("ai.userMessage")) != nullptr; }));
            }},
    };
    // The category is captured by value because the function runs long after this loop variable is
    // gone.
    for (SettingsCategory category : kSettingsCategories)
        rows.push_back({"settings: " + settingsCategoryName(category).toStdString(),
            [category](Screens& s) { s.shell->openSettings(settingsCategoryName(category)); }});
    return rows;
}

// Whether a widget paints in colours of a theme of its own by design (a tag on a theme's
// picture).
bool paintsOwnTheme(const QWidget* widget)
{
    // Only the widget itself is exempt. Its children are visited by strayTexts on their own and
    // are held to the theme in force.
    const auto* tag = qobject_cast<const AppTag*>(widget);
    return (tag && tag->hasOwnTheme()) || qobject_cast<const ThemePreview*>(widget);
}

// The texts on screen painted in a colour that only `other` has, or in no colour of `current`.
QStringList strayTexts(QWidget* window, const AppThemeSpec& current, const AppThemeSpec& other)
{
    const QSet<QRgb> now = inksOf(current);
    // Used only to word the report. A colour both themes have passes by the test against `now`,
    // and one that neither has is still stray, only without the note about the other theme.
    const QSet<QRgb> before = inksOf(other);
    QStringList stray;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Hidden widgets and those without area show the user nothing, so they are not asked to
        // paint.
        if (!widget->isVisible() || widget->size().isEmpty() || paintsOwnTheme(widget))
            continue;
        for (const test::PaintedText& text : test::paintedTexts(widget)) {
            const QRgb ink = text.colour.rgb();
            if (now.contains(ink))
                continue;
            // All four values go into one arg() call, which fills the places in a single pass, so
            // a painted text that itself holds "%1" is left as it is.
            stray << QStringLiteral("%1 \"%2\" in %3%4")
                         .arg(QString::fromLatin1(widget->metaObject()->className()),
                             text.text.left(40), text.colour.name(),
                             before.contains(ink) ? QStringLiteral(" (the other theme's)")
                                                  : QString());
        }
    }
    return stray;
}

class ThemeCheckTest : public testing::Test {
protected:
    // Set once, before the suite builds any widget, so that colours are not read halfway through a
    // transition.
    static void SetUpTestSuite() { qputenv("TARNWICK_NO_ANIMATIONS", "1"); }
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        applyThemeData(buildThemeData(builtInLight()));
    }
    // The theme is applied to the whole application, not to one window, so it is put back to light
    // for whatever test runs next, also after a failed assertion.
    void TearDown() override { applyThemeData(buildThemeData(builtInLight())); }
};

TEST_F(ThemeCheckTest, EveryScreenPaintsItsTextsInTheThemeInForce)
{
    for (const Screen& screen : screens()) {
        SCOPED_TRACE(screen.name);
        // The light theme has to be in force before the window is built, as the first check is
        // about widgets that have never seen a switch.
        applyThemeData(buildThemeData(builtInLight()));
        Screens s;
        screen.open(s);
        Screens::settle();
        // A failure here ends the whole test, since a screen that is wrong before any switch says
        // nothing about switching. The texts are collected a second time only when there is a
        // failure to describe.
        ASSERT_TRUE(strayTexts(s.window.get(), builtInLight(), builtInDark()).isEmpty())
            << "before any switch: "
            << strayTexts(s.window.get(), builtInLight(), builtInDark()).join(u'\n').toStdString();
        // Dark first, then back to light: the first round finds colours kept from construction,
        // the second those kept from the dark theme.
        for (const AppThemeSpec* theme : {&builtInDark(), &builtInLight()}) {
            applyThemeData(buildThemeData(*theme));
            Screens::settle();
            // Themes are told apart by address, which works because the loop holds pointers to the
            // very objects builtInDark() and builtInLight() refer to.
            const AppThemeSpec& other = theme == &builtInDark() ? builtInLight() : builtInDark();
            const QStringList stray = strayTexts(s.window.get(), *theme, other);
            // EXPECT rather than ASSERT, so the way back to light and the remaining screens are
            // still checked.
            EXPECT_TRUE(stray.isEmpty())
                << "after switching to " << theme->displayName().toStdString() << ":\n"
                << stray.join(u'\n').toStdString();
        }
    }
}

} // namespace
