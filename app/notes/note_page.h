// One note in a tab: the title, the page's actions, the too-large banner, the find bar, and the
// body as a Markdown editor, a rendered preview, or both side by side.
//
// The body is saved 1 s after typing stops, and by `flush`; the status reads "Saved" only once
// the write has landed, and "Not saved" after a failed write until a later one lands. A change
// that arrives through the store while the user has unsaved edits is kept as a separate
// "(conflicted copy)" note; when the note is deleted elsewhere meanwhile, the unsaved text becomes
// a new "(copy)" note. When the store asks (`NoteStore::requestFlush`) the page flushes.
// GUI thread only.
#pragma once

#include "notes/note.h"
#include "notes/note_services.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QShortcut;
class QStackedWidget;
class QVBoxLayout;

namespace tarnwick {

class AiMarkdown;
class AppIconButton;
class AppSegmented;
class AppTag;
class FindBar;
class TextFind;

enum class NoteMode { edit, split, preview };

class NotePage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSaveDelay = 1000; // ms
    static constexpr int kPreviewDelay = 300; // ms
    // Bodies longer than this (UTF-16 code units) refresh the preview after a pause.
    static constexpr int kLivePreviewLimit = 20'000;
    static constexpr int kTitleMax = 120;

    NotePage(NoteServices services, QString noteId, std::function<void()> onDock,
        QWidget* parent = nullptr);
    ~NotePage() override;

    [[nodiscard]] const QString& noteId() const { return m_noteId; }
    // Saves what the old note had unsaved, then shows `id`.
    void setNoteId(const QString& id);
    // Off: the fields let go of the keyboard (which commits a title being edited).
    void setActive(bool active);

    // Commits the title, then saves the body now when it has unsaved changes.
    void flush();
    // Focuses the title and selects it.
    void editTitle();
    void showMode(NoteMode mode);
    void setFindOpen(bool open);

    [[nodiscard]] NoteMode mode() const { return m_mode; }
    [[nodiscard]] bool findOpen() const { return m_findOpen; }
    // The editor's text differs from what the store holds.
    [[nodiscard]] bool dirty() const;
    [[nodiscard]] QString statusText() const;
    // What the sync service holds back of this note.
    [[nodiscard]] NoteHeld held() const;
    [[nodiscard]] const QString& previewText() const { return m_previewText; }
    [[nodiscard]] QPlainTextEdit* editor() const { return m_editor; }
    [[nodiscard]] QLineEdit* titleField() const { return m_title; }
    [[nodiscard]] AiMarkdown* preview() const { return m_preview; }
    // Tests shorten the timers.
    void setDelays(int saveMs, int previewMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    void applyLook();
    void load();
    void onBodyChanged();
    void onStoreChanged();
    // A note deleted elsewhere while this page holds unsaved text for it: the text is kept as a
    // new note, and the user is told so.
    void onRemovedElsewhere(const std::vector<Note>& gone);
    void saveBody();
    void commitTitle();
    // Saves a body that differs from the store to `id`, right after the current task.
    void saveOnTheWayOut(const QString& id);
    void keepConflictedCopy(const Note& incoming);
    // Counts a write until it lands; a failure is told at the bottom of the window.
    QCoro::Task<void> track(QCoro::Task<void> write);
    void markChanged();
    void refresh();
    void applyMode();
    void openMore();

    NoteServices m_services;
    QString m_noteId;
    std::function<void()> m_onDock;
    NoteMode m_mode = NoteMode::split;
    bool m_findOpen = false;
    QString m_storedBody;
    QString m_seenBody;
    QString m_previewText;
    int m_writesPending = 0;
    bool m_loading = false;
    QTimer m_saveTimer;
    QTimer m_previewTimer;

    // Children.
    QVBoxLayout* m_column = nullptr;
    QWidget* m_header = nullptr;
    QLineEdit* m_title = nullptr;
    AppTag* m_tag = nullptr;
    QLabel* m_status = nullptr;
    AppSegmented* m_modeSwitch = nullptr;
    AppIconButton* m_dock = nullptr;
    AppIconButton* m_more = nullptr;
    QWidget* m_banner = nullptr;
    QString m_bannerText;
    FindBar* m_findBar = nullptr;
    QWidget* m_findDivider = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QWidget* m_split = nullptr;
    QWidget* m_splitDivider = nullptr;
    QShortcut* m_escape = nullptr;
    QStackedWidget* m_previewStack = nullptr;
    AiMarkdown* m_preview = nullptr;
    TextFind* m_find = nullptr;
};

} // namespace tarnwick
