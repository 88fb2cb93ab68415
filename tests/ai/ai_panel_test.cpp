// The assistant panel in the whole window, over the real backend, the scripted model and a real
// sshd: a question typed and sent with Enter, a proposed command run by keyboard (as proposed,
// and edited), a streamed answer with reasoning and a code block, switching chats in the chat
// list, the hand-overs from a terminal selection and a container, and a long chat in the
// narrowest panel.
#include "ai/ai_chat_list.h"
#include "ai/ai_code_block.h"
#include "ai/ai_command_card.h"
#include "ai/ai_controller.h"
#include "ai/ai_markdown_block.h"
#include "ai/ai_message_views.h"
#include "ai/ai_panel.h"
#include "ai/ai_terminal_send.h"
#include "ai/ai_thinking_block.h"
#include "support/accessibility_on.h"
#include "support/fake_model.h"
#include "support/fit_check.h"
#include "support/window_sshd_fixture.h"
#include "shell/shell_widths.h"
#include "terminal/terminal_model.h"
#include "widgets/app_button.h"
#include "widgets/app_tag.h"
#include "widgets/hover_tap.h"
#include "widgets/wrapping_text.h"

#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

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

    // Types a question and presses Enter.
    void ask(const QString& question)
    {
        QPlainTextEdit* input = panel()->input();
        input->setFocus();
        QTest::keyClicks(input, question);
        QTest::keyClick(input, Qt::Key_Return);
        EXPECT_TRUE(input->toPlainText().isEmpty());
    }

    // Asks, and waits for the card that asks to run a command.
    AiCommandCard* askAndWaitForCard(const QString& question)
    {
        ask(question);
        AiCommandCard* card = nullptr;
        EXPECT_TRUE(spinUntil(
            [&] {
                card = panel()->findChild<AiCommandCard*>();
                return card && card->runButton()->isVisible();
            },
            30000));
        return card;
    }

    static QString status(const AiCommandCard* card) { return card->statusTag()->label(); }

    // The output of a finished card, opened with its toggle.
    static QString output(AiCommandCard* card)
    {
        if (!card->outputShown())
            card->outputToggle()->click();
        return card->outputView()->toPlainText();
    }

    // Every message text the model was sent in its `index`th request.
    std::string sentToModel(size_t index = 0)
    {
        const auto log = model.log();
        if (log.size() <= index)
            return {};
        std::string all;
        for (const json& message : log[index].body.value("messages", json::array()))
            if (message.contains("content") && message["content"].is_string())
                all += message["content"].get<std::string>() + "\n";
        return all;
    }

    // The answers' Markdown blocks shown in the panel, in order.
    QList<AiMarkdownBlock*> answers() const { return panel()->findChildren<AiMarkdownBlock*>(); }

    FakeModel model;
    protocol::Server server;
};

} // namespace

TEST_F(AiPanelTest, AQuestionARunByKeyboardAndTheAnswer)
{
    model.script({runCommand("echo proposed"), FakeModel::text("It printed proposed.")});
    AiCommandCard* card = askAndWaitForCard(QStringLiteral("What does echo say?"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(ai().busy());
    EXPECT_EQ(card->commandView()->text(), "echo proposed");
    EXPECT_EQ(status(card), "Needs approval");
    // Run, by keyboard.
    AppButton* run = card->runButton();
    run->setFocus();
    QTest::keyClick(run, Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return !ai().busy(); }, 30000));
    // The panel draws the last changes on its next turn of the event loop.
    EXPECT_TRUE(spinUntil([&] { return status(card) == "Done"; }));
    EXPECT_EQ(output(card), "proposed");
    EXPECT_TRUE(spinUntil([&] {
        const auto shown = answers();
        return shown.size() == 1 && shown[0]->markdown() == "It printed proposed.";
    }));
    EXPECT_EQ(ai().items().size(), 3u); // question, card, answer
    EXPECT_FALSE(ai().items().empty());
    // The assistant connected for this chat and opened the server's activity tab.
    EXPECT_EQ(ai().connectedServers(), (std::vector<int64_t> {server.id}));
}

TEST_F(AiPanelTest, AnEditedCommandRunsAsEdited)
{
    model.script({runCommand("echo proposed"), FakeModel::text("ok")});
    AiCommandCard* card = askAndWaitForCard(QStringLiteral("Say something"));
    ASSERT_TRUE(card);
    QTest::mouseClick(card->editButton(), Qt::LeftButton);
    QPlainTextEdit* editor = card->editor();
    ASSERT_TRUE(editor && editor->isVisible());
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("echo edited"));
    QTest::mouseClick(card->runButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !ai().busy(); }, 30000));
    EXPECT_TRUE(spinUntil([&] { return card->commandView()->text() == "echo edited"; }));
    // The panel draws the last changes on its next turn of the event loop.
    EXPECT_TRUE(spinUntil([&] { return status(card) == "Done"; }));
    EXPECT_EQ(output(card), "edited");
    const auto log = model.log();
    ASSERT_EQ(log.size(), 2u);
    // The model is told the edited command's output.
    std::string stdoutSent;
    for (const json& m : log[1].body["messages"])
        if (m.value("role", "") == "tool")
            stdoutSent = json::parse(m.value("content", "{}"), nullptr, false).value("stdout", "");
    EXPECT_EQ(stdoutSent, "edited\n");
}

TEST_F(AiPanelTest, AStreamedAnswerWithACodeBlockAndSwitchingChats)
{
    // A command card first, then an answer streamed in pieces: reasoning, prose, and a code
    // block whose fence and body arrive in different chunks.
    nlohmann::json streamed = {{"stream", true},
        {"chunks",
            {{{"reasoning", "The listing "}}, {{"reasoning", "answers it."}},
                {{"content", "Here it is:\n\n```ba"}}, {{"content", "sh\nls -la /tmp"}},
                {{"content", "\n```\n\nThat lists it."}}}},
        {"finish", "stop"}};
    model.script({runCommand("echo listed"), streamed});
    AiCommandCard* card = askAndWaitForCard(QStringLiteral("How do I list /tmp?"));
    ASSERT_TRUE(card);
    QTest::keyClick(card->runButton(), Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return !ai().busy(); }, 30000));
    ASSERT_TRUE(spinUntil([&] {
        const auto shown = answers();
        return shown.size() == 1 && shown[0]->codeBlocks().size() == 1
            && shown[0]->codeBlocks()[0]->code() == "ls -la /tmp";
    }));
    AiMarkdownBlock* answer = answers()[0];
    EXPECT_EQ(answer->markdown(), "Here it is:\n\n```bash\nls -la /tmp\n```\n\nThat lists it.");
    EXPECT_EQ(answer->codeBlocks()[0]->language(), "bash");
    // No terminal in this panel: the block keeps only its copy button.
    EXPECT_EQ(answer->codeBlocks()[0]->actionButton(), nullptr);
    EXPECT_TRUE(spinUntil([&] { return status(card) == "Done"; }));
    EXPECT_EQ(output(card), "listed");
    auto* thinking = panel()->findChild<AiThinkingBlock*>();
    ASSERT_TRUE(thinking);
    EXPECT_TRUE(thinking->label().startsWith("Thought")) << thinking->label().toStdString();
    EXPECT_FALSE(thinking->isOpen());
    ASSERT_TRUE(spinUntil([&] { return ai().currentId().has_value(); }));
    const int64_t first = *ai().currentId();

    // A second chat, then back to the first through the chat list.
    panel()->findChild<QAbstractButton*>(QStringLiteral("ai.newChat"))->click();
    EXPECT_TRUE(spinUntil([&] { return panel()->findChild<AiUserBubble*>() == nullptr; }));
    model.script({FakeModel::text("Second answer.")});
    ask(QStringLiteral("A second question"));
    ASSERT_TRUE(spinUntil(
        [&] {
            return !ai().busy() && ai().currentId() && *ai().currentId() != first
                && ai().conversations().size() == 2;
        },
        30000));
    ASSERT_TRUE(spinUntil([&] {
        const auto shown = answers();
        return shown.size() == 1 && shown[0]->markdown() == "Second answer.";
    }));

    panel()->findChild<QAbstractButton*>(QStringLiteral("ai.chats.toggle"))->click();
    ASSERT_TRUE(panel()->chatsShown());
    AiChatList* list = panel()->chatList();
    ASSERT_TRUE(list && list->isVisible());
    EXPECT_EQ(list->shownIds().size(), 2u);
    auto* row = list->findChild<QWidget*>(QStringLiteral("ai.chat.%1").arg(first));
    ASSERT_TRUE(row);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return ai().currentId() == first && !panel()->chatsShown(); }));
    EXPECT_TRUE(spinUntil([&] { return panel()->chatList() == nullptr; }));
    // The first chat's transcript is drawn again from what was stored.
    ASSERT_TRUE(spinUntil([&] {
        auto* bubble = panel()->findChild<AiUserBubble*>();
        const auto shown = answers();
        return bubble && bubble->textView()->text() == "How do I list /tmp?" && shown.size() == 1
            && shown[0]->codeBlocks().size() == 1;
    }));
    auto* stored = panel()->findChild<AiCommandCard*>();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->commandView()->text(), "echo listed");
    EXPECT_EQ(status(stored), "Done");
    EXPECT_EQ(answers()[0]->codeBlocks()[0]->code(), "ls -la /tmp");
}

// An answer's "Send to terminal" stays on a block the terminal cannot take now (several lines,
// and the program in it has bracketed paste off): pressed, it says why above the composer, as
// every send that cannot go does. With bracketed paste on the block goes, wrapped.
TEST_F(AiPanelTest, SendToTerminalStaysOnABlockTheTerminalCannotTakeAndSaysWhy)
{
    TerminalModel terminal;
    QByteArray sent;
    terminal.onOutput = [&](const QByteArray& bytes) { sent += bytes; };
    panel()->setTerminal(&terminal);
    model.script({FakeModel::text(
        "Two lines:\n\n```bash\ncd /tmp\nls\n```\n\nOne line:\n\n```sh\nuptime\n```\n\n"
        "Python:\n\n```python\nprint(1)\n```\n")});
    ask(QStringLiteral("How do I look into /tmp?"));
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto shown = answers();
            return !ai().busy() && shown.size() == 1 && shown[0]->codeBlocks().size() == 3;
        },
        30000));
    const auto blocks = [&] { return answers()[0]->codeBlocks(); };
    const auto refusal = [&] {
        auto* notice = panel()->findChild<QWidget*>(QStringLiteral("ai.sendRefused"));
        auto* label = notice ? notice->findChild<QLabel*>() : nullptr;
        return label ? label->text() : QString();
    };
    EXPECT_EQ(blocks()[2]->actionButton(), nullptr); // not a shell's code
    ASSERT_NE(blocks()[0]->actionButton(), nullptr);
    EXPECT_EQ(blocks()[0]->actionButton()->text(), "Send to terminal");
    QTest::mouseClick(blocks()[0]->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(refusal(), terminalSendRefusalText(TerminalSendRefusal::lineBreaks));
    EXPECT_TRUE(refusal().contains("bracketed paste")) << refusal().toStdString();

    // The program turns bracketed paste on: the same button sends it, wrapped, and the notice
    // goes.
    terminal.feed(QByteArrayLiteral("\x1b[?2004h"));
    terminal.drain();
    ASSERT_NE(blocks()[0]->actionButton(), nullptr);
    QTest::mouseClick(blocks()[0]->actionButton(), Qt::LeftButton);
    EXPECT_EQ(sent, QByteArray("\x1b[200~cd /tmp\rls\x1b[201~"));
    EXPECT_TRUE(refusal().isEmpty());
    // And off again: the button stays, and says why once more.
    terminal.feed(QByteArrayLiteral("\x1b[?2004l"));
    terminal.drain();
    QCoreApplication::processEvents();
    sent.clear();
    ASSERT_NE(blocks()[0]->actionButton(), nullptr);
    QTest::mouseClick(blocks()[0]->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(refusal().contains("bracketed paste")) << refusal().toStdString();

    // Without a terminal no block offers it; a send that comes anyway says why.
    panel()->setTerminal(nullptr);
    EXPECT_TRUE(spinUntil([&] { return blocks()[1]->actionButton() == nullptr; }));
    panel()->sendToTerminal(QStringLiteral("uptime"));
    EXPECT_TRUE(refusal().contains("no terminal")) << refusal().toStdString();
    // One that goes takes the notice away.
    panel()->setTerminal(&terminal);
    ASSERT_TRUE(spinUntil([&] { return blocks()[1]->actionButton() != nullptr; }));
    QTest::mouseClick(blocks()[1]->actionButton(), Qt::LeftButton);
    EXPECT_EQ(sent, QByteArray("uptime"));
    EXPECT_TRUE(refusal().isEmpty());
    panel()->setTerminal(nullptr);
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

// Secrets that an 80-column terminal wrapped onto a second row reach the model hidden whole:
// the rows of one line are joined before the redactor reads them. Each kind of secret the
// redactor knows, split at a different column (inside a token's prefix too).
TEST_F(AiPanelTest, SecretsWrappedInTheTerminalReachTheModelRedactedWhole)
{
    struct Case {
        const char* what;
        std::string text; // as printed
        std::string secret; // no 8 characters of it in a row may reach the model
        std::string shown; // what the model reads instead
        int split; // characters of `text` on the first row
    };
    const std::vector<Case> cases = {
        {"our token", "tws_Qm9yZ2V0IHRoaXMgdG9rZW4gaXMgYSBzYW1wbGUxMjM4",
            "Qm9yZ2V0IHRoaXMgdG9rZW4gaXMgYSBzYW1wbGUxMjM4", "tws_[redacted]", 10},
        {"GitHub token", "ghp_R7pX2mQ9vL4kT8wN1bZ5cY3hJ6dF0gS2aE7u",
            "R7pX2mQ9vL4kT8wN1bZ5cY3hJ6dF0gS2aE7u", "ghp_[redacted]", 5},
        {"split in the prefix", "github_pat_11ABCDEFG0abcdefghijKLMNOPQ_rstuv",
            "11ABCDEFG0abcdefghijKLMNOPQ_rstuv", "github_pat_[redacted]", 8},
        {"GitLab token", "glpat-Xq7Rz2Lm9Kp4Wt8Yv3Nb", "Xq7Rz2Lm9Kp4Wt8Yv3Nb", "glpat-[redacted]",
            3},
        {"Slack token", "xoxb-1234567890-ABCDEFghijkl", "1234567890-ABCDEFghijkl",
            "xoxb-[redacted]", 12},
        {"API key", "sk-proj9Hf3Kd8Lq2Wm5Zx7Vb4Nc", "proj9Hf3Kd8Lq2Wm5Zx7Vb4Nc", "sk-[redacted]",
            1},
        {"AWS key", "AKIAQ3EXAMPLE7KEY2XY", "Q3EXAMPLE7KEY2XY", "AKIA[redacted]", 2},
        {"assignment", "DB_PASSWORD=Tr0ub4dor3horse", "Tr0ub4dor3horse", "DB_PASSWORD=[redacted]",
            6},
        {"option", "--token 9f8e7d6c5b4a39281706", "9f8e7d6c5b4a39281706", "--token [redacted]", 8},
        {"authorization", "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload",
            "eyJhbGciOiJIUzI1NiJ9.payload", "Authorization: Bearer [redacted]", 30},
        {"URL password", "https://deploy:W1ndyR1dge42@git.example.com/app.git", "W1ndyR1dge42",
            "https://deploy:[redacted]@git.example.com", 20},
        {"JSON secret", "\"client_secret\": \"Zq81Lw5Rt2Hp9Ky\"", "Zq81Lw5Rt2Hp9Ky",
            "\"client_secret\": \"[redacted]\"", 22},
        {"private key",
            "-----BEGIN OPENSSH PRIVATE KEY-----\r\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAA\r\n"
            "-----END OPENSSH PRIVATE KEY-----",
            "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAA", "[redacted private key]", 17},
    };
    TerminalModel terminal(80, 50, 200);
    QByteArray printed;
    for (const Case& c : cases) {
        // Filler up to the column where the text starts, so that `split` characters fit.
        printed
            += QByteArray(80 - c.split - 1, '#') + ' ' + QByteArray::fromStdString(c.text) + "\r\n";
    }
    printed += "$ ";
    terminal.feed(printed);
    terminal.drain();
    for (int row = 0; row < 2 * int(cases.size()); row += 2)
        ASSERT_TRUE(terminal.lineWraps(row)) << "row " << row << " does not cross the edge";
    panel()->setTerminal(&terminal);

    model.script({FakeModel::text("Noted.")});
    ask(QStringLiteral("What went wrong?"));
    ASSERT_TRUE(spinUntil([&] { return !ai().busy() && model.log().size() == 1; }, 30000));
    const std::string sent = sentToModel();
    ASSERT_NE(sent.find("What went wrong?"), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(sent.find(c.shown), std::string::npos) << sent;
        for (size_t at = 0; at + 8 <= c.secret.size(); ++at)
            EXPECT_EQ(sent.find(c.secret.substr(at, 8)), std::string::npos)
                << "\"" << c.secret.substr(at, 8) << "\" reached the model";
    }
}

// A long chat at the panel's least width, in English and in Chinese, over the real backend: a
// question with a long path, reasoning, command cards run, rejected and ended with an exit code
// (the commands and their output long and unbroken), answers with a long link, path and code
// line, a table, a model switch, an error and a card still waiting. Every item is as wide as the
// transcript, never wider, and everything in it lies and paints inside the transcript, nothing cut.
TEST_F(AiPanelTest, ALongChatKeepsEveryItemInsideTheNarrowestPanel)
{
    // The least window with the assistant open gives it its least width.
    window->resize(minWindowWidth(false, true), 760);
    shell->resize(window->size());
    ASSERT_TRUE(spinUntil([&] { return panel()->width() <= ShellSizes::kRightMin; }))
        << panel()->width();

    const std::string hex(64, 'f');
    const std::string path = "/var/lib/docker/overlay2/" + hex + "/merged/usr/share/doc";
    const std::string word = "x" + std::string(90, '0');
    const std::string url = "https://example.com/" + std::string(80, 'a') + "/index.html";
    const auto cardsWaiting = [&] {
        int n = 0;
        for (AiCommandCard* card : panel()->findChildren<AiCommandCard*>())
            n += card->runButton()->isVisible();
        return n;
    };
    const auto newestCard = [&]() -> AiCommandCard* {
        for (AiCommandCard* card : panel()->findChildren<AiCommandCard*>())
            if (card->runButton()->isVisible())
                return card;
        return nullptr;
    };
    const auto command = [&](const std::string& text, const std::string& reason) {
        return FakeModel::toolCall("call_1", "run_command",
            {{"command", text}, {"reason", reason}, {"server", "#" + std::to_string(server.id)}});
    };
    // Asks (the question put in as an input method commits it: Chinese has no keys of its own)
    // and sends with Enter; with a card expected, waits for it and answers it by `press`.
    const auto turn = [&](const QString& question, bool card,
                          std::function<AppButton*(AiCommandCard*)> press = {}) {
        QPlainTextEdit* input = panel()->input();
        input->setFocus();
        input->insertPlainText(question);
        QTest::keyClick(input, Qt::Key_Return);
        ASSERT_TRUE(input->toPlainText().isEmpty());
        if (card) {
            ASSERT_TRUE(spinUntil([&] { return cardsWaiting() == 1; }, 30000))
                << ai().items().size() << " items";
            if (!press)
                return;
            AiCommandCard* waiting = newestCard();
            ASSERT_TRUE(waiting);
            AppButton* button = press(waiting);
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
        }
        ASSERT_TRUE(spinUntil([&] { return !ai().busy(); }, 30000));
    };

    for (const bool chinese : {false, true}) {
        SCOPED_TRACE(chinese ? "Chinese" : "English");
        if (chinese) {
            // The window builds its panels again in the new language.
            const QPointer<AiPanel> english = panel();
            useLocalizations(AppLocalizationsZh());
            ASSERT_TRUE(spinUntil([&] { return !english && panel() && panel()->isVisible(); }));
            ai().newConversation();
            ASSERT_TRUE(spinUntil([&] { return panel()->findChild<AiCommandCard*>() == nullptr; }));
        }
        const std::string prose = chinese
            ? "这个目录占用了大量的磁盘空间,主要是旧镜像的层没有被清理,建议先确认再删除。"
            : "Most of it is old image layers that nothing uses any more.";
        const std::string answer = prose + "\n\nSee " + url + " and `" + path
            + "`.\n\n```bash\ndocker system prune --all --volumes --filter until=" + word
            + "\n```\n\n| Layer | Size | Used | Note |\n|---|---|---|---|\n| " + hex
            + " | 12G | no | " + prose + " |\n\n1. " + prose + "\n2. " + word + "\n";
        nlohmann::json reasoned = command("echo " + word, prose);
        reasoned["chunks"].insert(reasoned["chunks"].begin(),
            nlohmann::json {{"reasoning", prose + " " + word + " " + path}});
        model.script({reasoned, FakeModel::text(answer), command("rm -rf " + path, prose),
            FakeModel::text(prose), command("ls /nonexistent-" + word, ""), FakeModel::text(prose),
            {{"status", 400}, {"message", prose + " " + word}},
            command("systemctl restart " + word + ".service", prose + " " + prose)});

        turn(QString::fromStdString(prose + " " + path + "?"), true,
            [](AiCommandCard* c) { return c->runButton(); });
        run(ai().chooseModel(QStringLiteral("custom"), QString::fromStdString("model-" + word)));
        turn(QString::fromStdString(chinese ? "删掉它" : "Remove it"), true,
            [](AiCommandCard* c) { return c->rejectButton(); });
        turn(QString::fromStdString(word), true, [](AiCommandCard* c) { return c->runButton(); });
        turn(QString::fromStdString(prose), false);
        turn(QString::fromStdString(prose + prose + prose), true);

        // Every card with its output, every reasoning block opened.
        for (AiCommandCard* card : panel()->findChildren<AiCommandCard*>())
            if (card->outputToggle()->isVisible() && !card->outputShown())
                card->outputToggle()->click();
        for (AiThinkingBlock* block : panel()->findChildren<AiThinkingBlock*>())
            if (!block->isOpen())
                QTest::mouseClick(block->header(), Qt::LeftButton);
        EXPECT_TRUE(spinUntil([&] { return ai().items().size() >= 14; })) << ai().items().size();
        QTest::qWait(0);
        QApplication::processEvents();

        auto* scroll = panel()->findChild<QScrollArea*>(QStringLiteral("ai.transcript"));
        ASSERT_TRUE(scroll);
        QWidget* viewport = scroll->viewport();
        QWidget* list = scroll->widget();
        const int room = viewport->width();
        EXPECT_LE(list->width(), room);
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        // Every item takes the transcript's width; nothing in one reaches past the edge (what
        // a scroll area of an item's own holds scrolls inside it).
        list->layout()->activate();
        const QMargins margins = list->layout()->contentsMargins();
        const int itemWidth = list->width() - margins.left() - margins.right();
        QStringList outside;
        int items = 0;
        for (QWidget* w : list->findChildren<QWidget*>()) {
            if (!w->isVisible())
                continue;
            bool scrolls = false;
            for (QWidget* up = w->parentWidget(); up && up != list; up = up->parentWidget())
                scrolls = scrolls || qobject_cast<QAbstractScrollArea*>(up->parentWidget());
            if (scrolls)
                continue;
            const QRect box(w->mapTo(viewport, QPoint()), w->size());
            const bool item = w->parentWidget() == list;
            items += item;
            if (box.left() < 0 || box.left() + box.width() > room
                || (item && w->width() != itemWidth))
                outside << QStringLiteral("%1: %2 wide at %3")
                               .arg(fitControlName(w))
                               .arg(box.width())
                               .arg(box.left());
        }
        // A text box that does not scroll up and down shows all its lines, also under a
        // sideways scroll bar.
        for (QPlainTextEdit* box : list->findChildren<QPlainTextEdit*>())
            if (box->isVisible() && box->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                && box->verticalScrollBar()->maximum() > 0)
                outside << fitControlName(box) + QStringLiteral(" hides lines");
        EXPECT_GE(items, 14);
        EXPECT_TRUE(outside.isEmpty())
            << "the transcript is " << room << " wide, its items " << itemWidth << ":\n"
            << outside.join(u'\n').toStdString();
        for (const FitFault& fault : findFitFaults(list))
            ADD_FAILURE() << fault.describe().toStdString();
        ai().cancel();
    }
    useLocalizations(AppLocalizationsEn());
}

// The include-terminal toggle is a check box to a screen reader, read with its state; off, no
// terminal output goes with the question.
TEST_F(AiPanelTest, TheIncludeTerminalToggleReadsItsState)
{
    AccessibilityOn reader;
    ASSERT_TRUE(AccessibilityOn::active());
    TerminalModel terminal(80, 24, 200);
    terminal.feed(QByteArrayLiteral("TERMINAL-MARKER-77\r\n$ "));
    terminal.drain();
    panel()->setTerminal(&terminal);
    auto* toggle = panel()->findChild<QAbstractButton*>(QStringLiteral("ai.includeTerminal"));
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(spinUntil([&] { return toggle->isVisible(); }));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::CheckBox);
    EXPECT_EQ(iface->text(QAccessible::Name), "Include recent terminal output");
    EXPECT_TRUE(iface->state().checkable);
    EXPECT_TRUE(iface->state().checked);

    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(iface->state().checked);
    EXPECT_EQ(reader.checkedChanges(toggle), 1);

    model.script({FakeModel::text("Noted.")});
    ask(QStringLiteral("Anything odd?"));
    ASSERT_TRUE(spinUntil([&] { return !ai().busy() && model.log().size() == 1; }, 30000));
    EXPECT_EQ(sentToModel().find("TERMINAL-MARKER-77"), std::string::npos);

    toggle->click();
    EXPECT_TRUE(iface->state().checked);
    EXPECT_EQ(reader.checkedChanges(toggle), 2);
}

} // namespace tarnwick::test
