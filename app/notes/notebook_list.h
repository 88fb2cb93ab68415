// The notes of the profile as a list in the side column: a header with the count and "New
// note", then one row per note, newest first. Enter or a double click opens a note; the menu
// key or a right click offers open, dock, export and delete. GUI thread only.
#pragma once

#include "notes/note_services.h"

#include <QWidget>

#include <functional>

class QListWidget;
class QListWidgetItem;
class QStackedWidget;

namespace tarnwick {

class NotebookList final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const QString& id)> open;
        std::function<void(const QString& id)> dock;
        std::function<void()> create;
    };

    NotebookList(NoteServices services, Actions actions, QWidget* parent = nullptr);

    [[nodiscard]] QListWidget* list() const { return m_list; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void openMenu(QListWidgetItem* item, QPoint at);

    NoteServices m_services;
    Actions m_actions;
    QWidget* m_count; // Child.
    QListWidget* m_list; // Child.
    QStackedWidget* m_stack; // Child.
};

} // namespace tarnwick
