// Key facts of private key texts, and generated keys.
#include "store_fixture.h"

#include <QProcess>
#include <QRegularExpression>

using namespace tarnwick;
using namespace tarnwick::bindings;
using tarnwick::test::run;

namespace {

class Keys : public test::StoreTest {
protected:
    // A key made by OpenSSH's ssh-keygen; returns its private text and its fingerprint.
    std::pair<std::string, std::string> keygen(const QStringList& args, const QString& name)
    {
        const QString path = m_dir.path() + "/" + name;
        QProcess p;
        p.start("ssh-keygen", QStringList{"-q", "-f", path} + args);
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QProcess fp;
        fp.start("ssh-keygen", {"-l", "-E", "sha256", "-f", path + ".pub"});
        fp.waitForFinished(30000);
        const auto parts = QString::fromUtf8(fp.readAllStandardOutput()).split(' ');
        return {f.readAll().toStdString(), parts.value(1).toStdString()};
    }
};

TEST_F(Keys, GeneratedEd25519KeyCarriesItsComment)
{
    const std::string comment = "workstation · 2026-12-16";
    const auto pair = run(api::credentials::generateKeyPair(comment));
    EXPECT_NE(pair.privateKey.find("-----BEGIN OPENSSH PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(pair.publicKey.rfind("ssh-ed25519 AAAA", 0), 0u);
    EXPECT_EQ(pair.publicKey.substr(pair.publicKey.size() - comment.size()), comment);

    const auto info = run(api::credentials::readKeyInfo(pair.privateKey));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->keyType, "ED25519");
    EXPECT_EQ(info->comment, comment);
    EXPECT_EQ(info->publicKey, pair.publicKey);
    EXPECT_FALSE(info->encrypted);
    EXPECT_EQ(info->fingerprint.rfind("SHA256:", 0), 0u);

    // OpenSSH reads it and agrees on the fingerprint.
    const QString path = m_dir.path() + "/generated";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(pair.privateKey));
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QProcess p;
    p.start("ssh-keygen", {"-y", "-f", path});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString(), pair.publicKey);

    // Two keys are never the same.
    EXPECT_NE(run(api::credentials::generateKeyPair(comment)).privateKey, pair.privateKey);
}

TEST_F(Keys, FactsOfKeysInEachFormat)
{
    const auto [encrypted, encryptedFp] =
        keygen({"-t", "ed25519", "-N", "passphrase-1", "-C", "hidden comment"}, "enc");
    auto info = run(api::credentials::readKeyInfo(encrypted));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->encrypted);
    EXPECT_EQ(info->fingerprint, encryptedFp);
    EXPECT_EQ(info->keyType, "ED25519");

    const auto [plain, plainFp] = keygen({"-t", "ecdsa", "-N", "", "-C", "ops@example"}, "ecdsa");
    info = run(api::credentials::readKeyInfo(plain));
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->encrypted);
    EXPECT_EQ(info->comment, "ops@example");
    EXPECT_EQ(info->keyType, "ECDSA P-256");
    EXPECT_EQ(info->fingerprint, plainFp);

    const auto [pem, pemFp] = keygen({"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""}, "rsa");
    info = run(api::credentials::readKeyInfo(pem));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->keyType, "RSA 2048");
    EXPECT_EQ(info->fingerprint, pemFp);
    EXPECT_EQ(info->comment, "");

    const auto [pemLocked, unused] =
        keygen({"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "passphrase-2"}, "rsa-enc");
    info = run(api::credentials::readKeyInfo(pemLocked));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->encrypted);

    // A PuTTY key: facts from its public lines, the comment from its header.
    const auto pair = run(api::credentials::generateKeyPair(""));
    const auto blob = QString::fromStdString(pair.publicKey).split(' ').value(1);
    const std::string ppk = "\n\n  PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: aes256-cbc\n"
                            "Comment: laptop key\nPublic-Lines: 2\n" +
                            blob.left(40).toStdString() + "\n" + blob.mid(40).toStdString() +
                            "\nPrivate-Lines: 1\nAAAA\nPrivate-MAC: 00\n";
    info = run(api::credentials::readKeyInfo(ppk));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->comment, "laptop key");
    EXPECT_TRUE(info->encrypted);
    EXPECT_EQ(info->publicKey, pair.publicKey + " laptop key");
}

TEST_F(Keys, TextsThatAreNoPrivateKey)
{
    const auto pair = run(api::credentials::generateKeyPair("c"));
    std::string damaged = pair.privateKey;
    damaged[60] = damaged[60] == 'A' ? 'B' : 'A';
    for (const std::string& text :
         {pair.publicKey, std::string("hello"), std::string(),
          std::string("-----BEGIN OPENSSH PRIVATE KEY-----\n!!!\n-----END OPENSSH PRIVATE KEY-----"),
          std::string("PuTTY-User-Key-File-2: ssh-rsa\nPublic-Lines: x\n")}) {
        EXPECT_EQ(run(api::credentials::readKeyInfo(text)), std::nullopt) << text;
    }
}

TEST_F(Keys, KeyInfoOfAServer)
{
    const auto pair = run(api::credentials::generateKeyPair("server key"));
    const auto s = save(newServer("web", "10.0.0.1", AuthMethod::key),
                        {std::nullopt, pair.privateKey, ""});
    const auto info = run(api::credentials::getServerKeyInfo(s.id));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->publicKey, pair.publicKey);
    EXPECT_EQ(run(api::credentials::getServerKeyInfo(save(newServer("other")).id)), std::nullopt);
}

}  // namespace
