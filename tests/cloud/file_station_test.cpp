// The file station's contents on disk: adding, reading, saving out, and keeping every id and
// path from the app inside the station folder.
#include "bridge/core_error.h"
#include "cloud/file_station.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tarnwick::test {

namespace {

namespace fs = std::filesystem;
using core::CoreError;
using core::FileStation;

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes the parent folders too. The stream is a temporary, closed at the end of its statement, so
// the content is on disk when this returns.
void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Files and folders below `root` as relative paths with their content ("/" for folders, "->"
// and the target for links).
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto relative = fs::relative(e.path(), root).string();
        // Links are asked about first, because is_directory() follows them and would report a
        // linked folder as a folder. The iterator does not descend into linked folders by default.
        if (e.is_symlink())
            out[relative] = "->" + fs::read_symlink(e.path()).string();
        else
            out[relative] = e.is_directory() ? "/" : readFile(e.path());
    }
    return out;
}

// Gives each test a temporary folder holding the station at profile/files, local sources in src
// and a folder named outside. They share one parent, so a path that climbs out of the station or
// of a test's output folder lands where the test can look for it.
class StationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/tarnwick-station-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
        m_stationFolder = m_dir / "profile" / "files";
        m_station = std::make_shared<FileStation>(m_stationFolder.string());
        // Something outside the station that no operation may touch.
        writeFile(m_dir / "outside" / "secret", "keep me");
    }
    void TearDown() override
    {
        // The station is let go first, so it is not open on a folder that is being deleted.
        m_station.reset();
        fs::remove_all(m_dir);
    }

    // Goes through the station's own add() and returns the id it handed out; at(0) throws if the
    // add reported no file.
    std::string addFile(const std::string& name, const std::string& content)
    {
        writeFile(m_dir / "src" / name, content);
        const auto added = m_station->add((m_dir / "src" / name).string());
        return added.files.at(0).id;
    }
    std::map<std::string, std::string> outside() { return snapshot(m_dir / "outside"); }

    fs::path m_dir;
    fs::path m_stationFolder;
    std::shared_ptr<FileStation> m_station;
};

TEST_F(StationTest, OpeningCreatesTheFolderAndAnEmptyStation)
{
    EXPECT_TRUE(fs::is_directory(m_stationFolder));
    // The mask leaves the nine permission bits, and only the owner's three may be set (0700), so
    // other users of the machine cannot list the contents.
    EXPECT_EQ(fs::status(m_stationFolder / "content").permissions() & fs::perms::all,
        fs::perms::owner_all);
    EXPECT_TRUE(m_station->present().empty());
    // A second open of the same folder sees what the first one kept.
    const std::string id = addFile("a.txt", "abc");
    // Opened with a trailing slash, which must still name the same folder, and while the first
    // station object is alive, so the file can only be known from disk.
    FileStation again(m_stationFolder.string() + "/");
    EXPECT_EQ(again.present(), std::vector<std::string> {id});
    EXPECT_THROW(FileStation("relative/folder"), CoreError);
}

TEST_F(StationTest, AddsAFileAndReadsItBack)
{
    const std::string content = "hello station";
    writeFile(m_dir / "src" / "note.txt", content);
    const auto added = m_station->add((m_dir / "src" / "note.txt").string());
    EXPECT_EQ(added.name, "note.txt");
    EXPECT_FALSE(added.isFolder);
    EXPECT_TRUE(added.folders.empty());
    EXPECT_EQ(added.skipped, 0u);
    ASSERT_EQ(added.files.size(), 1u);
    const auto& file = added.files[0];
    EXPECT_EQ(file.name, "note.txt");
    EXPECT_EQ(file.size, static_cast<int64_t>(content.size()));
    EXPECT_EQ(m_station->present(), std::vector<std::string> {file.id});

    auto text
        = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
    EXPECT_EQ(text(m_station->read(file.id, 5)), "hello");
    // The limit is an upper bound, not a size to allocate: the largest possible value simply
    // returns the 13 bytes there are.
    EXPECT_EQ(text(m_station->read(file.id, UINT64_MAX)), content);
    EXPECT_EQ(text(m_station->read(file.id, 0)), "");
    // The source stays where it was.
    EXPECT_EQ(readFile(m_dir / "src" / "note.txt"), content);

    // A second add of the same file is a new station file.
    const auto second = m_station->add((m_dir / "src" / "note.txt").string());
    // The two adds do not share content under one id. That is what lets the first be removed below
    // while the second stays.
    EXPECT_NE(second.files.at(0).id, file.id);

    m_station->remove(file.id);
    EXPECT_EQ(m_station->present(), std::vector<std::string> {second.files[0].id});
    EXPECT_NO_THROW(m_station->remove(file.id)); // Absent content is no error.
    EXPECT_THROW(m_station->read(file.id, 10), CoreError);
}

TEST_F(StationTest, AddsAFolderLeavingOutLinksAndDevices)
{
    const fs::path src = m_dir / "src" / "project";
    writeFile(src / "top.txt", "1");
    writeFile(src / "docs" / "guide.md", "22");
    writeFile(src / "docs" / "deep" / "x.bin", "333");
    fs::create_directories(src / "empty");
    fs::create_symlink(m_dir / "outside" / "secret", src / "link-to-secret");
    fs::create_directory_symlink(m_dir / "outside", src / "docs" / "link-to-folder");
    // A pipe with no writer would block whoever opens it for reading, so the add has to recognise
    // it by type and not by trying to read it.
    ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0600), 0);

    const auto added = m_station->add(src.string());
    EXPECT_EQ(added.name, "project");
    EXPECT_TRUE(added.isFolder);
    // Two links and the pipe.
    EXPECT_EQ(added.skipped, 3u);
    // Folders are listed separately from the files, as "empty" holds no file whose path could
    // bring it back.
    EXPECT_EQ(added.folders, (std::vector<std::string> {"docs", "docs/deep", "empty"}));
    std::map<std::string, std::string> byPath;
    for (const auto& f : added.files) {
        const std::string path = f.folder.empty() ? f.name : f.folder + "/" + f.name;
        const auto bytes = m_station->read(f.id, 100);
        byPath[path] = std::string(bytes.begin(), bytes.end());
        EXPECT_EQ(f.size, static_cast<int64_t>(bytes.size()));
    }
    EXPECT_EQ(byPath,
        (std::map<std::string, std::string> {
            {"top.txt", "1"}, {"docs/guide.md", "22"}, {"docs/deep/x.bin", "333"}}));
    EXPECT_EQ(m_station->present().size(), 3u);
}

TEST_F(StationTest, AFailedAddLeavesNoContentsBehind)
{
    // The second file cannot be written: larger than the file size limit, which holds for
    // every user (the signal it would raise is ignored, so the write fails instead).
    const fs::path src = m_dir / "src" / "mixed";
    writeFile(src / "a.txt", "small");
    writeFile(src / "b.txt", std::string(64 << 10, 'x'));
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // 4096 lies between the 5 bytes of a.txt and the 65536 of b.txt, so one file fits and the
    // other fails. Only the soft limit is lowered, which lets the process raise it again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(m_station->add(src.string()), CoreError);
    // The limit and the signal handler belong to the whole process, so both are restored before
    // anything else; later tests would otherwise fail on files above 4096 bytes.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousSignal);

    // a.txt fits under the limit, so if it was stored before b.txt failed, it has to have been
    // taken back.
    EXPECT_TRUE(m_station->present().empty());
    EXPECT_TRUE(fs::is_empty(m_stationFolder / "content"));
    EXPECT_THROW(m_station->add((m_dir / "src" / "missing").string()), CoreError);
}

TEST_F(StationTest, SavesAFileAndTreesUnderFreeNames)
{
    const std::string a = addFile("a.txt", "alpha");
    const std::string b = addFile("b.txt", "beta");
    const fs::path out = m_dir / "out";
    fs::create_directories(out);

    m_station->saveFile(a, (out / "copy.txt").string());
    EXPECT_EQ(readFile(out / "copy.txt"), "alpha");
    m_station->saveFile(b, (out / "copy.txt").string()); // The save dialog asked already.
    EXPECT_EQ(readFile(out / "copy.txt"), "beta");

    // For a single file the entry's path is empty and the tree's own name is used.
    protocol::StationTree single {"report.txt", false, {}, {{a, ""}}};
    EXPECT_EQ(m_station->saveTree(single, out.string()), (out / "report.txt").string());
    // The same save again, now with a trailing slash on the destination: the number goes in front
    // of the extension and the first copy is left alone.
    EXPECT_EQ(m_station->saveTree(single, out.string() + "/"), (out / "report (2).txt").string());
    EXPECT_EQ(readFile(out / "report (2).txt"), "alpha");

    protocol::StationTree folder {
        "docs", true, {"empty", "sub", "sub/inner"}, {{a, "a.txt"}, {b, "sub/inner/b.txt"}}};
    EXPECT_EQ(m_station->saveTree(folder, out.string()), (out / "docs").string());
    // A taken folder name moves the whole tree to a new folder; it is not merged into the existing
    // one.
    EXPECT_EQ(m_station->saveTree(folder, out.string()), (out / "docs (2)").string());
    EXPECT_EQ(snapshot(out / "docs (2)"),
        (std::map<std::string, std::string> {{"a.txt", "alpha"}, {"empty", "/"}, {"sub", "/"},
            {"sub/inner", "/"}, {"sub/inner/b.txt", "beta"}}));

    // A file whose content is not here fails the save and leaves nothing half-written.
    m_station->remove(b);
    // The tree's first file, a, is still in the station, so a save that wrote as it went would
    // leave a third folder with a.txt in it. The snapshot would show that.
    const auto before = snapshot(out);
    EXPECT_THROW(m_station->saveTree(folder, out.string()), CoreError);
    EXPECT_THROW(m_station->saveFile(b, (out / "gone.txt").string()), CoreError);
    EXPECT_EQ(snapshot(out), before);
}

TEST_F(StationTest, IncomingFoldersAreAdoptedOrDiscarded)
{
    // A downloaded file.
    const std::string one = m_station->incoming();
    EXPECT_EQ(fs::path(one).parent_path(), m_stationFolder / "incoming");
    EXPECT_TRUE(fs::is_empty(one));
    // Two calls give two folders, so downloads running side by side do not mix. This second one is
    // left unused.
    EXPECT_NE(m_station->incoming(), one);
    writeFile(fs::path(one) / "log.txt", "downloaded");
    const auto file = m_station->adopt(one);
    EXPECT_EQ(file.name, "log.txt");
    ASSERT_EQ(file.files.size(), 1u);
    EXPECT_EQ(file.files[0].size, 10);
    // Adopting uses the incoming folder up: its file has moved into the contents and the folder
    // itself is gone.
    EXPECT_FALSE(fs::exists(one));
    EXPECT_EQ(m_station->read(file.files[0].id, 100),
        (std::vector<uint8_t> {'d', 'o', 'w', 'n', 'l', 'o', 'a', 'd', 'e', 'd'}));

    // A downloaded folder, named by its entry inside the incoming folder.
    const std::string two = m_station->incoming();
    writeFile(fs::path(two) / "site" / "index.html", "<p>");
    writeFile(fs::path(two) / "site" / "css" / "a.css", "p{}");
    fs::create_directories(fs::path(two) / "site" / "empty");
    fs::create_symlink(m_dir / "outside" / "secret", fs::path(two) / "site" / "link");
    // The path names the entry inside, yet the check on two below expects the surrounding incoming
    // folder to go as well.
    const auto folder = m_station->adopt(two + "/site");
    EXPECT_TRUE(folder.isFolder);
    EXPECT_EQ(folder.folders, (std::vector<std::string> {"css", "empty"}));
    EXPECT_EQ(folder.files.size(), 2u);
    EXPECT_EQ(folder.skipped, 1u);
    EXPECT_FALSE(fs::exists(two));

    // Nothing to adopt, or too much.
    const std::string empty = m_station->incoming();
    // A refused adoption leaves the folder in place, which is why it can be filled and tried again
    // here and has to be discarded at the end.
    EXPECT_THROW(m_station->adopt(empty), CoreError);
    writeFile(fs::path(empty) / "x", "1");
    writeFile(fs::path(empty) / "y", "2");
    EXPECT_THROW(m_station->adopt(empty), CoreError);

    m_station->discard(empty);
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_NO_THROW(m_station->discard(empty)); // Already gone.
    // One file from the first download and two from the folder; the refused one added nothing.
    EXPECT_EQ(m_station->present().size(), 3u);
    EXPECT_EQ(outside(), (std::map<std::string, std::string> {{"secret", "keep me"}}));
}

// Every way an id or a path could reach outside the station is refused, and nothing outside
// changes.
TEST_F(StationTest, RefusesIdsAndPathsThatLeaveTheStation)
{
    const std::string kept = addFile("kept.txt", "kept");
    const fs::path out = m_dir / "out";
    fs::create_directories(out);

    // A link planted among the contents, pointing out.
    fs::create_symlink(m_dir / "outside" / "secret", m_stationFolder / "content" / "planted");

    // The explicit length keeps the zero byte inside the string; without it the id would end at
    // "kept". "planted" is well formed and is refused for being a link.
    const std::vector<std::string> hostileIds
        = {"", ".", "..", "../outside/secret", "/etc/passwd", "a/b", std::string("kept\0x", 6),
            ".hidden", "planted", std::string(200, 'a'), "semi;colon"};
    for (const auto& id : hostileIds) {
        SCOPED_TRACE("id " + id);
        EXPECT_THROW(m_station->read(id, 100), CoreError);
        EXPECT_THROW(m_station->saveFile(id, (out / "x").string()), CoreError);
        protocol::StationTree tree {"x", false, {}, {{id, ""}}};
        EXPECT_THROW(m_station->saveTree(tree, out.string()), CoreError);
        // The planted link is left out because removing it is allowed; that is checked after the
        // loop.
        if (id != "planted") {
            EXPECT_THROW(m_station->remove(id), CoreError);
        }
    }
    // Removing the planted link removes the link, never its target.
    m_station->remove("planted");
    // symlink_status looks at the link itself. A plain exists() would follow it and report on the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_stationFolder / "content" / "planted")));
    EXPECT_EQ(m_station->present(), std::vector<std::string> {kept});

    // Incoming paths: only the station's own incoming folders (or one entry inside).
    const std::string incoming = m_station->incoming();
    const std::string token = fs::path(incoming).filename().string();
    const std::string root = m_stationFolder.string();
    // An incoming folder that is really a link to a folder outside.
    const std::string linkToken(32, 'e');
    fs::create_directory_symlink(m_dir / "outside", m_stationFolder / "incoming" / linkToken);
    // Most of these are built around a real token or a real content id, so they are refused for
    // their shape and not because nothing is there.
    const std::vector<std::string> hostilePaths = {
        "",
        "incoming/" + token,
        root,
        root + "/incoming",
        root + "/incoming/",
        root + "/incoming/..",
        root + "/incoming/../content/" + kept,
        root + "/incoming/" + token + "/../../content",
        root + "/incoming/" + token + "/a/b",
        root + "/incoming/" + token + "/..",
        root + "/incoming//" + token,
        root + "/content/" + kept,
        root + "/incoming/not-a-token",
        (m_dir / "outside").string(),
        root + "/incoming/" + token + std::string("\0/x", 3),
        "/incoming/" + token,
    };
    for (const auto& path : hostilePaths) {
        SCOPED_TRACE("path " + path);
        EXPECT_THROW(m_station->adopt(path), CoreError);
        EXPECT_THROW(m_station->discard(path), CoreError);
    }
    EXPECT_THROW(m_station->adopt(root + "/incoming/" + linkToken), CoreError);
    // Discarding the linked folder drops the link alone.
    m_station->discard(root + "/incoming/" + linkToken);
    // The real incoming folder has survived the refused discards, among them the ones that went
    // through its own token to "..".
    EXPECT_TRUE(fs::is_directory(incoming));

    // Trees whose names or paths climb out or are absolute.
    const std::vector<protocol::StationTree> hostileTrees = {
        {"..", true, {}, {}},
        {"", false, {}, {{kept, ""}}},
        {"a/b", false, {}, {{kept, ""}}},
        {"ok", true, {"../escaped"}, {}},
        {"ok", true, {"/abs"}, {}},
        {"ok", true, {"a//b"}, {}},
        {"ok", true, {}, {{kept, "../escaped.txt"}}},
        {"ok", true, {}, {{kept, "sub/../../escaped.txt"}}},
        {"ok", true, {}, {{kept, "/tmp/escaped.txt"}}},
        {"ok", true, {}, {{kept, ""}}},
        {"ok", true, {}, {{kept, std::string("a\0b", 3)}}},
        {"ok", false, {}, {}},
    };
    // Each tree breaks one rule. An empty path is right for a single file but not inside a folder,
    // and a tree that is a single file needs exactly that file, so the last one, with none, is
    // refused.
    const auto outBefore = snapshot(out);
    for (const auto& tree : hostileTrees) {
        SCOPED_TRACE("tree " + tree.name);
        EXPECT_THROW(m_station->saveTree(tree, out.string()), CoreError);
        EXPECT_THROW(m_station->stage(tree), CoreError);
    }
    EXPECT_EQ(snapshot(out), outBefore);
    // "../escaped" taken from out/ok lands in out, which the snapshot covers; taken from out
    // itself it lands here.
    EXPECT_FALSE(fs::exists(m_dir / "escaped"));
    EXPECT_FALSE(fs::exists(m_dir / "escaped.txt"));

    // Destinations must be absolute.
    EXPECT_THROW(m_station->saveFile(kept, "relative.txt"), CoreError);
    EXPECT_THROW(m_station->saveTree({"x", false, {}, {{kept, ""}}}, "relative"), CoreError);
    EXPECT_THROW(m_station->add("relative.txt"), CoreError);

    EXPECT_EQ(outside(), (std::map<std::string, std::string> {{"secret", "keep me"}}));
    EXPECT_EQ(m_station->read(kept, 100).size(), 4u);
}

TEST_F(StationTest, StagedTreesAreLinksRemovedWhenDone)
{
    const std::string a = addFile("a.txt", "alpha");
    std::string path;
    {
        // The returned object owns the staged tree, so the block sets how long the links exist:
        // the path is copied out to be looked at afterwards.
        const auto staged = m_station->stage({"pack", true, {"empty"}, {{a, "in/a.txt"}}});
        path = staged->path();
        EXPECT_EQ(fs::path(path).filename(), "pack");
        EXPECT_EQ(snapshot(path),
            (std::map<std::string, std::string> {
                {"empty", "/"}, {"in", "/"}, {"in/a.txt", "alpha"}}));
        // One name in the station's contents and one in the staged tree: staging has not copied
        // the bytes.
        EXPECT_EQ(fs::hard_link_count(fs::path(path) / "in" / "a.txt"), 2u);
    }
    // The staged tree sits in a folder of its own under staging, and that folder goes too.
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
    // Removing the staged name only lowers the link count, so the station's content stays
    // readable.
    EXPECT_EQ(m_station->read(a, 100).size(), 5u);
    EXPECT_TRUE(fs::is_empty(m_stationFolder / "staging"));
}

} // namespace

} // namespace tarnwick::test
