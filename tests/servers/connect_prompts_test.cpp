// The sign-in question dialog: over a real sshd's keyboard-interactive account through the
// connection pool, and on its own for the shape of its fields.
#include "terminal/terminal_session.h"
#include "backend/connect_trusting_host_key.h"
#include "bindings/call_support.h"
#include "l10n/localization.h"
#include "servers/auth_prompt_dialog.h"
#include "servers/connect_prompts.h"
#include "platform/system_authentication.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "support/sshd_server.h"
#include "widgets/app_button.h"
#include "widgets/kit_theme.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::protocol;
namespace api = tarnwick::bindings::api;

namespace {

// Exercises the questions and notices that signing in can raise, by finding the real widgets
// inside a bare shell window and clicking them. A test usually builds ConnectPrompts over that
// shell, installs it on a connection pool or the session registry, and then starts something that
// needs an answer. The asking side is a task left suspended while spinUntil runs the event loop,
// so the test can work the dialog and then wait for the task's result. Calling remove() at the end
// takes the installed hooks off again.
class ConnectPromptsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Fixes the language, because the tests find buttons and compare messages by their English
        // text.
        useLocalizations(AppLocalizationsEn());
        shell.resize(900, 640);
        // The shell must be visible, since a hidden one makes the prompts answer nothing.
        shell.show();
    }

    // Searches again on each pass because the dialog is created by a task that is still running.
    // Being visible is part of the condition, so a widget that exists but is not yet shown does
    // not end the wait.
    template <typename T = QWidget> T* waitFor(const QString& key)
    {
        T* found = nullptr;
        test::spinUntil([&] { return (found = shell.findChild<T*>(key)) && found->isVisible(); });
        return found;
    }

    test::ShellFixture f;
    QWidget shell;
};

// What a connect attempt left behind, for a test to poll. The done flag is separate because an
// attempt still running has neither a connection nor a failure.
struct ConnectOutcome {
    bool done = false;
    std::shared_ptr<RemoteConnection> connection;
    std::optional<ConnectFailureKind> failure;
};

// Runs a connect to its end and turns the result into plain fields, so no exception leaves the
// task. It writes through the pointer after its caller has moved on, so the outcome must stay
// alive until done is set.
QCoro::Task<void> connectInto(
    Server server, std::shared_ptr<ConnectionPool> pool, ConnectOutcome* out)
{
    ConnectOptions options;
    options.pool = std::move(pool);
    // Refuses every unknown host key, so a test has to store the server's key before connecting.
    HostKeyQuestion trust = [](Server, HostKeyInfo, bool) -> QCoro::Task<bool> { co_return false; };
    try {
        out->connection = co_await connectTrustingHostKey(std::move(server), trust, options);
    } catch (const bindings::TypedError<ConnectFailure>& e) {
        out->failure = e.value().kind;
    } catch (...) {
        // Without this an unexpected exception would skip the done flag, and the test would only
        // see a timeout.
        out->failure = ConnectFailureKind::other;
    }
    out->done = true;
}

} // namespace

TEST_F(ConnectPromptsTest, KeyboardInteractiveSignInThroughTheDialog)
{
    std::string why;
    // The test needs a real account with a password on this machine, and is skipped with the
    // reason where there is none.
    if (!test::SshdServer::passwordAccountAvailable(&why))
        GTEST_SKIP() << why;
    test::SshdServer sshd;
    sshd.start();
    const Server server = f.addServer(
        "kbd-host", "127.0.0.1", sshd.port(), AuthMethod::interactive, test::SshdServer::kTestUser);
    // Stores the key first, so that the only question left in the sign-in is the one about the
    // password.
    test::run(api::ssh::trustHostKey(
        "127.0.0.1", sshd.port(), HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));

    ConnectPrompts::Host host;
    host.findServer = [this](int64_t id) -> std::optional<Server> {
        if (const Server* s = f.state->server(id))
            return *s;
        return std::nullopt;
    };
    ConnectPrompts prompts(&shell, host);
    auto pool = ConnectionPool::create();
    prompts.install(pool, nullptr);

    // Cancel: the sign-in ends as cancelled.
    ConnectOutcome cancelled;
    // The task is kept but not awaited: it stops at the dialog, which the test then answers from
    // outside.
    auto first = connectInto(server, pool, &cancelled);
    auto* dialog = waitFor<QDialog>("prompt.dialog");
    ASSERT_TRUE(dialog);
    auto* cancel = dialog->findChild<QAbstractButton*>("prompt.cancel");
    ASSERT_TRUE(cancel);
    cancel->click();
    ASSERT_TRUE(test::spinUntil([&] { return cancelled.done; }, 30000));
    EXPECT_EQ(cancelled.failure, ConnectFailureKind::cancelled);
    // Lets the cancelled dialog go before the next one is looked up under the same name.
    test::settle();

    // Answered: connected.
    ConnectOutcome answered;
    auto second = connectInto(server, pool, &answered);
    dialog = waitFor<QDialog>("prompt.dialog");
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>("prompt.answer-0");
    ASSERT_TRUE(field);
    // The server asked for this answer to stay hidden, and it asked only one question, so there is
    // no second field.
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->findChild<QLineEdit*>("prompt.answer-1"));
    field->setText(QString::fromLatin1(test::SshdServer::kTestPassword));
    dialog->findChild<QAbstractButton*>("prompt.submit")->click();
    ASSERT_TRUE(test::spinUntil([&] { return answered.done; }, 30000));
    ASSERT_TRUE(answered.connection) << int(answered.failure.value_or(ConnectFailureKind::other));
    test::run(answered.connection->disconnect());

    prompts.remove();
    // Both hooks must be gone: the pool and the credential resolver can outlive the prompts object
    // they would call into.
    EXPECT_FALSE(pool->onAuthPrompt);
    EXPECT_FALSE(missingCredentialResolver());
}

// Covers the dialog by itself, without a server: the intro text, how each answer is shown, answers
// passed on untouched, and the limit on questions.
TEST_F(ConnectPromptsTest, PromptFieldsAnswersAndLimits)
{
    Server server;
    server.name = "box";
    AuthChallenge challenge;
    // A name of blanks counts as no name, and with the instruction empty too, the dialog falls
    // back to its own intro sentence.
    challenge.name = "  ";
    challenge.instruction = "";
    // The flag says whether typing may be seen: true gives a normal field, false a password field.
    // The labels drop the trailing space.
    challenge.prompts = {{"Token: ", true}, {"PIN <b>1</b>: ", false}};
    // Has two layers: the outer one is filled when the dialog task ends, the inner one only if the
    // user answered.
    std::optional<PromptAnswers> answers;
    // Captures nothing and takes all it needs as parameters, since those live in the task itself
    // while it waits for the dialog.
    auto ask = [](QWidget* over, AuthChallenge c, Server s,
                   std::optional<PromptAnswers>* out) -> QCoro::Task<void> {
        *out = co_await showAuthPromptDialog(over, std::move(c), std::move(s));
    };
    auto running = ask(&shell, challenge, server, &answers);
    auto* dialog = waitFor<QDialog>("prompt.dialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>("prompt.intro")->text(),
        "The server asked the following while signing in.");
    auto* token = dialog->findChild<QLineEdit*>("prompt.answer-0");
    auto* pin = dialog->findChild<QLineEdit*>("prompt.answer-1");
    ASSERT_TRUE(token && pin);
    EXPECT_EQ(token->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(test::spinUntil([&] { return token->hasFocus(); }, 2000));
    // The server's texts are plain text.
    bool plain = false;
    // Looks for the tags as literal text; a label reading them as markup would let a server style
    // its own question.
    for (auto* label : dialog->findChildren<QLabel*>())
        if (label->text() == "PIN <b>1</b>:")
            plain = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(plain);
    token->setText(" 42 ");
    pin->setText("");
    // Enter in the last field submits just as the button does.
    emit pin->returnPressed();
    ASSERT_TRUE(test::spinUntil([&] { return answers.has_value(); }));
    ASSERT_TRUE(answers->has_value());
    // The spaces around 42 and the empty second answer both come back as typed, because trimming
    // or dropping one could change what the server receives.
    EXPECT_EQ(**answers, (std::vector<std::string> {" 42 ", ""}));

    // More questions than any real sign-in asks: refused without a dialog.
    challenge.prompts.assign(kMaxAuthPrompts + 1, {"Q", true});
    // Cleared so that the next wait sees the second task finish and not the result of the first.
    answers.reset();
    auto flood = ask(&shell, challenge, server, &answers);
    ASSERT_TRUE(test::spinUntil([&] { return answers.has_value(); }));
    // The task has ended but holds no answers, which is how a refusal looks to the caller.
    EXPECT_FALSE(answers->has_value());
}

TEST_F(ConnectPromptsTest, NoShellOrUnknownServerAnswersNothing)
{
    ConnectPrompts::Host host;
    host.findServer = [](int64_t) -> std::optional<Server> { return std::nullopt; };
    ConnectPrompts prompts(&shell, host);
    AuthChallenge challenge;
    challenge.serverId = 5;
    // The shell is visible here, so the failed server lookup alone is what leaves both questions
    // unanswered.
    EXPECT_FALSE(test::run(prompts.answerAuthPrompt(5, challenge)));
    EXPECT_FALSE(test::run(prompts.resolveMissingCredential(5)));
    shell.hide();
    host.findServer = [](int64_t) -> std::optional<Server> { return Server {}; };
    // The lookup now succeeds, which leaves the hidden window as the only reason for no answer.
    ConnectPrompts hidden(&shell, host);
    EXPECT_FALSE(test::run(hidden.answerAuthPrompt(5, challenge)));
}

TEST_F(ConnectPromptsTest, TabsOpenedWithoutAPromptAskTheWindowAboutANewHostKey)
{
    // The window's Connect actions open tabs without a prompt of their own: a server whose key
    // is not yet trusted must still get the trust question rather than a silent refusal.
    test::SshdServer sshd;
    sshd.start();
    const Server server = f.addServer("new-host", "127.0.0.1", sshd.port());
    SessionRegistry& sessions = f.state->sessions();
    std::vector<std::string> asked;
    // Saying no is enough here, as the test is about being asked and not about connecting. The
    // handler refers to local variables, so it is taken off again before they go out of scope.
    sessions.confirmHostKey = [&](Server host, HostKeyInfo, bool changed) -> QCoro::Task<bool> {
        asked.push_back(host.host + (changed ? " changed" : " new"));
        co_return false;
    };
    TerminalSession* tab = sessions.openSession(server, {});
    ASSERT_TRUE(test::spinUntil([&] { return !asked.empty(); }, 30000));
    // Exactly one question, worded as new and not as changed, since no key was stored for this
    // server.
    EXPECT_EQ(asked, (std::vector<std::string> {"127.0.0.1 new"}));
    sessions.closeSession(tab);
    sessions.confirmHostKey = nullptr;
}

TEST_F(ConnectPromptsTest, OneConnectFailedDialogPerServerAndRetryOnlyForOpenTabs)
{
    const Server web = f.addServer("web", "127.10.5.1");
    SessionRegistry& sessions = f.state->sessions();
    ConnectPrompts::Host host;
    // Compares addresses only and never looks into the session, so it can also be asked about one
    // that is already gone.
    host.isOpenSession = [&](TerminalSession* s) {
        const auto& order = sessions.sessionOrder();
        return std::find(order.begin(), order.end(), s) != order.end();
    };
    ConnectPrompts prompts(&shell, host);
    prompts.install(nullptr, &sessions);
    TerminalSession* first = sessions.openSession(web, {});
    TerminalSession* second = sessions.openSession(web, {});
    // Counts visible dialogs only, because a closed one may remain a child of the shell for a
    // while.
    auto dialogs = [&] {
        int shown = 0;
        for (auto* d : shell.findChildren<QDialog*>())
            shown += d->isVisible() ? 1 : 0;
        return shown;
    };
    first->fail();
    // The second failure for the same server must join the dialog already open, which is tracked
    // by server id and not by tab.
    second->fail();
    ASSERT_TRUE(test::spinUntil([&] { return dialogs() > 0; }));
    test::settle();
    EXPECT_EQ(dialogs(), 1);
    EXPECT_EQ(prompts.openFailureDialogs(), (std::set<int64_t> {web.id}));

    // Retry after the tab closed does nothing; the dialog closes and frees the server.
    const int starts = first->startCount();
    // Closing the tab may delete it, and this pointer then turns null instead of dangling.
    QPointer<TerminalSession> closed(first);
    sessions.closeSession(first);
    auto* retry = [&]() -> QAbstractButton* {
        for (auto* b : shell.findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() == "Retry")
                return b;
        return nullptr;
    }();
    ASSERT_TRUE(retry);
    retry->click();
    ASSERT_TRUE(test::spinUntil([&] { return prompts.openFailureDialogs().empty(); }));
    // Passes if the tab is gone, or if it still exists and was not started again.
    EXPECT_TRUE(closed.isNull() || closed->startCount() == starts);

    // The next failure opens it again, and Retry starts the open tab.
    second->fail();
    ASSERT_TRUE(test::spinUntil([&] { return dialogs() > 0; }));
    test::settle();
    EXPECT_EQ(dialogs(), 1);
    const int before = second->startCount();
    for (auto* b : shell.findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text() == "Retry") {
            b->click();
            // Stops at the first match, because the click starts closing the dialog that owns the
            // remaining buttons in this list.
            break;
        }
    // Retry closes the dialog and starts the tab again; on loopback that attempt may fail at
    // once and open the dialog anew, so the start is what is waited for.
    ASSERT_TRUE(test::spinUntil([&] { return second->startCount() == before + 1; }));
    prompts.remove();
    EXPECT_FALSE(sessions.onConnectFailed);
}

TEST_F(ConnectPromptsTest, ARefusedConnectionOffersTheAddressOutlinedAndRetryFirst)
{
    // A port nobody listens on: the connection is refused, a failure the address may cure.
    QTcpServer closed;
    // Port 0 lets the system pick a free port; closing the listener right after leaves a number
    // that refuses connections.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const Server server = f.addServer("refused", "127.0.0.1", port);
    SessionRegistry& sessions = f.state->sessions();
    ConnectPrompts prompts(&shell, {});
    prompts.install(nullptr, &sessions);
    TerminalSession* tab = sessions.openSession(server, {});
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] {
            dialog = shell.findChild<QDialog*>(QStringLiteral("connect.failed"));
            return dialog && dialog->isVisible();
        },
        30000));
    ASSERT_EQ(tab->lastFailureKind(), ConnectFailureKind::unreachable);
    QStringList shown;
    // Goes through the buttons in child order and notes text and kind together, so the comparison
    // below checks their order as well as their look.
    for (auto* b : dialog->findChildren<AppButton*>())
        if (b->isVisible() && !b->text().isEmpty())
            shown << b->text() + QStringLiteral(":") + QString::number(int(b->kind()));
    const auto kind
        = [](AppButton::Kind k) { return QStringLiteral(":") + QString::number(int(k)); };
    EXPECT_EQ(shown,
        (QStringList {QStringLiteral("Close") + kind(AppButton::Kind::text),
            QStringLiteral("Edit address") + kind(AppButton::Kind::outlined),
            QStringLiteral("Retry") + kind(AppButton::Kind::filled)}));
    dialog->reject();
    sessions.closeSession(tab);
    prompts.remove();
}

TEST_F(ConnectPromptsTest, WhySystemAuthenticationAsksShowsAsAShortMessage)
{
    ConnectPrompts prompts(&shell, {});
    // With neither a pool nor a registry given, the notice hook is still installed.
    prompts.install(nullptr, nullptr);
    ASSERT_TRUE(authReasonNotice());
    // The call shows the notice and returns a function that takes it away again.
    const auto takeAway = authReasonNotice()(QStringLiteral("show the saved password"));
    auto* notice = waitFor<QLabel>(QStringLiteral("auth.reason"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Confirm it is you\nShow the saved password");
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    // The look of every short message: the window's text colour as its box, its background
    // colour as the text, the message's width.
    EXPECT_NE(dynamic_cast<ShortMessage*>(notice), nullptr);
    EXPECT_EQ(notice->width(), ToastHost::kWidth);
    EXPECT_EQ(notice->palette().color(QPalette::WindowText), kitPalette().background());
    QImage shot(notice->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    // Draws the label without its window background, so a dark or light box in the picture comes
    // from the label's own painting.
    notice->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    // Sampled at half height and one corner radius in from the left, which is inside the box and
    // clear of the rounded corners.
    EXPECT_EQ(shot.pixelColor(ShortMessage::kRadius, notice->height() / 2), kitPalette().text());
    ASSERT_TRUE(takeAway);
    takeAway();
    EXPECT_NE(ToastHost::of(&shell)->current(), notice);
    prompts.remove();
}

TEST_F(ConnectPromptsTest, TheFixEditsTheServerAsSavedNowAndNothingOnceItIsGone)
{
    // Plays the stored server, which the test changes or removes behind the back of the dialog.
    std::optional<Server> saved;
    std::vector<std::string> edited;
    ConnectPrompts::Host host;
    host.findServer = [&](int64_t) { return saved; };
    host.editServer = [&](Server s) { edited.push_back(s.name); };
    ConnectPrompts prompts(&shell, host);
    Server old;
    old.id = 7;
    old.name = "before";
    saved = old;
    saved->name = "renamed meanwhile";
    // Passes the outdated copy on purpose: the server is looked up again by its id, so the edit
    // opens with the new name.
    prompts.editServer(old);
    saved.reset(); // deleted while the dialog was open
    prompts.editServer(old);
    // Only one entry, since the second call found no server and must not bring the deleted one
    // back from the old copy.
    EXPECT_EQ(edited, (std::vector<std::string> {"renamed meanwhile"}));
}
