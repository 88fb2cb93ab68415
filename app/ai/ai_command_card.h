// The card of a command the assistant wants to run: what kind it is, its status (and under it,
// where a stop or a time-out leaves more to say, that sentence), the machine, the command (or,
// after Edit, an editor on it), the note, and while it waits the Run, Edit and Reject buttons; once
// finished a toggle that shows its output. It reads its item and calls back; the status changes
// only when the owner hands it the item again.
#pragma once

#include "protocol_types.h"
#include "widgets/app_tone.h"
#include "widgets/wrapping_text.h"

#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;

namespace tarnwick {

class AppButton;
class AppTag;
class CopyButton;
class GlyphView;

struct CommandStatusTag {
    QString text;
    AppTone tone;
};

// The status tag of a command item (a timed-out command counts before its exit code). A command
// that was stopped, timed out or cut off by its connection has a word or two for how it ended.
[[nodiscard]] CommandStatusTag commandStatusTag(const protocol::AiTranscriptItem& item);
// What the tag of such an end leaves out, read under it: that the command may still be running
// on the server, that the connection went, that Tarnwick's quitting ended it. None for the rest.
[[nodiscard]] std::optional<QString> commandStatusDetail(const protocol::AiTranscriptItem& item);
// The output of a finished command: its output and its error output without trailing white
// space, "(no output)" when both are empty, and the cut-off line when it was truncated.
[[nodiscard]] QString commandOutputText(const protocol::AiTranscriptItem& item);

class AiCommandCard final : public QWidget {
    Q_OBJECT

public:
    // `onApprove` gets the editor's text as typed, or nothing when the command was not edited.
    using Approve = std::function<void(std::optional<QString> edited)>;

    AiCommandCard(const protocol::AiTranscriptItem& item, Approve onApprove,
        std::function<void()> onReject, QWidget* parent = nullptr);

    // Follows the item; the editor and the output toggle keep their state.
    void setItem(const protocol::AiTranscriptItem& item);
    [[nodiscard]] const protocol::AiTranscriptItem& item() const { return m_item; }

    [[nodiscard]] AppButton* runButton() const { return m_run; }
    [[nodiscard]] AppButton* editButton() const { return m_edit; }
    [[nodiscard]] AppButton* rejectButton() const { return m_reject; }
    [[nodiscard]] AppButton* outputToggle() const { return m_outputToggle; }
    // Null until Edit is pressed.
    [[nodiscard]] QPlainTextEdit* editor() const { return m_editor; }
    [[nodiscard]] QPlainTextEdit* outputView() const { return m_output; }
    [[nodiscard]] AppTag* statusTag() const { return m_tag; }
    [[nodiscard]] QLabel* statusDetail() const { return m_detail; }
    [[nodiscard]] WrappingText* commandView() const { return m_command; }
    [[nodiscard]] QWidget* machineRow() const { return m_machine; }
    [[nodiscard]] bool outputShown() const { return m_showOutput; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startEditing();
    void refresh();
    void fitEditor();
    [[nodiscard]] bool awaiting() const;

    protocol::AiTranscriptItem m_item;
    Approve m_onApprove;
    std::function<void()> m_onReject;
    bool m_showOutput = false;

    QLabel* m_kind; // Children, all.
    QHBoxLayout* m_headerRow;
    AppTag* m_tag = nullptr;
    QLabel* m_detail;
    QWidget* m_machine;
    GlyphView* m_machineIcon = nullptr;
    QLabel* m_machineLabel;
    QHBoxLayout* m_machineLayout;
    QWidget* m_commandRow;
    WrappingText* m_command;
    CopyButton* m_commandCopy;
    QPlainTextEdit* m_editor = nullptr;
    QLabel* m_note;
    QWidget* m_buttons;
    AppButton* m_run;
    AppButton* m_edit;
    AppButton* m_reject;
    AppButton* m_outputToggle;
    QWidget* m_outputRow;
    QPlainTextEdit* m_output;
    CopyButton* m_outputCopy;
};

} // namespace tarnwick
