// The theme editor: the theme's name and its 33 colours as hexadecimal codes, with the contrast
// warnings of the theme being edited. While it is open the whole window shows that theme
// (through the controller's preview); the preview ends however the editor goes away, its
// destruction included. The editor stores nothing: the caller saves what it returns.
#pragma once

#include "theme/app_theme_spec.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <array>
#include <optional>
#include <set>

class QLabel;
class QLineEdit;

namespace tarnwick {

class AppButton;
class AppDialog;
class ThemeController;

class ThemeEditor final : public QWidget {
    Q_OBJECT

public:
    ThemeEditor(ThemeController& themes, AppThemeSpec theme, QWidget* parent = nullptr);
    ~ThemeEditor() override;

    [[nodiscard]] const AppThemeSpec& draft() const { return m_draft; }
    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    [[nodiscard]] QLineEdit* colorField(ThemeToken token) const
    {
        return m_hex[static_cast<size_t>(token)];
    }
    [[nodiscard]] QLabel* warnings() const { return m_warnings; }
    // Why Save is off, shown under the name while it is: the colours whose codes are not
    // colours, and a blank name.
    [[nodiscard]] QLabel* problem() const { return m_problem; }
    [[nodiscard]] AppButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] AppButton* saveButton() const { return m_save; }
    [[nodiscard]] bool isInvalid(ThemeToken token) const { return m_invalid.contains(token); }
    [[nodiscard]] bool canSave() const;
    // The draft with the trimmed name, when saving is allowed.
    [[nodiscard]] std::optional<AppThemeSpec> result() const;

    // Shows the draft in the window (after the editor's first frame).
    void startPreview();
    // Ends the preview, once.
    void endPreview();

private:
    void colorEdited(ThemeToken token, const QString& text);
    void refresh();

    QPointer<ThemeController> m_themes;
    AppThemeSpec m_draft;
    QLineEdit* m_name;
    std::array<QLineEdit*, kThemeTokenCount> m_hex {};
    std::array<QWidget*, kThemeTokenCount> m_swatches {};
    std::set<ThemeToken> m_invalid;
    QLabel* m_warnings;
    QLabel* m_problem;
    AppButton* m_cancel;
    AppButton* m_save;
    bool m_previewing = false;
    bool m_previewEnded = false;
};

// Opens the editor on `theme` as a dialog a click outside does not close; the edited theme
// (name trimmed) when the user saves, nothing otherwise.
QCoro::Task<std::optional<AppThemeSpec>> showThemeEditor(
    QWidget* context, ThemeController& themes, AppThemeSpec theme);

} // namespace tarnwick
