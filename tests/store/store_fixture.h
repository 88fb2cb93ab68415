// A fresh profile database in a temporary folder, opened through the bridge.
#pragma once

#include "app_api.h"
#include "bindings/core_lib.h"
#include "bindings/errors.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {

using namespace tarnwick::bindings;

class StoreTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!CoreLib::instance().isReady())
            run(CoreLib::init());
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        openProfile("profile");
    }

    // Opens (creating) the profile database in a sub-folder and opens its vault with the key
    // kept so far for it, keeping a new key the backend makes.
    VaultOpen openProfile(const QString& name)
    {
        QDir(m_dir.path()).mkpath(name);
        run(api::app::openStore(dbPath(name)));
        auto& key = m_keys[name.toStdString()];
        auto opened = run(api::app::openVault(key));
        if (opened.key)
            key = opened.key;
        return opened;
    }

    std::string dbPath(const QString& name) const
    {
        return (m_dir.path() + "/" + name + "/tarnwick.db").toStdString();
    }

    // Every byte the profile's folder holds (database, journal and the rest).
    QByteArray rawProfileBytes(const QString& name) const
    {
        QByteArray all;
        for (const auto& entry : QDir(m_dir.path() + "/" + name).entryInfoList(QDir::Files)) {
            QFile f(entry.filePath());
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

    static Server newServer(const std::string& name, const std::string& host = "10.0.0.1",
                            AuthMethod auth = AuthMethod::password)
    {
        Server s;
        s.name = name;
        s.host = host;
        s.port = 22;
        s.username = "root";
        s.auth = auth;
        return s;
    }

    static Server save(const Server& s, Credentials c = {})
    {
        return run(api::servers::saveServer(s, c));
    }

    static std::optional<std::string> secret(int64_t id, SavedSecretKind kind = SavedSecretKind::password)
    {
        return run(api::servers::getSavedSecret(id, kind));
    }

    template <class T>
    static std::string failureOf(QCoro::Task<T> task)
    {
        try {
            run(std::move(task));
        } catch (const BackendError& e) {
            return describeError(e);
        }
        ADD_FAILURE() << "expected a BackendError";
        return {};
    }

    QTemporaryDir m_dir;
    std::map<std::string, std::optional<std::string>> m_keys;
};

}  // namespace tarnwick::test
