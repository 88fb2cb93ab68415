// Servers, jump links, credentials, proxies and settings in a profile database.
#include "store_fixture.h"

using namespace tarnwick;
using namespace tarnwick::bindings;
using tarnwick::test::run;

namespace {

class Servers : public test::StoreTest {};

TEST_F(Servers, SaveListAndDeleteKeepTheirRecords)
{
    auto s = newServer("web");
    s.group = "prod";
    s.keyLabel = KeyLabel{"id_ed25519", KeySource::file, 1700000000000};
    const auto saved = save(s);
    EXPECT_NE(saved.id, 0);
    auto rdp = newServer("desk", "10.0.0.9");
    rdp.port = 3389;
    rdp.rdp = RdpOptions{"CORP", 0, 0, true, RdpClipboard::localToRemote, RdpAudio::never};
    const auto desk = save(rdp);

    const auto list = run(api::servers::listServers());
    ASSERT_EQ(list.size(), 2u);
    auto expected = s;
    expected.id = saved.id;
    EXPECT_EQ(list[0], expected);
    rdp.id = desk.id;
    EXPECT_EQ(list[1], rdp);

    auto renamed = list[0];
    renamed.name = "web-1";
    renamed.keyLabel.reset();
    EXPECT_EQ(save(renamed), renamed);

    run(api::servers::deleteServer(saved.id));
    ASSERT_EQ(run(api::servers::listServers()).size(), 1u);
    EXPECT_FALSE(failureOf(api::servers::deleteServer(saved.id)).empty());
}

TEST_F(Servers, RefusesAServerWithoutHostOrPort)
{
    EXPECT_FALSE(failureOf(api::servers::saveServer(newServer("x", "  "), {})).empty());
    auto s = newServer("x");
    s.port = 0;
    EXPECT_FALSE(failureOf(api::servers::saveServer(s, {})).empty());
    EXPECT_TRUE(run(api::servers::listServers()).empty());
}

TEST_F(Servers, AbsentSecretsKeepTheStoredOnes)
{
    const auto s = save(newServer("web", "10.0.0.1", AuthMethod::key),
                        {"pw-1", "-----BEGIN KEY-----", "phrase-1"});
    save(s, {});
    EXPECT_EQ(secret(s.id), "pw-1");
    EXPECT_EQ(secret(s.id, SavedSecretKind::passphrase), "phrase-1");

    save(s, {std::nullopt, "-----BEGIN OTHER KEY-----", std::nullopt});
    EXPECT_EQ(secret(s.id), "pw-1");
    EXPECT_EQ(secret(s.id, SavedSecretKind::passphrase), "phrase-1");

    save(s, {"pw-2", std::nullopt, std::nullopt});
    EXPECT_EQ(secret(s.id), "pw-2");
    // An empty password leaves the server without one.
    save(s, {"", std::nullopt, std::nullopt});
    EXPECT_EQ(secret(s.id), std::nullopt);

    EXPECT_FALSE(failureOf(api::servers::getSavedSecret(s.id + 100, SavedSecretKind::password)).empty());
}

TEST_F(Servers, JumpLinks)
{
    const auto bastion = save(newServer("bastion"));
    const auto app = save(newServer("app", "10.0.0.2"));
    const auto db = save(newServer("db", "10.0.0.3"));
    EXPECT_EQ(run(api::servers::getServerJump(app.id)), std::nullopt);

    run(api::servers::setServerJump(app.id, bastion.id));
    run(api::servers::setServerJump(db.id, app.id));
    EXPECT_EQ(run(api::servers::getServerJump(app.id)), bastion.id);

    // Loops, self-jumps and unknown servers are refused.
    EXPECT_FALSE(failureOf(api::servers::setServerJump(bastion.id, db.id)).empty());
    EXPECT_FALSE(failureOf(api::servers::setServerJump(app.id, app.id)).empty());
    EXPECT_FALSE(failureOf(api::servers::setServerJump(app.id, 9999)).empty());
    EXPECT_EQ(run(api::servers::getServerJump(bastion.id)), std::nullopt);

    run(api::servers::setServerJump(db.id, std::nullopt));
    EXPECT_EQ(run(api::servers::getServerJump(db.id)), std::nullopt);

    // Deleting a jump server leaves the servers behind it reached directly.
    run(api::servers::deleteServer(bastion.id));
    EXPECT_EQ(run(api::servers::getServerJump(app.id)), std::nullopt);
}

TEST_F(Servers, CredentialsAndTheirLinks)
{
    SavedCredential c;
    c.name = "  deploy password ";
    c.kind = CredentialKind::password;
    c.username = " deploy ";
    const auto saved = run(api::credentials::saveCredential(c, {"cred-pw", std::nullopt, std::nullopt}));
    EXPECT_NE(saved.id, 0);
    EXPECT_GT(saved.createdAt, 0);
    EXPECT_EQ(saved.name, "deploy password");
    EXPECT_EQ(saved.username, "deploy");
    EXPECT_TRUE(saved.servers.empty());

    const auto server = save(newServer("web", "10.0.0.1", AuthMethod::credential));
    run(api::credentials::setServerCredential(server.id, saved.id));
    EXPECT_EQ(run(api::credentials::getServerCredential(server.id)), saved.id);
    auto list = run(api::credentials::listCredentials());
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].servers.size(), 1u);
    EXPECT_EQ(list[0].servers[0].id, server.id);
    // A credential login reveals the credential's secret.
    EXPECT_EQ(secret(server.id), "cred-pw");

    // Editing without secrets keeps them; a new kind drops the secrets of the old one.
    auto edited = list[0];
    edited.servers.clear();
    edited.name = "deploy";
    run(api::credentials::saveCredential(edited, {}));
    EXPECT_EQ(secret(server.id), "cred-pw");
    edited.kind = CredentialKind::key;
    run(api::credentials::saveCredential(edited, {std::nullopt, "-----BEGIN KEY-----", ""}));
    EXPECT_EQ(secret(server.id), std::nullopt);

    EXPECT_FALSE(failureOf(api::credentials::setServerCredential(server.id, 777)).empty());
    EXPECT_FALSE(failureOf(api::credentials::saveCredential(SavedCredential{}, {})).empty());

    run(api::credentials::setServerCredential(server.id, std::nullopt));
    EXPECT_EQ(run(api::credentials::getServerCredential(server.id)), std::nullopt);

    run(api::credentials::setServerCredential(server.id, saved.id));
    run(api::credentials::deleteCredential(saved.id));
    EXPECT_TRUE(run(api::credentials::listCredentials()).empty());
    EXPECT_EQ(run(api::credentials::getServerCredential(server.id)), std::nullopt);
}

TEST_F(Servers, ProxyPasswordRules)
{
    const auto s = save(newServer("web"));
    EXPECT_EQ(run(api::proxy::getServerProxy(s.id)), std::nullopt);

    const ProxyEndpoint withUser{ProxyKind::socks5, "proxy.local", 1080, "alice"};
    run(api::proxy::setServerProxy(s.id, withUser, "proxy-pw"));
    EXPECT_EQ(run(api::proxy::getServerProxy(s.id)), withUser);
    EXPECT_EQ(rawProfileBytes("profile").indexOf("proxy-pw"), -1);

    // Absent keeps the password; the endpoint may change meanwhile.
    const ProxyEndpoint http{ProxyKind::http, "proxy.local", 3128, "alice"};
    run(api::proxy::setServerProxy(s.id, http, std::nullopt));
    EXPECT_EQ(run(api::proxy::getServerProxy(s.id)), http);

    // The password survives a save of the server itself.
    save(s, {});
    EXPECT_EQ(run(api::proxy::getServerProxy(s.id)), http);

    // No user name and an empty password: no password remains.
    const ProxyEndpoint anonymous{ProxyKind::http, "proxy.local", 3128, std::nullopt};
    run(api::proxy::setServerProxy(s.id, anonymous, ""));
    EXPECT_EQ(run(api::proxy::getServerProxy(s.id)), anonymous);

    run(api::proxy::setServerProxy(s.id, std::nullopt, std::nullopt));
    EXPECT_EQ(run(api::proxy::getServerProxy(s.id)), std::nullopt);

    EXPECT_FALSE(failureOf(api::proxy::setServerProxy(s.id, ProxyEndpoint{ProxyKind::http, "", 80, {}}, {})).empty());
    EXPECT_FALSE(failureOf(api::proxy::setServerProxy(4242, withUser, {})).empty());
}

TEST_F(Servers, SettingsByKeyAndPrefix)
{
    run(api::settings::setSetting("notes.item.1", "one"));
    run(api::settings::setSetting("notes.item.2", "two"));
    run(api::settings::setSetting("notes.items", "not an item"));
    run(api::settings::setSetting("notesXitem.3", "pattern bait"));
    run(api::settings::setSetting("theme.user.a'; DROP TABLE settings; --", "{}"));
    run(api::settings::setSetting("notes.item.2", "two again"));
    run(api::settings::setSetting("主题.甲", "1"));

    EXPECT_EQ(run(api::settings::getSetting("notes.item.2")), "two again");
    const auto items = run(api::settings::listSettings("notes.item."));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (SettingEntry{"notes.item.1", "one"}));
    EXPECT_EQ(items[1], (SettingEntry{"notes.item.2", "two again"}));
    // Pattern characters in a prefix match only themselves.
    EXPECT_TRUE(run(api::settings::listSettings("notes_item")).empty());
    EXPECT_TRUE(run(api::settings::listSettings("notes%")).empty());
    EXPECT_TRUE(run(api::settings::listSettings("nothing.")).empty());
    EXPECT_EQ(run(api::settings::listSettings("主题.")), (std::vector<SettingEntry>{{"主题.甲", "1"}}));
    EXPECT_EQ(run(api::settings::listSettings("")).size(), 6u);

    run(api::settings::setSetting("notes.item.1", std::nullopt));
    EXPECT_EQ(run(api::settings::getSetting("notes.item.1")), std::nullopt);
    EXPECT_EQ(run(api::settings::listSettings("notes.item.")).size(), 1u);

    // The settings belong to the profile that is open.
    openProfile("other");
    EXPECT_EQ(run(api::settings::getSetting("notes.item.2")), std::nullopt);
    openProfile("profile");
    EXPECT_EQ(run(api::settings::getSetting("notes.item.2")), "two again");
}

}  // namespace
