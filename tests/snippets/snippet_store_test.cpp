// The script store: the exact entries it leaves in a real profile database, what it reads back
// from entries written by others, its order, search and folder operations, and a write that
// fails.
#include "app_api.h"
#include "bindings/core_lib.h"
#include "snippets/snippet_fixture.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

namespace tarnwick {
namespace {

using test::run;
using Rows = std::map<QString, QString>;

// A profile database of the test's own, written through the backend and its serial queue and
// read back row by row with SQLite.
class SnippetStoreDb : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!bindings::CoreLib::instance().isReady())
            run(bindings::CoreLib::init());
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        run(bindings::api::app::openStore(dbPath().toStdString()));
        queue = std::make_shared<SettingsWriteQueue>(std::make_shared<CoreSettingsStore>());
        store = std::make_unique<SnippetStore>(queue);
        test::fixIds(*store);
    }

    [[nodiscard]] QString dbPath() const { return dir.path() + QStringLiteral("/tarnwick.db"); }

    // Every "snippets.item." row of the database.
    Rows rows() const
    {
        Rows out;
        sqlite3* db = nullptr;
        EXPECT_EQ(
            sqlite3_open_v2(dbPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                      "SELECT key, value FROM settings WHERE key LIKE 'snippets.item.%'", -1, &stmt,
                      nullptr),
            SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out[QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)))]
                = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    QString row(const QString& key) const
    {
        const Rows all = rows();
        const auto it = all.find(key);
        return it == all.end() ? QString() : it->second;
    }

    void put(const QString& key, const QString& value) { run(queue->set(key, value)); }

    QTemporaryDir dir;
    std::shared_ptr<SettingsWriteQueue> queue;
    std::unique_ptr<SnippetStore> store;
};

TEST_F(SnippetStoreDb, EachOperationLeavesExactlyTheEntryItShould)
{
    QSignalSpy changed(store.get(), &SnippetStore::changed);
    const Snippet disk = run(
        store->add({.command = "  df -h\n  ", .folder = "ops", .name = " Disk ", .note = "  "}));
    EXPECT_EQ(disk.id, "1700000000000000-0-0000ab");
    EXPECT_EQ(changed.count(), 1);
    // No "note" key for an empty note; members in their fixed order; the folder always.
    EXPECT_EQ(rows(),
        (Rows {{"snippets.item.1700000000000000-0-0000ab",
            R"({"id":"1700000000000000-0-0000ab","name":"Disk","command":"df -h","folder":"ops"})"}}));

    Snippet edited = disk;
    edited.note = "free space \"per\" mount\n";
    edited.command = "df -h\ndu -sh /var/log";
    run(store->update(edited));
    EXPECT_EQ(row("snippets.item.1700000000000000-0-0000ab"),
        R"({"id":"1700000000000000-0-0000ab","name":"Disk","command":"df -h\ndu -sh /var/log",)"
        R"("note":"free space \"per\" mount\n","folder":"ops"})");

    run(store->move(disk.id, ""));
    EXPECT_EQ(row("snippets.item.1700000000000000-0-0000ab"),
        R"({"id":"1700000000000000-0-0000ab","name":"Disk","command":"df -h\ndu -sh /var/log",)"
        R"("note":"free space \"per\" mount\n","folder":""})");

    // Moving to the folder it has writes nothing: a row changed behind the store's back stays.
    put("snippets.item.1700000000000000-0-0000ab", "sentinel");
    const int before = changed.count();
    run(store->move(disk.id, ""));
    EXPECT_EQ(row("snippets.item.1700000000000000-0-0000ab"), "sentinel");
    EXPECT_EQ(changed.count(), before);

    run(store->remove(disk.id));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(store->items().empty());

    // Chinese text is stored as it is, not escaped.
    const Snippet zh = run(store->add({.command = "ls", .name = "列出文件"}));
    EXPECT_EQ(row("snippets.item." + zh.id),
        QString(R"({"id":")") + zh.id + R"(","name":"列出文件","command":"ls","folder":""})");
}

TEST_F(SnippetStoreDb, LoadKeepsReadableEntriesUnderTheirOwnKeyOnly)
{
    const QString p = SnippetStore::kItemPrefix;
    put(p + "a",
        R"({"id":"a","name":"backup","command":"tar c /etc","note":7,"folder":" ops // db "})");
    put(p + "b", R"({"id":"b","name":"Backup","command":"rsync","folder":42,"extra":true})");
    put(p + "c", R"({"id":"c","name":"list","command":"ls","note":"long"})");
    put(p + "mismatch", R"({"id":"other","name":"x","command":"y"})");
    put(p + "bad-json", R"({"id":"bad-json",)");
    put(p + "array", R"(["id","name"])");
    put(p + "no-command", R"({"id":"no-command","name":"n"})");
    put(p + "number-name", R"({"id":"number-name","name":1,"command":"c"})");
    put("snippetsX.item.z", R"({"id":"z","name":"z","command":"z"})");

    QSignalSpy changed(store.get(), &SnippetStore::changed);
    run(store->load());
    EXPECT_EQ(changed.count(), 1);
    // backup and Backup compare equal lower-cased, so the ids decide.
    ASSERT_EQ(store->items(),
        (std::vector<Snippet> {{"a", "backup", "tar c /etc", "", "ops/db"},
            {"b", "Backup", "rsync", "", ""}, {"c", "list", "ls", "long", ""}}));
    // Entries that did not read are left in the database.
    EXPECT_EQ(rows().size(), 8u);

    // Written again, an entry loses the keys the store does not know.
    run(store->update(store->items()[1]));
    EXPECT_EQ(row(p + "b"), R"({"id":"b","name":"Backup","command":"rsync","folder":""})");
}

TEST(SnippetStore, SearchFindsNameCommandOrNoteIgnoringCase)
{
    auto settings = std::make_shared<test::MemorySettingsStore>();
    SnippetStore store(settings);
    for (const auto& [name, command, note] :
        std::vector<std::tuple<QString, QString, QString>> {{"Disk", "df -h", ""},
            {"Logs", "journalctl -f", "follow the Journal"}, {"Reboot", "sudo reboot", ""}})
        run(store.add({.command = command, .name = name, .note = note}));

    const std::vector<std::pair<QString, QStringList>> cases {
        {"", {"Disk", "Logs", "Reboot"}},
        {"   ", {"Disk", "Logs", "Reboot"}},
        {"DF", {"Disk"}},
        {" journal ", {"Logs"}},
        {"follow", {"Logs"}},
        {"o", {"Logs", "Reboot"}},
        {"h\nsudo", {}}, // no match across two scripts' texts
        {"nothing", {}},
    };
    for (const auto& [query, names] : cases) {
        QStringList found;
        for (const Snippet& s : store.search(query))
            found << s.name;
        EXPECT_EQ(found, names) << query.toStdString();
    }
}

TEST(SnippetStore, IdsMadeInOneMicrosecondDifferByTheCounter)
{
    auto settings = std::make_shared<test::MemorySettingsStore>();
    SnippetStore store(settings);
    test::fixIds(store, 5, 0);
    const Snippet a = run(store.add({.command = "a", .name = "a"}));
    const Snippet b = run(store.add({.command = "b", .name = "b"}));
    EXPECT_EQ(a.id, "5-0-000000");
    EXPECT_EQ(b.id, "5-1-000000");
    // A new store (another profile) counts from 0 again.
    SnippetStore other(settings);
    test::fixIds(other, 5, 0xffffff);
    EXPECT_EQ(run(other.add({.command = "c", .name = "c"})).id, "5-0-ffffff");
}

TEST(SnippetStore, FolderOperationsTouchOnlyScriptsWithinTheFolder)
{
    auto settings = std::make_shared<test::MemorySettingsStore>();
    SnippetStore store(settings);
    const std::vector<std::pair<QString, QString>> filed {
        {"top", ""}, {"ops", "ops"}, {"db", "ops/db"}, {"opsx", "opsx"}};
    std::map<QString, QString> ids;
    for (const auto& [name, folder] : filed)
        ids[name] = run(store.add({.command = "true", .folder = folder, .name = name})).id;

    EXPECT_EQ(store.inFolder("ops").size(), 1u);
    run(store.rebaseItems("ops", "admin/ops"));
    auto folderOf = [&](const QString& name) { return store.find(ids[name])->folder; };
    EXPECT_EQ(folderOf("ops"), "admin/ops");
    EXPECT_EQ(folderOf("db"), "admin/ops/db");
    EXPECT_EQ(folderOf("opsx"), "opsx");
    EXPECT_EQ(folderOf("top"), "");
    EXPECT_TRUE(settings->values[SnippetStore::kItemPrefix + ids["db"]].contains(
        R"("folder":"admin/ops/db")"));

    // Nothing within: no notification.
    QSignalSpy changed(&store, &SnippetStore::changed);
    run(store.rebaseItems("missing", "x"));
    run(store.removeItemsWithin("missing"));
    EXPECT_EQ(changed.count(), 0);

    // The top level holds every filed script; unfiled ones stay.
    run(store.removeItemsWithin(""));
    ASSERT_EQ(store.items().size(), 1u);
    EXPECT_EQ(store.items()[0].name, "top");
    EXPECT_EQ(settings->values.size(), 1u);
}

TEST(SnippetStore, AFailedWriteKeepsTheScriptMarkedUnsavedUntilAWriteLands)
{
    auto inner = std::make_shared<test::FailingSettings>();
    auto queue = std::make_shared<SettingsWriteQueue>(inner);
    SnippetStore store(queue);
    test::fixIds(store);
    // A new script that was never stored is not listed.
    inner->failWrites = true;
    EXPECT_THROW(run(store.add({.command = "uptime", .name = "Load"})), bindings::BackendError);
    EXPECT_TRUE(store.items().empty());
    EXPECT_TRUE(inner->memory.values.empty());

    inner->failWrites = false;
    const Snippet load = run(store.add({.command = "uptime", .name = "Load"}));
    EXPECT_FALSE(store.isUnsaved(load.id));

    // A change that fails stays listed, marked unsaved, so nothing typed is lost and nothing
    // claims it was saved.
    inner->failWrites = true;
    Snippet changed = load;
    changed.command = "uptime -p";
    EXPECT_THROW(run(store.update(changed)), bindings::BackendError);
    ASSERT_EQ(store.items(), std::vector<Snippet> {changed});
    EXPECT_TRUE(store.isUnsaved(load.id));
    EXPECT_TRUE(inner->memory.values.begin()->second.contains("\"uptime\""));

    inner->failWrites = false;
    run(store.update(changed));
    EXPECT_FALSE(store.isUnsaved(load.id));
    EXPECT_EQ(inner->memory.values.size(), 1u);

    // A failed deletion: the script is still stored, so it comes back into the list.
    inner->failWrites = true;
    EXPECT_THROW(run(store.remove(load.id)), bindings::BackendError);
    ASSERT_EQ(store.items().size(), 1u);
    EXPECT_EQ(store.items()[0], changed);

    // A load shows what is stored.
    inner->failWrites = false;
    run(store.load());
    EXPECT_EQ(store.items().size(), 1u);
    EXPECT_FALSE(store.isUnsaved(load.id));
}

} // namespace
} // namespace tarnwick
