// The choice between installing (or updating) over one of the saved SSH servers and copying the
// command: a field-coloured face with an icon, the current label and a drop-down mark, opening a
// menu of the command entry, a divider and the servers in list order.
#pragma once

#include "widgets/kit_accessibility.h"

#include "protocol_types.h"

#include <QAbstractButton>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class BeaconTargetPicker final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT

public:
    struct Options {
        QString keyPrefix; // The face's objectName; each server entry adds "." + its id.
        std::vector<protocol::Server> servers;
        std::optional<protocol::Server> chosen;
        std::function<QString()> tooltip;
        std::function<QString()> commandLabel;
        std::function<QString(const QString& name)> serverLabel;
        std::function<void(std::optional<protocol::Server>)> onChanged;
    };

    explicit BeaconTargetPicker(Options options, QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<protocol::Server>& chosen() const { return m_options.chosen; }
    // The face's label now.
    [[nodiscard]] QString currentLabel() const;
    // Chooses as the menu would (tests, keyboard).
    void choose(std::optional<protocol::Server> server);
    // Opens the menu; completes once it is closed.
    QCoro::Task<void> openMenu();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ButtonMenu;
    }
    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void retranslate();

    Options m_options;
    bool m_hover = false;
};

} // namespace tarnwick
