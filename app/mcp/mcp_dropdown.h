// The MCP screens' drop-down: the chosen value's label with a chevron in a field-coloured box; a
// click (or Space, Enter) opens a menu of every label in order, and choosing one reports its
// value. Values are ints (an enum's index).
#pragma once

#include "widgets/kit_accessibility.h"

#include <QAbstractButton>

#include <functional>
#include <utility>
#include <vector>

class QLabel;

namespace tarnwick {

class McpDropdown final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT

public:
    using Options = std::vector<std::pair<int, QString>>;

    // `valueKey` names the shown label (its objectName); the tooltip names the control.
    McpDropdown(const QString& valueKey, const QString& tooltip, int value, Options options,
        std::function<void(int)> onChoose, QWidget* parent = nullptr);

    void setValue(int value);
    void setOptions(Options options);
    [[nodiscard]] int value() const { return m_value; }
    [[nodiscard]] const Options& options() const { return m_options; }
    [[nodiscard]] QString shownText() const;
    // Reports a choice as the menu does (tests and keyboard).
    void choose(int value);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ComboBox;
    }
    [[nodiscard]] QString accessibleLabel() const override { return toolTip(); }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openMenu();

    int m_value;
    Options m_options;
    std::function<void(int)> m_onChoose;
    QLabel* m_label; // Child.
};

} // namespace tarnwick
