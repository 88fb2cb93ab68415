// Forward rules: their stored form, clash test and labels, and a session's rule list as it is
// read from and written to the settings (no connection needed).
#include "forward/forward_session.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

// The switches and the name stay at their defaults, so comparing a parsed rule with one built here
// also expects nothing extra to have been read into it. A dynamic rule leaves out the last two
// arguments and gets an empty host and target port 0.
ForwardRule rule(QString id, ForwardKind kind, int port, QString host = {}, int target = 0)
{
    ForwardRule r;
    r.id = std::move(id);
    r.kind = kind;
    r.localPort = port;
    r.targetHost = std::move(host);
    r.targetPort = target;
    return r;
}

// Text that is not JSON throws from the parser, so an empty result means that fromJson refused a
// well-formed element.
std::optional<ForwardRule> parse(const char* json)
{
    return ForwardRule::fromJson(nlohmann::ordered_json::parse(json));
}

} // namespace

TEST(ForwardRule, ReadsStoredElements)
{
    // A minimal local element takes the defaults of everything optional.
    auto local = parse(R"({"id":"a","kind":"local","localPort":15432,"targetHost":"127.0.0.1",
        "targetPort":5432,"extra":1})");
    ASSERT_TRUE(local);
    // The unknown member "extra" is ignored and does not cost the rule.
    EXPECT_EQ(*local, rule("a", ForwardKind::local, 15432, "127.0.0.1", 5432));

    auto dynamic = parse(R"({"id":"d","kind":"dynamic","localPort":1080})");
    ASSERT_TRUE(dynamic);
    EXPECT_EQ(*dynamic, rule("d", ForwardKind::dynamic, 1080));

    auto flags = parse(R"({"id":"f","kind":"remote","localPort":80,"targetHost":"h",
        "targetPort":81,"bindAll":true,"autoStart":true,"name":"web"})");
    ASSERT_TRUE(flags);
    EXPECT_TRUE(flags->bindAll && flags->autoStart);
    EXPECT_EQ(flags->name, "web");

    // Only the JSON value true turns a switch on.
    auto loose = parse(R"({"id":"l","kind":"dynamic","localPort":1,"bindAll":"true",
        "autoStart":1,"name":7})");
    // A wrong type in an optional member falls back to its default and the rule survives. A wrong
    // type in a required one, such as localPort "1" in the next test, drops the whole rule.
    ASSERT_TRUE(loose);
    EXPECT_FALSE(loose->bindAll || loose->autoStart);
    EXPECT_EQ(loose->name, "");
}

TEST(ForwardRule, DropsElementsItCannotUse)
{
    // Kinds are matched with their case, so "Local" is refused. Cut to 16 bits, 65536 would become
    // 0, -1 would become 65535 and 70000 would become 4464. The last element shows that a target
    // port is checked when present, even for a dynamic rule, which can do without one.
    const char* const unusable[] = {
        R"([1])",
        R"("text")",
        R"({"kind":"local","localPort":1,"targetHost":"h","targetPort":2})",
        R"({"id":"x","kind":"Local","localPort":1,"targetHost":"h","targetPort":2})",
        R"({"id":"x","kind":"local","localPort":"1","targetHost":"h","targetPort":2})",
        R"({"id":"x","kind":"local","localPort":1,"targetHost":"h"})",
        R"({"id":"x","kind":"remote","localPort":1,"targetPort":2})",
        // Ports outside 1-65535 are dropped rather than wrapped to another port.
        R"({"id":"x","kind":"local","localPort":0,"targetHost":"h","targetPort":2})",
        R"({"id":"x","kind":"local","localPort":65536,"targetHost":"h","targetPort":2})",
        R"({"id":"x","kind":"local","localPort":80,"targetHost":"h","targetPort":0})",
        R"({"id":"x","kind":"remote","localPort":80,"targetHost":"h","targetPort":-1})",
        R"({"id":"x","kind":"dynamic","localPort":-80})",
        R"({"id":"x","kind":"dynamic","localPort":1080,"targetPort":70000})",
    };
    for (const char* json : unusable)
        EXPECT_FALSE(parse(json)) << json;
    // The ends of the range, 65535 and 1, are both accepted.
    EXPECT_TRUE(parse(R"({"id":"x","kind":"local","localPort":65535,"targetHost":"h",
        "targetPort":1})"));
}

TEST(ForwardRule, WritesMembersInTheirOrderAndOnlyWhenSet)
{
    ForwardRule r = rule("1-0", ForwardKind::local, 8080, "db", 5432);
    // The comparison is of the exact text, so member order counts. Switches that are off and an
    // empty name are left out.
    EXPECT_EQ(r.toJson().dump(),
        R"({"id":"1-0","kind":"local","localPort":8080,"targetHost":"db","targetPort":5432})");
    // The rule still holds db and 5432 from before, yet a dynamic rule is written without its
    // target.
    r.kind = ForwardKind::dynamic;
    r.bindAll = r.autoStart = true;
    r.name = QStringLiteral("代理");
    EXPECT_EQ(QString::fromStdString(r.toJson().dump()),
        QStringLiteral(
            R"({"id":"1-0","kind":"dynamic","localPort":8080,"bindAll":true,"autoStart":true,"name":"代理"})"));
    EXPECT_EQ(ForwardRule::fromJson(r.toJson())->name, r.name);
}

TEST(ForwardRule, ClashesAndLabels)
{
    const ForwardRule local = rule("a", ForwardKind::local, 8080, "h", 1);
    const ForwardRule dynamic = rule("b", ForwardKind::dynamic, 8080);
    const ForwardRule remote1 = rule("c", ForwardKind::remote, 8080, "h", 1);
    const ForwardRule remote2 = rule("d", ForwardKind::remote, 8080, "h", 1);
    // Local and dynamic rules on one port clash whatever the server, while two remote rules clash
    // only on the same server. A local and a remote rule may share a number. A rule never clashes
    // with itself: the pair of identical rules has the same id, so saving an edited rule is not
    // blocked by its own port.
    struct Case {
        ForwardRule a, b;
        bool sameServer, clash;
    } cases[] = {
        {local, dynamic, false, true},
        {local, dynamic, true, true},
        {remote1, remote2, false, false},
        {remote1, remote2, true, true},
        {local, remote1, true, false},
        {local, local, true, false},
        {local, rule("e", ForwardKind::local, 8081, "h", 1), true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a.clashesWith(c.b, c.sameServer), c.clash)
            << c.a.id.toStdString() << " " << c.b.id.toStdString() << " " << c.sameServer;

    // The address in the label follows bindAll: loopback when off, every interface when on.
    ForwardRule open = dynamic;
    open.localPort = 1080;
    EXPECT_EQ(open.localLabel(), "127.0.0.1:1080");
    open.bindAll = true;
    EXPECT_EQ(open.localLabel(), "0.0.0.0:1080");
}

// Sessions made within one test share its store, so a second session sees what the first one
// wrote. Each test gets a fresh fixture and so starts with an empty store.
class ForwardStore : public testing::Test {
protected:
    void SetUp() override { useLocalizations(AppLocalizationsEn()); }

    // The null arguments are enough here because these tests only touch the settings. The server
    // id 7 is the ending of the settings keys used below.
    std::unique_ptr<ForwardSession> session()
    {
        protocol::Server server;
        server.id = 7;
        server.name = "db";
        return std::make_unique<ForwardSession>(nullptr, nullptr, server, store);
    }
    // Indexing adds an empty entry when the key is missing, so this cannot show that an entry was
    // deleted. Tests of deletion use count() instead.
    [[nodiscard]] QString stored() const { return store->values[QStringLiteral("forwards.7")]; }

    std::shared_ptr<MemorySettingsStore> store = std::make_shared<MemorySettingsStore>();
};

TEST_F(ForwardStore, UnreadableEntriesGiveNoRules)
{
    // In turn: text that does not parse, JSON that is not a list, and a list whose elements are
    // all unusable. Loading still completes in each case.
    for (const char* value : {"not json", "{}", "[1,{\"id\":3}]"}) {
        store->values[QStringLiteral("forwards.7")] = QString::fromUtf8(value);
        auto s = session();
        run(s->load());
        EXPECT_TRUE(s->loaded());
        EXPECT_TRUE(s->rules().empty()) << value;
    }
}

TEST_F(ForwardStore, SaveKeepsPositionsAndRemovingTheLastRuleDeletesTheEntry)
{
    auto s = session();
    // Both ids are taken before either rule is saved, so they must differ without help from the
    // stored list.
    const ForwardRule a = rule(s->newId(), ForwardKind::local, 15432, "127.0.0.1", 5432);
    const ForwardRule b = rule(s->newId(), ForwardKind::dynamic, 1080);
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(b.id.endsWith("-1"));
    run(s->save(a));
    run(s->save(b));
    // The copy keeps its id, so saving it replaces the first rule in place instead of adding a
    // third.
    ForwardRule edited = a;
    edited.localPort = 15433;
    run(s->save(edited));
    ASSERT_EQ(s->rules().size(), 2u);
    EXPECT_EQ(s->rules()[0], edited);
    EXPECT_EQ(stored(),
        QStringLiteral(
            R"([{"id":"%1","kind":"local","localPort":15433,"targetHost":"127.0.0.1","targetPort":5432},{"id":"%2","kind":"dynamic","localPort":1080}])")
            .arg(a.id, b.id));

    // A fresh session reads the same rules back.
    auto again = session();
    run(again->load());
    EXPECT_EQ(again->rules(), s->rules());

    run(s->remove(edited));
    // With no rule left the entry itself goes, rather than staying behind as an empty list.
    run(s->remove(b));
    EXPECT_TRUE(s->rules().empty());
    EXPECT_FALSE(store->values.count(QStringLiteral("forwards.7")));
}

TEST_F(ForwardStore, ReloadReadsWhatSyncWroteOnlyOnceLoaded)
{
    auto s = session();
    int notified = 0;
    QObject::connect(s.get(), &ForwardSession::changed, [&] { ++notified; });
    store->values[QStringLiteral("forwards.7")] = R"([{"id":"a","kind":"dynamic","localPort":1}])";
    // Before the first load a reload does nothing: the session stays unloaded and no change is
    // signalled, although the store already holds a rule.
    run(s->reload());
    EXPECT_FALSE(s->loaded());
    EXPECT_EQ(notified, 0);
    run(s->load());
    ASSERT_EQ(s->rules().size(), 1u);
    store->values[QStringLiteral("forwards.7")] = R"([{"id":"b","kind":"dynamic","localPort":2}])";
    run(s->reload());
    // The reload replaces the list instead of merging into it: rule "a" is gone and only "b"
    // remains.
    ASSERT_EQ(s->rules().size(), 1u);
    EXPECT_EQ(s->rules()[0].id, "b");
}

TEST_F(ForwardStore, OpeningToOthersIsConfirmedPerDeviceNotBySync)
{
    // A rule that arrives with bindAll (as sync brings it) is not open on this device.
    store->values[QStringLiteral("forwards.7")]
        = R"([{"id":"a","kind":"dynamic","localPort":1080,"bindAll":true,"autoStart":true}])";
    auto s = session();
    run(s->load());
    // A copy, so it stays valid while the saves and the removal below change the session's list.
    const ForwardRule synced = s->rules().at(0);
    EXPECT_FALSE(s->openHere(synced));

    run(s->confirmOpenHere(synced));
    EXPECT_TRUE(s->openHere(synced));
    // The confirmation is kept as a list of rule ids under a key of its own, apart from the rules.
    EXPECT_EQ(store->values[QStringLiteral("thisDevice.forwardsOpen.7")], R"(["a"])");

    // Saving here with bindAll confirms; saving without withdraws.
    ForwardRule mine = rule(s->newId(), ForwardKind::local, 8080, "h", 80);
    mine.bindAll = true;
    run(s->save(mine));
    EXPECT_TRUE(s->openHere(mine));
    mine.bindAll = false;
    run(s->save(mine));
    EXPECT_FALSE(s->openHere(mine));
    // The list of open ids went from "a" to "a" with the new rule's id and back to "a". Removing
    // that rule empties it, and the entry is deleted.
    run(s->remove(synced));
    EXPECT_FALSE(store->values.count(QStringLiteral("thisDevice.forwardsOpen.7")));
}

// A profile that cannot be written: every change is thrown to its caller, and the list goes back
// to what the profile holds, so a rule that was not stored never looks stored.
TEST_F(ForwardStore, AFailedWriteIsThrownAndTheListKeepsWhatIsStored)
{
    // This local hides the fixture's stored() within the test.
    const QString stored = R"([{"id":"a","kind":"dynamic","localPort":1080}])";
    // It names "b", which has no stored rule yet, and not "a". Both entries must come through each
    // failed change untouched.
    const QString open = R"(["b"])";
    ForwardRule a = rule("a", ForwardKind::dynamic, 1080);
    ForwardRule b = rule("b", ForwardKind::local, 8080, "h", 80);
    b.bindAll = true;
    // Same id as the stored rule with another port, so saving it is an edit.
    ForwardRule moved = a;
    moved.localPort = 1081;
    struct Case {
        const char* what;
        std::function<QCoro::Task<void>(ForwardSession&)> change;
    };
    const std::vector<Case> cases {
        {"new rule", [&](ForwardSession& s) { return s.save(b); }},
        {"edited rule", [&](ForwardSession& s) { return s.save(moved); }},
        {"removed rule", [&](ForwardSession& s) { return s.remove(a); }},
        {"confirmed here", [&](ForwardSession& s) { return s.confirmOpenHere(a); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store->values = {{QStringLiteral("forwards.7"), stored},
            {QStringLiteral("thisDevice.forwardsOpen.7"), open}};
        // The store outlives each round, so the failure set by the previous case has to be cleared
        // before the next session loads.
        store->failWrites.reset();
        auto s = session();
        run(s->load());
        const std::vector<ForwardRule> before = s->rules();
        // Set only after the load, so that the change is what fails.
        store->failWrites = "attempt to write a readonly database";
        // Stays empty if nothing is thrown, which makes the comparison below fail.
        std::string thrown;
        try {
            run(c.change(*s));
        } catch (const bindings::BackendError& e) {
            thrown = e.message();
        }
        EXPECT_EQ(thrown, "attempt to write a readonly database");
        EXPECT_EQ(s->rules(), before);
        // Matters most for the last case: a confirmation that could not be written must not count
        // in memory either.
        EXPECT_FALSE(s->openHere(a));
        EXPECT_EQ(store->values[QStringLiteral("forwards.7")], stored);
        EXPECT_EQ(store->values[QStringLiteral("thisDevice.forwardsOpen.7")], open);
    }
}

} // namespace tarnwick::test
