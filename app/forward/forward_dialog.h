// The form that creates or edits one forward rule: kind, a live route diagram, ports, target,
// name and the two switches, validated on saving. As a modal dialog (`openForwardDialog`) it
// closes with its result; as a side panel (`onDone` given) it reports its end through
// `onDone`. Given `save`, it ends only once that has stored the draft; a failure of it is shown
// in the form, which stays open with what the user typed.
#pragma once

#include "forward/forward_rule.h"

#include "protocol_types.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;

namespace tarnwick {

class AppSwitch;
class AppTextField;
class RadioOptions;

struct ForwardDraft {
    ForwardRule rule;
    std::optional<int64_t> serverId;
    bool start = false;
};

class ForwardDialog final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::optional<ForwardRule> rule;
        std::function<QString()> newId;
        // Whether a candidate's port is already used by another forward (server id or none).
        std::function<bool(const ForwardRule&, std::optional<int64_t>)> clashes;
        // Given: a server picker over these servers, and a choice is required.
        std::optional<std::vector<protocol::Server>> servers;
        std::optional<int64_t> serverId;
        // Given: the panel form, reporting its end here.
        std::function<void(std::optional<ForwardDraft>)> onDone;
        // Given: stores a valid draft (and starts it when asked) before the form ends with it.
        std::function<QCoro::Task<void>(ForwardDraft)> save;
    };

    explicit ForwardDialog(Options options, QWidget* parent = nullptr);

    [[nodiscard]] QString title() const;
    // The route as one line of text, boxes joined by " → " (for tests and assistive text).
    [[nodiscard]] QString routeText() const;
    [[nodiscard]] ForwardKind kind() const { return m_kind; }
    // The failure of the last `save`, shown under the form; empty when there is none.
    [[nodiscard]] QString saveError() const;
    [[nodiscard]] bool saving() const { return m_saving; }
    void setKind(ForwardKind kind);
    void chooseServer(int64_t serverId);
    // Validates; with every check passed, ends with a draft.
    void save(bool start);
    void cancel();

signals:
    // The modal form's end (the panel form calls `onDone` instead).
    void finished(std::optional<ForwardDraft> draft);

private:
    [[nodiscard]] std::optional<QString> checkPort(const QString& text, bool listen) const;
    void refresh();
    void done(std::optional<ForwardDraft> draft);
    QCoro::Task<void> commit(ForwardDraft draft);
    [[nodiscard]] QWidget* buildForm();

    Options m_options;
    ForwardKind m_kind = ForwardKind::local;
    std::optional<int64_t> m_serverId;
    bool m_serverMissing = false;
    RadioOptions* m_kindChoice = nullptr;
    QLabel* m_explain = nullptr;
    QWidget* m_diagram = nullptr;
    QLabel* m_command = nullptr;
    QWidget* m_serverRow = nullptr;
    QAbstractButton* m_serverChoice = nullptr; // The server picker, on the page only.
    QLabel* m_serverError = nullptr;
    QLabel* m_portLabel = nullptr;
    AppTextField* m_localPort = nullptr;
    QWidget* m_targetRows = nullptr;
    QLabel* m_targetNote = nullptr;
    AppTextField* m_targetHost = nullptr;
    AppTextField* m_targetPort = nullptr;
    AppTextField* m_name = nullptr;
    AppSwitch* m_autoStart = nullptr;
    AppSwitch* m_bindAll = nullptr;
    QLabel* m_bindAllLabel = nullptr;
    QLabel* m_bindAllWarning = nullptr;
    QLabel* m_saveError = nullptr;
    bool m_saving = false;
};

// Opens the modal form over `context`; completes with its result (none for Cancel or Close).
QCoro::Task<std::optional<ForwardDraft>> openForwardDialog(
    QWidget* context, ForwardDialog::Options options);

} // namespace tarnwick
