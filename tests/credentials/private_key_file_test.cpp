// Picking a key file and the textual private-key test.
#include "credentials/private_key_file.h"
#include "l10n/localization.h"
#include "platform/secret_keys.h"
#include "support/run_task.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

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
        useLocalizations(AppLocalizationsEn());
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
    try {
        pick([&](QFileDialog* d) {
            d->selectFile(path);
            static_cast<QDialog*>(d)->accept();
        });
        ADD_FAILURE() << "read";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "The file is not a text file");
    }
}

} // namespace

namespace {

// Only regular files of at most 1 MiB of text are read: a FIFO would block the reader, a device
// never ends, and a huge file is no key. Why a file is not read is told in the language in force,
// the system's reason worded in both.
TEST(KeyFileReading, OnlyRegularTextFilesOfAtMost1MiBAndWhyNotInTheUsersLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString big = write("big", QByteArray(kMaxKeyFileBytes + 1, 'a'));
    const QString limit = write("limit", QByteArray(kMaxKeyFileBytes, 'a'));
    const QString binary = write("binary", QByteArray("\xff\xfe\x00\x01 not text", 12));
    const QString locked = write("locked", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    struct Case {
        QString path;
        // The reason in English and Chinese; none: read.
        const char* en = nullptr;
        const char* zh = nullptr;
        // Why the row can't be checked here; none when it can.
        const char* skip = nullptr;
    };
    const Case cases[] = {
        {fifo, "Not a regular file", "不是普通文件"},
        {QStringLiteral("/dev/zero"), "Not a regular file", "不是普通文件"},
        {dir.path(), "Not a regular file", "不是普通文件"},
        {big, "The file is larger than 1 MiB", "这个文件超过 1 MiB"},
        {binary, "The file is not a text file", "这个文件不是文本文件"},
        {dir.filePath("missing"), "No such file or folder", "没有该文件或文件夹"},
        {limit + "/key", "Not a directory", "不是文件夹"},
        {locked, "Permission denied", "没有权限",
            ::geteuid() == 0 ? "root reads a file whatever its mode" : nullptr},
        {limit},
    };
    for (const bool english : {true, false}) {
        if (english)
            useLocalizations(AppLocalizationsEn());
        else
            useLocalizations(AppLocalizationsZh());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path.toStdString() + (english ? ", English" : ", Chinese"));
            if (c.skip) {
                if (english)
                    std::cout << "[  SKIPPED ] " << c.path.toStdString() << ": " << c.skip << "\n";
                continue;
            }
            try {
                const QString text = test::run(readKeyFileText(c.path));
                EXPECT_EQ(c.en, nullptr);
                EXPECT_EQ(text.size(), kMaxKeyFileBytes);
            } catch (const std::exception& e) {
                ASSERT_NE(c.en, nullptr) << e.what();
                EXPECT_EQ(std::string(e.what()), english ? c.en : c.zh);
            }
        }
    }
    useLocalizations(AppLocalizationsEn());
}

} // namespace
