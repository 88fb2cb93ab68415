// The agent session over a scripted backend and a hand-driven clock: when it polls, which late
// answers it drops, what its actions call, and its text helpers and copyable commands.
#include "scripted_beacon.h"

#include "sync/sync_controller.h"

#include <QSignalSpy>

namespace tarnwick::test {

namespace {

using namespace std::chrono_literals;

// Lets a task run on without awaiting it.
template <class T> void start(QCoro::Task<T> task)
{
    (void)task;
}

// The path carries 64 hex digits, the length of a SHA-256 digest, so an install command can be
// built from this address.
const QString kScript = "http://127.0.0.1:8780/agent/" + QString(64, u'a') + "/install.sh";

// Runs a real session against requests that a test answers by index, in the order they were asked.
// The session is declared after sync, backend and clock, so it is destroyed before the objects it
// was built on.
class BeaconSessionTest : public testing::Test {
protected:
    BeaconSessionTest()
        : sync(QStringLiteral("0.1.0"), QStringLiteral("pc"), nullptr)
    {
        BeaconSession::Calls calls;
        // The address is read at the time of the call, so a test can change scriptAddress after
        // the session exists.
        calls.installScriptUrl = [this]() -> QCoro::Task<QString> {
            ++scriptAsked;
            co_return scriptAddress;
        };
        // Records the id and finishes without waiting, so a delete succeeds at once and only the
        // list requests around it are left to the test.
        calls.deleteAgent = [this](QString id) -> QCoro::Task<void> {
            deleted.push_back(id);
            co_return;
        };
        calls.rename = [](QString, QString) -> QCoro::Task<void> { co_return; };
        session = std::make_unique<BeaconSession>(sync, backend, std::move(calls), clock);
    }

    // Moves the account state through the sync controller, as the session sees it in use. Only the
    // state differs from a default preview.
    void signIn(bool in = true)
    {
        SyncPreview preview;
        preview.state = in ? protocol::SyncState::ready : protocol::SyncState::signedOut;
        sync.showPreview(preview);
    }

    SyncController sync;
    ScriptedBeaconBackend backend;
    std::shared_ptr<ManualBeaconClock> clock
        = std::make_shared<ManualBeaconClock>(QDateTime::currentDateTime());
    std::unique_ptr<BeaconSession> session;
    QString scriptAddress = kScript;
    int scriptAsked = 0;
    std::vector<QString> deleted;
};

} // namespace

TEST_F(BeaconSessionTest, PollsOnlyWhileAttachedAndSignedIn)
{
    session->attach();
    // Being attached is not enough without an account. The settle() below gives a wrongly queued
    // request the chance to show up before the list is checked.
    EXPECT_FALSE(session->refreshTimerRunning());
    EXPECT_FALSE(session->metricsTimerRunning());
    settle();
    EXPECT_TRUE(backend.lists.empty());

    signIn();
    EXPECT_TRUE(session->signedIn());
    EXPECT_TRUE(session->refreshTimerRunning());
    EXPECT_TRUE(session->metricsTimerRunning());
    ASSERT_EQ(backend.lists.size(), 1u); // At once.
    backend.lists[0]->answer(listOf({"a"}));
    ASSERT_TRUE(settleUntil([&] { return session->list().has_value(); }));

    // The list every 5 s; metrics every 60 s only while a detail is shown.
    clock->advance(5s);
    EXPECT_EQ(backend.lists.size(), 2u);
    // The first request plus the tick at 5 s make 2; 55 s more bring 11 further ticks, so 13. Only
    // the first was answered, so an open request does not hold back the next tick.
    clock->advance(55s);
    EXPECT_EQ(backend.lists.size(), 13u);
    EXPECT_TRUE(backend.metrics.empty());
    session->showProbe("a");
    EXPECT_EQ(backend.metrics.size(), 1u); // On demand.
    clock->advance(60s);
    EXPECT_EQ(backend.metrics.size(), 2u);

    // Two views: polling lasts until both went; a detach at 0 stays at 0.
    session->attach();
    // Two attaches make a count of 2. The first detach leaves 1, the second 0, and the third must
    // not reach -1, or the next attach would only bring the count back to 0.
    session->detach();
    EXPECT_TRUE(session->refreshTimerRunning());
    session->detach();
    session->detach();
    EXPECT_EQ(session->attachCount(), 0);
    EXPECT_FALSE(session->refreshTimerRunning());
    // Asks the clock itself, so a timer left running behind the session's own two flags would be
    // noticed.
    EXPECT_EQ(clock->running(), 0);
    const size_t asked = backend.lists.size();
    clock->advance(60s);
    EXPECT_EQ(backend.lists.size(), asked);

    // Signing out clears the account's data and returns to the overview.
    session->attach();
    // The view is attached again first, so it is the sign-out, and not a missing view, that stops
    // the timer.
    signIn(false);
    EXPECT_FALSE(session->list());
    EXPECT_EQ(session->section(), BeaconSection::overview);
    EXPECT_FALSE(session->selectedId());
    EXPECT_FALSE(session->refreshTimerRunning());
    // A refresh asked while signed out does nothing.
    const size_t before = backend.lists.size();
    start(session->refresh());
    EXPECT_EQ(backend.lists.size(), before);
}

TEST_F(BeaconSessionTest, AnOlderListAnswerNeverReplacesANewerOne)
{
    // No view is attached in this test, so signing in asks for nothing and the indexes below count
    // only the explicit refreshes.
    signIn();
    QSignalSpy changes(session.get(), &BeaconSession::changed);
    start(session->refresh());
    start(session->refresh());
    ASSERT_EQ(backend.lists.size(), 2u);
    backend.lists[1]->answer(listOf({"a"}));
    ASSERT_TRUE(settleUntil([&] { return session->list().has_value(); }));
    // Counted after the newer answer has landed: a dropped answer must leave the data alone and
    // also emit no changed().
    const int seen = changes.count();
    backend.lists[0]->answer(listOf({"a", "b"}));
    settle();
    ASSERT_EQ(session->list()->probes.size(), 1u);
    EXPECT_EQ(changes.count(), seen);

    // An older failure does not mark a newer list failed either.
    start(session->refresh());
    start(session->refresh());
    backend.lists[3]->answer(listOf({"a", "c"}));
    // The list already has a value from the first half, so the wait has to look for the two probes
    // of the new answer.
    ASSERT_TRUE(settleUntil([&] { return session->list()->probes.size() == 2; }));
    backend.lists[2]->fail("late");
    settle();
    EXPECT_FALSE(session->error());
}

TEST_F(BeaconSessionTest, ADeletedAgentAndItsAlertsNeverComeBackForATick)
{
    signIn();
    start(session->refresh());
    backend.lists[0]->answer(listOf({"a", "b"}));
    ASSERT_TRUE(settleUntil([&] { return session->list().has_value(); }));
    session->showAlerts();
    // Builds a CPU alert for one agent. With e1 on a, and e2 and e3 on b, deleting b must remove
    // exactly two of the three.
    const auto firing = [](const char* id, const char* probe) {
        BeaconEvent e;
        e.id = QString::fromLatin1(id);
        e.probeId = QString::fromLatin1(probe);
        e.kind = BeaconAlertKind::cpu;
        return e;
    };
    backend.rules[0]->answer({});
    backend.events[0]->answer({firing("e1", "a"), firing("e2", "b"), firing("e3", "b")});
    ASSERT_TRUE(settleUntil([&] { return session->events().has_value(); }));
    session->showProbe("b");
    session->refresh(); // Asked before the delete, answered after it.
    // The list requests are now: 0 answered, 1 asked just before the delete, 2 asked by the delete
    // itself.
    auto removal = session->deleteAgent("b");
    settle();
    EXPECT_EQ(deleted, std::vector<QString> {"b"});
    // Back to the overview, without b, before the list comes again.
    EXPECT_EQ(session->section(), BeaconSection::overview);
    ASSERT_EQ(session->list()->probes.size(), 1u);
    // Its alerts went with it, before the alerts are asked for again.
    ASSERT_EQ(session->events()->size(), 1u);
    EXPECT_EQ(session->events()->front().id, "e1");
    EXPECT_EQ(backend.events.size(), 1u);
    ASSERT_EQ(backend.lists.size(), 3u);
    // This answer was put together while b still existed. Taking it would bring b back until the
    // next answer, so it has to be dropped.
    backend.lists[1]->answer(listOf({"a", "b"}));
    settle();
    ASSERT_EQ(session->list()->probes.size(), 1u);
    backend.lists[2]->answer(listOf({"a"}));
    settle();
    EXPECT_EQ(session->list()->probes.size(), 1u);
}

TEST_F(BeaconSessionTest, MetricsOfAnEarlierSelectionOrRangeAreDropped)
{
    signIn();
    QSignalSpy changes(session.get(), &BeaconSession::changed);
    // Moves the clock off its starting time, so metricsAt() matches only if it is taken from this
    // clock and not from the real one.
    clock->advance(90s);
    const QDateTime asked = clock->now();
    session->showProbe("a");
    session->showProbe("b");
    ASSERT_EQ(backend.metrics.size(), 2u);
    EXPECT_EQ(backend.metricsIds, (std::vector<QString> {"a", "b"}));
    const int seen = changes.count();
    // This is the answer for a, while b is selected. It must neither fill the metrics nor emit
    // changed().
    backend.metrics[0]->answer(BeaconMetrics {});
    settle();
    EXPECT_FALSE(session->metrics());
    EXPECT_EQ(changes.count(), seen);

    backend.metrics[1]->answer(BeaconMetrics {true, {}});
    ASSERT_TRUE(settleUntil([&] { return session->metrics().has_value(); }));
    EXPECT_EQ(session->metricsAt(), asked);
    // The range starts out as one day, so the start lies a day before the time of asking.
    EXPECT_EQ(session->metricsStart(), asked.addDays(-1));

    // Another range: the metrics go at once; the answer for the earlier range is dropped.
    session->setRange(BeaconRange::week);
    session->setRange(BeaconRange::week); // Same range: nothing.
    EXPECT_FALSE(session->metrics());
    ASSERT_EQ(backend.metrics.size(), 3u);
    // Request 2 is the week's and request 3 the hour's; the second call with the same week added
    // none.
    session->setRange(BeaconRange::hour);
    backend.metrics[2]->answer(BeaconMetrics {});
    settle();
    EXPECT_FALSE(session->metrics());
    // A failure is shown whatever the selection.
    backend.metrics[3]->fail("no route");
    ASSERT_TRUE(settleUntil([&] { return session->metricsError().has_value(); }));
    EXPECT_EQ(*session->metricsError(), "no route");
}

TEST_F(BeaconSessionTest, AnswersForAnEarlierAccountAreDropped)
{
    signIn();
    start(session->refresh());
    session->showAlerts();
    ASSERT_EQ(backend.rules.size(), 1u);
    // Signing in again before the answers arrive means a check for being signed in would let them
    // pass. They have to be tied to the account session they were asked in.
    signIn(false);
    signIn(true);
    backend.lists[0]->answer(listOf({"old account"}));
    backend.rules[0]->answer({});
    backend.events[0]->answer({});
    settle();
    EXPECT_FALSE(session->list());
    EXPECT_FALSE(session->rules());
}

TEST_F(BeaconSessionTest, AlertsLoadTogetherAndAFailureKeepsTheOldOnes)
{
    signIn();
    session->showAlerts();
    EXPECT_EQ(session->section(), BeaconSection::alerts);
    backend.rules[0]->answer({BeaconRule {BeaconAlertKind::cpu, true, 80.0, 5}});
    backend.events[0]->answer({});
    ASSERT_TRUE(settleUntil([&] { return session->rules().has_value(); }));
    start(session->loadAlerts());
    // The rules succeed with an empty list while the events fail. Storing each answer by itself
    // would leave 0 rules; loading them as a pair keeps the old one.
    backend.rules[1]->answer({});
    backend.events[1]->fail("BackendError(refused\nbacktrace)");
    ASSERT_TRUE(settleUntil([&] { return session->error().has_value(); }));
    EXPECT_EQ(session->rules()->size(), 1u);

    // A save stores what the service kept.
    auto saving = session->saveRules({});
    // A save lands in the same request list as the two loads, hence index 2. The session sent no
    // rules and must show the disk rule that came back.
    backend.rules[2]->answer({BeaconRule {BeaconAlertKind::disk, true, 95.0, 5}});
    ASSERT_TRUE(settleUntil([&] { return session->rules()->at(0).kind == BeaconAlertKind::disk; }));
}

TEST_F(BeaconSessionTest, TheAlertHistoryOnViewFollowsAnAlertThatFiresAndLeavesTheRules)
{
    signIn();
    // Attaching asks for list 0, and each 5 s step below adds one more, so lists 1 to 3 belong to
    // the three steps.
    session->attach();
    backend.lists[0]->answer(listOf({"a"}));
    ASSERT_TRUE(settleUntil([&] { return session->list().has_value(); }));
    session->showAlerts();
    backend.rules[0]->answer({BeaconRule {BeaconAlertKind::cpu, true, 80.0, 5}});
    backend.events[0]->answer({});
    ASSERT_TRUE(settleUntil([&] { return session->events().has_value(); }));

    // A list like the last asks for nothing more.
    clock->advance(5s);
    backend.lists[1]->answer(listOf({"a"}));
    settle();
    EXPECT_EQ(backend.events.size(), 1u);

    // An alert fires: the history is asked for at once, the rules are not.
    BeaconList firing = listOf({"a"});
    // Only the active alerts of the agent differ from the previous list, and that difference is
    // what sets off the reload of the history.
    firing.probes[0].alerts.push_back(BeaconActiveAlert {QStringLiteral("cpu")});
    clock->advance(5s);
    backend.lists[2]->answer(firing);
    ASSERT_TRUE(settleUntil([&] { return backend.events.size() == 2u; }));
    EXPECT_EQ(backend.rules.size(), 1u);
    BeaconEvent fired;
    fired.id = QStringLiteral("e1");
    fired.probeName = QStringLiteral("a");
    fired.kind = BeaconAlertKind::cpu;
    fired.startedAt = clock->now();
    backend.events[1]->answer({fired});
    ASSERT_TRUE(settleUntil([&] { return session->events() && session->events()->size() == 1u; }));

    // It resolves while another section is shown: nothing is asked there.
    session->showOverview();
    clock->advance(5s);
    backend.lists[3]->answer(listOf({"a"}));
    settle();
    EXPECT_EQ(backend.events.size(), 2u);

    // On the alerts, the minute's tick reloads the history too (a restart is in no list).
    session->showAlerts();
    const size_t asked = backend.events.size();
    // Gives any list still open the same quiet content, so that a changed alert cannot be what
    // causes the reload below.
    for (size_t i = 4; i < backend.lists.size(); ++i)
        backend.lists[i]->answer(listOf({"a"}));
    // The list timer also ticks 12 times in this minute, but those requests stay unanswered, so
    // the one extra history request comes from the minute's tick.
    clock->advance(60s);
    EXPECT_EQ(backend.events.size(), asked + 1);
    EXPECT_EQ(backend.rules.size(), 2u); // Only the opening asked for the rules.
}

TEST_F(BeaconSessionTest, CreateAsksForTheScriptFirstAndRefreshes)
{
    signIn();
    std::optional<BeaconCreated> created;
    // The lambda has a name because its coroutine keeps using the captures after it suspends. The
    // closure must therefore live until the task has finished.
    auto creating = [&]() -> QCoro::Task<void> { created = co_await session->create("box"); };
    auto task = creating();
    settle();
    EXPECT_EQ(scriptAsked, 1);
    ASSERT_EQ(backend.creates.size(), 1u);
    EXPECT_EQ(backend.createdNames, std::vector<QString> {"box"});
    BeaconCreated answer;
    answer.probe = probeNamed("n1");
    answer.token = "twa_x";
    backend.creates[0]->answer(answer);
    // Nothing is attached, so this list request can only come from create() itself.
    ASSERT_TRUE(settleUntil([&] { return backend.lists.size() == 1; }));
    EXPECT_FALSE(created); // Not before the refresh ends.
    backend.lists[0]->answer(listOf({"n1"}));
    ASSERT_TRUE(settleUntil([&] { return created.has_value(); }));
    EXPECT_EQ(created->token, "twa_x");
    EXPECT_EQ(created->installCommand, *beaconInstallCommand(kScript));

    // A script address without its checksum: no command, and no agent is created.
    scriptAddress = "http://127.0.0.1:8780/install.sh";
    QString failure;
    auto refused = [&]() -> QCoro::Task<void> {
        // Awaiting the task rethrows its exception here, where the text can be kept. A task passed
        // to start() would give no access to it.
        try {
            co_await session->create("other");
        } catch (const std::exception& e) {
            failure = BeaconSession::errorText(e);
        }
    };
    auto task2 = refused();
    ASSERT_TRUE(settleUntil([&] { return !failure.isEmpty(); }));
    // The message depends on the interface language, so the English or the Chinese word will do.
    EXPECT_TRUE(failure.contains("checksum") || failure.contains("校验值"))
        << failure.toStdString();
    // Still the one from the first half: the address is checked before the backend is asked to
    // create anything.
    EXPECT_EQ(backend.creates.size(), 1u);
}

TEST(BeaconSessionText, TimeZoneNames)
{
    // The sign in Etc/GMT names is reversed: 8 hours east of UTC, 28800 s, is Etc/GMT-8. These
    // zones exist for whole hours only, so 5 h 30 min gives an empty name, while 59 s counts as no
    // offset.
    struct Case {
        int seconds;
        const char* name;
    };
    for (const Case c : {Case {0, "Etc/UTC"}, {8 * 3600, "Etc/GMT-8"}, {-3 * 3600, "Etc/GMT+3"},
             {5 * 3600 + 1800, ""}, {-(9 * 3600 + 1800), ""}, {14 * 3600, "Etc/GMT-14"},
             {59, "Etc/UTC"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(BeaconSession::timeZoneName(std::chrono::seconds(c.seconds)), c.name);
    }
}

TEST(BeaconSessionText, VersionsAndErrorTexts)
{
    struct Older {
        const char* a;
        const char* b;
        bool older;
    };
    // Parts compare as numbers: 2 is below 10, though as text "1.10.0" sorts before "1.2.3". A
    // leading v and outer blanks are ignored. Anything but three plain numbers on either side,
    // such as "1.2" or "1.2.3-rc1", gives false.
    for (const Older c : {Older {"v1.2.3", "1.10.0", true}, {"1.2.3", "1.2.3", false},
             {"1.2", "1.3.0", false}, {" 1.2.3 ", "1.2.4", true}, {"1.3.0", "1.2.9", false},
             {"1.2.3-rc1", "1.2.4", false}, {"1.2.3", "", false}}) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(beaconVersionOlder(c.a, c.b), c.older);
    }

    // Backend and generic errors are cut to their first line, trimmed, so that no backtrace
    // reaches the user. A StateError keeps its whole text behind a prefix.
    EXPECT_EQ(BeaconSession::errorText(bindings::BackendError("Refused (402)\n  at frame 1")),
        "Refused (402)");
    EXPECT_EQ(BeaconSession::errorText(bindings::GenericException("  first \nsecond")), "first");
    EXPECT_EQ(
        BeaconSession::errorText(bindings::StateError("Bad\nthing")), "Bad state: Bad\nthing");
    EXPECT_EQ(BeaconSession::errorText(BeaconReadError("unreadable")), "unreadable");
}

TEST(BeaconSessionText, CopyableCommandsCheckTheScriptBeforeRunningIt)
{
    const QString digest = QString(64, u'0');
    const QString address = "https://agents.example/agent/" + digest + "/install.sh";
    // The steps are joined by &&, so the script runs as root only after the download succeeded and
    // the checksum matched. curl's -f turns an HTTP error into a failure, and the two spaces
    // before the file name are the format sha256sum -c reads.
    EXPECT_EQ(*beaconInstallCommand(address),
        "f=$(mktemp) && curl -fsSLo \"$f\" '" + address + "' && echo \"" + digest
            + "  $f\" | sha256sum -c --quiet && sudo sh \"$f\"");
    EXPECT_EQ(*beaconUninstallCommand(address), *beaconInstallCommand(address) + " uninstall");
    // Square brackets must pass in the host, since an IPv6 address is written with them.
    EXPECT_EQ(beaconScriptDigest("http://[::1]:8780/agent/" + digest + "/install.sh"), digest);

    // Without a digest, or with anything a quoted shell word or curl would take otherwise, there
    // is no command.
    for (const QString& bad : {QString("https://agents.example/install.sh"),
             "https://agents.example/agent/" + digest + "/setup.sh",
             "https://agents.example/agent/" + QString(63, u'0') + "/install.sh",
             "https://agents.example/agent/" + QString(64, u'A') + "/install.sh",
             "https://agents.example/a'b/agent/" + digest + "/install.sh",
             "https://agents.example/a b/" + digest + "/install.sh",
             "https://agents.example/{a,b}/" + digest + "/install.sh",
             "ftp://agents.example/" + digest + "/install.sh",
             "https://agents.example/" + digest + "/install.sh\n"}) {
        // A single quote would end the quoted word in the command, and curl expands braces into
        // several addresses. The digest has to be 64 lower-case digits: 63, or 64 capitals, are
        // refused. The final newline is a case of its own because $ in a regular expression also
        // matches just before one.
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(beaconInstallCommand(bad));
        EXPECT_FALSE(beaconUninstallCommand(bad));
    }
}

} // namespace tarnwick::test
