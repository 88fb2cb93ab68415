// One row of the start page: an icon, a label cut with an ellipsis and an optional trailing
// text in the monospace style; the hover fill under the pointer; Enter, Space or a click runs it.
#pragma once

#include "theme/app_icons.h"

#include <QAbstractButton>

namespace tarnwick {

class StartRow final : public QAbstractButton {
    Q_OBJECT

public:
    StartRow(const QString& key, AppIcon icon, const QString& label, const QString& trailing,
        QWidget* parent = nullptr);

    [[nodiscard]] const QString& label() const { return m_label; }
    [[nodiscard]] const QString& trailing() const { return m_trailing; }
    [[nodiscard]] QSize sizeHint() const override { return {320, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The focus ring shows only for focus reached by keyboard.
    [[nodiscard]] bool hasVisibleFocus() const { return hasFocus() && m_keyFocus; }
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppIcon m_icon;
    QString m_label;
    QString m_trailing;
    bool m_hovered = false;
    bool m_keyFocus = false;
};

} // namespace tarnwick
