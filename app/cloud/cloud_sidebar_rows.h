// The painted parts of the cloud sidebar's list: a section's header and the row shared by
// folders and items. Each is keyboard-reachable (Enter taps, the Menu key or Shift+F10 opens
// its menu), tells assistive technology its name, can be dragged, and a folder row or header
// takes drops of rows. What they do is the sidebar's: they only call back.
#pragma once

#include "cloud/cloud_sidebar_model.h"
#include "theme/app_icons.h"
#include "theme/solid_icon.h"
#include "widgets/kit_accessibility.h"

#include <QPoint>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick {

class AppIconButton;
class GlyphView;

// What rows and headers share with the sidebar: drag payloads and drops.
struct CloudDropHooks {
    std::function<bool(const CloudDragged&)> canDrop;
    std::function<void(const CloudDragged&)> drop;
};

class CloudSectionHeader final : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    static constexpr int kHeight = 30;

    CloudSectionHeader(CloudSection section, QWidget* parent = nullptr);

    void setInputs(const QString& title, int count, bool collapsed);
    [[nodiscard]] AppIconButton* addButton() const { return m_add; }
    [[nodiscard]] bool dropHighlighted() const { return m_dropHover; }

    std::function<void()> onTap;
    std::function<void(QWidget* anchor)> onAdd;
    CloudDropHooks drops;

    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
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
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CloudSection m_section;
    QString m_title;
    int m_count = 0;
    bool m_collapsed = false;
    bool m_hovered = false;
    bool m_dropHover = false;
    AppIconButton* m_add; // Child.
};

struct CloudRowInputs {
    CloudSection section = CloudSection::file;
    bool folder = false;
    // The folder's path or the item's id.
    QString key;
    QString name;
    int depth = 0;
    bool collapsed = false; // Folders.
    bool selected = false;
    // The muted text on the right: a folder's count or sending note, an item's note.
    QString note;
    bool cloudOnly = false;
    // A file whose contents are neither here nor in the cloud.
    bool lost = false;
    std::optional<QString> held;
    // A script's command, its name's tooltip.
    QString tooltip;
};

class CloudRow final : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    static constexpr int kHeight = 32;
    static constexpr int kGap = 4;

    explicit CloudRow(QWidget* parent = nullptr);

    void setInputs(const CloudRowInputs& inputs);
    [[nodiscard]] const CloudRowInputs& inputs() const { return m_in; }
    [[nodiscard]] bool menuOpen() const { return m_menuOpen; }
    void setMenuOpen(bool open);
    [[nodiscard]] bool dropHighlighted() const { return m_dropHover; }
    // 8 + 16 × (min(depth, 5) + 1).
    [[nodiscard]] static int indentOf(int depth);

    std::function<void()> onTap;
    std::function<void(QPoint globalPosition)> onMenu;
    std::function<void(QWidget* anchor)> onMore;
    std::function<void()> onFill;
    CloudDropHooks drops;

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ListItem;
    }
    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] QAccessible::State accessibleState() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void startDrag();
    // Where the row's right-hand icons end on the left; they stand before the buttons while
    // those show, else at the right edge.
    [[nodiscard]] int iconsRight() const;
    void updateButtons();
    void animateFill();
    [[nodiscard]] QColor wantedFill() const;
    [[nodiscard]] bool acceptsDrops() const;

    CloudRowInputs m_in;
    bool m_hovered = false;
    bool m_menuOpen = false;
    bool m_dropHover = false;
    std::optional<QPoint> m_pressAt;
    AppIconButton* m_fill; // Child.
    AppIconButton* m_more; // Child.
    // The cloud-only, contents-missing and held marks, with their tooltips; shown only when
    // they apply.
    GlyphView* m_cloudMark; // Child.
    GlyphView* m_lostMark; // Child.
    GlyphView* m_heldMark; // Child.
    QVariantAnimation m_fillAnimation;
    QColor m_shownFill;
};

} // namespace tarnwick
