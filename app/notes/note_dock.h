// One note's rendered text in a panel beside the terminal, read-only, to follow while typing.
// Its code blocks fill the quick-command box. It keeps no state: it looks its note up again
// whenever the store changes. GUI thread only.
#pragma once

#include "notes/note_services.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace tarnwick {

class AiMarkdown;
class AppIconButton;

class NoteDock final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> edit;
        std::function<void()> open;
        std::function<void()> close;
    };

    NoteDock(NoteServices services, std::optional<QString> noteId, Actions actions,
        QWidget* parent = nullptr);

    void setNoteId(std::optional<QString> noteId);
    [[nodiscard]] const std::optional<QString>& noteId() const { return m_noteId; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    NoteServices m_services;
    std::optional<QString> m_noteId;
    Actions m_actions;
    QLabel* m_title; // Child.
    AppIconButton* m_edit; // Child.
    AppIconButton* m_open; // Child.
    QStackedWidget* m_body; // Child.
    AiMarkdown* m_markdown; // Child.
    QLabel* m_footnote; // Child.
};

} // namespace tarnwick
