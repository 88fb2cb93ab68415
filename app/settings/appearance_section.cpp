// The appearance category: the appearance mode, and the light and dark themes with their
// actions (select, duplicate and edit, export, delete, import).
#include "settings/appearance_cards.h"
#include "settings/settings_page.h"
#include "settings/server_exchange_dialogs.h"
#include "settings/settings_sections.h"
#include "settings/theme_editor.h"

#include "errors.h"
#include "l10n/localization.h"
#include "state/run_reporting.h"
#include "theme/theme_controller.h"
#include "theme/theme_data.h"
#include "widgets/app_button.h"
#include "widgets/app_tag.h"
#include "widgets/dialogs.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/setting_card.h"
#include "widgets/theme_files.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <map>

namespace tarnwick {
namespace {

// For the English messages; the Chinese ones put their own quotation marks around the name.
QString quoted(const QString& name)
{
    return u'"' + name + u'"';
}

// One brightness's header and grid of theme cards, keyed by theme id so that cards (and their
// focus) survive a refresh.
class ThemeGroup final : public QWidget {
public:
    // Both callbacks are kept for the group's lifetime and called from the cards' signals, so
    // whatever they capture has to outlive the group. The group itself changes no theme.
    ThemeGroup(Brightness brightness, std::function<void(ThemeCard*, ThemeCard::Action)> onAction,
        std::function<void(const AppThemeSpec&)> onSelect)
        : m_brightness(brightness)
        , m_onAction(std::move(onAction))
        , m_onSelect(std::move(onSelect))
        , m_label(kitLabel(brightness == Brightness::light ? tx(u"Light themes", u"浅色主题")
                                                           : tx(u"Dark themes", u"深色主题"),
              kitFont(11, 500), InkRole::textSecondary))
        , m_inUse(new AppTag(tx(u"In use", u"正在使用"), AppTone::accent))
        , m_hint(new QLabel)
        , m_grid(new QGridLayout)
    {
        // Set before the hint is named below, because the hint's name is built from it.
        setObjectName(QStringLiteral("settings.themes.") + brightnessName(brightness));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, brightness == Brightness::light ? 4 : 16, 0, 0);
        column->setSpacing(8);
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        header->addWidget(m_label);
        header->addWidget(m_inUse);
        m_hint->setObjectName(objectName() + QStringLiteral(".hint"));
        m_hint->setFont(kitSmallBodyFont());
        m_hint->setTextFormat(Qt::PlainText);
        m_hint->setWordWrap(true);
        header->addWidget(m_hint, 1);
        header->addStretch(0);
        column->addLayout(header);
        m_grid->setSpacing(12);
        // Equal stretch on all three columns keeps a lone card at a third of the width instead of
        // letting it fill the row.
        for (int i = 0; i < 3; ++i)
            m_grid->setColumnStretch(i, 1);
        column->addLayout(m_grid);
    }

    // Brings the group in line with the controller: cards are matched to themes by id, reused
    // where possible, created for new themes and deleted for those that are gone. It can be called
    // any number of times.
    void refresh(const ThemeController& themes, bool shownDark)
    {
        // True when this group's brightness is the one on screen. With a dark theme shown, the
        // dark group compares true with true and is in use, while the light group compares false
        // with true and shows its hint.
        const bool inUse = (m_brightness == Brightness::dark) == shownDark;
        m_inUse->setVisible(inUse);
        m_hint->setVisible(!inUse);
        if (themes.mode() == AppearanceMode::system)
            m_hint->setText(m_brightness == Brightness::dark
                    ? tx(u"Used when the system turns dark", u"系统切换到深色时使用这个")
                    : tx(u"Used when the system turns light", u"系统切换到浅色时使用这个"));
        else
            m_hint->setText(tx(u"Not used in the current mode", u"当前模式下不会使用"));
        followPalette(m_hint, [=](QPalette& pal, const AppPalette& theme) {
            pal.setColor(QPalette::WindowText, theme.textSecondary());
        });

        const QString selectedId = m_brightness == Brightness::light ? themes.selectedLight().id()
                                                                     : themes.selectedDark().id();
        // Cards are taken out of this map as their themes turn up again; what is left after the
        // loop belongs to themes that no longer exist.
        std::map<QString, ThemeCard*> old;
        for (ThemeCard* card : m_cards)
            old[card->theme().id()] = card;
        m_cards.clear();
        // Every position is worked out afresh, since an added or removed theme shifts the cards
        // after it. Deleting a layout item leaves its widget alive.
        while (m_grid->count() > 0)
            delete m_grid->takeAt(0); // The item; the card is reused or deleted below.
        int index = 0;
        for (const AppThemeSpec& theme : themes.themesFor(m_brightness)) {
            ThemeCard* card = nullptr;
            if (auto it = old.find(theme.id()); it != old.end()) {
                card = it->second;
                old.erase(it);
            } else {
                card = new ThemeCard(theme, this);
                connect(card, &ThemeCard::actionChosen, this,
                    [this, card](ThemeCard::Action action) { m_onAction(card, action); });
                // The theme is read from the card at the moment of the click, so a reused card
                // passes on what the latest setState() gave it, not the theme it was created with.
                connect(card, &QAbstractButton::clicked, this,
                    [this, card] { m_onSelect(card->theme()); });
            }
            card->setState(theme, theme.id() == selectedId, inUse);
            // Fills rows of three from the left: the fifth card has index 4 and lands in row 1,
            // column 1.
            m_grid->addWidget(card, index / 3, index % 3);
            // Needed for new cards: a child added to a parent that is already visible stays hidden
            // until it is shown.
            card->show();
            m_cards.append(card);
            ++index;
        }
        for (auto& [id, card] : old)
            card->deleteLater();
    }

    [[nodiscard]] const QList<ThemeCard*>& cards() const { return m_cards; }

private:
    Brightness m_brightness;
    std::function<void(ThemeCard*, ThemeCard::Action)> m_onAction;
    std::function<void(const AppThemeSpec&)> m_onSelect;
    QWidget* m_label;
    AppTag* m_inUse;
    QLabel* m_hint;
    QGridLayout* m_grid;
    // In grid order; also the source of the reusable cards at the next refresh.
    QList<ThemeCard*> m_cards;
};

// Data flows one way at a time. Clicks start a change on the theme controller through one of the
// coroutines below, which report failures on the page; refresh() then reads the controller and the
// page back into the widgets. No click handler alters a card directly.
class AppearanceSection final : public SettingsSection {
public:
    AppearanceSection(ThemeController& themes, SettingsPage& page)
        : m_themes(&themes)
        , m_page(&page)
        , m_modeCard(nullptr)
        , m_status(new QLabel)
    {
        auto* modes = new QWidget;
        auto* modeRow = new QHBoxLayout(modes);
        modeRow->setContentsMargins(0, 0, 0, 0);
        modeRow->setSpacing(12);
        for (AppearanceMode mode :
            {AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark}) {
            auto* card = new ModeCard(mode);
            // The returned task is not kept. That loses no error, since report() catches whatever
            // the change throws.
            connect(card, &QAbstractButton::clicked, this,
                [this, mode] { report(m_themes->setMode(mode)); });
            m_modes.append(card);
            modeRow->addWidget(card, 1);
        }
        // refresh() finds the description label by this key and fills it in, so the two strings
        // must stay the same.
        m_modeCard = new SettingCard(tx(u"Appearance mode", u"外观模式"), QString(),
            {.body = modes, .descriptionKey = QStringLiteral("settings.modeDescription")});

        auto* importButton
            = new AppButton(AppButton::Kind::outlined, tx(u"Import theme…", u"导入主题…"));
        importButton->setObjectName(QStringLiteral("settings.importTheme"));
        connect(importButton, &QAbstractButton::clicked, this, [this] { importTheme(); });

        const auto onAction
            = [this](ThemeCard* card, ThemeCard::Action action) { act(card->theme(), action); };
        const auto onSelect
            = [this](const AppThemeSpec& theme) { report(m_themes->select(theme)); };
        // Both groups share the same callbacks; the theme passed along tells which one was meant.
        m_light = new ThemeGroup(Brightness::light, onAction, onSelect);
        m_dark = new ThemeGroup(Brightness::dark, onAction, onSelect);
        auto* body = new QWidget;
        auto* bodyColumn = new QVBoxLayout(body);
        bodyColumn->setContentsMargins(0, 0, 0, 0);
        bodyColumn->setSpacing(0);
        bodyColumn->addWidget(m_light);
        bodyColumn->addWidget(m_dark);
        m_status->setObjectName(QStringLiteral("settings.status"));
        m_status->setTextFormat(Qt::PlainText);
        m_status->setWordWrap(true);
        m_status->setFont(kitFont(12));
        m_status->setContentsMargins(0, 12, 0, 0);
        bodyColumn->addWidget(m_status);

        addCards(this,
            {
                m_modeCard,
                new SettingCard(tx(u"Themes", u"主题"),
                    tx(u"Pick one for light and one for dark. Duplicate a theme to customise it, "
                       u"or import a theme file.",
                        u"浅色和深色各选一个。可以复制一个主题来自定义,也可以导入主题文件。"),
                    {.body = body, .trailing = importButton}),
            });
        // Comes last because it uses the mode cards, both groups, the status label and the
        // description label inside m_modeCard.
        refresh();
    }

    void refresh() override
    {
        // The controller or the page may already be destroyed while this widget still exists; the
        // old content then simply stays.
        if (!m_themes || !m_page)
            return;
        const ThemeController& themes = *m_themes;
        // Each mode card gets both selected themes, so its preview changes when another theme is
        // picked, even if the mode stays the same.
        for (ModeCard* card : m_modes)
            card->setState(
                card->mode() == themes.mode(), themes.selectedLight(), themes.selectedDark());
        if (auto* description
            = m_modeCard->findChild<QLabel*>(QStringLiteral("settings.modeDescription")))
            description->setText(modeDescription(themes.mode()));
        // Taken from the theme actually on screen and not from the mode, because in system mode
        // the mode alone does not say which group is in use.
        const bool shownDark = currentThemeData().isDark();
        m_light->refresh(themes, shownDark);
        m_dark->refresh(themes, shownDark);
        m_status->setText(m_page->status());
        // The colour is asked again at later paints, when the page may be gone: keep the state.
        const bool error = m_page->statusIsError();
        followPalette(m_status, [error](QPalette& pal, const AppPalette& theme) {
            pal.setColor(QPalette::WindowText, error ? theme.dangerText() : theme.textSecondary());
        });
        // Hiding the empty label also removes its top margin of 12 from the layout.
        m_status->setVisible(!m_page->status().isEmpty());
    }

private:
    static QString modeDescription(AppearanceMode mode)
    {
        switch (mode) {
        case AppearanceMode::system:
            return tx(u"Follows the system appearance: the light theme selected below when the "
                      u"system is light, the dark one when it is dark.",
                u"跟随系统外观:系统为浅色时使用下面选中的浅色主题,为深色时使用深色主题。");
        case AppearanceMode::light:
            return tx(
                u"Always uses the light theme selected below.", u"始终使用下面选中的浅色主题。");
        case AppearanceMode::dark:
            return tx(
                u"Always uses the dark theme selected below.", u"始终使用下面选中的深色主题。");
        }
        return {};
    }

    // Awaits a change of the themes and says on the page why it was not stored; one that is
    // stored takes an earlier failure's message away.
    QCoro::Task<void> report(QCoro::Task<void> change)
    {
        // Taken before the wait: the section may be deleted while the change runs, so after it
        // only this local pointer is used and no member.
        QPointer<SettingsPage> page = m_page;
        try {
            co_await std::move(change);
        } catch (...) {
            if (page)
                page->showStatus(failureNotice(std::current_exception()), true);
            co_return;
        }
        clearFailure(page);
    }

    // Removes an error but leaves other messages, so a notice about a finished export survives a
    // later successful change. Static, so that the coroutines can call it after the section is
    // gone.
    static void clearFailure(const QPointer<SettingsPage>& page)
    {
        if (page && page->statusIsError())
            page->showStatus({});
    }

    void show(const QString& message, bool error = false)
    {
        if (m_page)
            m_page->showStatus(message, error);
    }

    // Passes the chosen menu action to its coroutine. The theme arrives as a reference into the
    // card, but each coroutine takes it by value and so keeps its own copy when a refresh changes
    // or deletes the card during the wait.
    void act(const AppThemeSpec& theme, ThemeCard::Action action)
    {
        switch (action) {
        case ThemeCard::Action::duplicate:
            // The copy goes to the editor first; edit() saves it only if the editor returns a
            // result. The flag makes a saved copy the selected theme as well, while editing an
            // existing theme leaves the selection as it is.
            edit(m_themes->duplicate(theme), true);
            break;
        case ThemeCard::Action::edit:
            edit(theme, false);
            break;
        case ThemeCard::Action::exportFile:
            exportTheme(theme);
            break;
        case ThemeCard::Action::remove:
            deleteTheme(theme);
            break;
        }
    }

    QCoro::Task<void> edit(AppThemeSpec theme, bool isNew)
    {
        QPointer<ThemeController> themes = m_themes;
        QPointer<SettingsPage> page = m_page;
        const std::optional<AppThemeSpec> result
            = co_await showThemeEditor(this, *themes, std::move(theme));
        // Without a result there is nothing to save, and the page's status is left untouched. The
        // controller is tested again because it may have gone while the editor was open.
        if (!result || !themes)
            co_return;
        try {
            co_await themes->save(*result);
            // Selecting comes after saving, so a theme that failed to save is never selected. The
            // pointer is tested once more because the save was a wait too.
            if (isNew && themes)
                co_await themes->select(*result);
        } catch (...) {
            if (page)
                page->showStatus(failureNotice(std::current_exception()), true);
            co_return;
        }
        clearFailure(page);
    }

    QCoro::Task<void> deleteTheme(AppThemeSpec theme)
    {
        QPointer<ThemeController> themes = m_themes;
        QPointer<SettingsPage> page = m_page;
        ConfirmDialogOptions options;
        // The quotation marks are split over the two parts. For a theme named Dusk the English
        // title reads Delete "Dusk"?, while in Chinese the opening mark comes with the first part
        // and the closing one with the second.
        options.title = tx(u"Delete ", u"删除“")
            + (currentLocalizations().isZh() ? theme.displayName() + QStringLiteral("”?")
                                             : quoted(theme.displayName()) + u'?');
        options.message = tx(u"This cannot be undone. Export it first if you want to keep a copy.",
            u"删除后无法恢复。需要保留的话可以先导出。");
        options.confirmLabel = tx(u"Delete", u"删除");
        options.destructive = true;
        const bool confirmed = co_await showConfirmDialog(this, options);
        // Both can change during the dialog: the user may decline, and the controller may be
        // destroyed.
        if (!confirmed || !themes)
            co_return;
        try {
            co_await themes->deleteTheme(theme);
        } catch (...) {
            if (page)
                page->showStatus(failureNotice(std::current_exception()), true);
            co_return;
        }
        clearFailure(page);
    }

    // Writes the theme's JSON through a save function and reports one of three outcomes: an error,
    // a notice with the theme's name, or nothing when the function returns false.
    QCoro::Task<void> exportTheme(AppThemeSpec theme)
    {
        QPointer<AppearanceSection> self(this);
        QPointer<ThemeController> themes = m_themes;
        QPointer<SettingsPage> page = m_page;
        // Name, file name and JSON are all prepared before the wait, so what is written is the
        // theme as it was when the action was chosen.
        const QString name = theme.displayName();
        const QString fileName = name + QStringLiteral(".json");
        const QString json = theme.toJson();
        // The controller can supply its own way of saving; the application's standard function is
        // used only when it has none.
        ThemeController::SaveThemeFile save = themes->saveThemeFile();
        if (!save)
            save = &tarnwick::saveThemeFile;
        bool written = false;
        std::optional<QString> failure;
        try {
            written = co_await save(fileName, json);
        } catch (...) {
            failure = exchangeErrorText(std::current_exception());
        }
        if (!page)
            co_return;
        // The failure goes first and is shown as an error. If nothing was written and nothing
        // failed, an earlier message stays.
        if (failure)
            page->showStatus(tx(u"Export failed: ", u"导出失败:") + *failure, true);
        else if (written)
            page->showStatus(currentLocalizations().isZh()
                    ? QStringLiteral("已导出“") + name + QStringLiteral("”")
                    : QStringLiteral("Exported ") + quoted(name));
    }

    // Picks a file, hands its text to the controller and reports the result. As with the export,
    // the controller may supply its own picker in place of the standard one.
    QCoro::Task<void> importTheme()
    {
        QPointer<ThemeController> themes = m_themes;
        QPointer<SettingsPage> page = m_page;
        ThemeController::PickThemeFile pick = themes->pickThemeFile();
        if (!pick)
            pick = &tarnwick::pickThemeFile;
        std::optional<AppThemeSpec> imported;
        std::optional<QString> failure;
        try {
            const std::optional<QString> text = co_await pick();
            // No text means that no file was picked, which is not an error and leaves the status
            // alone. Without a controller there is nothing to import into.
            if (!text || !themes)
                co_return;
            imported = co_await themes->importTheme(*text);
        } catch (const ThemeFormatException& e) {
            failure = e.message();
        } catch (...) {
            failure = exchangeErrorText(std::current_exception());
        }
        if (!page)
            co_return;
        if (failure)
            page->showStatus(tx(u"Import failed: ", u"导入失败:") + *failure, true);
        else if (imported)
            page->showStatus(currentLocalizations().isZh()
                    ? QStringLiteral("已导入“") + imported->displayName() + QStringLiteral("”")
                    : QStringLiteral("Imported ") + quoted(imported->displayName()));
    }

    // Neither is owned by the section, and either may be destroyed first. Coroutines copy these
    // pointers before they wait.
    QPointer<ThemeController> m_themes;
    QPointer<SettingsPage> m_page;
    QList<ModeCard*> m_modes;
    SettingCard* m_modeCard;
    ThemeGroup* m_light;
    ThemeGroup* m_dark;
    QLabel* m_status;
};

} // namespace

SettingsSection* makeAppearanceSection(ThemeController& themes, SettingsPage& page)
{
    // Created without a Qt parent, so the caller has to take ownership, usually by placing it in a
    // layout or giving it a parent.
    return new AppearanceSection(themes, page);
}

} // namespace tarnwick
