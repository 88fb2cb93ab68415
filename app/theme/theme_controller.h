// The appearance and terminal settings of the open profile: mode, language, terminal font and
// cursor, the chosen light and dark themes, the user's own themes and the theme being previewed.
//
// One controller per run, made before the first profile opens; each opened profile `load`s its
// settings into it. Every change notifies (`changed`) first and then writes the settings store,
// so the screen follows at once; a failed write reaches the caller. The look is a view choice
// and stays for the run when its write fails; the user's own themes are saved data and go back.
// GUI thread only.
#pragma once

#include "l10n/app_language.h"
#include "backend/core_settings_store.h"
#include "theme/app_theme_spec.h"
#include "theme/appearance_mode.h"
#include "theme/terminal_appearance.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class ThemeController final : public QObject {
    Q_OBJECT

public:
    using PickThemeFile = std::function<QCoro::Task<std::optional<QString>>()>;
    using SaveThemeFile = std::function<QCoro::Task<bool>(QString suggestedName, QString text)>;
    // Microseconds since the Unix epoch.
    using Clock = std::function<qint64()>;

    static inline const QString kModeKey = QStringLiteral("appearance.mode");
    static inline const QString kLanguageKey = QStringLiteral("appearance.language");
    static inline const QString kLightThemeKey = QStringLiteral("appearance.lightTheme");
    static inline const QString kDarkThemeKey = QStringLiteral("appearance.darkTheme");
    static inline const QString kFontFamilyKey = QStringLiteral("terminal.fontFamily");
    static inline const QString kFontSizeKey = QStringLiteral("terminal.fontSize");
    static inline const QString kCursorShapeKey = QStringLiteral("terminal.cursorShape");
    static inline const QString kCursorBlinkKey = QStringLiteral("terminal.cursorBlink");
    static inline const QString kUserThemePrefix = QStringLiteral("theme.user.");

    // `store` is the settings store of whichever profile is open (not owned beyond the pointer).
    explicit ThemeController(std::shared_ptr<CoreSettingsStore> store, QObject* parent = nullptr);

    [[nodiscard]] AppearanceMode mode() const { return m_mode; }
    [[nodiscard]] AppLanguage language() const { return m_language; }
    [[nodiscard]] const TerminalFont& terminalFont() const { return m_terminalFont; }
    [[nodiscard]] TerminalCursorShape cursorShape() const { return m_cursorShape; }
    [[nodiscard]] bool cursorBlink() const { return m_cursorBlink; }
    [[nodiscard]] const QString& lightThemeId() const { return m_lightId; }
    [[nodiscard]] const QString& darkThemeId() const { return m_darkId; }
    // The user's themes, sorted by name.
    [[nodiscard]] const std::vector<AppThemeSpec>& userThemes() const { return m_userThemes; }
    [[nodiscard]] const std::optional<AppThemeSpec>& draft() const { return m_draft; }

    // The built-in theme of that brightness, then the user's themes of it in sorted order.
    [[nodiscard]] std::vector<AppThemeSpec> themesFor(Brightness brightness) const;
    // The chosen theme of that brightness; the built-in one when the id is not found.
    [[nodiscard]] AppThemeSpec selectedLight() const;
    [[nodiscard]] AppThemeSpec selectedDark() const;
    // The preview draft while one is set (whatever its brightness), else the chosen theme.
    [[nodiscard]] AppThemeSpec effectiveLight() const;
    [[nodiscard]] AppThemeSpec effectiveDark() const;
    // The theme the window shows: the draft in its own brightness while previewing, else by mode
    // (`systemDark` answers for mode system).
    [[nodiscard]] AppThemeSpec activeTheme(bool systemDark) const;

    // Each change below is applied at once and then stored; the store's failure reaches the
    // caller. The mode, language, terminal font and cursor and the chosen themes stay as
    // changed for the rest of the run whether or not they were stored. A user theme saved or
    // deleted goes back to what is stored when the store fails (unless a later change came
    // meanwhile), and `changed` is sent.
    QCoro::Task<void> setMode(AppearanceMode mode);
    QCoro::Task<void> setLanguage(AppLanguage language);
    QCoro::Task<void> setTerminalFont(TerminalFont font);
    QCoro::Task<void> setCursorShape(TerminalCursorShape shape);
    QCoro::Task<void> setCursorBlink(bool blink);
    // Makes the theme the chosen one of its brightness.
    QCoro::Task<void> select(AppThemeSpec theme);
    // Adds the user theme, or replaces the one with its id.
    QCoro::Task<void> save(AppThemeSpec theme);
    // Removes a user theme; nothing for a built-in one. The chosen ids stay as they are.
    QCoro::Task<void> deleteTheme(AppThemeSpec theme);
    // An unsaved copy with a new id and the name "<display name> copy".
    [[nodiscard]] AppThemeSpec duplicate(const AppThemeSpec& theme);
    // Reads a theme file as a new user theme and saves it. ThemeFormatException reaches the
    // caller and nothing is stored.
    QCoro::Task<AppThemeSpec> importTheme(QString text);
    // Shows `theme` in place of the chosen themes until called with nothing. Nothing is stored.
    void preview(std::optional<AppThemeSpec> theme);
    // Reads the whole state from the store and notifies once.
    QCoro::Task<void> load();

    // "u", microseconds in base 36, then the counter in base 36.
    [[nodiscard]] QString newThemeId();

    // The theme file dialogs in force: empty until set, and then the caller uses the desktop's
    // own (tests set others).
    [[nodiscard]] const PickThemeFile& pickThemeFile() const { return m_pickThemeFile; }
    [[nodiscard]] const SaveThemeFile& saveThemeFile() const { return m_saveThemeFile; }
    void setThemeFileDialogs(PickThemeFile pick, SaveThemeFile save);
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setStore(std::shared_ptr<CoreSettingsStore> store) { m_store = std::move(store); }

signals:
    void changed();

private:
    [[nodiscard]] AppThemeSpec selected(Brightness brightness, const QString& id) const;
    void sortUserThemes();
    // Writes one value; on a failure runs `undo` where there is one and notifies, and rethrows.
    QCoro::Task<void> store(
        QString key, std::optional<QString> value, std::function<void()> undo = {});

    std::shared_ptr<CoreSettingsStore> m_store;
    AppearanceMode m_mode = AppearanceMode::system;
    AppLanguage m_language = AppLanguage::system;
    TerminalFont m_terminalFont;
    TerminalCursorShape m_cursorShape = TerminalCursorShape::block;
    bool m_cursorBlink = true;
    QString m_lightId = kBuiltInLightId;
    QString m_darkId = kBuiltInDarkId;
    std::vector<AppThemeSpec> m_userThemes;
    std::optional<AppThemeSpec> m_draft;
    qint64 m_idCounter = 0;
    PickThemeFile m_pickThemeFile;
    SaveThemeFile m_saveThemeFile;
    Clock m_clock;
};

} // namespace tarnwick
