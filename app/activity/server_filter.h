// The title of the activity page of all servers: a menu button through which the user narrows
// the page to one saved server. It holds no state; the page acts on the choice.
#pragma once

#include "protocol_types.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class FilterButton;

class ServerFilter final : public QWidget {
    Q_OBJECT
public:
    // `onChoose` gets the chosen server's id, or none for "All servers".
    ServerFilter(std::vector<protocol::Server> servers,
        std::function<void(std::optional<int64_t>)> onChoose, QWidget* parent = nullptr);

    [[nodiscard]] FilterButton* button() const { return m_button; }

private:
    void openMenu();

    std::vector<protocol::Server> m_servers;
    std::function<void(std::optional<int64_t>)> m_onChoose;
    FilterButton* m_button; // Child.
};

} // namespace tarnwick
