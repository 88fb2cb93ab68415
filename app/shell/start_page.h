// The start page, shown while no server is selected: the recent connections (or a hint), then
// add server, local terminal and settings. Follows the application state and the language.
#pragma once

#include "protocol_types.h"

#include <QPointer>
#include <QScrollArea>

#include <functional>

namespace tarnwick {

class AppState;

struct StartPageActions {
    std::function<void(const protocol::Server&)> connect;
    std::function<void()> addServer;
    std::function<void()> openSettings;
    std::function<void()> openLocalTerminal;
};

class StartPage final : public QScrollArea {
    Q_OBJECT

public:
    StartPage(AppState& state, StartPageActions actions, QWidget* parent = nullptr);

    void rebuild();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<AppState> m_state;
    StartPageActions m_actions;
    QWidget* m_column = nullptr; // Child of the viewport's content.
};

} // namespace tarnwick
