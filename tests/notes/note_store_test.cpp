// The note store over the profile's settings in the real backend: the exact rows each operation
// leaves in the profile database, lenient loading, the order, and failed writes.
#include "compose/profile_state.h"
#include "backend_fixture.h"
#include "notes_fixture.h"

#include "notes/note_store.h"
#include "profile/profile_controller.h"
#include "backend/settings_write_queue.h"

#include <sqlite3.h>

namespace tarnwick {
namespace {

using test::run;

// Drives a note store through the settings write queue into a SQLite file in a temporary
// directory, then checks the result both in the store's own list and in the database rows. The
// clock and the random source are replaced, so ids and times can be written out in full. Notes
// reach the file through the store, the queue and the core settings store, while rows are read
// back over a separate connection. Storage has to be opened before the store is used. The two
// groups at the end need no database: one measures note size, the other makes writes fail in an
// in-memory store.
class NoteStoreTest : public testing::Test {
protected:
    static void SetUpTestSuite() { test::initBackend(); }

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        run(test::openBackendStorage(tmp.path() + "/tarnwick.db", tmp.path() + "/files"));
        // Held by shared pointer because several users sit on the same queue: this store, raw rows
        // put in by a test, a second store, or a whole profile state.
        settings = std::make_shared<SettingsWriteQueue>(std::make_shared<CoreSettingsStore>());
        store = std::make_unique<NoteStore>(settings);
        // Reads the member at each call, so a test moves time on simply by adding to now.
        store->setClock([this] { return now; });
        store->setRandom([] { return 0xabcdefu; });
    }

    // The value of every "notes.item." row, read from the database file itself.
    std::map<QString, QString> rows() const
    {
        // A second, read-only connection goes around the store and its queue, so it sees what has
        // reached the file. Await the operation before calling this.
        sqlite3* db = nullptr;
        const QByteArray path = (tmp.path() + "/tarnwick.db").toUtf8();
        EXPECT_EQ(sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT key, value FROM settings WHERE key LIKE 'notes.item.%'", -1,
            &statement, nullptr);
        std::map<QString, QString> out;
        // SQLite owns the column text and may free it at the next step or finalize, so both
        // columns are copied into QStrings within the loop.
        while (sqlite3_step(statement) == SQLITE_ROW)
            out[QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)))]
                = QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        // The statement goes first: sqlite3_close refuses to close a connection that still has an
        // unfinalized statement.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return out;
    }

    // Writes past the note store, which learns of the row only when load() runs.
    void putRaw(const QString& key, const QString& value) { run(settings->set(key, value)); }

    // Keeps the order of items(), so one comparison checks both which notes are listed and how
    // they are sorted.
    QStringList titles() const
    {
        QStringList out;
        for (const Note& note : store->items())
            out << note.title;
        return out;
    }

    QTemporaryDir tmp;
    std::shared_ptr<SettingsWriteQueue> settings;
    std::unique_ptr<NoteStore> store;
    int64_t now = 1'700'000'000'123'456; // microseconds
};

TEST_F(NoteStoreTest, EachOperationLeavesTheExactRow)
{
    const Note note = run(store->add(QStringLiteral("ops"), QStringLiteral("  Deploy  ")));
    // The id is the clock in microseconds, a counter and the random value in hex: 0xabcdef becomes
    // "abcdef".
    const QString id = QStringLiteral("1700000000123456-0-abcdef");
    const QString key = QStringLiteral("notes.item.") + id;
    EXPECT_EQ(note.id, id);
    // The title is trimmed, and the row holds milliseconds: 1700000000123456 microseconds are cut
    // to 1700000000123.
    EXPECT_EQ(rows(),
        (std::map<QString, QString> {{key,
            R"({"id":"1700000000123456-0-abcdef","title":"Deploy","body":"","updated_at":1700000000123,"folder":"ops"})"}}));

    // The odd 999 microseconds carry into the next millisecond: 123456 + 5000999 = 5124455, so the
    // stored time ends in 5124 and not 5123.
    now += 5'000'999;
    run(store->saveBody(id, QStringLiteral("# Steps\n\"quoted\" 中文")));
    EXPECT_EQ(rows()[key],
        R"({"id":"1700000000123456-0-abcdef","title":"Deploy","body":"# Steps\n\"quoted\" 中文","updated_at":1700000005124,"folder":"ops"})");

    now += 1'000'000;
    run(store->rename(id, QStringLiteral(" Release ")));
    EXPECT_EQ(rows()[key],
        R"({"id":"1700000000123456-0-abcdef","title":"Release","body":"# Steps\n\"quoted\" 中文","updated_at":1700000006124,"folder":"ops"})");

    // The clock moves on, yet the row below still ends in 6124: moving a note does not stamp it,
    // unlike saving its body or renaming it.
    now += 1'000'000;
    run(store->move(id, QStringLiteral("ops/db")));
    EXPECT_EQ(rows()[key],
        R"({"id":"1700000000123456-0-abcdef","title":"Release","body":"# Steps\n\"quoted\" 中文","updated_at":1700000006124,"folder":"ops/db"})");

    run(store->remove(id));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(store->items().empty());

    // What was written reads back as the same notes.
    run(store->add({}, QStringLiteral("a"), QStringLiteral("body")));
    const auto written = store->items();
    // A fresh store over the same queue has nothing in memory, so its list can come only from the
    // stored rows.
    NoteStore again(settings);
    run(again.load());
    EXPECT_EQ(again.items(), written);
}

TEST_F(NoteStoreTest, ChangesThatChangeNothingWriteNothing)
{
    const Note note = run(store->add({}, QStringLiteral("Deploy"), QStringLiteral("x")));
    now += 10'000'000;
    const Note newer = run(store->add({}, QStringLiteral("Newer")));
    const auto before = rows();
    // Time passes before the calls that follow, so a needless stamp would show in the row and
    // would also lift "Deploy" above "Newer".
    now += 10'000'000;
    run(store->saveBody(note.id, QStringLiteral("x")));
    // A title that is blank after trimming is ignored, and the old one stays.
    run(store->rename(note.id, QStringLiteral("   ")));
    run(store->rename(note.id, QStringLiteral("Deploy")));
    run(store->rename(note.id, QStringLiteral("  Deploy ")));
    // The null string is the top level, where this note already lies.
    run(store->move(note.id, QString()));
    // An unknown id is passed over without an error and creates no row.
    run(store->saveBody(QStringLiteral("missing"), QStringLiteral("y")));
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(titles(), (QStringList {"Newer", "Deploy"}));

    // A move keeps the time, and so the place in the order.
    run(store->move(note.id, QStringLiteral("ops")));
    EXPECT_EQ(titles(), (QStringList {"Newer", "Deploy"}));
    EXPECT_EQ(store->byId(note.id)->updatedAt, note.updatedAt);
    Q_UNUSED(newer);
}

TEST_F(NoteStoreTest, LoadingReadsLenientlyAndSkipsWhatItCannotRead)
{
    const QString p = QStringLiteral("notes.item.");
    // Folder segments are trimmed and empty ones dropped, so " ops / /db " is read as "ops/db".
    putRaw(p + "a",
        R"({"id":"a","title":"Dated","body":"x","updated_at":2000,"folder":" ops / /db "})");
    // A body or folder of the wrong type falls back to empty text; only a bad title, id or time
    // costs the whole note.
    putRaw(p + "b", R"({"id":"b","title":"No time","body":7,"folder":3})");
    putRaw(p + "c", R"({"id":"c","title":"float time","updated_at":1.5})");
    // This note and the next two share the time 1000, so the title decides: "beta" is listed last
    // of them although its key comes first. The unknown field is ignored.
    putRaw(p + "d", R"({"id":"d","title":"beta","updated_at":1000,"extra":true})");
    putRaw(p + "e", R"({"id":"e","title":"Alpha","updated_at":1000})");
    putRaw(p + "f", R"({"id":"f","title":"alpha","updated_at":1000})");
    // Unreadable: not JSON, not an object, no title, a title that is not text, another id,
    // a time out of range.
    putRaw(p + "g", R"({"id":"g","title":)");
    putRaw(p + "h", R"(["id","h"])");
    putRaw(p + "i", R"({"id":"i"})");
    putRaw(p + "j", R"({"id":"j","title":5})");
    putRaw(p + "k", R"({"id":"other","title":"Moved"})");
    putRaw(p + "l", R"({"id":"l","title":"Far","updated_at":8640000000000001})");
    run(store->load());

    // Newest first: 2000, then the three at 1000, then the fractional time, and last the note
    // without a time, which counts as 0. Six of the twelve rows are left out.
    EXPECT_EQ(titles(), (QStringList {"Dated", "Alpha", "alpha", "beta", "float time", "No time"}));
    const Note dated = *store->byId("a");
    EXPECT_EQ(dated.folder, "ops/db");
    EXPECT_EQ(dated.updatedAt.toMSecsSinceEpoch(), 2000);
    EXPECT_EQ(dated.updatedAt.timeSpec(), Qt::UTC);
    const Note bare = *store->byId("b");
    EXPECT_EQ(bare.body, "");
    EXPECT_EQ(bare.folder, "");
    EXPECT_EQ(bare.updatedAt.toMSecsSinceEpoch(), 0);
    // The unreadable entries stay as they were.
    EXPECT_EQ(rows()[p + "g"], R"({"id":"g","title":)");
}

TEST_F(NoteStoreTest, FolderOperationsMoveAndDeleteWhatIsWithin)
{
    const Note top = run(store->add({}, QStringLiteral("top")));
    const Note ops = run(store->add(QStringLiteral("ops"), QStringLiteral("ops")));
    const Note db = run(store->add(QStringLiteral("ops/db"), QStringLiteral("db")));
    // Begins with the same letters as "ops" but is a different folder, so a plain prefix
    // comparison would wrongly move it along.
    const Note opsx = run(store->add(QStringLiteral("opsx"), QStringLiteral("opsx")));

    now += 60'000'000;
    // The old path is replaced at the front of each folder within it: "ops/db" becomes
    // "admin/ops/db". The clock was moved just before to show that times stay.
    run(store->rebaseItems(QStringLiteral("ops"), QStringLiteral("admin/ops")));
    EXPECT_EQ(store->byId(ops.id)->folder, "admin/ops");
    EXPECT_EQ(store->byId(db.id)->folder, "admin/ops/db");
    EXPECT_EQ(store->byId(opsx.id)->folder, "opsx");
    EXPECT_EQ(store->byId(db.id)->updatedAt, db.updatedAt);
    EXPECT_TRUE(
        rows()[QStringLiteral("notes.item.") + db.id].contains(R"("folder":"admin/ops/db")"));

    // The query is trimmed and matched without regard to case. A blank query, as on the next line,
    // finds all four notes.
    EXPECT_EQ(store->search(QStringLiteral("  DB ")).size(), 1u);
    EXPECT_EQ(store->search(QStringLiteral("   ")).size(), 4u);
    // Counts notes directly in the folder; the one in "admin/ops/db" is not included.
    EXPECT_EQ(store->inFolder(QStringLiteral("admin/ops")).size(), 1u);

    // An empty path takes the notes that lie in some folder and spares those at the top level, so
    // three of the four go.
    run(store->removeItemsWithin(QString()));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(rows().count(QStringLiteral("notes.item.") + top.id));
    EXPECT_EQ(titles(), (QStringList {"top"}));
}

// Clock and random value are both fixed here, so the counter in the middle is all that can keep
// the ids apart.
TEST_F(NoteStoreTest, TwoNotesMadeInTheSameMicrosecondGetDifferentIds)
{
    const Note a = run(store->add({}, QStringLiteral("a")));
    const Note b = run(store->add({}, QStringLiteral("b")));
    EXPECT_EQ(a.id, "1700000000123456-0-abcdef");
    EXPECT_EQ(b.id, "1700000000123456-1-abcdef");
}

TEST_F(NoteStoreTest, TheProfileSummaryCountsTheNotes)
{
    AppState::Services services;
    services.settings = settings;
    ProfileState state(AppInfo {"1.0", "", ""}, "box", nullptr, nullptr, QStringLiteral("vault"),
        std::move(services));
    // Added through the profile's own store, not the fixture's, since the summary is taken from
    // that state.
    run(state.notes().add({}, QStringLiteral("a")));
    run(state.notes().add({}, QStringLiteral("b")));
    const ProfileSummary summary = ProfileController::localSummary(state);
    EXPECT_EQ(summary.notes, 2u);
    EXPECT_TRUE(summary.isNotEmpty());
    state.dispose();
}

// The limit counts encoded bytes, not characters, and includes the limit itself: 1,048,576 bytes
// fit and one more does not.
TEST(NoteSize, FitsUpToOneMebibyteOfUtf8)
{
    EXPECT_TRUE(Note::fits(QString(1'048'576, QLatin1Char('a'))));
    EXPECT_FALSE(Note::fits(QString(1'048'577, QLatin1Char('a'))));
    // Two bytes each in UTF-8.
    EXPECT_TRUE(Note::fits(QString(524'288, QChar(0x00E9))));
    // 524,289 characters of two bytes make 1,048,578 bytes.
    EXPECT_FALSE(Note::fits(QString(524'289, QChar(0x00E9))));
    // A character outside the BMP is four bytes, not six.
    QString emoji;
    // Each emoji is a surrogate pair of two QChars. 262,144 of them at four bytes fill the limit
    // exactly; counting each half as three bytes would give 1,572,864 and refuse the text.
    for (int i = 0; i < 262'144; ++i)
        emoji += QString::fromUcs4(U"\U0001F600", 1);
    EXPECT_TRUE(Note::fits(emoji));
    EXPECT_FALSE(Note::fits(emoji + QLatin1Char('a')));
}

TEST(NoteStoreFailures, AFailedWriteFailsTheOperationAndTheNoteCountsAsNotSaved)
{
    auto inner = std::make_shared<test::ControlledSettings>();
    auto queue = std::make_shared<SettingsWriteQueue>(inner);
    NoteStore store(queue);
    const Note note = test::run(store.add({}, QStringLiteral("Deploy")));
    // Set after the add, so an entry with the old, empty body is already stored when the next
    // write is refused.
    inner->fail = true;
    EXPECT_THROW(test::run(store.saveBody(note.id, QStringLiteral("new"))), bindings::StateError);
    // The list keeps the change; the entry does not have it.
    EXPECT_EQ(store.byId(note.id)->body, "new");
    EXPECT_TRUE(store.writeFailed(note.id));
    EXPECT_FALSE(inner->memory.values.begin()->second.contains("new"));

    inner->fail = false;
    // Writes the note again as the list now has it, which carries the kept change into the entry
    // and clears the failure mark.
    test::run(store.rewrite(note.id));
    EXPECT_FALSE(store.writeFailed(note.id));
    EXPECT_TRUE(inner->memory.values.begin()->second.contains(R"("body":"new")"));

    // A failed deletion fails too, and the note, still stored, is listed again as it was.
    inner->fail = true;
    EXPECT_THROW(test::run(store.remove(note.id)), bindings::StateError);
    ASSERT_EQ(store.items().size(), 1u);
    EXPECT_EQ(store.items().front().body, "new");
    // The stored entry still matches the listed note, so a refused deletion does not count as an
    // unsaved change.
    EXPECT_FALSE(store.writeFailed(note.id));
    EXPECT_EQ(inner->memory.values.size(), 1u);
}

} // namespace
} // namespace tarnwick
