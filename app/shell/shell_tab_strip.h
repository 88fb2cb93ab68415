// The row of tabs above the workspace: the page tabs, then every terminal tab in tab order.
// A plain strip until the full tab strip (menus, drag, several-tab closing) takes its place.
#pragma once

#include "shell/page_tab.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace tarnwick {

class TerminalSession;

struct ShellTabStripInputs {
    int leadingInset = 0;
    std::vector<PageTab> pageTabs;
    std::vector<TerminalSession*> sessions;
    // The terminal tab shown (none while a page tab is selected).
    TerminalSession* current = nullptr;
    std::function<void(TerminalSession*)> show;
    std::function<void(TerminalSession*)> close;
    std::function<void()> newLocal;
    bool assistantOpen = false;
    std::function<void()> toggleAssistant;
};

class ShellTabStrip final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 38;

    explicit ShellTabStrip(QWidget* parent = nullptr);
    void setInputs(ShellTabStripInputs inputs);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShellTabStripInputs m_inputs;
    QWidget* m_row = nullptr;
};

} // namespace tarnwick
