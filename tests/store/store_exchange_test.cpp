// Importing servers from an OpenSSH configuration and from our own export file.
#include "store_fixture.h"

using namespace tarnwick;
using namespace tarnwick::bindings;
using tarnwick::test::run;

namespace {

class Exchange : public test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", m_dir.path().toUtf8());
        QDir(m_dir.path()).mkpath(".ssh");
    }
    void TearDown() override { qputenv("HOME", m_oldHome); }

    void writeFile(const QString& relative, const std::string& content)
    {
        QFile f(m_dir.path() + "/" + relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(content));
    }

    static const ImportEntry* entry(const ImportPlan& plan, const std::string& name)
    {
        for (const auto& e : plan.entries) {
            if (e.name == name)
                return &e;
        }
        return nullptr;
    }

    static uint32_t indexOf(const ImportPlan& plan, const std::string& name)
    {
        for (size_t i = 0; i < plan.entries.size(); ++i) {
            if (plan.entries[i].name == name)
                return static_cast<uint32_t>(i);
        }
        ADD_FAILURE() << name << " not planned";
        return 0;
    }

    static const Server* byName(const std::vector<Server>& list, const std::string& name)
    {
        for (const auto& s : list) {
            if (s.name == name)
                return &s;
        }
        return nullptr;
    }

    QByteArray m_oldHome;
};

TEST_F(Exchange, PlansAndAppliesAnOpenSshConfiguration)
{
    const auto key = run(api::credentials::generateKeyPair("imported"));
    writeFile(".ssh/id_test", key.privateKey);
    writeFile(".ssh/not_a_key", "just some text\n");
    const QString marker = m_dir.path() + "/executed";
    const std::string config = "# A sample client configuration\n"
                               "Host web1 web-alias\n"
                               "    HostName 10.0.0.5\n"
                               "    User deploy\n"
                               "    Port=2222\n"
                               "    IdentityFile ~/.ssh/id_test\n"
                               "Host db\n"
                               "    HostName db.internal\n"
                               "    ProxyJump web-alias\n"
                               "    IdentityFile ~/.ssh/does_not_exist\n"
                               "Host evil\n"
                               "    HostName %h.example\n"
                               "    ProxyCommand touch "
        + marker.toStdString()
        + "\n"
          "    LocalCommand touch "
        + marker.toStdString()
        + "\n"
          "    IdentityFile /dev/zero\n"
          "    IdentityFile ~/.ssh/not_a_key\n"
          "Match exec \"touch "
        + marker.toStdString()
        + "\"\n"
          "    User root\n"
          "Host *.corp !skip.corp\n"
          "    User corp\n"
          "Host edge\n"
          "    ProxyJump admin@gw.example:2200\n"
          "Host badport\n"
          "    Port 70000\n"
          "Host *\n"
          "    User everyone\n"
          "    Port 22\n";

    const auto plan = run(api::exchange::planServerImport(config));
    EXPECT_EQ(plan.source, ImportSource::sshConfig);
    EXPECT_FALSE(plan.hasSecrets);
    std::vector<std::string> names;
    for (const auto& e : plan.entries)
        names.push_back(e.name);
    EXPECT_EQ(
        names, (std::vector<std::string> {"web1", "db", "evil", "edge", "admin@gw.example:2200"}));

    const auto* web = entry(plan, "web1");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->host, "10.0.0.5");
    EXPECT_EQ(web->port, 2222);
    EXPECT_EQ(web->username, "deploy");
    EXPECT_EQ(web->auth, AuthMethod::key);
    EXPECT_FALSE(web->exists);

    // Key files are noted by name, never read: whether they exist or hold a key changes nothing.
    const auto* db = entry(plan, "db");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->username, "everyone");
    EXPECT_EQ(db->auth, AuthMethod::key);
    EXPECT_EQ(db->jump, "web1");

    const auto* evil = entry(plan, "evil");
    ASSERT_TRUE(evil);
    EXPECT_EQ(evil->host, "evil.example");
    EXPECT_EQ(evil->username, "everyone"); // The Match block applies to nothing.
    EXPECT_EQ(evil->auth, AuthMethod::key);

    const auto* edge = entry(plan, "edge");
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->jump, "admin@gw.example:2200");
    const auto* gateway = entry(plan, "admin@gw.example:2200");
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->host, "gw.example");
    EXPECT_EQ(gateway->port, 2200);
    EXPECT_EQ(gateway->username, "admin");

    // Choosing db brings its jump server along.
    const auto created
        = run(api::exchange::applyServerImport(config, {indexOf(plan, "db")}, std::nullopt));
    ASSERT_EQ(created.size(), 2u);
    const auto* webServer = byName(created, "web1");
    const auto* dbServer = byName(created, "db");
    ASSERT_TRUE(webServer && dbServer);
    EXPECT_EQ(run(api::servers::getServerJump(dbServer->id)), webServer->id);
    using Noted = std::pair<const Server*, std::string>;
    for (const auto& [server, file] :
        {Noted {webServer, "id_test"}, Noted {dbServer, "does_not_exist"}}) {
        EXPECT_EQ(server->auth, AuthMethod::key);
        ASSERT_TRUE(server->keyLabel);
        EXPECT_EQ(server->keyLabel->name, file);
        EXPECT_EQ(server->keyLabel->source, KeySource::file);
        // No key was taken in: the user chooses the file in the server's settings.
        EXPECT_FALSE(run(api::credentials::getServerKeyInfo(server->id)));
    }

    EXPECT_FALSE(QFile::exists(marker)) << "a command of the configuration was run";

    // Planned again, the imported servers are known; choosing nothing creates nothing.
    const auto again = run(api::exchange::planServerImport(config));
    EXPECT_TRUE(entry(again, "web1")->exists);
    EXPECT_TRUE(entry(again, "db")->exists);
    EXPECT_FALSE(entry(again, "edge")->exists);
    EXPECT_TRUE(run(api::exchange::applyServerImport(config, {}, std::nullopt)).empty());
    EXPECT_FALSE(failureOf(api::exchange::applyServerImport(config, {99}, std::nullopt)).empty());

    // An entry whose jump server is already saved links to the saved one.
    const auto edgePlan
        = run(api::exchange::applyServerImport(config, {indexOf(again, "edge")}, std::nullopt));
    ASSERT_EQ(edgePlan.size(), 2u);
    EXPECT_EQ(run(api::servers::listServers()).size(), 4u);
}

TEST_F(Exchange, TextsWithoutServers)
{
    for (const std::string& text : {std::string(), std::string("# nothing\n\n"),
             std::string("Host *\n  User x\n"), std::string("{\"a\": 1}")}) {
        const auto plan = run(api::exchange::planServerImport(text));
        EXPECT_EQ(plan.source, ImportSource::sshConfig);
        EXPECT_TRUE(plan.entries.empty());
    }
    EXPECT_FALSE(
        failureOf(api::exchange::planServerImport("{\"format\": \"tarnwick-servers\"}")).empty());
}

TEST_F(Exchange, ExportAndImportWithAndWithoutAFilePassword)
{
    const auto bastion
        = save(newServer("bastion", "198.51.100.1"), {"bastion-pw", std::nullopt, std::nullopt});
    auto keyServer = newServer("app", "198.51.100.2", AuthMethod::key);
    keyServer.group = "prod";
    keyServer.keyLabel = KeyLabel {"laptop", KeySource::generated, 1700000000000};
    const auto pair = run(api::credentials::generateKeyPair("laptop"));
    const auto app = save(keyServer, {std::nullopt, pair.privateKey, "app-phrase"});
    run(api::servers::setServerJump(app.id, bastion.id));
    run(api::proxy::setServerProxy(
        bastion.id, ProxyEndpoint {ProxyKind::socks5, "p.local", 1080, "u"}, "proxy-pw"));

    const auto plainFile = run(api::exchange::exportServers(std::nullopt));
    EXPECT_EQ(plainFile, run(api::exchange::exportServers(std::string())));
    const auto sealedFile = run(api::exchange::exportServers(std::string("file password")));
    for (const char* secret : {"bastion-pw", "app-phrase", "proxy-pw", "OPENSSH PRIVATE"}) {
        EXPECT_EQ(plainFile.find(secret), std::string::npos) << secret;
        EXPECT_EQ(sealedFile.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(sealedFile.find("198.51.100.2"), std::string::npos);

    openProfile("target");
    auto plan = run(api::exchange::planServerImport(plainFile));
    EXPECT_EQ(plan.source, ImportSource::tarnwick);
    EXPECT_FALSE(plan.hasSecrets);
    plan = run(api::exchange::planServerImport(sealedFile));
    EXPECT_TRUE(plan.hasSecrets);
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[1].jump, "bastion");
    EXPECT_EQ(plan.entries[1].group, "prod");

    // A wrong password fails cleanly and creates nothing.
    EXPECT_FALSE(
        failureOf(api::exchange::applyServerImport(sealedFile, {0, 1}, std::string("wrong")))
            .empty());
    EXPECT_TRUE(run(api::servers::listServers()).empty());

    const auto created
        = run(api::exchange::applyServerImport(sealedFile, {0, 1}, std::string("file password")));
    ASSERT_EQ(created.size(), 2u);
    const auto* importedApp = byName(created, "app");
    const auto* importedBastion = byName(created, "bastion");
    ASSERT_TRUE(importedApp && importedBastion);
    auto expected = keyServer;
    expected.id = importedApp->id;
    EXPECT_EQ(*importedApp, expected);
    EXPECT_EQ(secret(importedBastion->id), "bastion-pw");
    EXPECT_EQ(secret(importedApp->id, SavedSecretKind::passphrase), "app-phrase");
    EXPECT_EQ(run(api::credentials::getServerKeyInfo(importedApp->id))->publicKey, pair.publicKey);
    EXPECT_EQ(run(api::servers::getServerJump(importedApp->id)), importedBastion->id);
    EXPECT_EQ(run(api::proxy::getServerProxy(importedBastion->id)),
        (ProxyEndpoint {ProxyKind::socks5, "p.local", 1080, "u"}));
    EXPECT_TRUE(run(api::exchange::planServerImport(sealedFile)).entries[0].exists);

    // An empty password imports the servers without their secrets.
    openProfile("third");
    const auto bare = run(api::exchange::applyServerImport(sealedFile, {0}, std::string()));
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(secret(bare[0].id), std::nullopt);
}

TEST_F(Exchange, CredentialLoginsFindTheCredentialOfTheSameName)
{
    SavedCredential c;
    c.name = "deploy";
    c.kind = CredentialKind::password;
    const auto source
        = run(api::credentials::saveCredential(c, {"cred-pw", std::nullopt, std::nullopt}));
    const auto s = save(newServer("via-credential", "10.9.9.9", AuthMethod::credential));
    run(api::credentials::setServerCredential(s.id, source.id));
    const auto file = run(api::exchange::exportServers(std::nullopt));
    EXPECT_EQ(file.find("cred-pw"), std::string::npos);

    openProfile("target");
    const auto target
        = run(api::credentials::saveCredential(c, {"other-pw", std::nullopt, std::nullopt}));
    const auto created = run(api::exchange::applyServerImport(file, {0}, std::nullopt));
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].auth, AuthMethod::credential);
    EXPECT_EQ(run(api::credentials::getServerCredential(created[0].id)), target.id);

    // Without a credential of that name the server is left for the user to link.
    openProfile("third");
    const auto unlinked = run(api::exchange::applyServerImport(file, {0}, std::nullopt));
    EXPECT_EQ(run(api::credentials::getServerCredential(unlinked.at(0).id)), std::nullopt);
}

TEST_F(Exchange, DamagedExportFilesFailCleanly)
{
    save(newServer("web"), {"pw", std::nullopt, std::nullopt});
    const auto file = run(api::exchange::exportServers(std::string("pw-file")));
    std::string tampered = file;
    const auto at = tampered.find("\"password\": \"") + 20;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    openProfile("target");
    EXPECT_FALSE(
        failureOf(api::exchange::applyServerImport(tampered, {0}, std::string("pw-file"))).empty());
    std::string hungry = file;
    const auto mem = hungry.find("\"memLimit\": ");
    hungry.replace(mem, hungry.find(',', mem) - mem, "\"memLimit\": 99999999999999");
    EXPECT_FALSE(
        failureOf(api::exchange::applyServerImport(hungry, {0}, std::string("pw-file"))).empty());
    // Nested deep enough to exhaust the stack of whatever copies or writes it out.
    std::string deep = file;
    const auto servers = deep.find('[', deep.find("\"servers\"")) + 1;
    deep.insert(servers, std::string(300000, '[') + std::string(300000, ']') + ",");
    EXPECT_FALSE(
        failureOf(api::exchange::applyServerImport(deep, {0}, std::string("pw-file"))).empty());
    EXPECT_TRUE(run(api::servers::listServers()).empty());
}

TEST_F(Exchange, ChangedEntriesOfASealedFileAreRefused)
{
    save(newServer("web", "198.51.100.9"), {"web-pw", std::nullopt, std::nullopt});
    save(newServer("other", "198.51.100.10"), {"other-pw", std::nullopt, std::nullopt});
    const auto file = run(api::exchange::exportServers(std::string("pw-file")));
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = file;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The address pointed elsewhere (the sealed password would go there), the secrets of two
    // entries swapped, the authentication removed by claiming the first version.
    const auto webPw = file.substr(file.find("\"password\": \"") + 13, 20);
    const auto otherPw = file.substr(file.rfind("\"password\": \"") + 13, 20);
    std::string swapped = replaced(webPw, "@@");
    swapped.replace(swapped.find(otherPw), otherPw.size(), webPw);
    swapped.replace(swapped.find("@@"), 2, otherPw);
    openProfile("target");
    for (const auto& changed : {replaced("198.51.100.9", "203.0.113.66"), swapped,
             replaced("\"version\": 2", "\"version\": 1")}) {
        const auto error
            = failureOf(api::exchange::applyServerImport(changed, {0, 1}, std::string("pw-file")));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(run(api::servers::listServers()).empty());
    }
    EXPECT_NE(failureOf(api::exchange::applyServerImport(
                            replaced("198.51.100.9", "203.0.113.66"), {0}, std::string("pw-file")))
                  .find("导出后被改动过"),
        std::string::npos);
    EXPECT_EQ(
        run(api::exchange::applyServerImport(file, {0, 1}, std::string("pw-file"))).size(), 2u);
}

TEST_F(Exchange, FilesOfTheFirstVersionStillImport)
{
    // Written by the first version of the export (password "old file").
    const std::string file
        = R"({"format":"tarnwick-servers","version":1,"encryption":{"kdf":"argon2id13",)"
          R"("salt":"T2+SEAwR31b1eeFjl3SKkA==","opsLimit":1,"memLimit":8192,)"
          R"("cipher":"xchacha20poly1305-ietf","check":"TtvxsyH7Ml/OcsLewf83syXFVKkWTlWug/)"
          R"(wsgLzjsD8M6GyLFU55OUkkhGUMmk3KE2n7orIlFShxpcZNEQ=="},"servers":[{"name":"legacy",)"
          R"("group":"","host":"192.0.2.7","port":22,"username":"root","auth":"password",)"
          R"("secrets":{"password":"9D0kWOIckbtrHiiFgYGduwnPDdOhCgA1NdQCQR78+cdiPpILndtMa6W7hC)"
          R"(IBBFdqFQ=="}}]})";
    EXPECT_TRUE(run(api::exchange::planServerImport(file)).hasSecrets);
    const auto created = run(api::exchange::applyServerImport(file, {0}, std::string("old file")));
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].host, "192.0.2.7");
    EXPECT_EQ(secret(created[0].id), "legacy-pw");
}

} // namespace
