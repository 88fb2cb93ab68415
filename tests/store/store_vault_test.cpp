// The vault: secrets sealed under a key the app keeps, and what happens with a wrong one.
#include "store_fixture.h"

using namespace tarnwick;
using namespace tarnwick::bindings;
using tarnwick::test::run;

namespace {

class Vault : public test::StoreTest {};

constexpr const char* kPassword = "Sup3r-Secret-Passw0rd";
constexpr const char* kPassphrase = "key-passphrase-9137";
constexpr const char* kKeyMarker = "PRIVATE-KEY-BODY-4471";

TEST_F(Vault, ServerSecretsSurviveReopeningAndNeverReachTheFileInTheClear)
{
    // The fixture made a fresh profile: its vault was created with a new key.
    const auto& key = m_keys["profile"];
    ASSERT_TRUE(key.has_value());
    auto server = newServer("web", "192.0.2.10", AuthMethod::key);
    server.keyLabel = KeyLabel{"id_test", KeySource::paste, 0};
    const auto saved = save(server, {kPassword, std::string("-----BEGIN OPENSSH PRIVATE KEY-----\n") +
                                                    kKeyMarker + "\n-----END OPENSSH PRIVATE KEY-----\n",
                                     kPassphrase});

    openProfile("elsewhere");  // Closes the first database.
    const auto reopened = openProfile("profile");
    EXPECT_EQ(reopened.status, VaultStatus::unlocked);
    EXPECT_EQ(reopened.key, std::nullopt);

    const auto list = run(api::servers::listServers());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], saved);
    EXPECT_EQ(secret(saved.id), kPassword);
    EXPECT_EQ(secret(saved.id, SavedSecretKind::passphrase), kPassphrase);

    openProfile("elsewhere");
    EXPECT_EQ(QFile::permissions(QString::fromStdString(dbPath("profile"))) & 0x0077, 0);
    const QByteArray raw = rawProfileBytes("profile");
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_NE(raw.indexOf("192.0.2.10"), -1);  // The record itself is plain.
    for (const char* needle : {kPassword, kPassphrase, kKeyMarker, key->c_str()})
        EXPECT_EQ(raw.indexOf(needle), -1) << "found in the clear: a secret";
}

// Another profile's data is merged with its passwords re-sealed under this profile's key. Given
// a key that does not open that profile's vault, nothing comes along: no server and no station
// content either.
TEST_F(Vault, AMergeWithTheWrongKeyBringsNothingAndTheRightOneBringsEverything)
{
    const QString inside = m_dir.path() + "/kept.txt";
    {
        QFile f(inside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept contents");
    }
    openProfile("other");
    const std::string otherFiles = (m_dir.path() + "/other/files").toStdString();
    run(api::cloud::openStation(otherFiles));
    const auto added = run(api::cloud::stationAdd(inside.toStdString()));
    ASSERT_EQ(added.files.size(), 1u);
    const std::string id = added.files.front().id;
    run(api::settings::setSetting("files.item." + id, R"({"name":"kept.txt"})"));
    save(newServer("kept"), {kPassword, std::nullopt, std::nullopt});
    const auto otherKey = m_keys["other"];

    openProfile("profile");
    run(api::cloud::openStation((m_dir.path() + "/profile/files").toStdString()));
    const auto contents = [] { return run(api::cloud::stationPresent()); };
    EXPECT_THROW(run(api::app::mergeProfile(dbPath("other"), otherFiles, "tv1:AAAA")), AppError);
    EXPECT_TRUE(run(api::servers::listServers()).empty());
    EXPECT_TRUE(contents().empty()) << "a refused merge copied contents";

    run(api::app::mergeProfile(dbPath("other"), otherFiles, otherKey));
    const auto servers = run(api::servers::listServers());
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(secret(servers.front().id), std::optional<std::string>(kPassword));
    EXPECT_EQ(contents(), std::vector<std::string> {id});
}

TEST_F(Vault, CreatedReopenedLockedAndReset)
{
    const auto first = m_keys["profile"];
    const auto s = save(newServer("web"), {kPassword, std::nullopt, std::nullopt});

    // A wrong key, and no key at all, leave the vault locked and the key unchanged.
    m_keys["profile"] = std::string("tv1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    EXPECT_EQ(openProfile("profile").status, VaultStatus::locked);
    m_keys["profile"] = std::string("not a key");
    EXPECT_EQ(openProfile("profile").status, VaultStatus::locked);
    m_keys["profile"] = std::nullopt;
    const auto locked = openProfile("profile");
    EXPECT_EQ(locked.status, VaultStatus::locked);
    EXPECT_EQ(locked.key, std::nullopt);

    // Locked: secrets can neither be read nor written; the rest works.
    EXPECT_FALSE(failureOf(api::servers::getSavedSecret(s.id, SavedSecretKind::password)).empty());
    EXPECT_FALSE(failureOf(api::servers::saveServer(s, {"new", std::nullopt, std::nullopt})).empty());
    EXPECT_FALSE(failureOf(api::exchange::exportServers("file-pw")).empty());
    auto renamed = s;
    renamed.name = "renamed";
    EXPECT_EQ(save(renamed).name, "renamed");
    EXPECT_FALSE(run(api::exchange::exportServers(std::nullopt)).empty());

    m_keys["profile"] = first;
    EXPECT_EQ(openProfile("profile").status, VaultStatus::unlocked);
    EXPECT_EQ(secret(s.id), kPassword);

    // Reset: a new key, every secret gone, the servers kept.
    const auto fresh = run(api::app::resetVault());
    EXPECT_NE(fresh, *first);
    EXPECT_EQ(secret(s.id), std::nullopt);
    EXPECT_EQ(run(api::servers::listServers()).size(), 1u);
    save(s, {"after-reset", std::nullopt, std::nullopt});

    m_keys["profile"] = first;
    EXPECT_EQ(openProfile("profile").status, VaultStatus::locked);
    m_keys["profile"] = fresh;
    EXPECT_EQ(openProfile("profile").status, VaultStatus::unlocked);
    EXPECT_EQ(secret(s.id), "after-reset");
}

TEST_F(Vault, AKeyTheKeychainAlreadyHoldsIsKeptForANewDatabase)
{
    const auto key = m_keys["profile"];
    m_keys["moved"] = key;
    const auto opened = openProfile("moved");
    EXPECT_EQ(opened.status, VaultStatus::created);
    EXPECT_EQ(opened.key, std::nullopt);
}

TEST_F(Vault, OperationsNeedAnOpenProfileAndAValidPath)
{
    EXPECT_FALSE(failureOf(api::app::openStore("")).empty());
    EXPECT_FALSE(failureOf(api::app::openStore(m_dir.path().toStdString() + "/missing/dir/tarnwick.db")).empty());
    // The failed open left no profile open.
    EXPECT_FALSE(failureOf(api::servers::listServers()).empty());
}

TEST_F(Vault, CoreInfoAndLanguage)
{
    const auto info = run(api::app::coreInfo());
    EXPECT_NE(info.coreText.find("core_lib_tarnwick"), std::string::npos);
    EXPECT_FALSE(info.systemName.empty());
    EXPECT_NE(info.systemDetail.find("Linux"), std::string::npos);

    const auto chinese = failureOf(api::servers::deleteServer(999));
    api::app::setCoreLanguage(true);
    const auto english = failureOf(api::servers::deleteServer(999));
    api::app::setCoreLanguage(false);
    EXPECT_EQ(english, "Server not found: 999");
    EXPECT_EQ(chinese, "找不到服务器 999");
}

}  // namespace
