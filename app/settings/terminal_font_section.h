// The terminal font row: the family field with a menu of the monospace fonts installed here,
// the size with Smaller and Larger, and Reset (under the field where the row is too narrow for
// them beside a field that shows its hint whole). Every change applies at once through the theme
// controller. The field is filled once, when the row is made, and never rewritten while the
// user types. The font is a view choice: a change that cannot be stored stays in force for the
// run, the field keeps what was typed, and the failure is told once in the window.
#pragma once

#include "theme/terminal_appearance.h"

#include <QStringList>
#include <QWidget>

class QLabel;

namespace tarnwick {

class AppButton;
class AppIconButton;
class AppTextField;
class ThemeController;

class TerminalFontSection final : public QWidget {
    Q_OBJECT

public:
    explicit TerminalFontSection(ThemeController& themes, QWidget* parent = nullptr);

    // Reads the size and the enabled states again; leaves the field's text alone.
    void refresh();

    [[nodiscard]] AppTextField* field() const { return m_field; }
    [[nodiscard]] AppIconButton* menuButton() const { return m_menu; }
    [[nodiscard]] AppIconButton* smallerButton() const { return m_smaller; }
    [[nodiscard]] AppIconButton* largerButton() const { return m_larger; }
    [[nodiscard]] AppButton* resetButton() const { return m_reset; }
    [[nodiscard]] QLabel* sizeLabel() const { return m_size; }

    // Applies the field's text as the family (trimmed; the built-in font's exact name is
    // stored as the empty family).
    void applyFamily(const QString& text);
    // The values the font menu offers: the empty text (the built-in font), then the fixed-pitch
    // families installed here, JetBrains Mono left out as it is the built-in one.
    [[nodiscard]] static QStringList menuFamilies();
    // Shows the font menu under the button and applies the choice.
    void openMenu();

private:
    // Applies and stores the font, reporting a failure where the row is.
    void apply(TerminalFont font);

    ThemeController& m_themes; // Not owned.
    AppTextField* m_field; // Child.
    AppIconButton* m_menu; // Child of the field.
    AppIconButton* m_smaller; // Child.
    QLabel* m_size; // Child.
    AppIconButton* m_larger; // Child.
    AppButton* m_reset; // Child.
};

} // namespace tarnwick
