// A saved server on a real sshd, signed in with the fixture's key, and a file session on it
// through the application's connection pool. The "remote" folder is a local temporary folder.
#pragma once

#include "app_api.h"
#include "backend/connection_pool.h"
#include "bindings/core_lib.h"
#include "files/file_session.h"
#include "files/remote_path.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/run_task.h"
#include "support/sshd_saved_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {

// Runs each test against its own sshd, store and remote folder. SetUp opens the store and vault,
// starts the server, saves it and its host key, then connects `session` and loads the root. Tests
// change the folder directly on disk with the local helpers and look at the result through the
// session, so they must load again to see such changes.
class SshdFilesTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The core library is shared by the whole process, so a later suite must not initialize it
        // again.
        if (!bindings::CoreLib::instance().isReady())
            run(bindings::CoreLib::init());
        useLocalizations(AppLocalizationsEn());
    }

    void SetUp() override
    {
        std::string why;
        // Skipping returns from SetUp with `session` still null, which is why TearDown checks it.
        if (!SshdServer::available(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(m_store.isValid() && m_remote.isValid());
        run(bindings::api::app::openStore((m_store.path() + "/tarnwick.db").toStdString()));
        run(bindings::api::app::openVault(std::nullopt));
        m_sshd.start();
        m_server = saveSshdServer("files", m_sshd);
        // Must come before connecting, because the host key callback in connectSession answers
        // false to every question.
        trustSshdHostKey(m_sshd);
        session = connectSession();
        ASSERT_EQ(session->status(), FilesStatus::ready) << session->failure().value_or("");
        open(root());
    }

    // Another file session on the same server, connected (or failed).
    [[nodiscard]] std::unique_ptr<FileSession> connectSession()
    {
        auto made = std::make_unique<FileSession>(m_server, m_pool,
            [](protocol::Server, protocol::HostKeyInfo, bool) -> QCoro::Task<bool> {
                co_return false;
            });
        // The result is not checked here, so a test can inspect the status and failure of a
        // session that did not connect.
        run(made->whenReady(), 30000);
        return made;
    }

    void TearDown() override
    {
        // Disposed and settled while the pool, server and folders, which are members, still exist.
        if (session)
            session->dispose();
        session.reset();
        test::settle();
    }

    [[nodiscard]] std::string root() const { return m_remote.path().toStdString(); }
    [[nodiscard]] QString local(const QString& relative) const
    {
        return m_remote.path() + "/" + relative;
    }
    void write(const QString& relative, const QByteArray& bytes) const
    {
        // Creates missing parent folders, so "a/b.txt" works in an empty root.
        QDir().mkpath(QFileInfo(local(relative)).path());
        QFile f(local(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    [[nodiscard]] QByteArray read(const QString& relative) const
    {
        QFile f(local(relative));
        // The marker tells an absent file from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void open(const std::string& folder) { run(session->load(folder), 30000); }
    [[nodiscard]] std::vector<std::string> names() const
    {
        // In the order shown by name, hidden ones too.
        std::vector<std::string> out;
        // The order holds indexes into the listing, not entries.
        for (const uint32_t place : *session->sharedOrder())
            out.push_back(session->listing()[place].name);
        return out;
    }
    [[nodiscard]] protocol::FileEntry entry(const std::string& name) const
    {
        for (const auto& e : session->listing())
            if (e.name == name)
                return e;
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and the test goes on with a blank entry.
        ADD_FAILURE() << "no entry " << name;
        return {};
    }

    std::unique_ptr<FileSession> session;

private:
    QTemporaryDir m_store;
    QTemporaryDir m_remote;
    // Declared after the folders and before the pool, so on destruction the fixture lets go of the
    // pool first and removes the folders last.
    SshdServer m_sshd;
    std::shared_ptr<ConnectionPool> m_pool = ConnectionPool::create();
    protocol::Server m_server;
};

} // namespace tarnwick::test
