// Picking a key file and the textual private-key test.
#include "credentials/private_key_file.h"
#include "platform/secret_keys.h"
#include "support/run_task.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

TEST(PrivateKeyText, LooksLikePrivateKey)
{
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY-----", true},
        {"-----BEGIN RSA PRIVATE KEY-----", true},
        {"\n\n  \tPuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none", true},
        {"PuTTY-User-Key-File-2: ssh-rsa", true},
        {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA me@host", false},
        {"comment\nPuTTY-User-Key-File-3: ssh-ed25519", false},
        {"private key", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksLikePrivateKey(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(SecretKeysNames, VaultKeyFor)
{
    EXPECT_EQ(SecretKeys::vaultKeyFor(std::nullopt), "vault.key.local");
    EXPECT_EQ(SecretKeys::vaultKeyFor(QString("0b6f9c1e-1111-4a2b-9c3d-2e4f5a6b7c8d")),
        "vault.key.0b6f9c1e-1111-4a2b-9c3d-2e4f5a6b7c8d");
}

class KeyFilePicker : public testing::Test {
protected:
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        m_userProfile = qgetenv("USERPROFILE");
        m_hadHome = qEnvironmentVariableIsSet("HOME");
        m_hadUserProfile = qEnvironmentVariableIsSet("USERPROFILE");
    }
    void TearDown() override
    {
        m_hadHome ? qputenv("HOME", m_home) : qunsetenv("HOME");
        m_hadUserProfile ? qputenv("USERPROFILE", m_userProfile) : qunsetenv("USERPROFILE");
    }

    // Starts the picker, lets `act` handle its dialog, and returns what the picker gave.
    std::optional<PickedKeyFile> pick(const std::function<void(QFileDialog*)>& act)
    {
        bool done = false;
        std::optional<PickedKeyFile> result;
        std::exception_ptr error;
        auto body = [&]() -> QCoro::Task<void> {
            try {
                result = co_await pickPrivateKeyFile(nullptr, true);
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        };
        auto task = body();
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(test::spinUntil([&] {
            for (auto* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    dialog = d;
            }
            return dialog != nullptr;
        }));
        if (!dialog)
            return std::nullopt;
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
        act(dialog);
        EXPECT_TRUE(test::spinUntil([&] { return done; }));
        if (error)
            std::rethrow_exception(error);
        return result;
    }

    QTemporaryDir m_dir;
    QByteArray m_home;
    QByteArray m_userProfile;
    bool m_hadHome = false;
    bool m_hadUserProfile = false;
};

TEST_F(KeyFilePicker, StartsInTheSshFolderAndReadsTheChosenFile)
{
    QDir(m_dir.path()).mkpath("profile/.ssh");
    const QString keyPath = m_dir.path() + "/profile/.ssh/id_test";
    QFile f(keyPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("-----BEGIN OPENSSH PRIVATE KEY-----\nkey ✓\n");
    f.close();
    qunsetenv("HOME");
    qputenv("USERPROFILE", (m_dir.path() + "/profile").toUtf8());

    const auto picked = pick([&](QFileDialog* d) {
        EXPECT_EQ(QDir(d->directory()).canonicalPath(),
            QDir(m_dir.path() + "/profile/.ssh").canonicalPath());
        d->selectFile(keyPath);
        static_cast<QDialog*>(d)->accept();
    });
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->path, keyPath);
    EXPECT_EQ(picked->content, QString::fromUtf8("-----BEGIN OPENSSH PRIVATE KEY-----\nkey ✓\n"));
}

TEST_F(KeyFilePicker, WindowGoneWhileChoosingGivesNothing)
{
    auto* window = new QWidget;
    window->show();
    bool done = false;
    std::optional<PickedKeyFile> result;
    auto body = [&]() -> QCoro::Task<void> {
        result = co_await pickPrivateKeyFile(window, true);
        done = true;
    };
    auto task = body();
    QPointer<QFileDialog> dialog = window->findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    delete window;
    EXPECT_TRUE(dialog.isNull());
    ASSERT_TRUE(test::spinUntil([&] { return done; }));
    EXPECT_FALSE(result.has_value());
}

TEST_F(KeyFilePicker, CancelGivesNothingAndAFolderWithoutSshIsNotForced)
{
    qputenv("HOME", m_dir.path().toUtf8());
    const auto picked = pick([&](QFileDialog* d) {
        EXPECT_NE(
            QDir(d->directory()).canonicalPath(), QDir(m_dir.path() + "/.ssh").canonicalPath());
        d->reject();
    });
    EXPECT_FALSE(picked);
}

TEST_F(KeyFilePicker, AFileThatIsNotTextFails)
{
    const QString path = m_dir.path() + "/binary";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("\xff\xfe\x00\x01 not text", 12));
    f.close();
    EXPECT_THROW(pick([&](QFileDialog* d) {
        d->selectFile(path);
        static_cast<QDialog*>(d)->accept();
    }),
        std::runtime_error);
}

} // namespace

namespace {

// Only regular files of at most 1 MiB are read: a FIFO would block the reader, a device never
// ends, and a huge file is no key.
TEST(KeyFileReading, OnlyRegularFilesOfAtMost1MiB)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = dir.filePath("big");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kMaxKeyFileBytes + 1, 'a'));
    }
    const QString limit = dir.filePath("limit");
    {
        QFile f(limit);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kMaxKeyFileBytes, 'a'));
    }
    struct Case {
        QString path;
        const char* error; // part of the message; null: read
    };
    const Case cases[] = {
        {fifo, "not a regular file"},
        {QStringLiteral("/dev/zero"), "not a regular file"},
        {dir.path(), "not a regular file"},
        {big, "larger than 1 MiB"},
        {dir.filePath("missing"), "No such file"},
        {limit, nullptr},
    };
    for (const auto& c : cases) {
        try {
            const QString text = test::run(readKeyFileText(c.path));
            EXPECT_EQ(c.error, nullptr) << c.path.toStdString();
            EXPECT_EQ(text.size(), kMaxKeyFileBytes);
        } catch (const std::exception& e) {
            ASSERT_NE(c.error, nullptr) << c.path.toStdString() << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

} // namespace
