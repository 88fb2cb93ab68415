// The rows of the server sidebar: a server row (kind glyph or check box, name, latency, the
// over-plan mark, the status dot; address line and connect button while expanded) and a group
// header that folds its group.
#pragma once

#include "protocol_types.h"
#include "widgets/kit_accessibility.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace tarnwick {

class AppButton;
class AppCheckbox;
class AppIconButton;
class CopyableText;
class GlyphView;
class PaintedBox;

struct ServerRowInputs {
    protocol::Server server;
    QString hostLabel;
    bool masking = false;
    bool selected = false;
    bool selecting = false;
    bool picked = false;
    bool connected = false; // an SSH server with a connected terminal
    bool overPlan = false;
    std::optional<int> latency;
    bool dotActive = false;
    std::optional<QColor> dotColor;
    QString dotTooltip;
    // An AI tool works on the server through the MCP service: the row shows the MCP mark.
    bool mcpInUse = false;
    // The alert texts of the server's host monitor; empty without a monitor session.
    std::vector<QString> alerts;
    friend bool operator==(const ServerRowInputs&, const ServerRowInputs&) = default;
};

class ServerRow final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    // Where a row's content starts: the kind glyph under the group header's name.
    static constexpr int kIndent = 32;

    explicit ServerRow(QWidget* parent = nullptr);
    void setInputs(ServerRowInputs inputs);
    [[nodiscard]] const ServerRowInputs& inputs() const { return m_inputs; }
    [[nodiscard]] bool hovered() const { return m_hovered; }
    [[nodiscard]] bool expanded() const;
    // Kept open though nothing asks for it any more (see `mayFold`).
    [[nodiscard]] bool held() const { return m_held; }
    // Lets a held row fold.
    void release();
    // The height the row takes now: its natural height, or on the way there while it grows or
    // shrinks (120 ms, easing out).
    [[nodiscard]] int shownHeight() const;
    [[nodiscard]] bool resizing() const;
    void setMenuOpen(bool open);
    // Where the status dot is drawn, and the tooltip shown over a point of the row (the dot's
    // text over the dot; none elsewhere, where the marks show their own).
    [[nodiscard]] QRect dotRect() const;
    [[nodiscard]] QString toolTipAt(QPoint at) const;

    std::function<void()> onTap;
    std::function<void(QPoint globalPosition)> onMenu;
    // Enter on the row.
    std::function<void()> onConnect;
    // The connect button of the expanded row.
    std::function<void()> onConnectClicked;
    // Asked when the row is about to fold (the pointer, the focus or its menu left it): false
    // keeps it open, held, until `release`. Rows below it then stay where they are.
    std::function<bool()> mayFold;
    // The pointer came onto the row.
    std::function<void()> onEntered;
    // Makes the MCP mark for the row's server; the row owns it and drops it once the server is
    // no longer in use.
    std::function<QWidget*(const protocol::Server&)> makeMcpMark;
    // The row grew or shrank (it expanded or folded back).
    std::function<void()> onHeightChanged;

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ListItem;
    }
    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override
    {
        if (onTap)
            onTap();
    }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refresh();
    [[nodiscard]] QHBoxLayout* firstLine() const;
    void makeCheck();
    void makeMore();

    ServerRowInputs m_inputs;
    bool m_hovered = false;
    bool m_menuOpen = false;
    bool m_held = false;
    bool m_shownExpanded = false;
    QVariantAnimation m_grow;
    // The kind glyph, the name and the status dot are painted by the row into boxes of its
    // first line: a row in view is one widget to show, lay out and paint.
    PaintedBox* m_kindBox;
    AppCheckbox* m_check = nullptr;
    PaintedBox* m_nameBox;
    QLabel* m_latency;
    GlyphView* m_overPlan;
    QPointer<QWidget> m_mcpMark;
    GlyphView* m_alerts;
    PaintedBox* m_dotBox;
    QWidget* m_more = nullptr;
    CopyableText* m_address = nullptr;
    AppIconButton* m_moreButton = nullptr;
    AppButton* m_connect = nullptr;
};

class GroupHeader final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    explicit GroupHeader(QWidget* parent = nullptr);
    void setInputs(const QString& label, int count, bool collapsed);
    std::function<void()> onToggle;
    std::function<void()> onAdd;

    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    [[nodiscard]] QString accessibleLabel() const override { return m_label; }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override
    {
        if (onToggle)
            onToggle();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_label;
    int m_count = 0;
    bool m_collapsed = false;
    bool m_hovered = false;
    AppIconButton* m_add;
};

// The surface the sidebar places its rows and headers on; to assistive technology, the list.
class ServerListCanvas final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    using QWidget::QWidget;
    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::List; }
};

} // namespace tarnwick
