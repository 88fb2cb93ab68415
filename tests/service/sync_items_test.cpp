// The synced items, the scope and the vault over the wire: what a session token alone can and
// cannot do to encrypted data, conflicts, holds' refusals of bad changes, the atomic rekey and
// the tombstones' horizon.
#include "service_api.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace tarnwick::test {
namespace {

// sodium_base64_ENCODED_LEN counts the terminating zero that sodium_bin2base64 writes, so the
// buffer must have room for it and pop_back then takes it off. 24 bytes need 33 characters of
// buffer and give a string of 32.
std::string base64(const std::string& bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
        bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// A proof key and the envelope that carries its verifier (the boxes are the client's business).
struct Vault {
    std::string proof;
    // The verifier is the unkeyed 32-byte BLAKE2b hash of the proof, while header() sends the
    // proof itself. The two match only when both come from the same Vault, so tests that change
    // keys take the envelope and the later headers from one object.
    nlohmann::json envelope(int64_t epoch) const
    {
        unsigned char hash[32];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(proof.data()),
            proof.size(), nullptr, 0);
        const nlohmann::json box = {{"nonce", base64(std::string(24, 'n'))}, {"ct", "AA=="}};
        const nlohmann::json kdf
            = {{"alg", "argon2id13"}, {"ops", 1}, {"mem", 8192}, {"salt", "AA=="}};
        // The hash is copied with an explicit length because it may contain zero bytes, which
        // would cut short a string built from a plain pointer.
        return {{"epoch", epoch}, {"kdf", kdf}, {"password_box", box}, {"recovery_kdf", kdf},
            {"recovery_box", box},
            {"auth_verifier", base64(std::string(reinterpret_cast<char*>(hash), 32))}};
    }
    httplib::Headers header() const { return {{"X-Vault-Proof", base64(proof)}}; }
};

// `base` is the version the client believes is stored, 0 for an id it has not written yet. The
// epoch defaults to 1 to match vault.envelope(1), and plain changes carry it too. After a rekey an
// encrypted change has to pass 2.
nlohmann::json change(
    const std::string& id, int64_t base, bool encrypted, int64_t epoch = 1, bool deleted = false)
{
    return {{"id", id}, {"kind", "k"}, {"base_version", base}, {"deleted", deleted},
        {"encrypted", encrypted}, {"epoch", epoch}, {"data", base64("opaque")}};
}

// All tests use one shared server, so SetUp resets it before signing in: each test starts from a
// clean account and a token issued after the reset. No vault exists until a test puts one.
class SyncItems : public ::testing::Test {
protected:
    void SetUp() override
    {
        server().reset();
        token = api.signIn("items@example.org")["token"];
    }
    static ServiceServer& server() { return ServiceServer::shared(); }
    // A list of changes (a vector: nlohmann reads a braced list of one as that one value).
    Answer batch(const std::vector<nlohmann::json>& changes, const httplib::Headers& headers = {})
    {
        // Without `headers` the call carries the session token alone, which is how the tests ask
        // what is refused for want of a proof.
        return api.request(
            "POST", "/v1/items/batch", {{"changes", nlohmann::json(changes)}}, token, headers);
    }
    // The account's plan with other limits.
    void limits(const nlohmann::json& limits)
    {
        // The e-mail must be the one SetUp signs in with. A failed ASSERT here leaves only this
        // helper, and the calling test goes on with the old limits.
        ASSERT_EQ(api.post("/test/plan",
                         {{"email", "items@example.org"}, {"plan_id", "free"}, {"limits", limits}})
                      .status,
            204);
    }
    ServiceApi api {server()};
    std::string token;
    Vault vault {std::string(32, 'p')};
};

} // namespace

TEST_F(SyncItems, EncryptedItemsNeedTheVaultsProof)
{
    // Before a vault exists the refusal is no_vault, not a demand for a proof.
    EXPECT_EQ(batch({change("server.a", 0, true)}).error(), "no_vault");
    // Creating the vault answers 201. Putting the very same envelope again is still refused, so
    // this call never replaces a vault.
    ASSERT_EQ(api.request("PUT", "/v1/vault", vault.envelope(1), token).status, 201);
    EXPECT_EQ(api.request("PUT", "/v1/vault", vault.envelope(1), token).error(), "vault_exists");
    EXPECT_EQ(api.get("/v1/vault", token).body["epoch"], 1);

    // A session token alone neither writes nor deletes nor purges encrypted data.
    EXPECT_EQ(batch({change("server.a", 0, true)}).error(), "vault_proof_required");
    // A well-formed proof of the right length but from another key gets the same answer as no
    // proof at all.
    const Vault thief {std::string(32, 't')};
    EXPECT_EQ(batch({change("server.a", 0, true)}, thief.header()).error(), "vault_proof_required");
    // One proof header serves the whole batch, in which encrypted and plain changes may be mixed.
    const auto written
        = batch({change("server.a", 0, true), change("notes.item.n", 0, false)}, vault.header());
    ASSERT_EQ(written.status, 200) << written.text;
    EXPECT_EQ(written.body["applied"].size(), 2u);
    // A first write with base 0 is stored as version 1, and the next change of this item must
    // therefore name 1 as its base.
    EXPECT_EQ(written.body["applied"][0]["version"], 1);
    // The deletion calls itself plain and names epoch 0, but the item held under that id is
    // encrypted, and that is what decides that a proof is needed.
    EXPECT_EQ(batch({change("server.a", 1, false, 0, true)}).error(), "vault_proof_required");
    EXPECT_EQ(
        api.request("PUT", "/v1/scope/servers", {{"on", false}, {"purge", true}}, token).error(),
        "vault_proof_required");
    // Plain items need no proof; an old base version is a conflict.
    const auto conflict = batch({change("notes.item.n", 0, false)});
    // A conflict is the outcome of one change, not a failure of the call, so the status stays 200
    // and the item's current version comes back in the body.
    ASSERT_EQ(conflict.status, 200);
    EXPECT_EQ(
        conflict.body["conflicts"][0], (nlohmann::json {{"id", "notes.item.n"}, {"current", 1}}));
    // Another epoch than the vault's: nothing of the batch applies.
    EXPECT_EQ(
        batch({change("notes.item.m", 0, false), change("server.b", 0, true, 2)}, vault.header())
            .error(),
        "key_epoch_changed");
    // Still only server.a and notes.item.n: the change to notes.item.m was fine by itself, but
    // went down with its batch.
    EXPECT_EQ(api.get("/v1/items?since=0", token).body["items"].size(), 2u);

    // Changes the service refuses outright.
    for (const auto& bad : {change("thisDevice.name", 0, false), change("server.c", 0, false),
             change("notes.item.x", 0, true), change("", 0, false)})
        EXPECT_EQ(batch({bad}, vault.header()).error(), "invalid_request") << bad;
    // Either change would do alone; the same id twice in one batch is what is refused. Both are
    // plain, so no proof is sent.
    EXPECT_EQ(batch({change("notes.item.x", 0, false), change("notes.item.x", 0, false)}).error(),
        "invalid_request");
    // The ids all differ, so the rule against duplicates cannot be what refuses these 501 changes.
    std::vector<nlohmann::json> many;
    for (int i = 0; i < 501; ++i)
        many.push_back(change("notes.item." + std::to_string(i), 0, false));
    EXPECT_EQ(batch(many).error(), "batch_too_large");
}

// The steps build on one another: the rekey relies on the versions written first, the purge on the
// proof the rekey installed, and the horizon on the tombstones left by the drop and the purge.
// Moving one step changes what the later ones may expect.
TEST_F(SyncItems, ScopeRekeyAndHorizon)
{
    ASSERT_EQ(api.request("PUT", "/v1/vault", vault.envelope(1), token).status, 201);
    ASSERT_EQ(batch({change("server.a", 0, true), change("server.b", 0, true),
                        change("credential.c", 0, true), change("notes.item.n", 0, false)},
                  vault.header())
                  .status,
        200);

    // The scope: all on at first; purging servers takes credentials too, with the proof.
    auto scope = api.get("/v1/scope", token);
    EXPECT_EQ(scope.body["cloudSpace"], true);
    const int64_t rev = scope.body["rev"];
    EXPECT_EQ(api.request("PUT", "/v1/scope/everything", {{"on", false}}, token).status, 404);
    // A purge goes only with switching a part off; together with "on" it is refused.
    EXPECT_EQ(api.request("PUT", "/v1/scope/notes", {{"on", true}, {"purge", true}}, token).error(),
        "invalid_request");
    // Switched off without a purge, the notes stay stored, which is why the last pull of this test
    // still returns one.
    ASSERT_EQ(api.request("PUT", "/v1/scope/notes", {{"on", false}}, token).status, 204);
    scope = api.get("/v1/scope", token);
    EXPECT_EQ(scope.body["notes"], false);
    EXPECT_GT(scope.body["rev"].get<int64_t>(), rev);
    // A pull names the scope's revision as well, so a client can notice a changed scope without
    // asking for it separately.
    EXPECT_EQ(api.get("/v1/items?since=0", token).body["scope_rev"], scope.body["rev"]);

    // The rekey must cover every live encrypted item at its stored version.
    const Vault next {std::string(32, 'q')};
    // The header proves the old key while the envelope brings the new verifier and epoch 2. `drop`
    // names the encrypted items that are given up instead of being sent again.
    const auto rekey
        = [&](const std::vector<nlohmann::json>& items, const std::vector<std::string>& drop) {
              return api.request("POST", "/v1/vault/rekey",
                  {{"from_epoch", 1}, {"envelope", next.envelope(2)},
                      {"items", nlohmann::json(items)}, {"drop", nlohmann::json(drop)}},
                  token, vault.header());
          };
    const auto item = [](const std::string& id, int64_t base) {
        return nlohmann::json {
            {"id", id}, {"kind", "k"}, {"base_version", base}, {"data", base64("again")}};
    };
    // server.b is neither sent again nor dropped.
    EXPECT_EQ(rekey({item("server.a", 1)}, {"credential.c"}).error(), "rekey_conflict");
    // Everything is covered here, but server.a is named at base 0 while version 1 is stored.
    EXPECT_EQ(rekey({item("server.a", 0), item("server.b", 1)}, {"credential.c"}).error(),
        "rekey_conflict");
    // The plain note need not be named. That from_epoch 1 and base version 1 still fit shows that
    // the two refused attempts changed nothing.
    ASSERT_EQ(rekey({item("server.a", 1), item("server.b", 1)}, {"credential.c"}).status, 204);
    EXPECT_EQ(api.get("/v1/vault", token).body["epoch"], 2);
    // The change names the right new epoch, so only the old proof can be the reason for the
    // refusal.
    EXPECT_EQ(
        batch({change("server.d", 0, true, 2)}, vault.header()).error(), "vault_proof_required");
    const auto plan = api.get("/v1/plan", token);
    EXPECT_EQ(plan.body["servers_used"], 2);
    EXPECT_EQ(plan.body["credentials_used"], 0);

    // A purge of servers with the new proof.
    ASSERT_EQ(api.request("PUT", "/v1/scope/servers", {{"on", false}, {"purge", true}}, token,
                     next.header())
                  .status,
        204);
    EXPECT_EQ(api.get("/v1/plan", token).body["servers_used"], 0);

    // Tombstones go after 180 days; a pull from before them must start again, from zero.
    const int64_t last = api.get("/v1/items?since=0", token).body["next"];
    // Three steps of 61 days make 183, past the 180 of the tombstones. One jump of that length
    // would let the unused session expire, so each step is followed by a call.
    for (int i = 0; i < 3; ++i) { // Used now and then, the session lasts.
        server().advanceClock(61 * 24 * 3600);
        ASSERT_EQ(api.get("/v1/scope", token).status, 200);
    }
    // Position 1 lies before the horizon, so a client there could miss deletions whose tombstones
    // are gone. Zero is exempt, since it starts with nothing to delete.
    EXPECT_EQ(api.get("/v1/items?since=1", token).error(), "resync_required");
    const auto whole = api.get("/v1/items?since=0", token);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body["items"].size(), 1u); // The note.
    EXPECT_EQ(whole.body["horizon"], last);
    // The horizon itself is still a valid starting point: no tombstone after it has been removed.
    EXPECT_EQ(api.get("/v1/items?since=" + std::to_string(last), token).status, 200);
}

TEST_F(SyncItems, APageOfLargeItemsStaysWithinWhatAClientReads)
{
    // A limit of 0 means no limit here: both items of 5 MiB are accepted under it.
    limits({{"item_limit", 0}, {"storage_total", 0}});
    nlohmann::json big = change("notes.item.a", 0, false);
    // 5 MiB is 5,242,880 bytes, or 6,990,508 characters in base64, so a page with both items would
    // carry nearly 14 million characters of data.
    big["data"] = base64(std::string(5 * 1024 * 1024, 'a'));
    ASSERT_EQ(batch({big}).status, 200);
    big["id"] = "notes.item.b";
    ASSERT_EQ(batch({big}).status, 200);
    const auto first = api.get("/v1/items?since=0", token);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body["items"].size(), 1u);
    // `more` is what tells the client to go on; a page with a single item does not mean that the
    // end is reached.
    EXPECT_EQ(first.body["more"], true);
    // The first page's `next` is the position to go on from. Getting exactly notes.item.b shows
    // that nothing is repeated or skipped at the break.
    const auto second
        = api.get("/v1/items?since=" + std::to_string(first.body["next"].get<int64_t>()), token);
    ASSERT_EQ(second.body["items"].size(), 1u);
    EXPECT_EQ(second.body["items"][0]["id"], "notes.item.b");
    EXPECT_EQ(second.body["more"], false);
}

TEST_F(SyncItems, ARekeyInPartsTakesItsPartsOnlyWithTheRekey)
{
    ASSERT_EQ(api.request("PUT", "/v1/vault", vault.envelope(1), token).status, 201);
    ASSERT_EQ(batch({change("server.a", 0, true), change("server.b", 0, true),
                        change("credential.c", 0, true)},
                  vault.header())
                  .status,
        200);
    const auto item = [](const std::string& id, int64_t base) {
        return nlohmann::json {
            {"id", id}, {"kind", "k"}, {"base_version", base}, {"data", base64("again")}};
    };
    const auto part = [&](const std::string& rekey, const std::vector<nlohmann::json>& items,
                          const httplib::Headers& proof) {
        // The proof is a parameter so that a part can also be sent without one. `rekey` is the
        // name under which the service collects the parts until the rekey of that name arrives.
        return api.request("POST", "/v1/vault/rekey/part",
            {{"from_epoch", 1}, {"rekey", rekey}, {"items", nlohmann::json(items)}}, token, proof);
    };
    const Vault next {std::string(32, 'q')};
    // Nothing is dropped, so the parts sent ahead and `items` together must cover all three
    // encrypted items, each exactly once.
    const auto rekey = [&](const std::string& id, const std::vector<nlohmann::json>& items) {
        return api.request("POST", "/v1/vault/rekey",
            {{"from_epoch", 1}, {"envelope", next.envelope(2)}, {"items", nlohmann::json(items)},
                {"drop", nlohmann::json::array()}, {"rekey", id}},
            token, vault.header());
    };

    EXPECT_EQ(part("r1", {item("server.a", 1)}, {}).error(), "vault_proof_required");
    // Parts are checked when they arrive, not only at the rekey: a base version that is not the
    // stored one and an id that is not held are both refused.
    EXPECT_EQ(part("r1", {item("server.a", 0)}, vault.header()).error(), "rekey_conflict");
    EXPECT_EQ(part("r1", {item("server.x", 1)}, vault.header()).error(), "rekey_conflict");
    EXPECT_EQ(part("", {item("server.a", 1)}, vault.header()).error(), "invalid_request");
    ASSERT_EQ(part("r1", {item("server.a", 1)}, vault.header()).status, 204);
    // Nothing changes before the rekey.
    const auto listed = api.get("/v1/items?since=0", token);
    for (const auto& i : listed.body["items"])
        EXPECT_EQ(i["version"], 1) << i;

    // A newer rekey drops the older one's parts: without server.a it does not cover everything.
    ASSERT_EQ(part("r2", {item("server.b", 1)}, vault.header()).status, 204);
    // server.a was sent under r1 only, so r2 has just server.b and credential.c.
    EXPECT_EQ(rekey("r2", {item("credential.c", 1)}).error(), "rekey_conflict");
    EXPECT_EQ(api.get("/v1/vault", token).body["epoch"], 1);
    // An item both sent ahead and with the rekey is one too many.
    ASSERT_EQ(part("r2", {item("server.a", 1)}, vault.header()).status, 204);
    EXPECT_EQ(
        rekey("r2", {item("credential.c", 1), item("server.b", 1)}).error(), "rekey_conflict");

    // This completes the set: server.a and server.b from the parts, credential.c from the call
    // itself. The duplicate refused just before cost no parts either.
    ASSERT_EQ(rekey("r2", {item("credential.c", 1)}).status, 204);
    EXPECT_EQ(api.get("/v1/vault", token).body["epoch"], 2);
    const auto items = api.get("/v1/items?since=0", token).body["items"];
    ASSERT_EQ(items.size(), 3u);
    // Items sent ahead and the one sent with the rekey must end up alike, each one version on and
    // under the new epoch.
    for (const auto& i : items) {
        EXPECT_EQ(i["version"], 2) << i;
        EXPECT_EQ(i["epoch"], 2) << i;
        EXPECT_EQ(i["data"], base64("again")) << i;
    }
}

// A deletion of an encrypted item keeps the client's authenticator as it came, under the vault's
// epoch; a rekey gives the tombstones the client names their new authenticators in place.
// Every stored byte counts against the plan's space and item limit: settings, forwarding
// rules and the authenticators deletions carry too. A deletion of an id the account never held
// is not kept.
TEST_F(SyncItems, EveryStoredByteCountsAgainstThePlan)
{
    limits({{"item_limit", 2000}, {"storage_total", 4000}});
    ASSERT_EQ(api.request("PUT", "/v1/vault", vault.envelope(1), token).status, 201);
    // Usage counts the decoded bytes, not the base64 text: 1500 bytes travel as 2000 characters
    // but are expected to add 1500.
    const auto sized = [](nlohmann::json change, size_t bytes) {
        change["data"] = base64(std::string(bytes, 'x'));
        return change;
    };
    // Each batch holds one change, so one of the three lists should name its fate. A "?" matches
    // no expected outcome and so fails the step.
    const auto outcome = [](const Answer& answer) -> std::string {
        if (!answer.body["applied"].empty())
            return "applied";
        if (!answer.body["conflicts"].empty())
            return "conflict";
        return answer.body["held"].empty() ? "?" : answer.body["held"][0].value("reason", "?");
    };
    struct Step {
        const char* what;
        nlohmann::json change;
        const char* outcome;
        int64_t used; // The account's usage after the step.
    };
    // The order matters, as each step starts from the usage before it. A third 1500 would make
    // 4500 of 4000, so it is held. 2500 breaks both limits, and the item limit of 2000 is the one
    // reported. The last deletion frees the rule's 1500 and adds 900: 3000 - 1500 + 900 = 2400.
    const std::vector<Step> steps {
        {"a setting", sized(change("appearance.a", 0, false), 1500), "applied", 1500},
        {"a forwarding rule", sized(change("forwards.s1", 0, true), 1500), "applied", 3000},
        {"a setting past the space", sized(change("appearance.b", 0, false), 1500), "storageFull",
            3000},
        {"a setting over the item limit", sized(change("appearance.c", 0, false), 2500), "tooLarge",
            3000},
        {"a deletion of an id never held", sized(change("server.never", 0, true, 1, true), 100),
            "conflict", 3000},
        {"an authenticator over the item limit",
            sized(change("forwards.s1", 1, true, 1, true), 2500), "tooLarge", 3000},
        {"a deletion with its authenticator", sized(change("forwards.s1", 1, true, 1, true), 900),
            "applied", 2400},
    };
    for (const auto& step : steps) {
        const auto answer = batch({step.change}, vault.header());
        // An ASSERT, because the later steps make no sense once one call has failed.
        ASSERT_EQ(answer.status, 200) << step.what;
        EXPECT_EQ(outcome(answer), step.outcome) << step.what;
        EXPECT_EQ(api.get("/v1/usage", token).body["used"], step.used) << step.what;
    }
    const auto stored = api.get("/v1/items?since=0", token);
    // Tombstones are listed by a pull too, so this also rules out that the refused deletion left
    // one.
    for (const auto& item : stored.body["items"])
        EXPECT_NE(item["id"], "server.never");
}

TEST_F(SyncItems, DeletionsOfEncryptedItemsKeepTheirAuthenticators)
{
    ASSERT_EQ(api.request("PUT", "/v1/vault", vault.envelope(1), token).status, 201);
    ASSERT_EQ(
        batch({change("server.a", 0, true), change("server.b", 0, true)}, vault.header()).status,
        200);
    nlohmann::json deletion = change("server.a", 1, true, 1, true);
    // Different from the item's own data, so the checks below can tell the authenticator from
    // leftover content.
    deletion["data"] = base64("deletion of a");
    EXPECT_EQ(batch({deletion}).error(), "vault_proof_required");
    // A deletion's epoch is checked like a write's: the proof is right, but the vault is still at
    // epoch 1.
    nlohmann::json stale = change("server.b", 1, true, 2, true);
    EXPECT_EQ(batch({stale}, vault.header()).error(), "key_epoch_changed");
    EXPECT_EQ(batch({change("notes.item.n", 0, true, 1, true)}, vault.header()).error(),
        "invalid_request");
    ASSERT_EQ(batch({deletion}, vault.header()).status, 200);
    auto items = api.get("/v1/items?since=0", token).body["items"];
    ASSERT_EQ(items.size(), 2u);
    // The deletion gave server.a a newer place in the sequence than server.b, so it is now listed
    // second.
    const nlohmann::json tombstone = items[1];
    EXPECT_EQ(tombstone["id"], "server.a");
    EXPECT_EQ(tombstone["deleted"], true);
    EXPECT_EQ(tombstone["encrypted"], true);
    EXPECT_EQ(tombstone["epoch"], 1);
    EXPECT_EQ(tombstone["data"], base64("deletion of a"));

    const Vault next {std::string(32, 'q')};
    const auto rekey = [&](int64_t version) {
        // server.b is the only live encrypted item and must be covered; server.a is already
        // deleted and goes under `tombstones` instead. json::array keeps a list of one an array.
        return api.request("POST", "/v1/vault/rekey",
            {{"from_epoch", 1}, {"envelope", next.envelope(2)},
                {"items",
                    nlohmann::json::array({{{"id", "server.b"}, {"kind", "k"}, {"base_version", 1},
                        {"data", base64("again")}}})},
                {"drop", nlohmann::json::array()},
                {"tombstones",
                    nlohmann::json::array({{{"id", "server.a"}, {"version", version},
                        {"data", base64("deletion of a, again")}}})}},
            token, vault.header());
    };
    // Version 1 was the item before its deletion, which raised it to 2. The wrong version refuses
    // the whole rekey, so the epoch stays at 1.
    EXPECT_EQ(rekey(1).error(), "rekey_conflict"); // Not the tombstone's version.
    EXPECT_EQ(api.get("/v1/vault", token).body["epoch"], 1);
    ASSERT_EQ(rekey(2).status, 204);
    items = api.get("/v1/items?since=0", token).body["items"];
    ASSERT_EQ(items.size(), 2u);
    // The rekey rewrote server.b and moved it behind server.a, so the two have changed places
    // since the earlier pull.
    EXPECT_EQ(items[0]["id"], "server.a"); // Its place in the sequence stays.
    EXPECT_EQ(items[0]["seq"], tombstone["seq"]);
    // Only the tombstone's authenticator and epoch are replaced; unlike a live item, its version
    // does not go up.
    EXPECT_EQ(items[0]["version"], 2);
    EXPECT_EQ(items[0]["epoch"], 2);
    EXPECT_EQ(items[0]["data"], base64("deletion of a, again"));
}

} // namespace tarnwick::test
