// The scripts list of the cloud side list: every saved script with its folder, a "New script"
// button and the script picker. Enter or a double click fills the script into the quick command
// box; the row menu (right click, the Menu key or Shift+F10) fills, runs it in the terminal on
// screen, edits, copies the command or deletes. A script whose last write failed carries
// "Not saved".
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QListWidget;
class QListWidgetItem;
class QLabel;

namespace tarnwick {

class AppState;
class TerminalSession;
struct Snippet;

class ScriptsPanel final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        // The terminal the shell shows, or null.
        std::function<TerminalSession*()> currentTerminal;
        // Whether that terminal is on screen (not another view of its server).
        std::function<bool()> terminalShown;
    };

    ScriptsPanel(AppState& state, Inputs inputs, QWidget* parent = nullptr);

    [[nodiscard]] QListWidget* list() const { return m_list; }
    // The row menu of the script at `row` (for the keyboard and tests).
    void openMenu(int row, QPoint globalPosition);
    // Puts the script into the quick command box and shows it.
    void fill(const Snippet& snippet);
    // Asks unless the terminal is on screen, then types the script into it if it still can
    // receive it.
    QCoro::Task<void> runInTerminal(Snippet snippet);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    [[nodiscard]] const Snippet* snippetAt(int row) const;

    AppState& m_state; // Not owned.
    Inputs m_inputs;
    QLabel* m_title; // Child.
    QListWidget* m_list; // Child.
    QLabel* m_empty; // Child.
};

} // namespace tarnwick
