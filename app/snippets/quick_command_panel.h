// The quick-command box docked under the workspace: a multi-line command sent, as if typed, to
// the current terminal, to every terminal of the server shown, or to every open terminal.
// Running asks first unless the command goes to the one terminal on screen; the terminals are
// looked at again once the question is answered, so one closed or dropped meanwhile gets
// nothing. The box keeps its text in `QuickCommandState`, so hiding it loses nothing.
#pragma once

#include "snippets/quick_command_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QPlainTextEdit;

namespace tarnwick {

class AppButton;
class AppIconButton;
class AppTag;
class SnippetStore;
class TerminalSession;

// What the shell gives the box on every rebuild.
struct QuickCommandInputs {
    // The current terminal: the focused one of the server page shown, else none.
    QPointer<TerminalSession> session;
    // The server whose page is shown.
    std::optional<int64_t> serverId;
    // A terminal of that server is on screen.
    bool terminalShown = false;
    // The terminals of a server, and every open terminal, in tab order.
    std::function<std::vector<TerminalSession*>(int64_t)> terminalsOf;
    std::function<std::vector<TerminalSession*>()> allTerminals;
    // The saved scripts the "Scripts" picker offers; none leaves the picker shut.
    QPointer<SnippetStore> scripts;
    // Opens the place where scripts are managed.
    std::function<void()> onManage;
};

// The connected terminals a command for `target` goes to, in order.
[[nodiscard]] std::vector<TerminalSession*> quickCommandTargets(
    QuickTarget target, const QuickCommandInputs& inputs);
// The command as typed keys: CR LF and LF become CR, and a CR ends it.
[[nodiscard]] QString quickCommandKeys(const QString& command);
// "1 terminal connected", "3 terminals connected".
[[nodiscard]] QString quickCommandCountText(int count);

class QuickCommandPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxFieldHeight = 176;
    // The field's two scroll bars, always shown, are this thin.
    static constexpr int kFieldBarThickness = 4;

    // `state` outlives the box.
    explicit QuickCommandPanel(QuickCommandState& state, QWidget* parent = nullptr);

    void setInputs(QuickCommandInputs inputs);
    [[nodiscard]] QPlainTextEdit* field() const { return m_field; }
    [[nodiscard]] std::vector<TerminalSession*> targets() const;

    // Sends the field's command (after the question when one is due).
    QCoro::Task<void> run();

    [[nodiscard]] QAbstractButton* scriptsButton() const { return m_scripts; }

    // How a command reaches a terminal: its typed-input path.
    std::function<void(TerminalSession*, const QString&)> send;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void onState();
    QCoro::Task<void> chooseTarget();
    // Opens the script picker over the "Scripts" button.
    void chooseScript();

    QuickCommandState& m_state; // Not owned.
    QuickCommandInputs m_inputs;
    QAbstractButton* m_scripts;
    QAbstractButton* m_clear;
    QAbstractButton* m_target;
    AppTag* m_count = nullptr;
    QWidget* m_countSlot;
    AppIconButton* m_hide;
    QWidget* m_fieldFrame;
    QPlainTextEdit* m_field;
    AppButton* m_run;
    int m_seenFill;
    bool m_running = false;
};

} // namespace tarnwick
