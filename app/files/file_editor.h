// The remote text editor: a modal layer over the window that edits one text file of a server
// and saves it through the server's file session, after checking that nobody changed the file
// on the server since it was read. Lines the user did not touch keep their bytes.
#pragma once

#include "files/text_round_trip.h"
#include "l10n/worded_text.h"
#include "protocol_types.h"
#include "widgets/modal_route.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace tarnwick {

class AppButton;
class AppIconButton;
class FileSession;
class FindBar;
class TextFind;

class FileEditor final : public ModalRoute {
    Q_OBJECT
public:
    FileEditor(QWidget* context, protocol::TextFile file, std::string path, FileSession* session);

    static constexpr int kCompactBelow = 600;

    [[nodiscard]] bool dirty() const;
    // The remote path while the text has unsaved changes.
    [[nodiscard]] QString unsavedWork() const override;
    [[nodiscard]] bool compact() const { return m_compact; }
    [[nodiscard]] QPlainTextEdit* textArea() const { return m_text; }
    // The text as it would be written now.
    [[nodiscard]] std::string fileText() const;
    // Line and column of the caret, both from 1.
    [[nodiscard]] std::pair<int, int> position() const;

    QCoro::Task<void> save();
    QCoro::Task<void> requestClose();
    void toggleFind();

    // The editor's box for a window of `window` size (not compact).
    [[nodiscard]] static QSize boxSizeFor(QSize window);

protected:
    void placeContent(const QRect& area) override;
    [[nodiscard]] QRect boxRect() const override;
    void paintEvent(QPaintEvent* event) override;
    // Ctrl+S and Ctrl+F that reach the editor as key presses (while it holds the keyboard,
    // window shortcuts are turned into plain key presses).
    void keyPressEvent(QKeyEvent* event) override;
    // A switch of language words the editor anew, its failure too.
    void changeEvent(QEvent* event) override;

private:
    void build(bool compact);
    void refresh();
    [[nodiscard]] QString shownText() const;

    QPointer<FileSession> m_session;
    const std::string m_path;
    TextRoundTrip m_roundTrip;
    QString m_saved; // As shown, when last read or saved.
    protocol::FileStamp m_stamp;
    bool m_saving = false;
    bool m_findOpen = false;
    bool m_compact = false;
    bool m_built = false;
    std::optional<WordedText> m_error; // Worded when shown.

    QWidget* m_box = nullptr; // Child.
    QPlainTextEdit* m_text = nullptr; // Child of the box; kept across form changes.
    TextFind* m_find = nullptr;
    FindBar* m_findBar = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_position = nullptr;
    QLabel* m_errorLabel = nullptr;
    AppButton* m_saveButton = nullptr;
};

// Opens the editor over the window of `context` and completes when it is closed.
QCoro::Task<void> showFileEditor(
    QWidget* context, protocol::TextFile file, std::string path, FileSession* session);

} // namespace tarnwick
