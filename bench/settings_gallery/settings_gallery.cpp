// Renders the settings window offscreen: every category, the theme editor (with a colour that
// reads badly, so the warnings show), the server import and export dialogs and the licence
// page, for the light and dark themes and both interface languages.
#include "l10n/localization.h"
#include "settings/library_licenses.h"
#include "settings/license_page.h"
#include "settings/server_exchange_dialogs.h"
#include "settings/settings_page.h"
#include "settings/settings_state.h"
#include "settings/theme_editor.h"
#include "settings/update_source.h"
#include "theme/appearance_binding.h"
#include "theme/license_registry.h"
#include "theme/system_appearance.h"
#include "theme/theme_controller.h"
#include "widgets/app_dialog.h"
#include "widgets/app_switch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QTextStream>

#include "support/memory_settings_store.h"

#include "../gallery.h"

#include <map>

using namespace tarnwick;

using namespace tarnwick::bench;

namespace {

// Answers with a fixed state in which checking has started, and its tasks finish at once without
// doing anything, so no picture depends on a real update check.
class SampleUpdates final : public UpdateSource {
public:
    UpdateCardState updateState() const override
    {
        UpdateCardState state;
        state.started = true;
        // The time of day is fixed, but the date is that of the run.
        state.lastCheck = QDateTime(QDate::currentDate(), QTime(9, 5));
        return state;
    }
    // The co_return is what makes each of these a coroutine; without it the body would have to
    // return a task itself.
    QCoro::Task<void> check() override { co_return; }
    QCoro::Task<void> setAutomaticChecks(bool) override { co_return; }
    QCoro::Task<void> setAutomaticDownloads(bool) override { co_return; }
};

// Gives the settings pages constant answers. The setters keep nothing, importing reports 0 servers
// and exporting gives an empty text, so rendering one picture can't change the next.
class SampleState final : public SettingsState {
public:
    bool autoProbe() const override { return true; }
    QCoro::Task<void> setAutoProbe(bool) override { co_return; }
    int sshServerCount() const override { return 3; }
    QCoro::Task<int> applyImport(QString, std::vector<int>, std::optional<QString>) override
    {
        co_return 0;
    }
    QCoro::Task<QString> exportServers(std::optional<QString>) override { co_return QString(); }
    QCoro::Task<bool> canConfirmUser() override { co_return true; }
    QString appVersion() const override { return QStringLiteral("0.1.0"); }
    QString systemLabel() const override
    {
        return QStringLiteral("Debian GNU/Linux 12 (bookworm) x86_64");
    }
    UpdateSource* updates() const override { return &m_updates; }

private:
    // Mutable because updates() is const yet hands out a pointer through which changes can be
    // made. The pointer is valid only as long as this state.
    mutable SampleUpdates m_updates;
};

// Each entry shows a different row: a plain one, one that jumps through another entry of the plan,
// one that exists already and has no group, and one too long for its row whose jump host isn't in
// the plan.
protocol::ImportPlan samplePlan()
{
    protocol::ImportPlan plan;
    plan.source = protocol::ImportSource::sshConfig;
    // Fills in the fields that are the same for all entries. The strings come by value and are
    // moved into the entry.
    const auto entry = [](std::string name, std::string host, std::string group,
                           std::optional<std::string> jump, bool exists) {
        protocol::ImportEntry e;
        e.name = std::move(name);
        e.host = std::move(host);
        e.port = 22;
        e.username = "deploy";
        e.group = std::move(group);
        e.jump = std::move(jump);
        e.exists = exists;
        return e;
    };
    plan.entries = {entry("web-1", "10.0.0.5", "production", std::nullopt, false),
        entry("db", "db.internal", "production", "web-1", false),
        entry("staging", "staging.example.com", "", std::nullopt, true),
        entry("a-server-with-a-very-long-name-that-does-not-fit-the-row",
            "very-long-host-name.internal.example.com", "group", "bastion", false)};
    return plan;
}

// Saves one picture per category, then the theme editor, the licences, the import and the export.
// Each block builds a page of its own, so sizes and open dialogs don't carry over. The variant
// ends the file name, as in "import-dark-zh.png".
void render(
    const QString& dir, const QString& variant, ThemeController& themes, SettingsState& state)
{
    for (SettingsCategory category : kSettingsCategories) {
        SettingsPage page(&state, themes, category);
        page.resize(1000, 720);
        page.show();
        settle();
        // Read after settling, once the page has been shown at its first size.
        const int content = page.contentArea()->widget()->sizeHint().height();
        // Grows the page to the height of its content, so that nothing is cut off by scrolling:
        // content of 1300 gives a page 1300 high, content of 500 leaves it at 720.
        page.resize(1000, std::max(720, content));
        save(&page,
            dir + QStringLiteral("/settings-") + settingsCategoryName(category) + u'-' + variant
                + QStringLiteral(".png"));
    }
    {
        SettingsPage page(&state, themes, SettingsCategory::appearance);
        page.resize(1000, 720);
        page.show();
        settle();
        // The editor gets a duplicate, not the active theme itself.
        AppThemeSpec copy = themes.duplicate(themes.activeTheme(false));
        // Held in a variable until the end of the block, so that it outlasts the dialog. It is
        // declared after the page and the copy and thus destroyed before them.
        auto pending = showThemeEditor(&page, themes, copy);
        settle();
        // Yellow in the short form of #FFFF00. The field is found by its object name; if that
        // changes, the picture is still saved, only without the bad colour.
        if (auto* accent = page.findChild<QLineEdit*>(QStringLiteral("theme.accent")))
            accent->setText(QStringLiteral("#FF0"));
        if (auto* name = page.findChild<QLineEdit*>(QStringLiteral("theme.name")))
            name->setFocus();
        save(&page, dir + QStringLiteral("/theme-editor-") + variant + QStringLiteral(".png"));
        // Closes the dialog while the page is still alive; settling afterwards lets whatever waits
        // for its result finish before the page goes.
        if (auto* dialog = page.findChild<AppDialog*>())
            dialog->reject();
        settle();
    }
    {
        SettingsPage page(&state, themes, SettingsCategory::about);
        page.resize(1000, 720);
        page.show();
        settle();
        auto pending = showLicensePage(&page, state.appVersion());
        save(&page, dir + QStringLiteral("/licenses-") + variant + QStringLiteral(".png"));
        if (auto* dialog = page.findChild<AppDialog*>())
            dialog->reject();
        settle();
    }
    {
        SettingsPage page(&state, themes, SettingsCategory::general);
        page.resize(1000, 720);
        page.show();
        settle();
        // The plan is handed over ready made, so no configuration file has to be read.
        auto pending = showImportDialog(&page, &state, QString(), samplePlan());
        save(&page, dir + QStringLiteral("/import-") + variant + QStringLiteral(".png"));
        // The import dialog has to be gone before the export dialog opens on the same page:
        // findChild returns a single match, so with both present the later lookup could reject the
        // wrong one.
        if (auto* dialog = page.findChild<AppDialog*>())
            dialog->reject();
        settle();
        auto exporting = showExportDialog(&page, &state, ExchangeFiles::system());
        settle();
        // Emitting the signal by hand runs whatever is connected to it, as if the user had turned
        // the switch on, so the picture shows the export with credentials chosen.
        if (auto* toggle = page.findChild<AppSwitch*>(QStringLiteral("export.withCredentials")))
            emit toggle->changed(true);
        save(&page, dir + QStringLiteral("/export-") + variant + QStringLiteral(".png"));
        if (auto* dialog = page.findChild<AppDialog*>())
            dialog->reject();
        settle();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The default is relative to the current directory.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    // Creates missing parent directories as well; a directory that exists already is fine.
    QDir().mkpath(dir);
    // Both registrations come before any rendering, since the licence page is among the pictures.
    registerFontLicenses();
    registerLibraryLicenses();
    SystemAppearance system;
    ThemeController themes(std::make_shared<test::MemorySettingsStore>());
    // Declared after the controller and the system appearance it is given, so it is destroyed
    // before them.
    AppearanceBinding binding(themes, system);
    SampleState state;
    // One user theme of each brightness, so the grids show more than the built-in ones.
    AppThemeSpec mine = themes.duplicate(builtInLight())
                            .copyWith(AppThemeSpec::Changes().withName(QStringLiteral("Paper")));
    // Saved first, then selected below, so the choice falls on a theme the controller already has.
    themes.save(mine);
    themes.save(themes.duplicate(builtInDark())
                    .copyWith(AppThemeSpec::Changes().withName(QStringLiteral("Midnight"))));
    themes.select(mine);
    // Two modes by two languages make four passes: light-en, light-zh, dark-en and dark-zh.
    for (const bool dark : {false, true}) {
        themes.setMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        for (const bool zh : {false, true}) {
            themes.setLanguage(zh ? AppLanguage::zh : AppLanguage::en);
            // Lets the change of mode and language take effect before the first page of the pass
            // is built.
            settle();
            render(dir,
                QString::fromLatin1(dark ? "dark" : "light") + u'-'
                    + QString::fromLatin1(zh ? "zh" : "en"),
                themes, state);
        }
    }
    return 0;
}
