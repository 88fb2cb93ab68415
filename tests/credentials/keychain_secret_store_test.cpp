// The keychain store: its migration rules against scripted locations, and the Secret Service
// location against a real gnome-keyring-daemon on a private session bus.
#include "platform/keychain_secret_store.h"
#include "platform/secret_keys.h"
#include "platform/secret_service_location.h"
#include "glib_session_bus.h"
#include "support/private_session_bus.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <map>

using namespace tarnwick;
using tarnwick::test::run;

namespace {

// Items in memory, with failures on demand; records the order of changes.
class MemoryLocation final : public SecretLocation {
public:
    // Both locations can share one log, so it shows the order of changes across them. Without a
    // log nothing is recorded.
    explicit MemoryLocation(std::string label, std::vector<std::string>* log = nullptr)
        : m_label(std::move(label))
        , m_log(log)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        // Thrown inside the coroutine, so the error reaches whoever awaits the read, unlike a
        // missing item, which gives no value.
        if (failReads)
            throw KeychainError("read refused");
        auto it = items.find(name);
        if (it == items.end())
            co_return std::nullopt;
        // Only the returned value is altered, not the stored one: after a write of "old-key" the
        // read gives "old-keyx".
        co_return corruptReads ? it->second + "x" : it->second;
    }
    QCoro::Task<void> write(QString name, QString value) override
    {
        // Thrown before the item is touched, so a refused write neither stores nor logs anything.
        if (failWrites)
            throw KeychainError("write refused");
        items[name] = value;
        note("write " + name);
        co_return;
    }
    QCoro::Task<void> remove(QString name) override
    {
        // Removing a name that isn't there succeeds and is still logged.
        items.erase(name);
        note("remove " + name);
        co_return;
    }

    std::map<QString, QString> items;
    bool failReads = false;
    bool failWrites = false;
    bool corruptReads = false;

private:
    void note(const QString& what)
    {
        if (m_log)
            m_log->push_back(m_label + " " + what.toStdString());
    }
    std::string m_label;
    std::vector<std::string>* m_log;
};

// The order of the members matters: both locations keep a pointer to `log`, and `store` is built
// from both locations, so each must come after what it uses.
struct Locations {
    std::vector<std::string> log;
    std::shared_ptr<MemoryLocation> current = std::make_shared<MemoryLocation>("current", &log);
    std::shared_ptr<MemoryLocation> legacy = std::make_shared<MemoryLocation>("legacy", &log);
    KeychainSecretStore store {current, legacy};
};

TEST(KeychainStore, MovesALegacyItemWithoutEverDroppingIt)
{
    Locations l;
    const QString name = SecretKeys::vaultKeyFor(std::nullopt);
    l.legacy->items[name] = "old-key";
    EXPECT_EQ(run(l.store.read(name)), "old-key");
    EXPECT_EQ(l.current->items.at(name), "old-key");
    EXPECT_FALSE(l.legacy->items.count(name));
    // Written (and read back) before the old one went.
    EXPECT_EQ(l.log,
        (std::vector<std::string> {
            "current write vault.key.local", "legacy remove vault.key.local"}));
    // The legacy item is gone by now, so this value comes from the current location.
    EXPECT_EQ(run(l.store.read(name)), "old-key");
}

TEST(KeychainStore, AFailedMoveKeepsTheLegacyItem)
{
    Locations l;
    l.legacy->items["k"] = "old-key";
    l.current->failWrites = true;
    // The read fails as a whole instead of handing out the old key from a move that did not
    // complete.
    EXPECT_THROW(run(l.store.read("k")), KeychainError);
    EXPECT_EQ(l.legacy->items.at("k"), "old-key");

    Locations m;
    m.legacy->items["k"] = "old-key";
    m.current->corruptReads = true; // Reads back something else.
    // The first read finds no item, so the corruption shows only when the store reads back what it
    // has just written.
    EXPECT_THROW(run(m.store.read("k")), KeychainError);
    EXPECT_EQ(m.legacy->items.at("k"), "old-key");
}

TEST(KeychainStore, AReadFailureIsNeverNoKey)
{
    Locations l;
    l.current->failReads = true;
    // Returning no value here would make an unreadable key look like a missing one.
    EXPECT_THROW(run(l.store.read("k")), KeychainError);
    Locations m;
    m.legacy->failReads = true;
    // The current location is empty, so the read goes on to the legacy one and meets the failure
    // there.
    EXPECT_THROW(run(m.store.read("k")), KeychainError);
}

TEST(KeychainStore, EmptyLegacyValuesAndEmptyWrites)
{
    Locations l;
    l.legacy->items["k"] = "";
    // An empty legacy value counts as no item and is not moved.
    EXPECT_EQ(run(l.store.read("k")), std::nullopt);
    EXPECT_TRUE(l.current->items.empty());

    run(l.store.write("k", QString("v")));
    EXPECT_EQ(run(l.store.read("k")), "v");
    // Writing a null string or no value leaves no item to read.
    run(l.store.write("k", QString()));
    EXPECT_EQ(run(l.store.read("k")), std::nullopt);
    run(l.store.write("k", QString("v")));
    run(l.store.write("k", std::nullopt));
    EXPECT_EQ(run(l.store.read("k")), std::nullopt);

    // With no legacy location, a miss in the current one is the final answer.
    KeychainSecretStore noLegacy(l.current, nullptr);
    EXPECT_EQ(run(noLegacy.read("missing")), std::nullopt);
}

// The real Secret Service: gnome-keyring-daemon in a session bus of this test's own.
TEST(SecretService, StoresReadsReplacesAndDeletesItems)
{
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus.startKeyring()) << "gnome-keyring-daemon did not start";
    // libsecret connects on first use, to the bus named here.
    const QByteArray oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    // Called after the address is set, because it opens the shared connection. The private bus
    // stops when `bus` goes out of scope, which would otherwise end the test process.
    test::keepProcessWhenSessionBusCloses();

    KeychainSecretStore store;
    const QString name = SecretKeys::vaultKeyFor(QString("7d0c2f4e-aaaa-4bbb-8ccc-123456789abc"));
    EXPECT_EQ(run(store.read(name), 30000), std::nullopt);
    run(store.write(name, QString("tv1:first-key")), 30000);
    EXPECT_EQ(run(store.read(name), 30000), "tv1:first-key");
    run(store.write(name, QString("tv1:second-key")), 30000);
    EXPECT_EQ(run(store.read(name), 30000), "tv1:second-key");
    // Another key's name finds nothing, so the item stored above is matched by its name.
    EXPECT_EQ(run(store.read(SecretKeys::vaultKeyFor(std::nullopt)), 30000), std::nullopt);
    run(store.remove(name), 30000);
    EXPECT_EQ(run(store.read(name), 30000), std::nullopt);
    run(store.remove(name), 30000); // Deleting what is gone succeeds.
    // Restored for the tests that run later in this process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress);
}

} // namespace
