// The station catalogue over the real backend: a profile database and a station folder of the
// test's own. Rows go to the profile's settings, contents to the station folder.
#include "backend/core_backend.h"
#include "cloud/file_station.h"
#include "state/folder_tree.h"
#include "state/run_reporting.h"
#include "store/store_fixture.h"
#include "support/immutable_file.h"
#include "support/memory_settings_store.h"
#include "theme/print_qstring.h"

#include "l10n/localization.h"

#include <QDirIterator>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

namespace tarnwick::test {

namespace {

// Settings in memory whose writes can be made to fail from a given write on.
class FailingSettings final : public CoreSettingsStore {
public:
    // Get, set and list all work on the same memory store, so a test can read what was really
    // stored through the public memory field.
    QCoro::Task<std::optional<QString>> get(QString key) override
    {
        co_return co_await memory.get(std::move(key));
    }
    QCoro::Task<void> set(QString key, std::optional<QString> value) override
    {
        // The && stops the count while failFrom is negative, so writes before a test arms the
        // failure are not counted. With failFrom at 1 and writes at 0, the first write compares 0
        // >= 1 and passes, and the second compares 1 >= 1 and throws. The throw comes before the
        // memory store is touched, so a refused write leaves the old value in place.
        if (failFrom >= 0 && writes++ >= failFrom)
            throw bindings::BackendError("the settings store refused the write");
        co_await memory.set(std::move(key), std::move(value));
    }
    QCoro::Task<Entries> list(QString prefix) override
    {
        co_return co_await memory.list(std::move(prefix));
    }

    MemorySettingsStore memory;
    // Counted from zero; a negative value means that no write fails.
    int failFrom = -1;
    // Set this back to 0 when arming failFrom, so that the count starts at the step under test.
    int writes = 0;
};

class Catalogue : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        useLocalizations(AppLocalizationsEn());
        // The backend has to know the station folder before a test loads or adds files, because
        // contents live there and not in the settings.
        run(api::cloud::openStation(stationDir().toStdString()));
        // A fixed clock with a millisecond part makes the stored time predictable: 2025-03-04
        // 05:06:07.008 UTC is 1741064767008 ms since the epoch, the added_at that the first test
        // expects.
        station.now = [] { return QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 8), Qt::UTC); };
    }

    // Kept apart from the src folder that source() fills, so a picked file and the station's copy
    // of it are different files.
    QString stationDir() const { return m_dir.path() + "/files"; }

    // A local file (or, with a trailing "/", a folder) below the test's source folder.
    QString source(const QString& relative, const QByteArray& content = "x")
    {
        const QString path = m_dir.path() + "/src/" + relative;
        // The trailing slash is how a test asks for a folder with nothing in it; the returned path
        // drops it, so it looks like the path of a picked folder.
        if (relative.endsWith('/')) {
            QDir().mkpath(path);
            return path.chopped(1);
        }
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed when the function returns, so the bytes are written out before the
        // caller hands the path to the station.
        file.write(content);
        return path;
    }

    // Reads the raw stored entry and goes round the station, so a test can tell a row missing from
    // the list from an entry missing from the store. No entry gives nullopt.
    std::optional<QString> entry(const QString& id)
    {
        return run(settings->get(FileStation::kItemPrefix + id));
    }

    // Keeps the order the station gives and does not sort, so the comparisons in the tests check
    // that order as well.
    QStringList names(const QString& folder) const
    {
        QStringList out;
        for (const StationFile& f : station.inFolder(folder))
            out << f.name;
        return out;
    }

    // An unknown id gives empty bytes, the same as an empty file, so tests compare against content
    // that is not empty.
    QByteArray content(const QString& id)
    {
        const auto* f = station.byId(id);
        return f ? run(station.readFile(*f, 1 << 20)) : QByteArray();
    }

    // Declared before the station, which is built from it: members are initialised in the order
    // they are declared. Tests also hand it to a second station to see what a fresh load finds.
    std::shared_ptr<CoreSettingsStore> settings = std::make_shared<CoreSettingsStore>();
    FileStation station {settings};
};

TEST_F(Catalogue, ASecondFileOfTheSameNameIsKeptBesideOrReplacesTheFirst)
{
    run(station.load());
    const auto first = run(station.addPaths({source("a/notes.TXT", "old")}, "", false));
    ASSERT_EQ(first.items.size(), 1u) << first.errors.join("; ").toStdString();
    const QString oldId = first.items[0].file->id;
    EXPECT_TRUE(station.hasContent(oldId));
    // Names are compared without regard to case, and a backslash separates folders here just as a
    // slash does, so "/x/y\NOTES.txt" counts as NOTES.txt. The answer uses the spelling of the new
    // paths. The second path does not exist on disk, so only its name matters.
    EXPECT_EQ(station.conflicts({source("b/Notes.txt"), "/x/y\\NOTES.txt"}, ""),
        QStringList({"Notes.txt", "NOTES.txt"}));

    // Keep both.
    const auto both = run(station.addPaths({source("b/Notes.txt", "new")}, "", false));
    ASSERT_EQ(both.items.size(), 1u);
    // The number goes before the extension, and the new file keeps its own spelling although the
    // name it ran into was notes.TXT.
    EXPECT_EQ(both.items[0].file->name, "Notes (1).txt");
    EXPECT_EQ(names(""), QStringList({"Notes (1).txt", "notes.TXT"}));

    // Replace: the old row, its entry and its content go.
    QSignalSpy changed(&station, &FileStation::changed);
    // The spy was made after the two earlier adds, so it counts this replacement alone. Placing
    // the new row and dropping the old one show up as a single change between the two changes of
    // the adding count.
    const auto replaced = run(station.addPaths({source("c/Notes.txt", "newest")}, "", true));
    EXPECT_EQ(changed.count(), 3) << "adding up, placed, adding down";
    ASSERT_EQ(replaced.items.size(), 1u);
    const StationFile placed = *replaced.items[0].file;
    EXPECT_EQ(placed.name, "Notes.txt");
    // Replacing takes the place of the one file with the same name; the numbered copy stays.
    EXPECT_EQ(names(""), QStringList({"Notes (1).txt", "Notes.txt"}));
    EXPECT_EQ(station.byId(oldId), nullptr);
    EXPECT_FALSE(station.hasContent(oldId));
    EXPECT_FALSE(entry(oldId).has_value());
    // Asks the backend directly, so the check does not rest on what the station believes is
    // present.
    EXPECT_FALSE(run(CoreBackend::instance().stationPresent()).count(oldId.toStdString()));
    EXPECT_EQ(content(placed.id), "newest");
    EXPECT_EQ(station.adding(), 0);

    // The entry as written, read back the same after a load.
    EXPECT_EQ(nlohmann::json::parse(entry(placed.id)->toStdString()),
        nlohmann::json({{"id", placed.id.toStdString()}, {"name", "Notes.txt"}, {"size", 6},
            {"added_at", 1741064767008}, {"folder", ""}}));
    const auto before = station.files();
    // A second station over the same settings starts without rows, so whatever it shows after
    // loading came from the store and the station folder.
    FileStation again(settings);
    run(again.load());
    EXPECT_EQ(again.files(), before);
    EXPECT_EQ(again.presentIds(), station.presentIds());
}

TEST_F(Catalogue, FoldersMergeOnReplaceAndGetAFreeNameOtherwise)
{
    run(station.load());
    source("one/Photos/2024/a.jpg", "a1");
    // No file lies below this folder, so the station can't infer it from rows and needs a mark to
    // remember it.
    source("one/Photos/empty/inner/");
    const auto added = run(station.addPaths({m_dir.path() + "/src/one/Photos"}, "", false));
    // One picked path gives one item however much it holds; for a folder the item carries the
    // folder path, not a file.
    ASSERT_EQ(added.items.size(), 1u);
    EXPECT_EQ(added.items[0].folder, QString("Photos"));
    EXPECT_TRUE(station.folders().folders().contains("Photos/empty/inner"))
        << "empty folders are marked";

    // The second source differs in case at both levels, photos against Photos and A.JPG against
    // a.jpg, so merging has to match both without regard to case.
    source("two/photos/2024/A.JPG", "a2");
    source("two/photos/b.jpg", "b");
    // Replace: merged into Photos, A.JPG takes a.jpg's place.
    run(station.addPaths({m_dir.path() + "/src/two/photos"}, "", true));
    // The merged folder keeps the spelling it had, while the replaced file takes the new one.
    EXPECT_EQ(names("Photos/2024"), QStringList({"A.JPG"}));
    EXPECT_EQ(names("Photos"), QStringList({"b.jpg"}));
    EXPECT_EQ(content(station.inFolder("Photos/2024")[0].id), "a2");
    // Keep both: a folder of its own.
    const auto kept = run(station.addPaths({m_dir.path() + "/src/two/photos"}, "", false));
    // The free name is built on the new spelling, but it is needed because Photos is taken in
    // another case.
    EXPECT_EQ(kept.items[0].folder, QString("photos (1)"));
    EXPECT_EQ(names("photos (1)/2024"), QStringList({"A.JPG"}));

    // A single file named like a folder gets a free name even when replacing.
    const auto file = run(station.addPaths({source("three/PHOTOS")}, "", true));
    // Files and folders share one set of names: Photos and photos (1) are both taken, so the first
    // free number is 2. Replacing a whole folder with a single file would lose its contents, and
    // the next check sees both files still there.
    EXPECT_EQ(file.items[0].file->name, "PHOTOS (2)");
    EXPECT_EQ(station.within("Photos").size(), 2u);

    // A path the backend refuses is one error; the others are still added.
    const auto mixed = run(station.addPaths(
        {m_dir.path() + "/src/nothing-here", source("four/ok.txt")}, "Photos", false));
    // The missing path comes first in the list, so this also shows that an error does not stop the
    // paths after it.
    EXPECT_EQ(mixed.errors.size(), 1);
    ASSERT_EQ(mixed.items.size(), 1u);
    EXPECT_EQ(mixed.items[0].file->folder, "Photos");

    // The tree copied out of a folder.
    const auto tree = station.treeOf(StationItem::ofFolder("Photos"));
    EXPECT_EQ(tree.name, "Photos");
    EXPECT_TRUE(tree.isFolder);
    // Paths are relative to the copied folder, parents come before their children, and folders
    // without files are listed too, so a copy can recreate them.
    EXPECT_EQ(tree.folders, (std::vector<std::string> {"2024", "empty", "empty/inner"}));
    std::vector<std::string> paths;
    for (const auto& f : tree.files)
        paths.push_back(f.path);
    // Sorted first because the order of files in the tree is not part of what is checked.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string> {"2024/A.JPG", "b.jpg", "ok.txt"}));
    // "a2" has 2 bytes, "b" has 1 and ok.txt has the default "x" with 1, which makes 4.
    EXPECT_EQ(station.sizeOf(StationItem::ofFolder("Photos")), 4);
    // With no file in or below the folder there is no time to take, so the answer is nullopt.
    EXPECT_FALSE(station.addedAtOf(StationItem::ofFolder("Photos/empty")).has_value());

    // Removing a folder takes everything in and below it, never the top level.
    run(station.addPaths({source("five/top.txt")}, "", false));
    // The ids are collected before the removal, since the rows that name them are gone afterwards
    // and their entries and contents could no longer be looked up.
    const QStringList gone = [&] {
        QStringList ids;
        for (const auto& f : station.within("Photos"))
            ids << f.id;
        return ids;
    }();
    run(station.remove({StationItem::ofFolder("Photos")}));
    EXPECT_TRUE(station.within("Photos").empty());
    for (const QString& id : gone) {
        EXPECT_FALSE(entry(id).has_value());
        EXPECT_FALSE(station.hasContent(id));
    }
    // The file PHOTOS (2) is not inside Photos although its name begins the same way, so it stays.
    EXPECT_EQ(names(""), QStringList({"PHOTOS (2)", "top.txt"}));
    // The marks of empty folders have to go as well, or the removed folder would still show in the
    // tree.
    EXPECT_FALSE(station.folders().folders().contains("Photos/empty"));
}

TEST_F(Catalogue, RowsFromElsewhereThatLeaveTheirFolderAreSkipped)
{
    run(station.load());
    const auto added = run(
        station.addPaths({source("ok.txt", "fine"), source("one.txt", "1"), source("two.txt", "2"),
                             source("three.txt", "3"), source("four.txt", "4")},
            "", false));
    // Five real files come first, so the four rows rewritten below have content in the station and
    // can be copied out at the end.
    ASSERT_EQ(added.items.size(), 5u);
    const QString ok = added.items[0].file->id;
    const QString one = added.items[1].file->id;
    const QString two = added.items[2].file->id;
    const QString three = added.items[3].file->id;
    const QString four = added.items[4].file->id;
    // Rows as another device's sync could write them: the first ones name paths that leave
    // their folder, the last four are odd but stay inside it (an empty folder segment is
    // dropped).
    struct Row {
        std::string key;
        nlohmann::json value;
    };
    // The names with a NUL are built with an explicit length, because a plain literal would end at
    // the NUL and test an ordinary name.
    const std::vector<Row> rows = {
        {"h1", {{"name", ".."}, {"folder", ""}}},
        {"h2", {{"name", "."}, {"folder", "a"}}},
        {"h3", {{"name", "x.txt"}, {"folder", "a/../b"}}},
        {"h4", {{"name", ""}, {"folder", "a"}}},
        {"h5", {{"name", "x\\y"}, {"folder", ""}}},
        {"h6", {{"name", "x.txt"}, {"folder", "a\\..\\.."}}},
        {"h7", {{"name", std::string("x\0y", 3)}, {"folder", ""}}},
        {"h8", {{"name", "x.txt"}, {"folder", std::string("a\0", 2)}}},
        {"h9", {{"name", "a/b"}, {"folder", ""}}},
        {"h10", {{"name", "x.txt"}, {"folder", "/etc"}}},
        {one.toStdString(), {{"name", " spaced "}, {"folder", " a / b "}}},
        {two.toStdString(), {{"name", "..x"}, {"folder", ".a/b."}}},
        {three.toStdString(), {{"name", "x.txt"}, {"folder", "a//b"}}},
        {four.toStdString(), {{"name", "y.txt"}, {"folder", " a// b "}}},
    };
    for (const Row& r : rows) {
        nlohmann::json v = r.value;
        // The id has to match the key: a row with another id is skipped for that reason alone, and
        // the path checks would not be tested.
        v["id"] = r.key;
        v["size"] = 1;
        // Written straight to the settings, because adding through the station would tidy the
        // names first.
        run(settings->set(FileStation::kItemPrefix + QString::fromStdString(r.key),
            QString::fromStdString(v.dump())));
    }
    run(station.load());
    QStringList kept;
    for (const StationFile& f : station.files())
        kept << f.id + "=" + f.folder + "|" + f.name;
    kept.sort();
    // Folder parts are trimmed and empty ones dropped, so " a // b " ends up as a/b, while the
    // spaces in a file name are kept. Dots at the edge of a longer name, as in ..x and b., are
    // ordinary characters.
    QStringList expected {ok + "=|ok.txt", one + "=a/b| spaced ", two + "=.a/b.|..x",
        three + "=a/b|x.txt", four + "=a/b|y.txt"};
    expected.sort();
    EXPECT_EQ(kept, expected);
    for (const Row& r : rows)
        EXPECT_TRUE(entry(QString::fromStdString(r.key)).has_value())
            << "rows stay stored: " << r.key;

    // Copying everything out stays inside the folder chosen.
    const QString out = m_dir.path() + "/out/inner";
    // The chosen folder sits one level below out, so a path that climbed a single step would land
    // in out, where the walk below finds it.
    QDir().mkpath(out);
    std::vector<StationItem> items;
    for (const StationFile& f : station.inFolder(""))
        items.push_back(StationItem::ofFile(f));
    for (const QString& folder : station.folders().childrenOf(""))
        items.push_back(StationItem::ofFolder(folder));
    const QStringList written = run(station.saveInto(items, out));
    // There is one written path for each item, not for each file: ok.txt and the top folders a and
    // .a count once each.
    EXPECT_EQ(written.size(), static_cast<qsizetype>(items.size()));
    QStringList outside;
    // Hidden entries are asked for by name, since a stray file whose name begins with a dot would
    // otherwise go unseen.
    QDirIterator it(m_dir.path() + "/out", QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The walk also visits the chosen folder itself, which passes because its path equals the
        // prefix.
        if (!path.startsWith(out))
            outside << path;
    }
    EXPECT_TRUE(outside.isEmpty()) << outside.join(", ").toStdString();
}

TEST_F(Catalogue, ALocalNameWithABackslashIsStillThereAfterAReload)
{
    run(station.load());
    // On systems where a backslash is an ordinary character in a file name, such a file can be
    // picked. Loading skips rows that contain one, as the test before shows, so adding turns it
    // into an underscore; otherwise the row would vanish at the next load.
    const auto file = run(station.addPaths({source("one/back\\slash.txt", "b")}, "", false));
    source("two/dir\\x/in\\ner/f\\g.txt", "f");
    const auto folder = run(station.addPaths({m_dir.path() + "/src/two/dir\\x"}, "", false));
    ASSERT_EQ(file.items.size(), 1u);
    ASSERT_EQ(folder.items.size(), 1u);
    EXPECT_EQ(file.items[0].file->name, "back_slash.txt");
    EXPECT_EQ(folder.items[0].folder, QString("dir_x"));
    // The first station could still hold the rows in memory, so a fresh one has to find them in
    // the store.
    FileStation again(settings);
    run(again.load());
    QStringList rows;
    for (const StationFile& f : again.files())
        rows << f.folder + "|" + f.name;
    rows.sort();
    EXPECT_EQ(rows, QStringList({"dir_x/in_ner|f_g.txt", "|back_slash.txt"}));
}

TEST_F(Catalogue, ReadsTheStoredFieldsLeniently)
{
    auto memory = std::make_shared<MemorySettingsStore>();
    // A wrong id, an empty name or a value that isn't an object costs the row. Other bad fields
    // fall back: a folder that is no string becomes the top level, a negative, fractional or
    // quoted size becomes 0, and an unusable time becomes the epoch. The last key has another
    // prefix and is no file at all.
    memory->values = {
        {"files.item.b", R"({"id":"b","name":"beta.txt","folder":"docs","size":0})"},
        {"files.item.a", R"({"id":"a","name":"Alpha.png","folder":7,"size":-5})"},
        {"files.item.c", R"({"id":"other","name":"wrong key"})"},
        {"files.item.d", R"({"id":"d","name":""})"},
        {"files.item.e", R"(["not", "an object"])"},
        {"files.item.f", "not json"},
        {"files.item.g", R"({"id":"g","name":"g","size":1.5,"added_at":"soon"})"},
        {"files.item.h", R"({"id":"h","name":"h","size":"12","added_at":-9000000000000000})"},
        {"files.item.i", R"({"id":"i","name":"i","size":12,"added_at":1000})"},
        {"folders.file.x", R"({"id":"x","name":"a folder"})"},
    };
    FileStation reader(memory);
    QSignalSpy changed(&reader, &FileStation::changed);
    run(reader.load());
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    EXPECT_EQ(reader.files(),
        (std::vector<StationFile> {{"a", "Alpha.png", "", 0, epoch},
            {"b", "beta.txt", "docs", 0, epoch}, {"g", "g", "", 0, epoch}, {"h", "h", "", 0, epoch},
            {"i", "i", "", 12, QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC)}}));
    // A load announces itself once, not once for each row.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(memory->values.size(), 10u) << "skipped entries stay in the store";

    // A rewrite keeps keys it does not know, in their place.
    memory->values["files.item.i"]
        = R"({"extra":true,"id":"i","name":"i","size":12,"added_at":1000})";
    // Loads the changed entry first, so that the rename starts from a row whose stored form has an
    // extra key and no folder.
    run(reader.load());
    run(reader.rename("i", " j "));
    // Compared as text, so the order of keys counts: extra stays in front, name changes in its
    // place, and the missing folder is appended at the end.
    EXPECT_EQ(memory->values["files.item.i"],
        R"({"extra":true,"id":"i","name":"j","size":12,"added_at":1000,"folder":""})");
    // Blank, unchanged: nothing.
    changed.clear();
    // A blank name is ignored rather than refused with an error, and the next two calls ask for
    // the name and folder the row already has.
    run(reader.rename("i", "   "));
    run(reader.rename("i", "j"));
    run(reader.move("i", ""));
    EXPECT_EQ(changed.count(), 0);
    // The query is trimmed and matched without regard to case; a blank one matches every row.
    EXPECT_EQ(reader.search("  J ").size(), 1u);
    EXPECT_EQ(reader.search(" ").size(), reader.files().size());
}

TEST_F(Catalogue, AnAdoptThatFailsWhilePlacingRaisesAndKeepsWhatWasPlaced)
{
    auto failing = std::make_shared<FailingSettings>();
    FileStation adopter(failing);
    // A station of its own does not get the fixture's clock, so it is copied over.
    adopter.now = station.now;
    run(adopter.load());
    // The failure isn't armed yet, so this add goes through and leaves a row for the download to
    // replace.
    run(adopter.addPaths({source("report.pdf", "v1")}, "", false));
    ASSERT_EQ(adopter.files().size(), 1u);
    const QString oldId = adopter.files()[0].id;

    // A finished download: saving its row works, deleting the replaced row's entry fails.
    const QString incoming = QString::fromStdString(run(api::cloud::stationIncoming()));
    QFile download(incoming + "/report.pdf");
    ASSERT_TRUE(download.open(QIODevice::WriteOnly));
    download.write("v2");
    // Closed before adopting, so that the content is on disk when the station takes the file.
    download.close();
    failing->writes = 0;
    // Write 0 saves the new row and write 1, the removal of the old entry, throws. This relies on
    // the new row being saved before the old one is deleted; the other way round, a failure could
    // leave neither.
    failing->failFrom = 1;
    EXPECT_THROW(run(adopter.adopt(download.fileName(), "", true)), bindings::BackendError);
    // The count has to come down on the error path too, or the station would look busy for good.
    EXPECT_EQ(adopter.adding(), 0);
    // The list already shows the new file in place of the old one, although the call raised.
    ASSERT_EQ(adopter.files().size(), 1u);
    const StationFile placed = adopter.files()[0];
    EXPECT_NE(placed.id, oldId);
    EXPECT_EQ(placed.name, "report.pdf");
    EXPECT_TRUE(failing->memory.values.count(FileStation::kItemPrefix + placed.id));
    EXPECT_TRUE(adopter.hasContent(placed.id));
}

TEST_F(Catalogue, EvictKeepsRowsAndNotifiesOnlyWhenSomethingWent)
{
    run(station.load());
    const auto added
        = run(station.addPaths({source("a.bin", "aa"), source("b.bin", "bb")}, "", false));
    const QString a = added.items[0].file->id;
    QSignalSpy changed(&station, &FileStation::changed);
    // An id without content changes nothing, so listeners aren't woken.
    run(station.evict({"no-such-id"}));
    EXPECT_EQ(changed.count(), 0);
    run(station.evict({a}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(station.hasContent(a));
    EXPECT_NE(station.byId(a), nullptr);
    EXPECT_TRUE(entry(a).has_value());
    // The empty folder path stands for the whole station: a.bin lost its content and b.bin still
    // has it, so one file is absent.
    EXPECT_EQ(station.absentIn({StationItem::ofFolder("")}).size(), 1u);
    EXPECT_FALSE(station.reachable(StationItem::ofFile(*station.byId(a))))
        << "signed out: nothing is in the cloud";
    changed.clear();
    run(station.refreshContent());
    // The station already knew that the content was gone, so looking again finds no difference to
    // announce.
    EXPECT_EQ(changed.count(), 0);
}

// A file the station cannot store names what could not be written (the station's copy, not the
// file it read) with the system's reason in the language in force, and is a refused write of the
// profile, worded as one; a copy saved into a folder that refuses it names that copy.
TEST_F(Catalogue, AFailedWriteNamesWhatCouldNotBeWrittenInBothLanguages)
{
    const std::string content = (stationDir() + "/content").toStdString();
    // The immutable flag gives "Operation not permitted", the reason expected below, and holds for
    // root too, where permission bits would not stop the write. Setting it can itself be refused,
    // hence the skip.
    if (setImmutable(content, true) != 0)
        GTEST_SKIP() << "Files cannot be made immutable here";
    const QString picked = source("ro-add.txt", "added");
    // The failure is kept and examined later, so the flag is cleared before any assertion can
    // leave the test; a folder left immutable could not be cleaned up.
    std::exception_ptr failure;
    try {
        run(api::cloud::stationAdd(picked.toStdString()));
    } catch (...) {
        failure = std::current_exception();
    }
    setImmutable(content, false);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const bindings::BackendError& e) {
        EXPECT_EQ(e.kind(), protocol::FailureKind::profileUnwritable);
        // The words are optional, so this has to hold before they are dereferenced.
        ASSERT_TRUE(e.words());
        EXPECT_EQ(e.words()->en,
            "Cannot write the file station's copy of ro-add.txt: Operation not permitted");
        EXPECT_EQ(e.words()->zh, "无法写入 文件站里的 ro-add.txt: 不允许这样操作");
    }
    // The text for the user is the general sentence about the profile, not the detailed words
    // checked above.
    EXPECT_EQ(failureText(failure), "This profile can't be written to, so this wasn't saved.");
    // The same exception gives another text after the switch, so the language is chosen when the
    // text is made, not when the error was thrown.
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(failureText(failure), "这个配置的数据无法写入,所以没有保存。");
    useLocalizations(AppLocalizationsEn());

    // With the flag cleared the station can store files again, which gives the second half
    // something to save.
    run(station.addPaths({source("kept.txt", "kept")}, "", false));
    ASSERT_EQ(station.files().size(), 1u);
    const QString target = m_dir.path() + "/target";
    QDir().mkpath(target);
    ASSERT_EQ(setImmutable(target.toStdString(), true), 0);
    const std::string saved = (target + "/kept.txt").toStdString();
    try {
        run(api::cloud::stationSaveFile(station.files()[0].id.toStdString(), saved));
        // Records the failure without leaving the test, so the flag on the target is still cleared
        // below.
        ADD_FAILURE() << "saved into a folder that cannot be written";
    } catch (const bindings::BackendError& e) {
        EXPECT_EQ(e.kind(), protocol::FailureKind::other) << "the folder is not the profile's";
        ASSERT_TRUE(e.words());
        // Here the full destination path is named, since the user chose it; the failed add named
        // the station's copy by file name alone.
        EXPECT_EQ(e.words()->en, "Cannot write " + saved + ": Operation not permitted");
        EXPECT_EQ(e.words()->zh, "无法写入 " + saved + ": 不允许这样操作");
    }
    // The folder must be writable again before the test's temporary files can be removed.
    setImmutable(target.toStdString(), false);
}

} // namespace

} // namespace tarnwick::test
