// The containers view through the whole window, against a real sshd whose PATH holds the
// stand-in docker: a server whose host key was never seen is asked about in the window, and a
// container's terminal opens as a tab, or says why it cannot; a terminal that stopped at the
// host-key question connects once the key is trusted there.
#include "docker/docker_session.h"
#include "support/window_sshd_fixture.h"
#include "widgets/app_button.h"
#include "widgets/app_tag.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

// A running container whose name no shell command can carry.
constexpr const char* kOddContainer
    = R"({"ID":"5c0ffee5c0ffee5c0ffee5c0ffee5c0ffee5c0ffee5c0ffee5c0ffee5c0ffee1",)"
      R"("Image":"busybox","Names":"odd;name","State":"running","Status":"Up 1 minute"})";

template <class T = QWidget> T* shown(const QString& name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == name && w->isVisible())
            if (auto* t = qobject_cast<T*>(w))
                return t;
    return nullptr;
}

class DockerWindowTest : public WindowSshdTest {
protected:
    // A second sshd with the stand-in docker, whose host key this profile has not seen, and a
    // server saved for it.
    protocol::Server startDockerHost()
    {
        EXPECT_TRUE(m_dir.isValid());
        QFile more(m_dir.path() + QStringLiteral("/more.jsonl"));
        EXPECT_TRUE(more.open(QIODevice::WriteOnly));
        more.write(QByteArray(kOddContainer) + '\n');
        more.close();
        const char* source = std::getenv("TARNWICK_SOURCE_DIR");
        const std::string bin = std::string(source ? source : ".") + "/tests/docker/fake_bin";
        m_host.start("SetEnv PATH=" + bin
            + ":/usr/bin:/bin FAKE_DOCKER_ACTIONS=" + m_dir.path().toStdString()
            + "/actions FAKE_DOCKER_MORE=" + more.fileName().toStdString());
        return saveKeyServer("containers", m_host);
    }

    QTemporaryDir m_dir;
    SshdServer m_host;
};

} // namespace

TEST_F(DockerWindowTest, FirstConnectionAsksAboutTheHostKeyAndContainerShellsOpenOrSayWhy)
{
    const protocol::Server server = startDockerHost();
    showShell();
    f.state->select(server.id);
    shell->setView(WorkspaceView::containers);

    // The first connection asks about the new key in the window; trusting it connects.
    QAbstractButton* trust = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (trust = shown<QAbstractButton>("hostKey.trust")); }, 30000))
        << "the containers view never asked about the host key";
    trust->click();
    DockerSession* docker = f.state->sessions().dockerOf(server.id);
    ASSERT_TRUE(docker);
    ASSERT_TRUE(spinUntil([&] { return docker->status() != DockerStatus::connecting; }, 30000));
    ASSERT_EQ(docker->status(), DockerStatus::ready)
        << docker->failure().value_or("").toStdString();
    ASSERT_TRUE(spinUntil([&] { return shown<AppButton>("shell-odd;name") != nullptr; }));

    // A name the backend refuses to put in a command: said in the window, and no tab opens.
    bindings::api::app::setCoreLanguage(true);
    shown<AppButton>("shell-odd;name")->click();
    bindings::api::app::setCoreLanguage(false);
    EXPECT_TRUE(f.state->sessions().sessionsOf(server.id).empty());
    QLabel* notice = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->isVisible() && label->text().startsWith(u"Something went wrong: "))
                notice = label;
        return notice != nullptr;
    }));
    EXPECT_EQ(notice->text(), "Something went wrong: Not a valid container name: odd;name");
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);

    // A container it can name opens a terminal tab labelled with it.
    shown<AppButton>("shell-web")->click();
    const auto& tabs = f.state->sessions().sessionsOf(server.id);
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs.front()->label().value_or(QString()), QStringLiteral("web"));
    EXPECT_EQ(shell->view(), WorkspaceView::terminal);
}

} // namespace tarnwick::test

namespace tarnwick::test {

// The terminal's host-key question is declined, so its tab fails and the header says so; the key
// is then trusted in the containers view. Once the containers load, the header no longer says
// "Connection failed": the terminal connects again under the key now trusted.
TEST_F(DockerWindowTest, TheHeaderDropsTheTerminalsFailureOnceTheKeyIsTrustedInContainers)
{
    const protocol::Server server = startDockerHost();
    showShell();
    f.state->select(server.id);
    SessionRegistry& sessions = f.state->sessions();
    QPointer<TerminalSession> terminal
        = sessions.openSession(server, sessions.windowHostKeyPrompt());
    ASSERT_TRUE(terminal);
    QAbstractButton* cancel = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (cancel = shown<QAbstractButton>("hostKey.cancel")); }, 30000));
    cancel->click();
    ASSERT_TRUE(spinUntil([&] { return terminal->status() == SessionStatus::failed; }, 30000));
    const auto headerStatus = [] {
        AppTag* tag = shown<AppTag>("workspace.status");
        return tag ? tag->label() : QString();
    };
    ASSERT_TRUE(spinUntil([&] { return headerStatus() == "Connection failed"; }))
        << headerStatus().toStdString();

    shell->setView(WorkspaceView::containers);
    QAbstractButton* trust = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (trust = shown<QAbstractButton>("hostKey.trust")); }, 30000));
    trust->click();
    DockerSession* docker = sessions.dockerOf(server.id);
    ASSERT_TRUE(docker);
    ASSERT_TRUE(spinUntil([&] { return docker->status() != DockerStatus::connecting; }, 30000));
    ASSERT_EQ(docker->status(), DockerStatus::ready)
        << docker->failure().value_or("").toStdString();
    EXPECT_TRUE(spinUntil([&] { return headerStatus() == "Connected"; }, 30000))
        << headerStatus().toStdString();
    EXPECT_EQ(terminal->status(), SessionStatus::connected);
    EXPECT_FALSE(shown("hostKey.dialog")) << "the key is asked about once";
}

} // namespace tarnwick::test
