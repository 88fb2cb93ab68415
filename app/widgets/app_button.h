// The buttons of dialogs, alerts, bars and panes: a text button (no fill), a filled button
// (accent fill, or danger fill for destructive answers) or an outlined button (the palette's
// `control` fill). Any of them may carry a leading icon; a text button may draw its label in the
// accent or danger colour; an outlined button may be a toggle, drawn plain while on and as a
// line button while off. Enter or Space on a focused button presses it. Frames adjust a button's
// look to their place (a fill of `control` in action bars, a minimum size in alerts, the plain
// accent title of a sheet's bar).
//
// Its accessible name is its label, or for a button that shows only an icon, its tooltip.
//
// The button paints only its own look: its icon comes through setLeadingIcon and its colours
// through its kind and setInk. Qt's icon, palette and style sheet are not read, so they cannot be
// given to it (the compiler refuses them).
#pragma once

#include "theme/app_icons.h"
#include "widgets/kit_accessibility.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace tarnwick {

class AppButton final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
public:
    enum class Kind { text, filled, outlined };
    // Colour of a label or icon: the kind's own, or the palette's readable accent or danger.
    enum class Ink { standard, accent, danger };

    AppButton(Kind kind, const QString& text, QWidget* parent = nullptr);
    // A button with `icon` before its label; with an empty label it shows the icon alone and
    // takes its name from its tooltip.
    AppButton(Kind kind, AppIcon icon, const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // Not painted: give the glyph through setLeadingIcon, the colour through the kind and setInk.
    void setIcon(const QIcon&) = delete;
    void setPalette(const QPalette&) = delete;
    void setStyleSheet(const QString&) = delete;
    // The glyph before the label, or none.
    void setLeadingIcon(std::optional<AppIcon> icon);
    [[nodiscard]] std::optional<AppIcon> leadingIcon() const { return m_icon; }
    // Draws the icon after the label instead (the chevron of a button that opens a menu).
    void setIconAfterLabel(bool after);
    // The glyph's size in pixels, 14 unless set.
    void setGlyphSize(int pixels);
    // Text and outlined buttons: the label's colour (the icon's too, unless set apart).
    void setInk(Ink ink);
    [[nodiscard]] Ink ink() const { return m_ink; }
    // The icon's colour apart from the label's; none follows the label.
    void setIconInk(std::optional<Ink> ink);
    [[nodiscard]] Ink iconInk() const { return m_iconInk.value_or(m_ink); }
    // Outlined buttons: makes the button a toggle that is on (the plain outlined look) or off
    // (the palette's line button: no fill and a `borderStrong` outline). Assistive technology
    // reads it as checked or not.
    void setToggle(std::optional<bool> on);
    [[nodiscard]] std::optional<bool> toggle() const { return m_toggle; }
    // The colours painted now, for the state the button is in.
    struct Look {
        QColor fill; // Transparent for none; hover and press are painted over it.
        QColor border; // Transparent for none.
        QColor label;
        QColor icon;
    };
    [[nodiscard]] Look look() const;
    // Filled buttons: the danger fill with the on-danger label.
    void setDanger(bool danger);
    // Filled buttons: drawn inactive (the raised fill, label and icon muted) while still taking
    // presses and focus, for an action that quietly refuses until it has something to act on.
    void setInactive(bool inactive);
    [[nodiscard]] bool inactive() const { return m_inactive; }
    // A circle instead of the rounded box (meant for buttons that show only an icon).
    void setRound(bool round);
    // Frames only: the text buttons of an action bar or an alert take the palette's `control`
    // fill there. A screen that wants that look asks for Kind::outlined.
    void setControlFill(bool on);
    void setMinimumBox(QSize size);
    // The sheet-bar look: no fill, 12 px of padding; filled buttons become a bold accent title.
    void setSheetBar(bool on);
    // The label in the language in force, asked again when the language changes.
    void setTextSource(std::function<QString()> source);
    // Horizontal padding: 16 for filled and control-filled buttons, 12 for plain text buttons
    // and in a sheet's bar.
    [[nodiscard]] int padding() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] QAccessible::State accessibleState() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    [[nodiscard]] QFont labelFont() const;
    [[nodiscard]] bool iconOnly() const { return m_icon && text().isEmpty(); }
    [[nodiscard]] QColor inkColor(Ink ink, const QColor& standard) const;

    Kind m_kind;
    std::optional<AppIcon> m_icon;
    int m_glyphSize = 14;
    Ink m_ink = Ink::standard;
    std::optional<Ink> m_iconInk;
    std::optional<bool> m_toggle;
    bool m_iconAfter = false;
    bool m_danger = false;
    bool m_inactive = false;
    bool m_round = false;
    bool m_controlFill = false;
    bool m_sheetBar = false;
    bool m_hovered = false;
    QSize m_minimumBox {0, 30};
    std::function<QString()> m_textSource;
};

} // namespace tarnwick
