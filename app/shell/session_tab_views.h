// The painted pieces of the session tab strip: one tab (a terminal tab or a page tab), the
// close slot inside it, the all-tabs button, the edge shades and the scroll thumb. They hold
// only view state (hover, menu open, opacity); every effect goes through the actions given.
#pragma once

#include "terminal/session_status.h"
#include "theme/app_icons.h"
#include "widgets/kit_accessibility.h"

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;

namespace tarnwick {

class AppIconButton;
class AppPalette;
class StatusDot;

// The colour of a terminal tab's status dot (an ended or failed session's dot is a hollow ring
// whatever colour it gets).
[[nodiscard]] QColor sessionStatusColor(const AppPalette& palette, SessionStatus status);

// A fixed 24 px at the right end of a tab; when shown it holds the 20 px close button at its
// left, otherwise the room stays empty so the tab keeps its width.
class TabCloseSlot final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 24;
    explicit TabCloseSlot(QWidget* parent = nullptr);
    void setShown(bool shown);
    void setTooltip(const QString& tooltip);
    [[nodiscard]] AppIconButton* button() const { return m_button; }
    std::function<void()> onClose;

private:
    AppIconButton* m_button; // Child.
};

struct SessionTabInputs {
    // A terminal tab shows its number and status; a page tab its icon.
    bool page = false;
    int number = 0;
    AppIcon icon {};
    QString title;
    bool selected = false;
    SessionStatus status = SessionStatus::connecting;
    friend bool operator==(const SessionTabInputs&, const SessionTabInputs&) = default;
};

// One tab: 28 px high, as wide as its content up to the width the strip gives it; the title is
// what shrinks. Enter or Space shows it, the menu key or Shift+F10 opens its menu, Left and
// Right move the focus to the neighbouring tab.
class SessionTab final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    static constexpr int kHeight = 28;
    static constexpr int kTitleMax = 160;

    explicit SessionTab(QWidget* parent = nullptr);
    void setInputs(SessionTabInputs inputs);
    [[nodiscard]] const SessionTabInputs& inputs() const { return m_inputs; }
    // The width the content asks for.
    [[nodiscard]] int contentWidth() const;
    [[nodiscard]] bool hovered() const { return m_hovered; }
    [[nodiscard]] bool menuOpen() const { return m_menuOpen; }
    [[nodiscard]] TabCloseSlot* closeSlot() const { return m_close; }
    [[nodiscard]] StatusDot* dot() const { return m_dot; }
    // Opens the menu as a secondary click does, at `globalPosition`.
    void openMenu(QPoint globalPosition);

    std::function<void()> onSelect;
    std::function<void()> onClose;
    // Opens the tab's menu; completes once the menu has closed and its action has started.
    std::function<QCoro::Task<void>(QPoint globalPosition)> onMenu;
    std::function<void()> onFocused;
    std::function<void(int step)> onStep;

    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::PageTab; }
    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] QAccessible::State accessibleState() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();
    void refresh();
    [[nodiscard]] int leadWidth() const;
    [[nodiscard]] QString tooltipText() const;

    SessionTabInputs m_inputs;
    bool m_hovered = false;
    bool m_menuOpen = false;
    TabCloseSlot* m_close; // Child.
    StatusDot* m_dot = nullptr; // Child; terminal tabs only, remade when its colour changes.
    QColor m_dotColor;
};

// A fading overlay: opacity 1 while shown, 0 otherwise, over 150 ms.
class FadingOverlay : public QWidget {
    Q_OBJECT
public:
    explicit FadingOverlay(QWidget* parent = nullptr);
    void setShown(bool shown);
    [[nodiscard]] bool shown() const { return m_shown; }
    [[nodiscard]] qreal opacity() const { return m_opacity; }

private:
    bool m_shown = false;
    qreal m_opacity = 0;
    QVariantAnimation m_fade;
};

// The shade over one end of the row where more tabs lie beyond it; takes no pointer input.
class TabEdgeShadow final : public FadingOverlay {
    Q_OBJECT
public:
    TabEdgeShadow(bool atStart, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_atStart;
};

// The thin thumb under the row: its track spans the row; the thumb is dragged sideways.
class TabScrollThumb final : public QWidget {
    Q_OBJECT
public:
    explicit TabScrollThumb(QWidget* parent = nullptr);
    // Places the thumb; none hides it.
    void setThumb(std::optional<std::pair<double, double>> leftAndWidth);
    void setShown(bool shown);
    [[nodiscard]] FadingOverlay* thumb() const { return m_thumb; }

    std::function<void(bool dragging)> onDragging;
    std::function<void(double dx)> onDrag;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    FadingOverlay* m_thumb; // Child.
    std::optional<std::pair<double, double>> m_geometry;
    std::optional<double> m_dragX;
};

// The all-tabs button: an icon while no tab is hidden, else a chip with the hidden count.
class AllTabsButton final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
public:
    explicit AllTabsButton(QWidget* parent = nullptr);
    void setHidden(int hidden);
    [[nodiscard]] int hiddenCount() const { return m_hidden; }
    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    [[nodiscard]] QString accessibleLabel() const override { return toolTip(); }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();
    int m_hidden = 0;
    bool m_hovered = false;
    QLabel* m_count; // Child: the hidden count.
};

} // namespace tarnwick
