// The buttons of dialogs, alerts and bars: a text button (no fill) or a filled button
// (accent fill, or danger fill for destructive answers). Enter or Space on a focused button
// presses it. Frames adjust a button's look to their place (a fill of `control` in action bars,
// a minimum size in alerts, the plain accent title of a sheet's bar).
#pragma once

#include "widgets/kit_accessibility.h"

#include <QAbstractButton>

#include <functional>

namespace tarnwick {

class AppButton final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
public:
    enum class Kind { text, filled };

    AppButton(Kind kind, const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // Filled buttons: the danger fill with the on-danger label.
    void setDanger(bool danger);
    // Text buttons: filled with the palette's `control` colour.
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
    [[nodiscard]] QString accessibleLabel() const override { return text(); }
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

    Kind m_kind;
    bool m_danger = false;
    bool m_controlFill = false;
    bool m_sheetBar = false;
    bool m_hovered = false;
    QSize m_minimumBox {0, 30};
    std::function<QString()> m_textSource;
};

} // namespace tarnwick
