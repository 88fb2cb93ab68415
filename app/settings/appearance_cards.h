// The cards of the appearance section: one per appearance mode, one per theme. Each is one
// button (click, Space, Enter) outlined by `cardBorder`.
#pragma once

#include "theme/app_theme_spec.h"
#include "theme/appearance_mode.h"
#include "theme/box_style.h"
#include "widgets/kit_accessibility.h"

#include <QAbstractButton>

#include <QCoro/QCoroTask>

namespace tarnwick {

class AppCheckBadge;
class AppIconButton;
class AppPalette;
class AppTag;
class ThemePreview;

// The outline of a mode or theme card: width 2 when selected, else 1; accent when selected and
// in use, borderStrong when selected and not in use or when hovered, else raised.
[[nodiscard]] BorderSide cardBorder(
    const AppPalette& palette, bool hovered, bool selected, bool inUse = true);

// A card is one radio button to assistive technology: its selection mark is drawn, not a
// control of its own.
class ModeCard final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT

public:
    ModeCard(AppearanceMode mode, QWidget* parent = nullptr);

    void setState(bool selected, const AppThemeSpec& light, const AppThemeSpec& dark);
    [[nodiscard]] AppearanceMode mode() const { return m_mode; }
    [[nodiscard]] bool isSelected() const { return m_selected; }

    [[nodiscard]] QSize sizeHint() const override { return {160, 56 + 34}; }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::RadioButton;
    }
    [[nodiscard]] QString accessibleLabel() const override { return text(); }
    [[nodiscard]] QAccessible::State accessibleState() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }
    // The previews inside only draw the mode.
    [[nodiscard]] bool accessibleLeaf() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    AppearanceMode m_mode;
    bool m_selected = false;
    ThemePreview* m_first; // Child.
    ThemePreview* m_second; // Child; only for system.
};

class ThemeCard final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT

public:
    enum class Action { duplicate, edit, exportFile, remove };

    explicit ThemeCard(const AppThemeSpec& theme, QWidget* parent = nullptr);

    void setState(const AppThemeSpec& theme, bool selected, bool inUse);
    [[nodiscard]] const AppThemeSpec& theme() const { return m_theme; }
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] bool isInUse() const { return m_inUse; }
    [[nodiscard]] AppIconButton* menuButton() const { return m_menu; }
    // The menu's actions for this theme, in order (built-in themes: duplicate and export).
    [[nodiscard]] QList<Action> menuActions() const;

    [[nodiscard]] QSize sizeHint() const override { return {150, 84 + 32}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {60, 84 + 32}; }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::RadioButton;
    }
    [[nodiscard]] QString accessibleLabel() const override { return m_theme.displayName(); }
    [[nodiscard]] QAccessible::State accessibleState() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }

signals:
    void actionChosen(ThemeCard::Action action);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeParts();
    QCoro::Task<void> openMenu();

    AppThemeSpec m_theme;
    bool m_selected = false;
    bool m_inUse = false;
    ThemePreview* m_preview; // Child.
    AppTag* m_builtIn; // Child.
    AppIconButton* m_menu; // Child.
};

} // namespace tarnwick
