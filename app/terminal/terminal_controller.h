// The view-side state of one terminal that outlives its view: the selection. Positions are
// absolute line numbers (TerminalModel::firstLineNumber based) and columns, so a selection stays
// on its text while the output scrolls.
#pragma once

#include <QObject>

#include <optional>

namespace tarnwick {

class TerminalModel;

struct TerminalPoint {
    int64_t line = 0;
    int column = 0;
    friend auto operator<=>(const TerminalPoint&, const TerminalPoint&) = default;
};

struct TerminalSelection {
    TerminalPoint anchor; // where the drag started
    TerminalPoint extent; // where it is now
    // The first and the one-past-last cell, in reading order.
    [[nodiscard]] TerminalPoint start() const { return std::min(anchor, extent); }
    [[nodiscard]] TerminalPoint end() const { return std::max(anchor, extent); }
    friend bool operator==(const TerminalSelection&, const TerminalSelection&) = default;
};

class TerminalController final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] const std::optional<TerminalSelection>& selection() const { return m_selection; }
    void setSelection(std::optional<TerminalSelection> selection);
    void clearSelection() { setSelection(std::nullopt); }

signals:
    void changed();

private:
    std::optional<TerminalSelection> m_selection;
};

// The selected text, unchanged, when it holds anything but white space; none otherwise.
[[nodiscard]] std::optional<QString> selectedTextOf(
    const TerminalModel& terminal, const TerminalController& controller);

// Clears the screen the way the clear command does: with a full-screen program running only the
// main buffer's scroll-back goes; otherwise every line above the cursor's logical line goes, so
// the prompt (all its wrapped rows) moves to the top with the cursor in the same column.
void clearTerminalScreen(TerminalModel& terminal, TerminalController& controller);

} // namespace tarnwick
