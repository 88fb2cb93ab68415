// What the shell does with notes: the note tab and its page, the note dock beside the terminal,
// the notebook in the side list, and the reactions to the notes store. Held by the shell, which
// asks it for these views while it builds the frame; deleted with the shell on a profile switch,
// so what outlives a call (a timer, a write) keeps a guard on this controller. GUI thread only.
#pragma once

#include "state/page_tab.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarnwick {

class AppState;
class NotePage;
class ShellFrame;
struct NoteServices;
enum class NoteMode;

class NotesController final : public QObject {
    Q_OBJECT

public:
    // `shell` holds this controller; `state` outlives it.
    NotesController(ShellFrame& shell, AppState& state);

    // Shows the note in the note tab (from the dock, the note leaves the dock); `mode` and
    // `editTitle` are applied once the page is on screen.
    void openNote(
        const QString& id, bool editTitle = false, std::optional<NoteMode> mode = std::nullopt);
    void showNotePage();
    void closeNoteTab();
    // Shows the note in the dock beside the terminal (from the tab, the note leaves the tab).
    void dockNote(const QString& id);
    // Saves what the note page has unsaved.
    void flushNote();
    // Adds "Untitled note" at the top level and opens it with its title selected.
    QCoro::Task<void> newNote();
    [[nodiscard]] NotePage* notePage() const;

    // The frame's parts: the note tab's page (null while no note is open in the tab), the tab,
    // the dock of the right-hand panel and the notebook of the side list.
    [[nodiscard]] QWidget* buildNotePage();
    [[nodiscard]] std::optional<PageTab> noteTab() const;
    [[nodiscard]] QWidget* makeDock(QWidget* parent);
    // Points the dock at the docked note when `right` is the dock.
    void updateDock(QWidget* right) const;
    [[nodiscard]] QWidget* makeNotebook(QWidget* parent);

private:
    void onNotesChanged();
    [[nodiscard]] NoteServices services() const;

    ShellFrame& m_shell; // Not owned; holds this controller.
    AppState& m_state; // Not owned.
};

} // namespace tarnwick
