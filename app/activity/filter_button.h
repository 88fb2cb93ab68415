// The face of the activity log's filter menus: a funnel icon, the current choice and a chevron,
// pressed by click, Space or Enter. The owner opens the menu on `pressed`.
#pragma once

#include "widgets/kit_accessibility.h"

#include <QWidget>

#include <functional>

namespace tarnwick {

class FilterButton final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    FilterButton(const QString& choice, const QString& tooltip, const QFont& font,
        QWidget* parent = nullptr);
    void setChoice(const QString& choice);
    [[nodiscard]] QString choice() const { return m_choice; }
    [[nodiscard]] QSize sizeHint() const override;

    std::function<void()> onPress;

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ButtonMenu;
    }
    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_choice;
    QString m_tooltip;
    QFont m_font;
    bool m_hovered = false;
};

} // namespace tarnwick
