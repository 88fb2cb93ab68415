// The Docker view of a server's workspace: containers or images with their state, usage and
// actions, the followed log of one container, and a container's report handed to the
// assistant. It drives the server's DockerSession, which the application state owns.
#pragma once

#include "docker/docker_session.h"
#include "theme/app_icons.h"
#include "widgets/app_tone.h"
#include "widgets/file_pickers.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tarnwick {

class ContainerLogView;

// The assistant's glyph that "Ask AI" carries, on a container's card and in its log view.
inline constexpr AppIcon kDockerAskAiIcon {0xE412};

// The label and tone of a container's state.
[[nodiscard]] std::pair<QString, AppTone> dockerStateTag(
    const protocol::DockerContainer& container);

class DockerPane final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        FilePickers pickers;
        // Opens a terminal tab on the server running the container's shell.
        std::function<void(protocol::DockerContainer)> openShell;
        // (connection, prompt, context): the assistant takes it from here.
        std::function<void(std::shared_ptr<RemoteConnection>, QString, QString)> askAi;
    };

    DockerPane(DockerSession* session, Actions actions, QWidget* parent = nullptr);
    ~DockerPane() override;

    enum class Tab { containers, images };
    void setTab(Tab tab);
    QCoro::Task<void> analyze(protocol::DockerContainer container);
    QCoro::Task<void> download(protocol::DockerContainer container);
    QCoro::Task<void> confirmAndAct(
        protocol::DockerAction action, protocol::DockerContainer container);
    [[nodiscard]] ContainerLogView* logView() const { return m_logView; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void showMessage(const QString& text);
    [[nodiscard]] protocol::DockerContainer current(const protocol::DockerContainer& c) const;
    [[nodiscard]] QWidget* buildLists();
    [[nodiscard]] QWidget* buildCard(const protocol::DockerContainer& container);
    [[nodiscard]] static QWidget* buildImageRow(
        const protocol::DockerImage& image, QWidget* parent);

    QPointer<DockerSession> m_session; // Not owned.
    Actions m_actions;
    Tab m_tab = Tab::containers;
    std::optional<std::string> m_analysing;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_body = nullptr;
    ContainerLogView* m_logView = nullptr; // Child while a log is shown.
};

} // namespace tarnwick
