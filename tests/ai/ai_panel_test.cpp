// The assistant panel in the whole window, over the real backend, the scripted model and a real
// sshd: a question typed and sent with Enter, a proposed command run by keyboard (as proposed,
// and edited), and the hand-overs from a terminal selection and a container.
#include "ai/ai_controller.h"
#include "ai/ai_panel.h"
#include "support/fake_model.h"
#include "support/window_sshd_fixture.h"
#include "widgets/app_button.h"

#include <QLabel>
#include <QPlainTextEdit>

namespace tarnwick::test {

namespace {

using nlohmann::json;

class AiPanelTest : public WindowSshdTest {
protected:
    void SetUp() override
    {
        WindowSshdTest::SetUp();
        if (IsSkipped())
            return;
        qputenv("TARNWICK_NO_ANIMATIONS", "1");
        server = saveKeyServer("tools");
        AiSettingsValues values;
        values.baseUrl = model.baseUrl();
        values.model = "fake-model";
        values.execMode = protocol::AiExecMode::ask;
        run(f.state->setAiSettings(values, std::string("sk-test-0123456789abcdef")));
        showShell();
        f.state->select(server.id);
        shell->setAiOpen(true);
        ASSERT_TRUE(spinUntil([&] { return panel() != nullptr; }));
        panel()->setTerminal(nullptr);
    }

    AiPanel* panel() const { return shell->findChild<AiPanel*>(QStringLiteral("ai.panel")); }
    AiController& ai() const { return f.state->ai(); }

    json runCommand(const std::string& command)
    {
        return FakeModel::toolCall("call_1", "run_command",
            {{"command", command}, {"reason", "to see"},
                {"server", "#" + std::to_string(server.id)}});
    }

    // Types a question and presses Enter; waits for the card that asks to run a command.
    QWidget* askAndWaitForCard(const QString& question)
    {
        QPlainTextEdit* input = panel()->input();
        input->setFocus();
        QTest::keyClicks(input, question);
        QTest::keyClick(input, Qt::Key_Return);
        EXPECT_TRUE(input->toPlainText().isEmpty());
        QWidget* card = nullptr;
        EXPECT_TRUE(spinUntil(
            [&] {
                card = panel()->findChild<QWidget*>(QStringLiteral("ai.command"));
                auto* run = card ? card->findChild<AppButton*>(QStringLiteral("ai.command.run"))
                                 : nullptr;
                return run && run->isVisible();
            },
            30000));
        return card;
    }

    QString cardText(QWidget* card, const char* key) const
    {
        auto* label = card->findChild<QLabel*>(QString::fromLatin1(key));
        return label ? label->text() : QString();
    }

    FakeModel model;
    protocol::Server server;
};

} // namespace

TEST_F(AiPanelTest, AQuestionARunByKeyboardAndTheAnswer)
{
    model.script({runCommand("echo proposed"), FakeModel::text("It printed proposed.")});
    QWidget* card = askAndWaitForCard(QStringLiteral("What does echo say?"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(ai().busy());
    EXPECT_EQ(cardText(card, "ai.command.text"), "echo proposed");
    EXPECT_EQ(cardText(card, "ai.command.status"), "Waiting for approval");
    // Run, by keyboard.
    auto* run = card->findChild<AppButton*>(QStringLiteral("ai.command.run"));
    run->setFocus();
    QTest::keyClick(run, Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return !ai().busy(); }, 30000));
    // The panel draws the last changes on its next turn of the event loop.
    EXPECT_TRUE(spinUntil([&] { return cardText(card, "ai.command.status") == "Done"; }));
    EXPECT_EQ(cardText(card, "ai.command.output"), "proposed");
    EXPECT_TRUE(spinUntil([&] {
        for (QWidget* answer : panel()->findChildren<QWidget*>(QStringLiteral("ai.answer")))
            for (QLabel* l : answer->findChildren<QLabel*>())
                if (l->text() == "It printed proposed.")
                    return true;
        return false;
    }));
    EXPECT_EQ(ai().items().size(), 3u); // question, card, answer
    EXPECT_FALSE(ai().items().empty());
    // The assistant connected for this chat and opened the server's activity tab.
    EXPECT_EQ(ai().connectedServers(), (std::vector<int64_t> {server.id}));
}

TEST_F(AiPanelTest, AnEditedCommandRunsAsEdited)
{
    model.script({runCommand("echo proposed"), FakeModel::text("ok")});
    QWidget* card = askAndWaitForCard(QStringLiteral("Say something"));
    ASSERT_TRUE(card);
    QTest::mouseClick(
        card->findChild<AppButton*>(QStringLiteral("ai.command.edit")), Qt::LeftButton);
    auto* editor = card->findChild<QPlainTextEdit*>(QStringLiteral("ai.command.editor"));
    ASSERT_TRUE(editor && editor->isVisible());
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("echo edited"));
    QTest::mouseClick(
        card->findChild<AppButton*>(QStringLiteral("ai.command.run")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !ai().busy(); }, 30000));
    EXPECT_TRUE(spinUntil([&] { return cardText(card, "ai.command.text") == "echo edited"; }));
    EXPECT_EQ(cardText(card, "ai.command.output"), "edited");
    const auto log = model.log();
    ASSERT_EQ(log.size(), 2u);
    // The model is told the edited command's output.
    std::string stdoutSent;
    for (const json& m : log[1].body["messages"])
        if (m.value("role", "") == "tool")
            stdoutSent = json::parse(m.value("content", "{}"), nullptr, false).value("stdout", "");
    EXPECT_EQ(stdoutSent, "edited\n");
}

TEST_F(AiPanelTest, QuotesAndContainerQuestionsReachTheAssistant)
{
    // A terminal selection lands in the composer as a fenced block under what was typed.
    QTest::keyClicks(panel()->input(), QStringLiteral("abc  "));
    shell->quoteToAi(QStringLiteral("ls -la\n"));
    ASSERT_TRUE(spinUntil([&] { return panel()->input()->toPlainText().contains("ls -la"); }));
    EXPECT_EQ(panel()->input()->toPlainText(), "abc\n```\nls -la\n```\n");
    EXPECT_FALSE(ai().busy());

    // A container's question starts a turn with its context.
    model.script({FakeModel::text("Looks fine.")});
    shell->askAi(QStringLiteral("Look at container web"), QStringLiteral("LOG-CONTEXT-42"));
    ASSERT_TRUE(spinUntil([&] { return !ai().busy() && ai().items().size() == 2; }, 30000));
    const auto log = model.log();
    ASSERT_EQ(log.size(), 1u);
    const std::string body = log[0].body.dump();
    EXPECT_NE(body.find("Look at container web"), std::string::npos);
    EXPECT_NE(body.find("LOG-CONTEXT-42"), std::string::npos);
}

} // namespace tarnwick::test
