// The small views of the assistant's settings: a selectable choice card, rows that wrap, the
// result of a connection test, an allowlist chip and the section's drop-down button.
#pragma once

#include "protocol_types.h"
#include "widgets/kit_accessibility.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;

namespace tarnwick {

class RadioDot;

struct ChoiceTileOptions {
    bool selected = false;
    QString title;
    QString hint;
    std::function<void()> onTap;
    QWidget* leading = nullptr; // None: a radio dot of the selected flag.
    QString tag;
    bool mono = false;
};

// A card to choose: leading view, title (with a tag), hint; selected, an accent frame on the
// current fill. One choice of a group for assistive technology.
class ChoiceTile final : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    explicit ChoiceTile(ChoiceTileOptions options, QWidget* parent = nullptr);
    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    void tap();

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::RadioButton;
    }
    [[nodiscard]] QString accessibleLabel() const override { return m_title; }
    [[nodiscard]] QAccessible::State accessibleState() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { tap(); }
    // One radio button: its dot, texts and tag only draw it (the texts are its name and
    // description).
    [[nodiscard]] bool accessibleLeaf() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_selected;
    QString m_title;
    std::function<void()> m_onTap;
    RadioDot* m_dot = nullptr; // Child; only without a leading view.
};

// Children laid out left to right, wrapping into rows `spacing` apart both ways.
class FlowBox final : public QWidget {
    Q_OBJECT

public:
    explicit FlowBox(int spacing, QWidget* parent = nullptr);
    void addWidget(QWidget* widget);
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int place(int width, bool apply) const;

    int m_spacing;
    QList<QWidget*> m_items;
};

// The outcome of a connection test: one line for the chat, one for the tool calls when they
// were tested, each with a check or a cross.
[[nodiscard]] QWidget* makeProbeResult(const protocol::AiProbe& probe);

// One allowlist entry in the mono font with a remove mark ("Remove <entry>").
class AllowChip final : public QWidget {
    Q_OBJECT

public:
    AllowChip(const QString& entry, std::function<void()> onRemove, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The section's drop-down button: a field-coloured box with an optional leading view, the
// label and a chevron; pressing it opens a menu of `entries` (value, label) and reports the
// chosen value.
class SelectButton final : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    struct Entry {
        QString value;
        QString label;
        std::function<QWidget*()> leading;
    };

    SelectButton(const QString& key, const QString& labelKey, const QString& tooltip,
        QWidget* parent = nullptr);
    void setEntries(std::vector<Entry> entries);
    void setCurrent(const QString& label, QWidget* leading = nullptr);
    [[nodiscard]] QString currentLabel() const;
    // Opens the menu (what a click, Enter or Space does).
    void open();
    std::function<void(const QString& value)> onChosen;

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ComboBox;
    }
    [[nodiscard]] QString accessibleLabel() const override { return toolTip(); }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { open(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<Entry> m_entries;
    QWidget* m_leading = nullptr; // Child.
    QLabel* m_label; // Child.
    QWidget* m_leadingSlot; // Child.
};

} // namespace tarnwick
