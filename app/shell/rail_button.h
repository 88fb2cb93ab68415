// A square icon button of the navigation rail: the icon in the secondary-text colour, or, while
// its thing is shown, in the text colour on the field fill; an optional accent badge dot. The
// tooltip is its accessible name.
#pragma once

#include "theme/app_icons.h"

#include <QAbstractButton>

namespace tarnwick {

class RailButton : public QAbstractButton {
    Q_OBJECT

public:
    RailButton(const QString& key, AppIcon icon, QWidget* parent = nullptr);

    void setActive(bool active);
    [[nodiscard]] bool isActive() const { return m_active; }
    void setTip(const QString& tip);
    // The 7 px accent dot (key "nav.badge").
    void setBadge(bool shown);
    [[nodiscard]] QWidget* badge() const { return m_badge; }
    [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The focus ring shows only for focus reached by keyboard.
    [[nodiscard]] bool hasVisibleFocus() const { return hasFocus() && m_keyFocus; }
    // Draws what the button shows inside `rect`.
    virtual void paintContent(QPainter& painter, const QRectF& rect, const QColor& ink);

private:
    AppIcon m_icon;
    QWidget* m_badge = nullptr; // Child.
    bool m_active = false;
    bool m_hovered = false;
    bool m_keyFocus = false;
};

} // namespace tarnwick
