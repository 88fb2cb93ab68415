// The assistant's controller over a scripted conversation: how reply events become transcript
// items, how a turn ends, approvals, chats, models and scope, the host requests' machine
// resolution and answers, and the execution scope's value rules.
#include "ai/ai_controller.h"
#include "ai/ai_exec_mode.h"
#include "ai/ai_scope.h"
#include "l10n/localization.h"
#include "support/run_task.h"
#include "ai/scripted_chat.h"

#include <gtest/gtest.h>

#include <QStringList>

// GoogleTest looks this up through the argument's type when a comparison of QString values fails.
// It has to be in the global namespace beside QString: inside tarnwick::test the lookup from
// GoogleTest's templates would not find it, and a failure would print the string's contents in a
// raw form.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tarnwick::test {

namespace {

using protocol::AiEventKind;

// The chosen language stays in force after the call and so carries over into later tests. A test
// that switches to Chinese therefore has to switch back to English before it ends.
void setEnglish(bool on)
{
    useLocalizations(lookupAppLocalizations(on ? QStringLiteral("en") : QStringLiteral("zh")));
}

using protocol::Server;

Server server(int64_t id, std::string name, std::string group = {})
{
    Server s;
    s.id = id;
    s.name = std::move(name);
    s.group = std::move(group);
    s.host = "10.0.0." + std::to_string(id);
    s.port = 22;
    return s;
}

// The names are the short words that render() puts in a card's line. The switch has no default, so
// a compiler that warns about unhandled enum values can point at a newly added status.
QString statusName(AiCommandStatus s)
{
    switch (s) {
    case AiCommandStatus::awaitingApproval:
        return "awaiting";
    case AiCommandStatus::running:
        return "running";
    case AiCommandStatus::finished:
        return "finished";
    case AiCommandStatus::failed:
        return "failed";
    case AiCommandStatus::rejected:
        return "rejected";
    }
    return "?";
}

// One line per item, for comparing whole transcripts.
QStringList render(const std::vector<AiItemPtr>& items)
{
    QStringList out;
    for (const auto& item : items) {
        // An item that matches no branch adds no line, so a new item type needs a branch here
        // before a transcript comparison can notice it. A thinking line has "*" while the block is
        // active and the milliseconds in brackets once they are known: "think*:ab" or
        // "think(1100):a". A card's line leaves out its output and exit code. The thinking text is
        // filled in last, so a "%1" inside it is not taken for a placeholder.
        if (auto* u = aiItemAs<AiUserMessage>(item))
            out << "user:" + u->text;
        else if (auto* t = aiItemAs<AiAssistantText>(item))
            out << "text:" + t->text;
        else if (auto* th = aiItemAs<AiThinking>(item))
            out << QStringLiteral("think%1%2:%3")
                       .arg(th->active ? "*" : "")
                       .arg(th->millis ? "(" + QString::number(*th->millis) + ")" : QString())
                       .arg(th->text);
        else if (auto* c = aiItemAs<AiCommand>(item))
            out << QStringLiteral("cmd %1 %2:%3%4")
                       .arg(c->id, statusName(c->status), c->command,
                           c->error ? " !" + *c->error : QString());
        else if (auto* m = aiItemAs<AiModelSwitch>(item))
            out << "model:" + m->label;
        else if (auto* e = aiItemAs<AiError>(item))
            out << "error:" + e->message.text();
    }
    return out;
}

// Builds a controller whose surroundings are the fields of this struct. The callbacks read the
// fields when they are called, so a test can change `current`, `servers` or `toOpen` later and the
// controller meets the new value the next time it asks. They hold the address of the fixture,
// which must therefore stay where it was built.
struct Fixture {
    std::vector<Server> servers;
    std::optional<Server> current;
    // Chats made through newChat, oldest first. A chat loaded through `toOpen` is not added here,
    // so chat() does not return it.
    std::vector<std::shared_ptr<ScriptedChat>> made;
    // What openChat hands out; while it is null, opening a chat fails.
    std::shared_ptr<ScriptedChat> toOpen;
    // Runs parallel to `made`: the entry at an index is the server id with which that chat was
    // requested, 0 when no server was open.
    std::vector<int64_t> newChatServerIds;
    // Declared last so that it is destroyed first, while the fields its callbacks refer to still
    // exist.
    std::unique_ptr<AiController> controller;

    explicit Fixture(std::vector<Server> saved = {})
        : servers(std::move(saved))
    {
        // Expected texts are in English, so each fixture sets the language itself and does not
        // depend on what an earlier test left behind.
        setEnglish(true);
        AiControllerServices s;
        s.newChat = [this](int64_t serverId) {
            newChatServerIds.push_back(serverId);
            made.push_back(std::make_shared<ScriptedChat>());
            return made.back();
        };
        // As this is a coroutine, the exception does not leave the call itself but comes out where
        // the task is awaited, just as a failed load would.
        s.openChat = [this](int64_t, int64_t id) -> QCoro::Task<std::shared_ptr<AiChat>> {
            if (!toOpen)
                throw std::runtime_error("no such chat");
            // The scripted chat takes on whatever id was asked for, so a test need not set it
            // beforehand.
            toOpen->id = id;
            co_return toOpen;
        };
        // The list, the settings and the two changes below answer at once with nothing, so no test
        // depends on stored data.
        s.listConversations
            = []() -> QCoro::Task<std::vector<protocol::AiConversationSummary>> { co_return {}; };
        s.deleteConversation = [](int64_t) -> QCoro::Task<void> { co_return; };
        s.renameConversation = [](int64_t, std::string) -> QCoro::Task<void> { co_return; };
        s.readSetting = [](QString) -> QCoro::Task<std::optional<QString>> { co_return {}; };
        s.homeFolder = [] { return QStringLiteral("/home/test"); };
        s.shellEnvironment = [] { return std::vector<std::pair<std::string, std::string>> {}; };
        // TheMachineList expects this text word for word in the entry for this computer.
        s.systemName = [] { return QStringLiteral("Linux, Debian GNU/Linux 12"); };
        controller = std::make_unique<AiController>([this] { return current; },
            [](int64_t id) -> std::optional<QString> {
                // Server 7 alone has a monitoring summary. A test that expects "cpu 3%" with a
                // message has to use that id.
                return id == 7 ? std::optional<QString>("cpu 3%") : std::nullopt;
            },
            nullptr, [this] { return servers; }, std::move(s));
    }

    // The newest chat. It exists once a first message has gone out; before that `made` is empty
    // and back() must not be called.
    ScriptedChat& chat() { return *made.back(); }
    // Returns when the message has been handed to the chat, not when the reply is over: the
    // controller is still busy afterwards. A test that wants to send again first has to end the
    // turn by cancelling it or by closing the reply stream.
    void send(const QString& text, std::optional<QString> context = std::nullopt)
    {
        run(controller->send(text, context));
    }
    // Hands over the whole list first and then lets pending work run, so that the controller has
    // taken in the events before the test looks at its items.
    void events(const std::vector<protocol::AiEvent>& list)
    {
        for (const auto& e : list)
            chat().emitEvent(e);
        test::settle();
    }
    // Counts cards alone: `seen` goes up just when the cast succeeds, so with the items user,
    // thinking, command the command is card 0. Returns null when there are not that many cards.
    // The pointer is borrowed from the controller's items and must not be deleted.
    AiCommand* card(int index = 0)
    {
        int seen = 0;
        for (const auto& item : controller->items())
            if (auto* c = aiItemAs<AiCommand>(item); c && seen++ == index)
                return c;
        return nullptr;
    }
};

// The time is that of one stretch of reasoning, not a running total; the controller adds the
// stretches up.
protocol::AiEvent reasoningDone(uint32_t ms)
{
    auto e = aiEvent(AiEventKind::reasoningDone);
    e.millis = ms;
    return e;
}

} // namespace

TEST(AiControllerTest, ReplyEventsBecomeTranscriptItems)
{
    // aiEvent() is given kind, text, command id and the approval flag; output and exit code are
    // set on the event afterwards.
    const auto finished = [] {
        auto e = aiEvent(AiEventKind::commandFinished, {}, "c1");
        e.output = "ok\n";
        e.exitCode = 0;
        return e;
    };
    struct Case {
        const char* name;
        std::vector<protocol::AiEvent> events;
        QStringList items;
    };
    // The approval flag decides a card's first status: with true it is awaiting, without it
    // running. In the resumed reasoning case "b" goes back into the block above the answer instead
    // of opening a new one, and the two times add up: 400 + 700 = 1100. In the last case the
    // failure first closes the waiting card as "Aborted" and then adds the error, which explains
    // their order.
    const std::vector<Case> cases = {
        {"two texts grow one answer",
            {aiEvent(AiEventKind::text, "Hel"), aiEvent(AiEventKind::text, "lo")},
            {"user:q", "text:Hello"}},
        {"text after a card starts a new answer",
            {aiEvent(AiEventKind::text, "A"), aiEvent(AiEventKind::commandProposed, "ls", "c1"),
                aiEvent(AiEventKind::text, "B")},
            {"user:q", "text:A", "cmd c1 running:ls", "text:B"}},
        {"reasoning resumed after done continues the block after a blank line",
            {aiEvent(AiEventKind::reasoning, "a"), reasoningDone(400),
                aiEvent(AiEventKind::text, "t"), aiEvent(AiEventKind::reasoning, "b"),
                reasoningDone(700)},
            {"user:q", "think(1100):a\n\nb", "text:t"}},
        {"reasoning before any done is appended as is",
            {aiEvent(AiEventKind::reasoning, "a"), aiEvent(AiEventKind::reasoning, "b")},
            {"user:q", "think*:ab"}},
        {"a proposal that needs approval waits",
            {aiEvent(AiEventKind::commandProposed, "rm x", "c1", true)},
            {"user:q", "cmd c1 awaiting:rm x"}},
        {"started replaces the text, finished keeps the output",
            {aiEvent(AiEventKind::commandProposed, "ls", "c1", true),
                aiEvent(AiEventKind::commandStarted, "ls -la", "c1"), finished()},
            {"user:q", "cmd c1 finished:ls -la"}},
        {"failed and rejected cards; unknown ids change nothing",
            {aiEvent(AiEventKind::commandProposed, "a", "c1"),
                aiEvent(AiEventKind::commandProposed, "b", "c2", true),
                aiEvent(AiEventKind::commandFailed, "boom", "c1"),
                aiEvent(AiEventKind::commandRejected, {}, "c2"),
                aiEvent(AiEventKind::commandFinished, {}, "nope")},
            {"user:q", "cmd c1 failed:a !boom", "cmd c2 rejected:b"}},
        {"a failed event ends the turn with its text",
            {aiEvent(AiEventKind::commandProposed, "ls", "c1", true),
                aiEvent(AiEventKind::failed, "model gone")},
            {"user:q", "cmd c1 failed:ls !Aborted", "error:model gone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller and chat for each case, since the cases reuse the id "c1" and several
        // leave their turn running.
        Fixture f;
        f.send("q");
        f.events(c.events);
        EXPECT_EQ(render(f.controller->items()), c.items);
    }
}

// Checks the card's fields directly because render() does not show them.
TEST(AiControllerTest, OutputAndExitCodeReachTheCard)
{
    Fixture f;
    f.send("q");
    // The id "c1" is what ties this event to its card. It is prepared here but sent after the
    // proposal, since a result whose id matches no card changes nothing.
    auto e = aiEvent(AiEventKind::commandFinished, {}, "c1");
    e.output = "out";
    // The trailing underscore keeps the field's name clear of the standard library's `stderr`
    // macro.
    e.stderr_ = "err";
    e.exitCode = 2;
    e.truncated = true;
    f.events({aiEvent(AiEventKind::commandProposed, "ls", "c1"), e});
    auto* card = f.card();
    // Has to be an ASSERT: the lines below dereference the pointer.
    ASSERT_TRUE(card);
    EXPECT_EQ(card->output, "out");
    EXPECT_EQ(card->stderrText, "err");
    EXPECT_EQ(card->exitCode, 2);
    EXPECT_TRUE(card->truncated);
    // A result that is cut short does not count as timed out; the two flags are separate.
    EXPECT_FALSE(card->timedOut);
}

TEST(AiControllerTest, ATurnEndsOnceAndCancelAbortsWaitingWork)
{
    Fixture f;
    f.send("q");
    EXPECT_TRUE(f.controller->busy());
    // Leaves two things open at the moment of the cancel: a reasoning block with no end event and
    // a card waiting for approval. Cancelling has to close both. The block loses its "*" and shows
    // no time, because no reasoningDone ever gave one.
    f.events({aiEvent(AiEventKind::reasoning, "hmm"),
        aiEvent(AiEventKind::commandProposed, "rm -rf /tmp/x", "c1", true)});
    f.controller->cancel();
    EXPECT_FALSE(f.controller->busy());
    // The chat is told of the stop exactly once, besides the controller ending the turn on its own
    // side.
    EXPECT_EQ(f.chat().cancels, 1);
    EXPECT_EQ(render(f.controller->items()),
        (QStringList {"user:q", "think:hmm", "cmd c1 failed:rm -rf /tmp/x !Aborted"}));
    // A late done of the old turn changes nothing, and no error item is added.
    f.chat().reply->push(aiEvent(AiEventKind::done));
    test::settle();
    EXPECT_EQ(f.controller->items().size(), 3u);

    // The end of the stream ends a turn without error; a stream error with its text.
    f.send("next");
    // `reply` is the stream of the latest message, so this closes the turn of "next". No done
    // event comes before it: the end of the stream is enough.
    f.chat().reply->finish();
    // The controller learns of the end asynchronously, so the test waits for the state instead of
    // checking it straight away.
    EXPECT_TRUE(spinUntil([&] { return !f.controller->busy(); }));
    f.send("third");
    // The exception's what() text becomes the text of the error item.
    f.chat().reply->fail(std::make_exception_ptr(std::runtime_error("link lost")));
    EXPECT_TRUE(spinUntil([&] { return !f.controller->busy(); }));
    EXPECT_EQ(render(f.controller->items()).last(), "error:link lost");
}

// After Stop a running command's card reads "Aborted" at once; the stopped turn's word on how
// the command ended on the server then takes its place. Nothing else of that turn reaches the
// chat, and its end does not end the next turn.
TEST(AiControllerTest, AStoppedTurnStillSaysHowItsRunningCommandEnded)
{
    Fixture f;
    f.send("q");
    f.events({aiEvent(AiEventKind::commandProposed, "sleep 30", "c1", false),
        aiEvent(AiEventKind::commandStarted, "sleep 30", "c1")});
    f.controller->cancel();
    ASSERT_NE(f.card(), nullptr);
    EXPECT_EQ(f.card()->status, AiCommandStatus::failed);
    EXPECT_EQ(f.card()->error, "Aborted");
    // Keeps hold of the first turn's stream, because the next send gives the chat a new `reply`.
    const auto stopped = f.chat().reply;
    stopped->push(aiEvent(AiEventKind::commandFailed, "Cancelled, may still be running", "c1"));
    stopped->push(aiEvent(AiEventKind::text, "late"));
    test::settle();
    EXPECT_EQ(f.card()->error, "Cancelled, may still be running");
    // Two items are the user's message and the card, so "late" has not become an answer.
    EXPECT_EQ(f.controller->items().size(), 2u);

    f.send("next");
    EXPECT_TRUE(f.controller->busy());
    // Ends the old stream while the second turn is running. If the controller did not tell the
    // streams apart, it would stop being busy here.
    stopped->finish();
    test::settle();
    EXPECT_TRUE(f.controller->busy());
    f.chat().reply->finish();
    EXPECT_TRUE(spinUntil([&] { return !f.controller->busy(); }));
}

TEST(AiControllerTest, SendingAndTheFirstMessageOfANewChat)
{
    Fixture f({server(7, "web"), server(8, "db")});
    // A message of nothing but spaces is dropped before a chat is made, so it leaves no empty chat
    // behind.
    f.send("   ");
    EXPECT_TRUE(f.controller->items().empty());
    EXPECT_TRUE(f.made.empty());

    // No server open, default scope: no label, id or summary; the chat is made with id 0.
    f.send("  hello  ", QStringLiteral("ctx"));
    ASSERT_EQ(f.made.size(), 1u);
    EXPECT_EQ(f.newChatServerIds, (std::vector<int64_t> {0}));
    EXPECT_TRUE(f.chat().modelCalls.empty());
    EXPECT_TRUE(f.chat().scopeCalls.empty());
    ASSERT_EQ(f.chat().sent.size(), 1u);
    // Space around the message is trimmed before it is sent.
    EXPECT_EQ(f.chat().sent[0].message, "hello");
    EXPECT_EQ(f.chat().sent[0].serverId, std::nullopt);
    EXPECT_EQ(f.chat().sent[0].context, "ctx");
    // A message while the reply runs is ignored.
    f.send("again");
    EXPECT_EQ(f.chat().sent.size(), 1u);
    // The turn has to end here: chooseModel() below is ignored while a reply runs.
    f.controller->cancel();

    // A chosen model and a scope that leaves out the current server: the chat still gets the
    // current server's id, but the message goes without it.
    f.controller->newConversation();
    f.current = server(7, "web");
    // With no chat yet, the model and the scope are held by the controller and passed on when the
    // first message creates the chat.
    run(f.controller->chooseModel("builtin:m2", "m2"));
    run(f.controller->setScope(AiScope(false, true, {}, {})));
    f.send("x");
    EXPECT_EQ(f.newChatServerIds.back(), 7);
    // The second string is empty for a built-in model; for "custom" it holds the model's name, as
    // ModelChoicesAndQuotes shows.
    EXPECT_EQ(f.chat().modelCalls,
        (std::vector<std::pair<std::string, std::string>> {{"builtin:m2", ""}}));
    EXPECT_EQ(f.chat().scopeCalls,
        (std::vector<std::string> {R"({"follow":false,"local":true,"groups":[],"servers":[]})"}));
    // Index 0 again, because chat() is now a new ScriptedChat with its own empty record.
    EXPECT_EQ(f.chat().sent[0].serverId, std::nullopt);
    EXPECT_TRUE(f.chat().sent[0].local);
    f.controller->cancel();

    // The followed current server goes with its label and monitoring summary.
    f.controller->newConversation();
    // The scope set above did not follow the current server, yet this message goes out with id 7:
    // newConversation() has put the scope back to its default, which follows.
    f.send("y");
    EXPECT_EQ(f.chat().sent[0].serverId, 7);
    EXPECT_EQ(f.chat().sent[0].serverLabel, "web");
    EXPECT_EQ(f.chat().sent[0].summary, "cpu 3%");
}

TEST(AiControllerTest, ApprovingAndRejectingCards)
{
    Fixture f;
    f.send("q");
    f.events({aiEvent(AiEventKind::commandProposed, "ls", "c1", true),
        aiEvent(AiEventKind::commandProposed, "df", "c2", true),
        aiEvent(AiEventKind::commandProposed, "du", "c3", true)});
    // Blank edited text falls back to the proposed command, so "c1" is approved as "ls". Any other
    // edit is trimmed and replaces the command both in the approval and on the card: "  df -h \n"
    // becomes "df -h".
    f.controller->approve(f.card(0), QStringLiteral("   "));
    f.controller->approve(f.card(1), QStringLiteral("  df -h \n"));
    f.controller->reject(f.card(2));
    f.controller->approve(f.card(2), std::nullopt); // No longer waiting: nothing.
    EXPECT_EQ(f.chat().approvals,
        (std::vector<std::pair<std::string, std::string>> {{"c1", "ls"}, {"c2", "df -h"}}));
    EXPECT_EQ(f.chat().rejections, (std::vector<std::string> {"c3"}));
    // The cards change as soon as the user decides; no commandStarted or commandRejected event has
    // been sent.
    EXPECT_EQ(render(f.controller->items()),
        (QStringList {
            "user:q", "cmd c1 running:ls", "cmd c2 running:df -h", "cmd c3 rejected:du"}));
}

TEST(AiControllerTest, ReopeningAChatRestoresItsTranscript)
{
    Fixture f;
    auto stored = std::make_shared<ScriptedChat>();
    stored->storedModel = "custom";
    stored->storedScope = R"({"follow":false,"local":true,"groups":["prod"],"servers":[3]})";
    // Gives each entry the same id and the same 2500 ms, whatever its kind. Of these the time
    // shows up in the reasoning line alone.
    const auto entry
        = [](protocol::AiItemKind kind, std::string text, protocol::AiCommandState state = {}) {
              protocol::AiTranscriptItem i;
              i.kind = kind;
              i.text = std::move(text);
              i.id = "c";
              i.state = state;
              i.millis = 2500;
              return i;
          };
    using K = protocol::AiItemKind;
    using S = protocol::AiCommandState;
    // Includes each command state that needs care on loading. A command stored as running
    // ("uptime") or awaiting ("df") comes back as failed, without an error text, while finished
    // and rejected stay as they are.
    stored->stored = {entry(K::user, "why"), entry(K::reasoning, "thinking"),
        entry(K::command, "uptime", S::running), entry(K::command, "ls", S::finished),
        entry(K::command, "rm", S::rejected), entry(K::command, "df", S::awaiting),
        entry(K::assistant, "answer"), entry(K::modelSwitched, "m2"), entry(K::error, "oops")};
    f.toOpen = stored;
    run(f.controller->open(42));
    EXPECT_EQ(f.controller->currentId(), 42);
    EXPECT_EQ(f.controller->model(), "custom");
    // The scope comes back from the JSON text kept with the chat, and the controller takes it over
    // together with the model.
    EXPECT_EQ(f.controller->scope(), AiScope(false, true, {"prod"}, {3}));
    EXPECT_EQ(render(f.controller->items()),
        (QStringList {"user:why", "think(2500):thinking", "cmd c failed:uptime",
            "cmd c finished:ls", "cmd c rejected:rm", "cmd c failed:df", "text:answer", "model:m2",
            "error:oops"}));
    EXPECT_EQ(f.controller->currentTitle(), "why");

    // A failed open leaves the chat in place.
    f.toOpen.reset();
    // The exception reaches the caller of open(), and the id checked next is still 42: the current
    // chat may be replaced only after the load has succeeded.
    EXPECT_ANY_THROW(run(f.controller->open(43)));
    EXPECT_EQ(f.controller->currentId(), 42);
}

TEST(AiControllerTest, ModelChoicesAndQuotes)
{
    Fixture f;
    run(f.controller->chooseModel("builtin:a", "a"));
    EXPECT_TRUE(f.controller->items().empty()); // An empty chat records no switch.
    f.send("q");
    // The choice made before the first message was kept and reaches the chat when that message
    // creates it.
    EXPECT_EQ(f.chat().modelCalls,
        (std::vector<std::pair<std::string, std::string>> {{"builtin:a", ""}}));
    run(f.controller->chooseModel("builtin:b", "b")); // Ignored while busy.
    EXPECT_EQ(f.controller->model(), "builtin:a");
    f.controller->cancel();
    // Two switches with no message between them leave one item: "model:mine" takes the place of
    // the item for "b".
    run(f.controller->chooseModel("builtin:b", "b"));
    run(f.controller->chooseModel("custom", "mine"));
    EXPECT_EQ(render(f.controller->items()), (QStringList {"user:q", "model:mine"}));
    EXPECT_EQ(f.chat().modelCalls.back(), (std::pair<std::string, std::string> {"custom", "mine"}));

    // A blank quote is not stored. Otherwise the latest quote replaces the earlier one and is
    // returned with its spaces and line break intact; taking it empties the slot, so a second take
    // gives nothing.
    f.controller->quote("  \n ");
    EXPECT_EQ(f.controller->takeQuote(), std::nullopt);
    f.controller->quote("first");
    f.controller->quote(" ls \n");
    EXPECT_EQ(f.controller->takeQuote(), " ls \n");
    EXPECT_EQ(f.controller->takeQuote(), std::nullopt);
}

TEST(AiControllerTest, ForgettingTheChatsServerStartsANewChat)
{
    Fixture f({server(7, "web")});
    f.current = server(7, "web");
    // The chat is created while server 7 is current and so belongs to it; server 9 is merely in
    // the scope.
    run(f.controller->setScope(AiScope().withServer(7).withServer(9)));
    f.send("q");
    f.controller->cancel();
    // Forgetting a server that the chat does not belong to just removes it from the scope.
    // Forgetting 7 below drops the chat, its items and the rest of the scope.
    f.controller->forgetServer(9);
    EXPECT_EQ(f.controller->scope().servers(), (std::set<int64_t> {7}));
    EXPECT_TRUE(f.controller->hasChat());
    f.controller->forgetServer(7);
    EXPECT_FALSE(f.controller->hasChat());
    EXPECT_TRUE(f.controller->items().empty());
    EXPECT_TRUE(f.controller->scope().isDefault());
}

TEST(AiControllerTest, FailureTextsForTheModel)
{
    using K = protocol::ConnectFailureKind;
    const std::vector<std::pair<K, QString>> cases = {
        {K::hostKeyUnknown, "the host key was not accepted."},
        {K::hostKeyChanged, "the host key was not accepted."},
        {K::authFailed, "authentication failed."},
        {K::invalidKey, "the saved private key could not be used."},
        {K::timeout, "the connection timed out."},
        {K::unreachable, "the server could not be reached."},
        {K::credentialsLocked, "the saved credentials are locked."},
        {K::credentialMissing, "the saved credential this server uses is not on this device."},
        {K::proxyFailed, "the proxy could not be used."},
        {K::cancelled, "the user cancelled the login."},
        {K::other, "the connection failed."},
    };
    for (const auto& [kind, text] : cases) {
        protocol::ConnectFailure failure;
        failure.kind = kind;
        EXPECT_EQ(AiController::failureText(failure), text);
        // Having a jump hop at all adds the prefix; its name, host and port do not appear. A
        // timeout then reads "a jump host on the way failed: the connection timed out."
        failure.jumpHop = protocol::JumpHop {1, "jump", "h", 22};
        EXPECT_EQ(AiController::failureText(failure), "a jump host on the way failed: " + text);
    }
}

// Host requests.

TEST(AiHostRequestTest, NamesResolveWithinTheScope)
{
    // The names are picked to collide: 12 and 13 differ in case alone, 14 and 15 are equal, and 16
    // has the word used for this computer. Server 17 is in neither the group nor the id list
    // below, so it is in scope purely as the followed current server.
    Fixture f({server(12, "web"), server(13, "Web"), server(14, "db", "prod"), server(15, "db"),
        server(16, "local"), server(17, "cache")});
    f.current = server(17, "cache");
    // Flattens the three possible results into one string, so that a table can hold a machine and
    // a problem text side by side.
    const auto name = [&](const AiController::Resolved& r) -> QString {
        if (std::holds_alternative<AiController::Local>(r))
            return "local";
        if (const auto* s = std::get_if<Server>(&r))
            return "#" + QString::number(s->id);
        return "problem: " + std::get<QString>(r);
    };
    run(f.controller->setScope(AiScope(true, true, {"prod"}, {12, 13, 15, 16})));
    struct Case {
        std::optional<std::string> arg;
        QString expected;
    };
    // An id works with or without "#". A name is trimmed and compared exactly first, then without
    // regard to case: "web" finds 12 at once, while "WEB" matches nothing exactly and then fits
    // both 12 and 13. "db" has two exact matches, which is just as ambiguous. The words for this
    // computer go before a saved server's name, and the Chinese one is understood in English too.
    const std::vector<Case> cases = {
        {"#12", "#12"}, {"12", "#12"}, {" web ", "#12"}, // exact name wins over the case-folded one
        {"WEB",
            "problem: Several machines in the execution scope are named \"WEB\" (ids 12, 13). "
            "Pass the id of the one you mean; if it is not clear which, ask the user."},
        {"db",
            "problem: Several machines in the execution scope are named \"db\" (ids 14, 15). "
            "Pass the id of the one you mean; if it is not clear which, ask the user."},
        {"local", "local"}, {"This Computer", "local"}, {"本机", "local"},
        {"#16", "#16"}, // the saved server named "local" is reached by its id
        {"#99",
            "problem: There is no machine with the id or name \"#99\" in the execution scope. "
            "Call list_servers to see what is in it. If the user asked about a saved server by "
            "that name, call request_server with the name."},
        {std::nullopt, "#17"}, // the followed current server
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg.value_or("(none)"));
        EXPECT_EQ(name(f.controller->resolve(c.arg)), c.expected);
    }
    // The id is added when the name alone would not lead back to the server. "Web" does not make
    // "web" ambiguous, because the exact match decides; a second "db" or the reserved word "local"
    // does.
    EXPECT_EQ(f.controller->labelOf(server(12, "web")), "web");
    EXPECT_EQ(f.controller->labelOf(server(15, "db")), "db (#15)");
    EXPECT_EQ(f.controller->labelOf(server(16, "local")), "local (#16)");

    // Without a followed server: one machine in scope is taken, several are a problem.
    f.current.reset();
    run(f.controller->setScope(AiScope(false, true, {}, {})));
    // An empty argument counts as none given.
    EXPECT_EQ(name(f.controller->resolve("")), "local");
    run(f.controller->setScope(AiScope(false, false, {}, {12})));
    EXPECT_EQ(name(f.controller->resolve(std::nullopt)), "#12");
    // A machine named outright is never swapped for another: server 12 is the sole machine in
    // scope, but asking for "local" is still refused.
    EXPECT_EQ(name(f.controller->resolve("local")),
        "problem: This computer is not in the execution scope. Only the user can add it; tell them "
        "if the task needs it.");
    run(f.controller->setScope(AiScope(false, true, {}, {12})));
    EXPECT_EQ(name(f.controller->resolve("")),
        "problem: Several machines are in the execution scope. Call list_servers and pass the id "
        "of the one to use as `server`.");
    run(f.controller->setScope(AiScope(false, false, {}, {})));
    EXPECT_EQ(name(f.controller->resolve("")),
        "problem: Nothing is in the execution scope: the user chose not to let you run commands in "
        "this chat.");
    run(f.controller->setScope(AiScope()));
    // The default scope is not the same as an emptied one: it would follow the current server, but
    // none is open, so the text asks for the server instead of saying that the user refused.
    EXPECT_EQ(name(f.controller->resolve("")),
        "problem: No server is open in the app and nothing else is in the execution scope. Ask the "
        "user which server they mean.");
}

TEST(AiHostRequestTest, TheMachineList)
{
    setEnglish(true);
    Fixture f({server(12, "web"), server(14, "db", "prod")});
    f.current = server(12, "web");
    run(f.controller->setScope(AiScope(true, true, {"prod"}, {})));
    // The three machines come in by three routes: this computer through the local flag, 12 by
    // being followed and 14 through its group.
    EXPECT_EQ(f.controller->describeServers(),
        "Machines in the execution scope (3). Pass the id as the `server` argument. Saved servers "
        "outside the scope are not listed; if the user names one, call request_server.\n"
        "- id local: This computer (the user's own computer, Linux, Debian GNU/Linux 12; commands "
        "run in the user's login shell)\n"
        "- id 12: web (not connected; the user is viewing this one)\n"
        "- id 14: db (group: prod; not connected)");
    f.current.reset();
    run(f.controller->setScope(AiScope()));
    // Both remaining texts report an empty list but give different reasons. Comparing the
    // beginning is enough to tell them apart.
    EXPECT_TRUE(f.controller->describeServers().startsWith(
        "Nothing is in the execution scope right now: it follows the server the user is viewing"));
    run(f.controller->setScope(AiScope(false, false, {}, {})));
    EXPECT_TRUE(f.controller->describeServers().startsWith(
        "Nothing is in the execution scope: the user chose not to let you run commands"));
}

TEST(AiHostRequestTest, PrepareAndConnectForThisComputer)
{
    setEnglish(true);
    Fixture f;
    run(f.controller->setScope(AiScope(false, true, {}, {})));
    f.send("q");
    auto chat = f.made.back();
    // The test plays the chat's part here and calls the handler that the controller has given it.
    auto reply = run(chat->handler(AiHostAction::prepare, std::string("local")));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, "This computer");
    // Id 0 stands for no saved server. This computer is attached to the chat in its own way, which
    // the next check counts.
    EXPECT_EQ(reply.serverId, 0);
    EXPECT_EQ(chat->attachedLocal.size(), 1u);
    reply = run(chat->handler(AiHostAction::connect, std::string("local")));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text,
        "This computer does not need connecting. Pass `server: \"local\"` to the other tools to "
        "run commands on it.");
    reply = run(chat->handler(AiHostAction::list, std::nullopt));
    EXPECT_TRUE(reply.ok);
}

TEST(AiHostRequestTest, AddingAServerAtTheModelsRequest)
{
    Fixture f({server(12, "web"), server(14, "db", "prod"), server(15, "DB")});
    // Puts 14 in scope through its group and leaves out 12 and 15, so the requests below meet both
    // a server already in scope and one that has to be added.
    run(f.controller->setScope(AiScope(false, false, {"prod"}, {})));
    f.send("q");
    auto chat = f.made.back();
    const auto ask = [&](std::string arg) {
        return run(chat->handler(AiHostAction::request, std::move(arg)));
    };
    EXPECT_EQ(ask(" ").text, "Pass the name the user used for the server.");
    EXPECT_EQ(ask("local").text,
        "This computer can only be added by the user, in the execution scope above the input box. "
        "Tell them if the task needs it.");
    EXPECT_EQ(ask("nope").text,
        "There is no saved server named \"nope\". Ask the user to check the name.");
    // The exact name wins here as well: "db" means 14, which is in scope, and "DB" (15) is not
    // offered.
    const auto inGroup = ask("db");
    EXPECT_TRUE(inGroup.ok);
    EXPECT_EQ(
        inGroup.text, "\"db\" is already in the execution scope (id 14). Pass the id as `server`.");
    // The request is answered as ok, but the 0 tells that no server was newly added; an added one
    // returns its own id, as 12 does below.
    EXPECT_EQ(inGroup.serverId, 0);

    // Without a hook the user is never asked and nothing is added.
    EXPECT_EQ(ask("web").text,
        "The user did not add \"web\" to the execution scope. Do not ask again unless the user "
        "asks for it.");
    std::vector<Server> offered;
    // The hook receives the saved servers that fit the name and returns the one the user picks.
    // "WEB" has no exact match and fits "web" once case is ignored, so the list holds one server.
    f.controller->onConfirmServer
        = [&](std::vector<Server> list) -> QCoro::Task<std::optional<Server>> {
        offered = list;
        co_return list.front();
    };
    const auto added = ask("WEB");
    EXPECT_TRUE(added.ok);
    EXPECT_EQ(added.text, "Added web to the execution scope. Its id is 12; pass it as `server`.");
    EXPECT_EQ(added.serverId, 12);
    EXPECT_EQ(offered.size(), 1u);
    EXPECT_TRUE(f.controller->scope().servers().count(12));
    // The running chat is sent the widened scope as well, in its text form. Changing the
    // controller's copy alone would leave the two out of step.
    EXPECT_EQ(chat->scopeCalls.back(), f.controller->scope().encode());
}

// A server's name is outside text: one that holds "%2" is told to the model as it stands, the id
// beside it.
TEST(AiHostRequestTest, ANameHoldingPlaceholdersIsToldAsItStands)
{
    // If the texts were filled by one arg() call after another, a placeholder inside a name would
    // be filled too: "cache %2" would turn into "cache 12". Servers 14 and 15 share a name, which
    // forces labelOf() to add the id.
    Fixture f({server(12, "cache %2"), server(14, "%1 (#%2)"), server(15, "%1 (#%2)")});
    run(f.controller->setScope(AiScope(false, false, {}, {14})));
    EXPECT_EQ(f.controller->labelOf(server(14, "%1 (#%2)")), "%1 (#%2) (#14)");
    f.send("q");
    auto chat = f.made.back();
    f.controller->onConfirmServer
        = [](std::vector<Server> list) -> QCoro::Task<std::optional<Server>> {
        co_return list.front();
    };
    const auto added = run(chat->handler(AiHostAction::request, std::string("cache %2")));
    EXPECT_TRUE(added.ok);
    EXPECT_EQ(
        added.text, "Added cache %2 to the execution scope. Its id is 12; pass it as `server`.");
}

TEST(AiHostRequestTest, CancellingWhileTheUserIsAskedAnswersCancelled)
{
    Fixture f({server(12, "web")});
    f.send("q");
    auto chat = f.made.back();
    bool asked = false;
    f.controller->onConfirmServer
        = [&](std::vector<Server> list) -> QCoro::Task<std::optional<Server>> {
        asked = true;
        // The hook goes on to return a server after this, so the controller has to check for the
        // cancel once the prompt is over, before it widens the scope.
        f.controller->cancel(); // The user stops the reply while the prompt is open.
        co_return list.front();
    };
    const auto reply = run(chat->handler(AiHostAction::request, std::string("web")));
    EXPECT_TRUE(asked);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "The request was cancelled.");
    EXPECT_FALSE(f.controller->scope().servers().count(12));
}

// The scope value.

TEST(AiScopeTest, TextFormRoundTripsAndReadsTolerantly)
{
    // The default is stored as empty text, while a scope with everything off is written out in
    // full. The two mean different things and must not be read back as each other.
    EXPECT_EQ(AiScope().encode(), "");
    EXPECT_EQ(AiScope(false, false, {}, {}).encode(),
        R"({"follow":false,"local":false,"groups":[],"servers":[]})");
    // Groups and ids are written in sorted order, capitals before small letters, so equal scopes
    // give equal text whatever order they were built in.
    EXPECT_EQ(AiScope(true, false, {"b", "B", "a"}, {9, -1, 3}).encode(),
        R"({"follow":true,"local":false,"groups":["B","a","b"],"servers":[-1,3,9]})");
    struct Case {
        std::string text;
        AiScope scope;
    };
    // Text that is not a JSON object gives the default scope. In an object a missing flag reads as
    // false, so {"local":true} does not follow. In the last case 1 is not a boolean and counts as
    // false, and list entries of the wrong kind are skipped one by one: "", 3 and null go, "ops"
    // stays; 1.5 and "2" go, 4 stays.
    const std::vector<Case> cases = {
        {"", AiScope()},
        {"  \n", AiScope()},
        {"not json", AiScope()},
        {"[1,2]", AiScope()},
        {R"({"follow":false,"local":false,"groups":[],"servers":[]})",
            AiScope(false, false, {}, {})},
        {R"({"local":true})", AiScope(false, true, {}, {})},
        {R"({"follow":true,"groups":"x"})", AiScope()},
        {R"({"follow":true,"servers":{}})", AiScope()},
        {R"({"follow":1,"groups":["", 3, null, "ops"],"servers":[1.5,"2",4]})",
            AiScope(false, false, {"ops"}, {4})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AiScope::decode(c.text), c.scope);
    }
    const AiScope a(true, true, {"x", "y"}, {1, 2});
    EXPECT_EQ(AiScope::decode(a.encode()), a);
    // Equal scopes must hash alike, whatever the order in which their groups and ids were given.
    EXPECT_EQ(qHash(a), qHash(AiScope(true, true, {"y", "x"}, {2, 1})));
    EXPECT_TRUE(AiScope(false, false, {}, {}).isEmpty());
    EXPECT_FALSE(AiScope(false, false, {}, {}).isDefault());
    // Toggling twice has to end at a value equal to the default, not at one that merely looks
    // empty.
    EXPECT_EQ(AiScope().toggleGroup("g").toggleGroup("g"), AiScope());
    EXPECT_EQ(AiScope().toggleServer(3), AiScope().withServer(3));
}

TEST(AiScopeTest, Summary)
{
    setEnglish(true);
    const std::vector<Server> saved
        = {server(1, "web"), server(2, "db", "prod"), server(3, "cache"), server(4, "mq")};
    const std::optional<Server> current = server(1, "web");
    struct Case {
        AiScope scope;
        std::optional<Server> current;
        QString en;
        QString zh;
    };
    // In the third case 1 is covered by the followed server and 2 by its group, which leaves 3. A
    // single remaining server is shown by name, "cache"; two of them, as in the last case, are
    // shown as a count.
    const std::vector<Case> cases = {
        {AiScope(false, false, {}, {}), current, "Nothing checked: the AI only answers",
            "没有勾选,AI 只回答、不执行"},
        {AiScope(), std::nullopt, "Current server (none open)", "当前服务器(没有打开)"},
        // The followed server ticked alone and a server of a ticked group count once.
        {AiScope(true, true, {"prod"}, {1, 2, 3}), current,
            "Current server (web), This computer, Group “prod”, cache",
            "当前服务器(web)、本机、分组“prod”、cache"},
        {AiScope(false, false, {}, {3, 4}), current, "2 servers", "2 台服务器"},
    };
    for (const auto& c : cases) {
        // summary() takes its words from the language in force at the call, so both are set in
        // each round and English is restored after the loop.
        setEnglish(true);
        EXPECT_EQ(c.scope.summary(saved, c.current), c.en);
        setEnglish(false);
        EXPECT_EQ(c.scope.summary(saved, c.current), c.zh);
    }
    setEnglish(true);
}

TEST(AiExecModeTest, ReviewLabel)
{
    setEnglish(true);
    using R = protocol::AiReviewRoute;
    // The struct takes `checking` before `available`, the reverse of this helper's parameters;
    // mind the order when adding a case.
    const auto status = [](R route, bool available, bool checking = false) {
        return std::optional<protocol::AiReviewStatus>(
            protocol::AiReviewStatus {route, "m", checking, available});
    };
    // No status at all reads as still checking. With a status, the manual route gives the same
    // label whether available or not, a custom route depends on it, and a built-in one that is
    // available keeps its name even during a check.
    EXPECT_EQ(reviewModeLabel(std::nullopt), "Approve for me · Checking");
    EXPECT_EQ(reviewModeLabel(status(R::manual, true)), "Approve for me · You approve for now");
    EXPECT_EQ(reviewModeLabel(status(R::manual, false)), "Approve for me · You approve for now");
    EXPECT_EQ(reviewModeLabel(status(R::custom, false)), "Approve for me · Unverified");
    EXPECT_EQ(reviewModeLabel(status(R::custom, true)), "Approve for me · Custom");
    EXPECT_EQ(reviewModeLabel(status(R::builtin, true, true)), "Approve for me · Built-in");
    setEnglish(false);
    EXPECT_EQ(reviewModeLabel(status(R::builtin, true)), "帮我批准 · 内置 AI");
    EXPECT_EQ(execModeName(protocol::AiExecMode::all), "运行所有(高风险)");
    setEnglish(true);
}

} // namespace tarnwick::test
