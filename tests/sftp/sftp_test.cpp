// SFTP sessions and transfers against a real sshd on 127.0.0.1. The server runs as the test's
// own user on this machine, so the "remote" side is checked on the local file system.
#include "ssh_test_servers.h"
#include "support/ssh_servers_teardown.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "ssh/command_runner.h"
#include "ssh/shell_handle.h"
#include "sftp/command_builders.h"
#include "sftp/sftp_handle.h"
#include "sftp/sftp_packets.h"
#include "sftp/sftp_session.h"
#include "sftp/shown_names.h"
#include "sftp/sftp_transfer.h"
#include "sftp/transfer_sessions.h"
#include "sftp/transfer_cancel.h"
#include "wire.h"

#include <gtest/gtest.h>
#include <libssh/sftp.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <pwd.h>
#include <set>
#include <sys/resource.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tarnwick::test {

namespace {

namespace fs = std::filesystem;
using protocol::TransferEventKind;

// Reads the whole file as bytes. A file that is missing or cannot be opened gives an empty string
// rather than an error, so comparing the result with "" does not prove that the file exists; tests
// that care check that apart.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the content is flushed and visible to the server before the function returns. A
// failed write is not reported here and shows later as wrong content.
void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// A sparse file of `size` bytes: large without costing disk.
void makeSparse(const fs::path& path, uintmax_t size)
{
    // resize_file needs an existing file, so a short one is written first. The part past those
    // five bytes is a hole that reads as zeros.
    writeFile(path, "start");
    fs::resize_file(path, size);
}

// A transfer run on its own thread, with the events its stream carried.
class TransferRun {
public:
    // Runs `start` on a new thread and hands it a sink bound to this object's port. The callable
    // is copied into the thread, but the tests pass lambdas that capture by reference, so whatever
    // those name must outlive this object.
    template <class Start>
    explicit TransferRun(Start start)
        : m_port(CorePostBox::instance().newPort())
    {
        // The thread reads m_port through `this`, so it starts in the body, after the members have
        // been initialised.
        m_thread
            = std::thread([this, start] { start(core::Sink<protocol::TransferEvent>(m_port)); });
    }
    // Waits for the transfer to return by itself; nothing is cancelled here. A test that leaves
    // early through a failed ASSERT therefore still waits for the transfer to end, which keeps the
    // captured references valid until then.
    ~TransferRun() { m_thread.join(); }

    // Reads the next event; nothing when the stream ended (or stalled).
    std::optional<protocol::TransferEvent> next()
    {
        // The limit counts for each message anew, so a long transfer is fine as long as its events
        // keep coming.
        const auto message = CorePostBox::instance().next(m_port, std::chrono::seconds(60));
        // The first byte of a message tells what it is: 0 is followed by an event. A timeout, an
        // empty message or another first byte all end the run in the same way.
        if (!message || message->empty() || (*message)[0] != 0) {
            m_ended = true;
            return std::nullopt;
        }
        // The marker byte is skipped, and the rest is decoded as one event.
        wire::Reader r(message->data() + 1, message->size() - 1);
        auto event = wire::read<protocol::TransferEvent>(r);
        events.push_back(event);
        return event;
    }
    // Reads to the end of the stream.
    void finish()
    {
        // m_ended is looked at first: once next() has returned nothing, another call would wait up
        // to a minute on a port where nothing more is expected.
        while (!m_ended && next()) { }
    }
    // The final events that came (there must be exactly one, or none when the connection
    // was lost).
    [[nodiscard]] std::vector<protocol::TransferEvent> finals() const
    {
        // Every kind other than progress counts as final, so done, failed and cancelled are all
        // collected. It looks just at the events read so far, so it tells the whole story once
        // next() has returned nothing or finish() has run.
        std::vector<protocol::TransferEvent> out;
        for (const auto& e : events)
            if (e.kind != TransferEventKind::progress)
                out.push_back(e);
        return out;
    }

    // Filled by next() on the test's thread; the transfer's thread posts to the port and does not
    // touch this list, so it needs no lock.
    std::vector<protocol::TransferEvent> events;

private:
    int64_t m_port;
    bool m_ended = false;
    std::thread m_thread;
};

// Files and folders below `root`, as relative paths with their content ("/" for folders).
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    // Two trees compare equal when their relative names, kinds and file contents all match. A tree
    // with nested/big.bin gives "nested" with "/" and "nested/big.bin" with its bytes, so empty
    // folders are compared too.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto relative = fs::relative(e.path(), root).string();
        out[relative] = e.is_directory() ? "/" : readFile(e.path());
    }
    return out;
}

// Searches the whole tree below `root` for the prefix that temporary names carry during a transfer
// or save. The root has to exist, as the iterator throws otherwise. Tests call it last, when
// whatever was being written should have been renamed or removed.
bool hasPartialFiles(const fs::path& root)
{
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().starts_with(".tarnwick-"))
            return true;
    return false;
}

// The first file in `folder` being written under a temporary name.
std::optional<fs::path> partialFile(const fs::path& folder)
{
    // A folder that cannot be opened gives an iterator already at its end, so the answer is
    // "nothing" instead of an exception. The tests poll this while the server is working.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with(".tarnwick-"))
            return e.path();
    return std::nullopt;
}

// A process of ours that has `file` open (the server's end of an SFTP session writing it).
std::optional<pid_t> processWithOpen(const fs::path& file)
{
    // Each entry in a process's fd folder is a link to the file it has open. The kernel writes the
    // full resolved path there, so `file` has to be absolute and free of symbolic links to match.
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const auto name = proc.path().filename().string();
        // Folders in /proc whose names are all digits are processes; the others, such as "sys",
        // are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The fd folders of other users' processes cannot be read, and a process may end during
        // the search. With an error code such an entry just yields no descriptors.
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fdError)) {
            std::error_code linkError;
            // A descriptor closed in the meantime makes read_symlink return an empty path, which
            // does not equal `file`.
            if (fs::read_symlink(fd.path(), linkError) == file)
                return static_cast<pid_t>(std::stol(name));
        }
    }
    return std::nullopt;
}

// Output of a shell on the connection, read by the test as it comes.
class ShellOutput {
public:
    explicit ShellOutput(core::ShellHandle& shell)
        : m_port(CorePostBox::instance().newPort())
    {
        // From here on the shell's output goes to the port, where it waits until waitFor() takes
        // it.
        shell.attach(core::Sink<protocol::ShellEvent>(m_port));
    }
    // Searches everything received so far, not just what arrives after the call. A text that has
    // already been seen matches at once, so a caller waiting for a new echo has to send a new
    // text.
    bool waitFor(const std::string& text)
    {
        while (m_output.find(text) == std::string::npos) {
            const auto message = CorePostBox::instance().next(m_port, std::chrono::seconds(30));
            // Same framing as in TransferRun::next(): a leading 0 byte, then the event. Anything
            // else, or 30 seconds of silence, means the text will not come.
            if (!message || message->empty() || (*message)[0] != 0)
                return false;
            wire::Reader r(message->data() + 1, message->size() - 1);
            const auto event = wire::read<protocol::ShellEvent>(r);
            // Output is appended before the next search, so a text split over two events is still
            // found.
            m_output.append(event.data.begin(), event.data.end());
        }
        return true;
    }

private:
    int64_t m_port;
    std::string m_output;
};

// Gives each test an SFTP handle on the fixture's connection and a folder of its own below the
// server's directory. Server and test share one file system, so a test can act through m_sftp and
// check the outcome under m_root, or prepare files under m_root and read them through m_sftp.
class Sftp : public ConnectedSshTest {
protected:
    void SetUp() override
    {
        ConnectedSshTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be asked for here before the connection is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_sftp = core::SftpHandle::open(m_connection);
        // The test's name keeps the folders of different tests apart on the same server.
        m_root = fs::path(sshd().dir())
            / ("files-"
                + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, so that each test starts with an
        // empty folder.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    void TearDown() override
    {
        // The handle is let go before the base class takes down the connection it works on.
        m_sftp.reset();
        // m_root is still empty when SetUp returned early; there is nothing to delete then.
        if (!m_root.empty())
            fs::remove_all(m_root);
        ConnectedSshTest::TearDown();
    }

    // Turns a path relative to the test's folder into the absolute path the SFTP calls take. It is
    // also the local path of the same file.
    std::string remote(const std::string& relative) const { return (m_root / relative).string(); }

    std::shared_ptr<core::SftpHandle> m_sftp;
    fs::path m_root;
};

} // namespace

TEST_F(Sftp, ListsFoldersWithKindsPermissionsAndTimes)
{
    fs::create_directories(m_root / "folder" / "sub");
    fs::create_directories(m_root / "empty");
    writeFile(m_root / "folder" / "file.txt", "12345");
    writeFile(m_root / "folder" / ".hidden", "");
    fs::create_directory_symlink(m_root / "folder" / "sub", m_root / "folder" / "to-sub");
    fs::create_symlink(m_root / "folder" / "file.txt", m_root / "folder" / "to-file");
    // 04754 is the set-user-ID bit plus rwx, r-x and r--. The bit shows as "s" in the owner's
    // execute place, so the listing must read "-rwsr-xr--".
    m_sftp->setPermissions(remote("folder/file.txt"), 04754);

    auto entries = m_sftp->list(remote("folder"));
    std::map<std::string, protocol::FileEntry> byName;
    for (const auto& e : entries)
        byName[e.name] = e;
    // Five entries were made: file.txt, .hidden, sub, to-sub and to-file. The count also shows
    // that "." and ".." are left out of a listing.
    ASSERT_EQ(byName.size(), 5u);
    EXPECT_EQ(byName["file.txt"].kind, protocol::FileKind::file);
    EXPECT_EQ(byName["file.txt"].size, 5);
    EXPECT_EQ(byName["file.txt"].permissions, "-rwsr-xr--");
    EXPECT_GT(byName["file.txt"].modified, 0);
    EXPECT_FALSE(byName["file.txt"].isDir);
    EXPECT_EQ(byName["sub"].kind, protocol::FileKind::dir);
    EXPECT_TRUE(byName["sub"].isDir);
    EXPECT_EQ(byName["sub"].permissions[0], 'd');
    // For a link, `kind` describes the link itself while `isDir` describes what it points to. A
    // caller can thus mark it as a link and still open it as a folder.
    EXPECT_EQ(byName["to-sub"].kind, protocol::FileKind::symlink);
    EXPECT_TRUE(byName["to-sub"].isDir);
    EXPECT_EQ(byName["to-file"].kind, protocol::FileKind::symlink);
    EXPECT_FALSE(byName["to-file"].isDir);
    EXPECT_TRUE(byName.count(".hidden"));

    // An empty folder gives an empty list, while a missing one throws; the two must stay
    // distinguishable.
    EXPECT_TRUE(m_sftp->list(remote("empty")).empty());
    EXPECT_THROW(m_sftp->list(remote("missing")), core::CoreError);
}

TEST_F(Sftp, PathsFoldersRenamesAndRecursiveRemove)
{
    const passwd* pw = getpwuid(getuid());
    ASSERT_TRUE(pw);
    // The expected path is made canonical, since the home directory in the user database may
    // itself lead through a link.
    EXPECT_EQ(m_sftp->home(), fs::canonical(pw->pw_dir).string());
    m_sftp->createDir(remote("a"));
    EXPECT_EQ(m_sftp->canonicalize(remote("a/../a/.")), fs::canonical(m_root / "a").string());
    // Creating a folder that exists is an error here, unlike in an upload, which merges into it.
    EXPECT_THROW(m_sftp->createDir(remote("a")), core::CoreError);

    fs::create_directories(m_root / "a" / "b" / "c");
    writeFile(m_root / "a" / "b" / "c" / "deep", "x");
    writeFile(m_root / "a" / "top", "y");
    // The link is made before its target exists, which the file system allows. It then points out
    // of the tree that is about to be removed, so a removal that followed it would delete "kept".
    fs::create_directory_symlink(m_root / "outside", m_root / "a" / "link");
    fs::create_directories(m_root / "outside");
    writeFile(m_root / "outside" / "kept", "z");

    m_sftp->rename(remote("a"), remote("renamed"));
    EXPECT_TRUE(fs::exists(m_root / "renamed" / "b" / "c" / "deep"));
    m_sftp->remove(remote("renamed"));
    EXPECT_FALSE(fs::exists(m_root / "renamed"));
    EXPECT_EQ(readFile(m_root / "outside" / "kept"), "z"); // A link's target is left alone.
    EXPECT_THROW(m_sftp->remove(remote("renamed")), core::CoreError);
}

TEST_F(Sftp, StampsFollowEveryChange)
{
    const auto path = remote("notes.txt");
    // A save returns the stamp of the file it left behind. An editor can keep it and compare it
    // with a later stamp() to notice that somebody else changed the file.
    const auto written = m_sftp->writeText(path, "first version");
    EXPECT_EQ(m_sftp->stamp(path), written);
    const auto read = m_sftp->readText(path);
    EXPECT_EQ(read.content, "first version");
    EXPECT_EQ(read.stamp, written);

    // Another program changes the file: same size, very likely the same second.
    writeFile(m_root / "notes.txt", "other version");
    // "first version" and "other version" are both 13 bytes long, so a stamp made of the size and
    // whole seconds would probably be the same for both.
    EXPECT_NE(m_sftp->stamp(path), written);

    const auto again = m_sftp->writeText(path, "third");
    EXPECT_EQ(readFile(m_root / "notes.txt"), "third");
    EXPECT_EQ(m_sftp->stamp(path), again);

    // A save without content has no data to write but must still create the file.
    m_sftp->writeText(remote("empty.txt"), "");
    EXPECT_TRUE(fs::is_regular_file(m_root / "empty.txt"));
    EXPECT_EQ(fs::file_size(m_root / "empty.txt"), 0u);
    EXPECT_THROW(m_sftp->stamp(remote("missing")), core::CoreError);
}

TEST_F(Sftp, ReadingTextTakesEveryReplyItAskedFor)
{
    // A text is read with many requests in flight. Replies nobody takes are filed by libssh in
    // the session's queue, which grows with every read for as long as the session lives.
    struct Case {
        const char* name;
        size_t size;
    };
    // The sizes surround the chunk limit: nothing at all, less than one chunk, exactly one, and
    // three full chunks with 5 bytes left over. Exact multiples and short last pieces are where a
    // reader may ask for more replies than it takes.
    for (const auto& c :
        {Case {"empty", 0}, Case {"short", 11}, Case {"one piece", core::kSftpChunk},
            Case {"several pieces", 3 * core::kSftpChunk + 5}}) {
        SCOPED_TRACE(c.name);
        writeFile(m_root / "text.txt", std::string(c.size, 'x'));
        EXPECT_EQ(m_sftp->readText(remote("text.txt")).content.size(), c.size);
        // One more request on the same session, so a reply left over from the read would have had
        // a chance to be filed before the queue is checked.
        m_sftp->stamp(remote("text.txt"));
        // The handle's own session, idle now.
        const auto lease = m_sftp->leaseTransferSession();
        // run() passes the raw libssh session to the lambda. Its `queue` is the list of replies
        // that arrived but were not collected; a null pointer means that each one was taken.
        const bool nothingQueued
            = lease->run(lease.hold(), [](sftp_session_struct* s) { return s->queue == nullptr; });
        EXPECT_TRUE(nothingQueued);
    }
}

// The processes below `root` with none below them: the server's ends of its sessions.
std::vector<pid_t> leavesBelow(pid_t root)
{
    // Takes one picture of all processes as child and parent, then works on that picture.
    // Processes that start or end meanwhile may be missing from it, so the lookups below allow for
    // unknown ids.
    std::map<pid_t, pid_t> parents;
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const auto name = proc.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(proc.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid …: the name may hold spaces and brackets, the last ')' ends it.
        const auto close = line.rfind(')');
        // A process that ended after the folder was listed gives no line, and so no bracket.
        if (close == std::string::npos)
            continue;
        // For "12 (a) b) S 7" the rest after the last bracket is " S 7", which gives state S and
        // parent 7.
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[static_cast<pid_t>(std::stol(name))] = parent;
    }
    // Climbs from parent to parent until it meets `root`. The climb ends without a match at
    // process 1 or at an id missing from the picture, which counts as 0. It begins with the
    // parent, so `root` is not below itself.
    const auto below = [&](pid_t pid) {
        for (pid_t p = parents.count(pid) ? parents[pid] : 0; p > 1;
             p = parents.count(p) ? parents[p] : 0)
            if (p == root)
                return true;
        return false;
    };
    // Every process that is somebody's parent. Those below `root` that are not in this set are the
    // ends of the chains sshd starts for its connections.
    std::set<pid_t> withChildren;
    for (const auto& [pid, parent] : parents)
        withChildren.insert(parent);
    std::vector<pid_t> leaves;
    for (const auto& [pid, parent] : parents)
        if (below(pid) && !withChildren.count(pid))
            leaves.push_back(pid);
    return leaves;
}

// Whether one of `processes` has `file` open.
bool holdsOpen(const std::vector<pid_t>& processes, const fs::path& file)
{
    // Narrower than processWithOpen(): just the given processes count, so another program that
    // happens to have the same file open is not mistaken for the server.
    for (const pid_t pid : processes) {
        std::error_code ec;
        for (const auto& fd :
            fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
            std::error_code linkError;
            if (fs::read_symlink(fd.path(), linkError) == file)
                return true;
        }
    }
    return false;
}

TEST_F(Sftp, AListingCutShortByTheConnectionsEndFails)
{
    // The connection ends while a long listing is read: the call fails rather than answering
    // part of the folder, and the folder the reader opened is freed with it.
    fs::create_directories(m_root / "many");
    // Enough entries for the listing to take many replies, which gives the test time to see it
    // under way. The files are made directly on disk, as going through the server would test
    // nothing more here.
    for (int i = 0; i < 30000; ++i)
        ::close(
            ::open((m_root / "many" / ("entry-with-a-longer-name-" + std::to_string(i))).c_str(),
                O_CREAT | O_WRONLY, 0644));
    // The server's end of the session holds the folder open while the listing is under way;
    // the connection ends then. A listing that ended before it was seen is made again.
    const auto sessions = leavesBelow(sshd().pid());
    ASSERT_FALSE(sessions.empty());
    bool caught = false;
    for (int attempt = 0; attempt < 50 && !caught; ++attempt) {
        auto listing = std::async(std::launch::async, [&] { return m_sftp->list(remote("many")); });
        // Waiting for zero seconds just asks whether the listing has ended. The loop stops when
        // the folder is seen open or when the listing was too quick to be seen.
        while (!caught && listing.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            caught = holdsOpen(sessions, m_root / "many");
        if (!caught) {
            // get() waits for the missed listing and rethrows its error if it had one, so a
            // failure for another reason is not hidden by the next attempt.
            listing.get();
            continue;
        }
        // Called from the test's thread while the listing is still waiting for replies on its own;
        // this is the moment the test is about.
        m_connection->disconnect();
        EXPECT_THROW(listing.get(), core::CoreError);
    }
    // Without this the test would pass on a machine where no attempt met the listing, having
    // checked nothing.
    ASSERT_TRUE(caught) << "no listing was seen under way";
}

TEST_F(Sftp, ReadTextRefusesHugeAndNonTextFiles)
{
    // One byte over the limit, while limit.txt is exactly at it: the first must be refused and the
    // second opened in full.
    makeSparse(m_root / "huge.log", core::SftpHandle::kMaxTextSize + 1);
    writeFile(m_root / "limit.txt", std::string(core::SftpHandle::kMaxTextSize, 'a'));
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape. The length 8 is given because the bytes include a zero, at which the string would
    // otherwise end: 7f, E, L, F, ff, fe, 00, 01.
    writeFile(m_root / "binary.bin",
        std::string("\x7f"
                    "ELF\xff\xfe\x00\x01",
            8));
    writeFile(m_root / "utf8.txt", "grüße, 你好\n");

    try {
        m_sftp->readText(remote("huge.log"));
        // Reached when nothing was thrown. FAIL() records the failure and returns from the test.
        FAIL() << "expected a refusal";
    } catch (const core::CoreError& e) {
        EXPECT_NE(std::string(e.what()).find("16 MiB"), std::string::npos) << e.what();
    }
    try {
        m_sftp->readText(remote("binary.bin"));
        FAIL() << "expected a refusal";
    } catch (const core::CoreError& e) {
        EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos) << e.what();
    }
    EXPECT_EQ(m_sftp->readText(remote("limit.txt")).content.size(),
        static_cast<size_t>(core::SftpHandle::kMaxTextSize));
    EXPECT_EQ(m_sftp->readText(remote("utf8.txt")).content, "grüße, 你好\n");
    EXPECT_THROW(m_sftp->readText(remote("missing")), core::CoreError);
}

TEST_F(Sftp, RefusalsAreChineseUntilEnglishIsAsked)
{
    makeSparse(m_root / "huge.log", core::SftpHandle::kMaxTextSize + 1);
    // Gives the text of the refusal, or "no refusal" when the file was opened, so that both
    // languages are checked through the same call.
    const auto refusal = [&] {
        try {
            m_sftp->readText(remote("huge.log"));
        } catch (const core::CoreError& e) {
            return std::string(e.what());
        }
        return std::string("no refusal");
    };
    // The language belongs to the process, not to the handle, so the test first makes sure that no
    // earlier test left it on English.
    ASSERT_FALSE(core::CoreLanguage::isEnglish());
    const std::string chinese = refusal();
    EXPECT_EQ(chinese, "文件 " + remote("huge.log") + " 大于 16 MiB,不能作为文本打开");

    core::CoreLanguage::setEnglish(true);
    const std::string english = refusal();
    // Put back before the comparison, so that a mismatch cannot leave English switched on for the
    // tests that follow.
    core::CoreLanguage::setEnglish(false);
    EXPECT_EQ(english,
        "The file " + remote("huge.log") + " is larger than 16 MiB and is not opened as text");
}

TEST_F(Sftp, UploadsAndDownloadsFolderTreesWithProgress)
{
    const fs::path local = m_root / "local";
    fs::create_directories(local / "tree" / "nested" / "deeper");
    fs::create_directories(local / "tree" / "empty folder");
    writeFile(local / "tree" / "small.txt", "small");
    writeFile(local / "tree" / "empty", "");
    // The pattern repeats every 251 bytes. As 251 is an odd prime, no chunk size that is a power
    // of two is a multiple of it, so chunks that were swapped or shifted change the content and
    // are noticed.
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 % 251);
    writeFile(local / "tree" / "nested" / "deeper" / "big.bin", big);
    fs::create_directories(m_root / "server");
    writeFile(m_root / "server" / "unrelated", "stays");
    // An existing folder of the same name is merged into; an existing file is replaced.
    fs::create_directories(m_root / "server" / "tree");
    writeFile(m_root / "server" / "tree" / "small.txt", "old content");
    writeFile(m_root / "server" / "tree" / "only on server", "kept");

    {
        // The block ends the upload before the server's folder is looked at: finish() reads the
        // last event, and the destructor joins the thread.
        TransferRun up([&](auto sink) {
            core::SftpTransfer::upload(m_connection, (local / "tree").string(), remote("server"),
                std::make_shared<core::TransferCancel>(), sink);
        });
        up.finish();
        ASSERT_EQ(up.finals().size(), 1u);
        EXPECT_EQ(up.events.front().kind, TransferEventKind::progress);
        // Sizes are still being counted when the first event goes out, so a reader of these events
        // must not divide by `total` before it is known.
        EXPECT_LT(up.events.front().total, 1); // Not known yet.
        EXPECT_EQ(up.events.back().kind, TransferEventKind::done) << up.events.back().detail;
        // 3 MiB for big.bin and 5 bytes for small.txt; the empty file and the folders add nothing,
        // which makes 3145733. `done` and `total` must agree at the end.
        EXPECT_EQ(up.events.back().done, static_cast<int64_t>(big.size() + 5));
        EXPECT_EQ(up.events.back().total, static_cast<int64_t>(big.size() + 5));
        bool sawItem = false;
        // Items are named relative to the folder that holds the uploaded one, so the name starts
        // with "tree".
        for (const auto& e : up.events)
            sawItem = sawItem || e.current == "tree/nested/deeper/big.bin";
        EXPECT_TRUE(sawItem);
    }
    auto expected = snapshot(local / "tree");
    auto onServer = snapshot(m_root / "server" / "tree");
    // erase() returning 1 shows that the file found on the server alone survived the merge. With
    // it removed, the two trees must be the same, small.txt with its new content included.
    EXPECT_EQ(onServer.erase("only on server"), 1u);
    EXPECT_EQ(onServer, expected);

    const fs::path into = m_root / "downloads";
    fs::create_directories(into);
    TransferRun down([&](auto sink) {
        core::SftpTransfer::download(m_connection, remote("server/tree"), into.string(),
            std::make_shared<core::TransferCancel>(), sink);
    });
    down.finish();
    ASSERT_EQ(down.finals().size(), 1u);
    EXPECT_EQ(down.events.back().kind, TransferEventKind::done) << down.events.back().detail;
    // A finished download reports the local path it created, which is the target folder plus the
    // last part of the remote path.
    EXPECT_EQ(down.events.back().detail, (into / "tree").string());
    auto downloaded = snapshot(into / "tree");
    EXPECT_EQ(downloaded.erase("only on server"), 1u);
    EXPECT_EQ(downloaded, expected);
    // Searches below m_root, which holds the server's side as well as the downloads.
    EXPECT_FALSE(hasPartialFiles(m_root));

    // A single file, and a transfer that cannot start.
    TransferRun one([&](auto sink) {
        core::SftpTransfer::download(m_connection, remote("server/unrelated"), into.string(),
            std::make_shared<core::TransferCancel>(), sink);
    });
    one.finish();
    EXPECT_EQ(one.events.back().kind, TransferEventKind::done);
    EXPECT_EQ(one.events.back().detail, (into / "unrelated").string());
    EXPECT_EQ(readFile(into / "unrelated"), "stays");
    TransferRun missing([&](auto sink) {
        core::SftpTransfer::download(m_connection, remote("nothing here"), into.string(),
            std::make_shared<core::TransferCancel>(), sink);
    });
    missing.finish();
    ASSERT_EQ(missing.finals().size(), 1u);
    // A source that does not exist still ends with one final event and a message, so a reader
    // waiting for the end of the stream is not left without a result.
    EXPECT_EQ(missing.events.back().kind, TransferEventKind::failed);
    EXPECT_FALSE(missing.events.back().detail.empty());
}

TEST_F(Sftp, CancelEndsAsCancelledWithoutPartialFiles)
{
    // 1 GiB, so that the cancel arrives long before the end while the sparse file costs almost no
    // disk.
    makeSparse(m_root / "large.bin", 1ULL << 30);
    const fs::path into = m_root / "downloads";
    fs::create_directories(into);
    fs::create_directories(m_root / "uploads");

    for (const bool upload : {false, true}) {
        auto cancel = std::make_shared<core::TransferCancel>();
        TransferRun run([&](auto sink) {
            if (upload)
                core::SftpTransfer::upload(
                    m_connection, (m_root / "large.bin").string(), remote("uploads"), cancel, sink);
            else
                core::SftpTransfer::download(
                    m_connection, remote("large.bin"), into.string(), cancel, sink);
        });
        while (auto e = run.next()) {
            // Waits for the first bytes to move, so that the transfer is cancelled with data under
            // way and not before it began. Progress events that were already on their way call
            // cancel() again, which it has to bear.
            if (e->kind == TransferEventKind::progress && e->done > 0)
                cancel->cancel();
        }
        ASSERT_EQ(run.finals().size(), 1u);
        EXPECT_EQ(run.events.back().kind, TransferEventKind::cancelled);
        EXPECT_LT(run.events.back().done, int64_t(1) << 30);
    }
    // Neither the final names nor temporary ones may remain on either side: the download cleans up
    // locally, the upload on the server.
    EXPECT_FALSE(fs::exists(into / "large.bin"));
    EXPECT_FALSE(fs::exists(m_root / "uploads" / "large.bin"));
    EXPECT_FALSE(hasPartialFiles(m_root));
}

TEST_F(Sftp, ALostConnectionEndsTheStreamWithoutAFinalEvent)
{
    makeSparse(m_root / "large.bin", 1ULL << 30);
    const fs::path into = m_root / "downloads";
    fs::create_directories(into);
    TransferRun run([&](auto sink) {
        core::SftpTransfer::download(m_connection, remote("large.bin"), into.string(),
            std::make_shared<core::TransferCancel>(), sink);
    });
    while (auto e = run.next()) {
        // The connection is ended by the test's thread in the middle of the download. Several
        // events may carry bytes, so disconnect() can be called more than once.
        if (e->done > 0)
            m_connection->disconnect();
    }
    // Cancelled and failed are results of a transfer; a lost connection is neither, and the stream
    // just stops. The local temporary file is still removed, as the checks below show.
    EXPECT_TRUE(run.finals().empty());
    EXPECT_FALSE(fs::exists(into / "large.bin"));
    EXPECT_FALSE(hasPartialFiles(into));
}

TEST_F(Sftp, DownloadRefusesUnsafeNamesFromTheServer)
{
    // A name that is harmless on the server but would escape on this computer is refused,
    // and nothing is written outside the target.
    fs::create_directories(m_root / "tree");
    writeFile(m_root / "tree" / "fine", "ok");
    const fs::path into = m_root / "downloads";
    fs::create_directories(into);
    // The link takes the place of the folder the download wants to create. Merging into it as if
    // it were an existing folder would write "fine" into "elsewhere".
    fs::create_directory_symlink(m_root / "elsewhere", into / "tree");
    fs::create_directories(m_root / "elsewhere");
    TransferRun run([&](auto sink) {
        core::SftpTransfer::download(m_connection, remote("tree"), into.string(),
            std::make_shared<core::TransferCancel>(), sink);
    });
    run.finish();
    ASSERT_EQ(run.finals().size(), 1u);
    EXPECT_EQ(run.events.back().kind, TransferEventKind::failed);
    // Nothing may have passed through the link, neither the file nor a temporary one.
    EXPECT_TRUE(fs::is_empty(m_root / "elsewhere"));
}

TEST_F(Sftp, BuiltCommandsRunOnTheServerWithHostileNames)
{
    const auto run = [&](const std::string& command) {
        const auto out = core::CommandRunner::run(m_connection, command, std::chrono::seconds(60));
        // EXPECT instead of ASSERT, since the lambda returns a value and ASSERT needs a function
        // that returns nothing.
        EXPECT_EQ(out.exitCode, std::optional<uint32_t>(0)) << command << out.stderr_;
        return out.stdout_;
    };
    // Each name means something to a shell or tool when it is not quoted: an option, a command
    // substitution, an open quote, a line break and a pattern.
    const std::vector<std::string> names = {"-rf", "$(touch pwned)", "it's", "new\nline", "*"};
    const fs::path folder = m_root / "a folder; $(touch pwned)";
    fs::create_directories(folder);
    for (const auto& name : names)
        writeFile(folder / name, "content " + name);

    // If cd failed, && would skip pwd, and the output would be empty instead of the folder's path.
    EXPECT_EQ(run(core::cdCommand(folder.string()) + " && pwd"), folder.string() + "\n");
    // One command line, so the test pays for one command's round trips.
    fs::create_directories(m_root / "copy");
    // Packs the five files in their folder, copies the archive to "copy", unpacks it there and
    // moves "copy" to "moved". The last argument of pasteCommand selects between copying (false)
    // and moving (true). The archive's leading dash checks that it is not taken for an option.
    run(core::compressCommand(folder.string(), names, "-packed.tar.gz") + " && "
        + core::pasteCommand({(folder / "-packed.tar.gz").string()},
            {(m_root / "copy" / "-packed.tar.gz").string()}, false)
        + " && " + *core::extractCommand((m_root / "copy").string(), "-packed.tar.gz") + " && "
        + core::pasteCommand({(m_root / "copy").string()}, {(m_root / "moved").string()}, true));
    for (const auto& name : names)
        EXPECT_EQ(readFile(m_root / "moved" / name), "content " + name) << name;
    // The move must leave no source behind; this tells it apart from a second copy.
    EXPECT_FALSE(fs::exists(m_root / "copy"));
    // A file of this name would mean that a $(touch pwned) was run. It would appear in the
    // directory current at that time, so the test's tree and the home directory are both searched.
    for (const auto& e : fs::recursive_directory_iterator(m_root))
        EXPECT_NE(e.path().filename(), "pwned");
    const fs::path home = getpwuid(getuid())->pw_dir;
    EXPECT_FALSE(fs::exists(home / "pwned"));
}

TEST_F(Sftp, ShellsAreServedWhileALongListingRuns)
{
    // 30 000 entries take a few hundred replies of the server; between them the connection's
    // thread serves the shell, so echoes come back while the listing is still going.
    fs::create_directories(m_root / "many");
    for (int i = 0; i < 30000; ++i)
        ::close(
            ::open((m_root / "many" / ("entry-with-a-longer-name-" + std::to_string(i))).c_str(),
                O_CREAT | O_WRONLY, 0644));
    auto shell = core::ShellHandle::open(m_connection, 80, 24, std::string("cat"));
    ShellOutput output(*shell);
    shell->write("ready\n");
    // Waits for the shell to answer once, so that its start is not counted against the listing.
    ASSERT_TRUE(output.waitFor("ready"));

    // Declared before `listing`: the future of std::async waits in its destructor, so when an
    // ASSERT leaves the test early, the listing's thread has ended before this flag goes away.
    std::atomic<bool> listed {false};
    auto listing = std::async(std::launch::async, [&] {
        auto entries = m_sftp->list(remote("many"));
        listed = true;
        return entries.size();
    });
    int echoesDuringListing = 0;
    for (int i = 0; !listed && i < 100000; ++i) {
        // The number makes each mark new. waitFor() also searches old output, so a repeated mark
        // would be found without any new echo.
        const std::string mark = "echo-" + std::to_string(i) + ";";
        shell->write(mark);
        ASSERT_TRUE(output.waitFor(mark));
        // Asked again after the echo arrived: one that came back once the listing had ended does
        // not count.
        if (!listed)
            ++echoesDuringListing;
    }
    EXPECT_EQ(listing.get(), 30000u);
    // Run as one blocking call, the listing let through only the few echoes that came before
    // it started (4 here); in steps, well over a hundred.
    EXPECT_GE(echoesDuringListing, 30);
    shell->close();
}

TEST_F(Sftp, CallsOverlappingASaveOnOneHandleEachGetTheirReplies)
{
    // A save keeps write requests in flight between its steps. Listings, looks and changes
    // asked on the same handle meanwhile must neither take its replies nor lose their own.
    fs::create_directories(m_root / "folder");
    // Enough entries to be counted below: a listing that lost a reply to the save, or took one of
    // its replies, would not come out at 250.
    for (int i = 0; i < 250; ++i)
        writeFile(m_root / "folder" / ("file-" + std::to_string(i)), "x");
    // 4 MiB, so that write requests are still in flight while the rounds below run.
    const std::string content(4 << 20, 's'); // More than one server window of writes.
    auto save = std::async(
        std::launch::async, [&] { return m_sftp->writeText(remote("saved.txt"), content); });
    // The calls start once the save is writing its temporary file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Ends when the temporary file appears, the deadline passes or the save finishes first. The
    // one-millisecond wait for the save is also the pause between two looks.
    while (!partialFile(m_root) && std::chrono::steady_clock::now() < deadline
        && save.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) { }
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(m_sftp->list(remote("folder")).size(), 250u);
        // Alternates between 0644 and 0600, so each round asks for a real change. Both modes let
        // the owner read the file.
        m_sftp->setPermissions(remote("folder/file-0"), round % 2 ? 0600 : 0644);
        EXPECT_EQ(m_sftp->readText(remote("folder/file-1")).content, "x");
    }
    // get() rethrows an error from the saving thread, so a save that lost its replies fails here.
    EXPECT_NO_THROW(save.get());
    EXPECT_EQ(readFile(m_root / "saved.txt"), content);
}

TEST_F(Sftp, TransfersFromAHandleReuseItsSessionAndRunBesideItsListings)
{
    writeFile(m_root / "small.txt", "small content");
    fs::create_directories(m_root / "local");
    writeFile(m_root / "local" / "up.txt", "uploaded");
    fs::create_directories(m_root / "downloads");
    fs::create_directories(m_root / "many");
    for (int i = 0; i < 30000; ++i)
        ::close(
            ::open((m_root / "many" / ("entry-with-a-longer-name-" + std::to_string(i))).c_str(),
                O_CREAT | O_WRONLY, 0644));
    // Starts the download from the handle instead of the connection, which is what lets it share
    // the handle's sessions. Anything but exactly one final event counts as failed, a stream that
    // ended without a result included.
    const auto download = [&](const std::string& path) {
        TransferRun run([&](auto sink) {
            core::SftpTransfer::download(m_sftp, remote(path), (m_root / "downloads").string(),
                std::make_shared<core::TransferCancel>(), sink);
        });
        run.finish();
        return run.finals().size() == 1 ? run.finals()[0].kind : TransferEventKind::failed;
    };

    // Transfers one after another open no channel: they run on the handle's own session.
    const uint64_t opened = core::SftpSession::openedCount();
    EXPECT_EQ(download("small.txt"), TransferEventKind::done);
    EXPECT_EQ(download("small.txt"), TransferEventKind::done);
    {
        TransferRun up([&](auto sink) {
            core::SftpTransfer::upload(m_sftp, (m_root / "local" / "up.txt").string(),
                m_root.string(), std::make_shared<core::TransferCancel>(), sink);
        });
        up.finish();
        ASSERT_EQ(up.finals().size(), 1u);
        EXPECT_EQ(up.finals()[0].kind, TransferEventKind::done) << up.finals()[0].detail;
    }
    EXPECT_EQ(core::SftpSession::openedCount(), opened);
    EXPECT_EQ(readFile(m_root / "downloads" / "small.txt"), "small content");
    EXPECT_EQ(readFile(m_root / "up.txt"), "uploaded");

    // While a long listing holds the handle's session, transfers run on a second one, opened
    // once and kept for the next, and both the listing and the transfers complete.
    for (int round = 0; round < 2; ++round) {
        std::atomic<bool> listed {false};
        auto listing = std::async(std::launch::async, [&] {
            auto entries = m_sftp->list(remote("many"));
            listed = true;
            return entries.size();
        });
        // The transfer starts once the server has the folder open for the listing.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Tells whether the server was seen with the folder open, and so whether the download
        // really met a listing under way.
        bool beside = false;
        while (!listed && !beside && std::chrono::steady_clock::now() < deadline)
            beside = processWithOpen(m_root / "many").has_value();
        EXPECT_EQ(download("small.txt"), TransferEventKind::done);
        EXPECT_EQ(listing.get(), 30000u);
        // When the overlap was seen, exactly one more session must exist. When the listing was too
        // quick, the download may have found the handle's session free, so just the upper limit
        // can be checked.
        if (beside)
            EXPECT_EQ(core::SftpSession::openedCount(), opened + 1);
        else
            EXPECT_LE(core::SftpSession::openedCount(), opened + 1);
    }
    EXPECT_EQ(readFile(m_root / "downloads" / "small.txt"), "small content");
    EXPECT_FALSE(hasPartialFiles(m_root));
}

TEST_F(Sftp, ACancelledTransferLeavesTheSessionFitForTheNext)
{
    // A cancel leaves reads or writes in flight; their replies are read before the session
    // serves anyone else, so the next transfer and listing on it get their own replies.
    makeSparse(m_root / "large.bin", 1ULL << 30);
    writeFile(m_root / "small.txt", "small content");
    fs::create_directories(m_root / "downloads");
    fs::create_directories(m_root / "uploads");
    const uint64_t opened = core::SftpSession::openedCount();
    for (const bool upload : {false, true}) {
        auto cancel = std::make_shared<core::TransferCancel>();
        TransferRun run([&](auto sink) {
            if (upload)
                core::SftpTransfer::upload(
                    m_sftp, (m_root / "large.bin").string(), remote("uploads"), cancel, sink);
            else
                core::SftpTransfer::download(
                    m_sftp, remote("large.bin"), (m_root / "downloads").string(), cancel, sink);
        });
        // Read to the end of the stream, so the cancelled transfer has given its result before the
        // next one starts on the same handle.
        while (auto e = run.next())
            if (e->kind == TransferEventKind::progress && e->done > 0)
                cancel->cancel();
        ASSERT_EQ(run.finals().size(), 1u);
        EXPECT_EQ(run.finals()[0].kind, TransferEventKind::cancelled);

        TransferRun next([&](auto sink) {
            core::SftpTransfer::download(m_sftp, remote("small.txt"),
                (m_root / "downloads").string(), std::make_shared<core::TransferCancel>(), sink);
        });
        // A reply left over from the cancelled transfer would be taken for one of this download's,
        // and would show as a failure or as wrong content.
        next.finish();
        ASSERT_EQ(next.finals().size(), 1u);
        EXPECT_EQ(next.finals()[0].kind, TransferEventKind::done) << next.finals()[0].detail;
        EXPECT_EQ(readFile(m_root / "downloads" / "small.txt"), "small content");
        // Just small.txt: the cancelled download left neither large.bin nor a temporary file in
        // the folder.
        EXPECT_EQ(m_sftp->list(remote("downloads")).size(), 1u);
    }
    // Large uploads take a second session for their second lane; the first stays the handle's.
    EXPECT_LE(core::SftpSession::openedCount(), opened + 1);
    EXPECT_FALSE(fs::exists(m_root / "uploads" / "large.bin"));
    EXPECT_FALSE(hasPartialFiles(m_root));
}

TEST_F(Sftp, SavesKeepModeLinksAndTheOldContentUntilDone)
{
    writeFile(m_root / "script.sh", "old");
    // A mode that differs from the usual default for new files, so a save that made a new file
    // without copying the mode would be noticed.
    fs::permissions(m_root / "script.sh", fs::perms(0750));
    fs::create_directories(m_root / "real");
    writeFile(m_root / "real" / "target.txt", "old target");
    fs::create_symlink(m_root / "real" / "target.txt", m_root / "link.txt");

    m_sftp->writeText(remote("script.sh"), "new");
    EXPECT_EQ(readFile(m_root / "script.sh"), "new");
    EXPECT_EQ(static_cast<unsigned>(fs::status(m_root / "script.sh").permissions()), 0750u);
    m_sftp->writeText(remote("link.txt"), "through the link");
    // The link stays a link and its target gets the content. Replacing the path itself by a rename
    // would have turned the link into a plain file and left the target old.
    EXPECT_TRUE(fs::is_symlink(m_root / "link.txt"));
    EXPECT_EQ(readFile(m_root / "real" / "target.txt"), "through the link");
    // A folder cannot be overwritten with text, and a missing parent folder is not created on the
    // way.
    EXPECT_THROW(m_sftp->writeText(remote("real"), "a folder"), core::CoreError);
    EXPECT_THROW(m_sftp->writeText(remote("missing/file.txt"), "x"), core::CoreError);
    EXPECT_FALSE(hasPartialFiles(m_root));

    // A folder that takes no new file: the file is rewritten in place.
    if (geteuid() != 0) {
        // Left out for root, to whom folder permissions do not apply: the temporary file would
        // then be created and the other path taken.
        fs::create_directories(m_root / "locked");
        writeFile(m_root / "locked" / "file.txt", "old");
        // 0555 takes away the right to add or rename entries in the folder, while file.txt itself
        // stays writable.
        fs::permissions(m_root / "locked", fs::perms(0555));
        const auto stamp = m_sftp->writeText(remote("locked/file.txt"), "in place");
        // Given back before the checks, as TearDown must be able to delete the file in this
        // folder.
        fs::permissions(m_root / "locked", fs::perms(0755));
        EXPECT_EQ(readFile(m_root / "locked" / "file.txt"), "in place");
        EXPECT_EQ(m_sftp->stamp(remote("locked/file.txt")), stamp);
    }
}

TEST_F(Sftp, ASaveCutShortLeavesTheOldContent)
{
    const std::string old = "the old content\n";
    writeFile(m_root / "doc.txt", old);
    // The server's end of the session may write no file past 1 MiB: a save of more stops part
    // way with the temporary file written in part (the process is killed by SIGXFSZ, or its
    // write fails).
    const auto sessions = leavesBelow(sshd().pid());
    ASSERT_FALSE(sessions.empty());
    for (const pid_t session : sessions) {
        rlimit own {};
        // Passing no new limit just reads the current one. Its hard limit is needed for the next
        // call, which lowers the soft limit alone to 1048576 bytes.
        ASSERT_EQ(::prlimit(session, RLIMIT_FSIZE, nullptr, &own), 0);
        const rlimit small {rlim_t(1) << 20, own.rlim_max};
        ASSERT_EQ(::prlimit(session, RLIMIT_FSIZE, &small, nullptr), 0);
    }
    const std::string content(core::SftpHandle::kMaxTextSize, 'n');
    // The content is the longest text allowed, far above the limit, so the write breaks off
    // midway. The rename onto doc.txt comes after the writing and is not reached, which is why the
    // old text is still there.
    EXPECT_THROW(m_sftp->writeText(remote("doc.txt"), content), core::CoreError);
    EXPECT_EQ(readFile(m_root / "doc.txt"), old);
}

TEST_F(Sftp, NamesThatAreNotUtf8AreShownButNotMistaken)
{
    // Bytes that are not UTF-8 show as U+FFFD; "bad-\uFFFD\uFFFD-name" also exists for real.
    const std::string raw = "bad-\xff\xfe-name";
    // Each byte that is not UTF-8 becomes one U+FFFD, written EF BF BD, so ff fe turns into two of
    // them. This file really has that name, so both files look the same in a listing.
    const std::string shown = "bad-\xEF\xBF\xBD\xEF\xBF\xBD-name";
    writeFile(m_root / raw, "raw bytes");
    writeFile(m_root / shown, "look-alike");
    fs::create_directories(m_root / ("dir-\xff"));
    writeFile(m_root / ("dir-\xff") / "inside", "x");
    writeFile(m_root / "only-\xEF\xBF\xBD", "real replacement character");

    const auto entries = m_sftp->list(m_root.string());
    // A multiset, because two different files show the same name and a set would merge them.
    std::multiset<std::string> names;
    for (const auto& e : entries) {
        EXPECT_TRUE(wire::isValidUtf8(e.name)) << e.name;
        names.insert(e.name);
    }
    EXPECT_EQ(names.count(shown), 2u);
    EXPECT_EQ(names.count("dir-\xEF\xBF\xBD"), 1u);

    // The shown name cannot be turned back into the server's bytes: every operation on it,
    // or below a folder shown that way, fails clearly and touches neither file.
    const auto refused = [&](const std::function<void()>& operation) {
        // True just for a refusal that speaks of UTF-8. A call that succeeds, or fails for another
        // reason such as a missing file, gives false, so the checks below cannot pass by accident.
        try {
            operation();
        } catch (const core::CoreError& e) {
            return std::string(e.what()).find("UTF-8") != std::string::npos;
        }
        return false;
    };
    const std::string path = remote(shown);
    EXPECT_TRUE(refused([&] { m_sftp->remove(path); }));
    EXPECT_TRUE(refused([&] { m_sftp->readText(path); }));
    EXPECT_TRUE(refused([&] { m_sftp->writeText(path, "overwritten"); }));
    EXPECT_TRUE(refused([&] { m_sftp->rename(path, remote("renamed")); }));
    EXPECT_TRUE(refused([&] { m_sftp->setPermissions(path, 0600); }));
    EXPECT_TRUE(refused([&] { m_sftp->list(remote("dir-\xEF\xBF\xBD")); }));
    // The file's own name is plain here; it is the folder above it that was shown changed, so each
    // part of a path has to be checked.
    EXPECT_TRUE(refused([&] { m_sftp->stamp(remote("dir-\xEF\xBF\xBD/inside")); }));
    EXPECT_EQ(readFile(m_root / raw), "raw bytes");
    EXPECT_EQ(readFile(m_root / shown), "look-alike");
    TransferRun down([&](auto sink) {
        // The transfer runs on the connection and has not listed anything for the user, so it is
        // given the handle's record of changed names. The listing at the top of the test filled
        // that record.
        core::SftpTransfer::download(m_connection, path, m_root.string(),
            std::make_shared<core::TransferCancel>(), sink, m_sftp->shownNames());
    });
    down.finish();
    ASSERT_EQ(down.finals().size(), 1u);
    EXPECT_EQ(down.events.back().kind, TransferEventKind::failed);
    EXPECT_NE(down.events.back().detail.find("UTF-8"), std::string::npos);

    // A name that really holds U+FFFD, and was never shown changed, is used as it is.
    EXPECT_EQ(m_sftp->readText(remote("only-\xEF\xBF\xBD")).content, "real replacement character");

    // A folder holding such a name downloads whole; the events carry text only.
    const fs::path into = m_root / "downloads";
    fs::create_directories(into);
    fs::create_directories(m_root / "tree");
    writeFile(m_root / "tree" / raw, "raw bytes");
    TransferRun tree([&](auto sink) {
        core::SftpTransfer::download(m_connection, remote("tree"), into.string(),
            std::make_shared<core::TransferCancel>(), sink, m_sftp->shownNames());
    });
    tree.finish();
    ASSERT_EQ(tree.finals().size(), 1u);
    EXPECT_EQ(tree.events.back().kind, TransferEventKind::done) << tree.events.back().detail;
    // The file's raw name cannot be sent as text, so the events must carry its shown form.
    for (const auto& e : tree.events)
        EXPECT_TRUE(wire::isValidUtf8(e.current) && wire::isValidUtf8(e.detail));
    // On disk the name keeps the server's bytes; the replacement characters belong to what is
    // shown, not to what is written.
    EXPECT_EQ(readFile(into / "tree" / raw), "raw bytes");
}

// A server that lists the POSIX rename extension but refuses it: files are replaced by moving
// the old one aside first.
class SftpWithoutPosixRename : public SshTest {
protected:
    void SetUp() override { start("posix-rename"); }
    // Does the work of SetUp with the refused requests as a parameter, so that a derived fixture
    // can refuse more of them. `refused` is a list separated by commas.
    void start(const std::string& refused)
    {
        SshTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // ForceCommand makes each session on this server run the built-in SFTP server, and -P
        // names the requests it turns down.
        m_server.start("ForceCommand internal-sftp -P " + refused + "\n");
        // The key, the trusted host and the saved target all have to be in place before
        // connected() can log in to this second server.
        m_server.authorizeKey(sshd().userKey().publicKey);
        trust(m_server);
        save(keyTarget(2, m_server));
        m_connection = connected(2);
        ASSERT_TRUE(m_connection);
        m_root = fs::path(m_server.dir()) / "files";
        fs::create_directories(m_root);
    }
    void TearDown() override
    {
        // The connection is null when start() returned early.
        if (m_connection)
            m_connection->disconnect();
        SshTest::TearDown();
    }

    SshdServer m_server;
    std::shared_ptr<core::SshConnection> m_connection;
    fs::path m_root;
};

TEST_F(SftpWithoutPosixRename, UploadsAndSavesReplaceExistingFiles)
{
    const fs::path local = fs::path(m_server.dir()) / "local";
    fs::create_directories(local);
    writeFile(local / "report.txt", "uploaded");
    writeFile(m_root / "report.txt", "old report");
    writeFile(m_root / "notes.txt", "old notes");

    TransferRun up([&](auto sink) {
        core::SftpTransfer::upload(m_connection, (local / "report.txt").string(), m_root.string(),
            std::make_shared<core::TransferCancel>(), sink);
    });
    up.finish();
    ASSERT_EQ(up.finals().size(), 1u);
    EXPECT_EQ(up.events.back().kind, TransferEventKind::done) << up.events.back().detail;
    EXPECT_EQ(readFile(m_root / "report.txt"), "uploaded");

    // A save goes through the same difficulty as the upload: the server refuses the one-step
    // replacement, so notes.txt has to be replaced in several steps.
    auto sftp = core::SftpHandle::open(m_connection);
    sftp->writeText((m_root / "notes.txt").string(), "new notes");
    EXPECT_EQ(readFile(m_root / "notes.txt"), "new notes");
    EXPECT_FALSE(hasPartialFiles(m_root));
    // Two entries, report.txt and notes.txt. An old version that was moved aside and not deleted
    // would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 2);
}

// Renames refused altogether: nothing can be replaced, and nothing is lost.
class SftpWithoutRenames : public SftpWithoutPosixRename {
protected:
    // With the plain rename refused as well, the old file cannot even be moved aside.
    void SetUp() override { start("posix-rename,rename"); }
};

TEST_F(SftpWithoutRenames, AFailedReplaceKeepsTheOldFile)
{
    const fs::path local = fs::path(m_server.dir()) / "local";
    fs::create_directories(local);
    writeFile(local / "report.txt", "uploaded");
    writeFile(m_root / "report.txt", "old report");

    TransferRun up([&](auto sink) {
        core::SftpTransfer::upload(m_connection, (local / "report.txt").string(), m_root.string(),
            std::make_shared<core::TransferCancel>(), sink);
    });
    up.finish();
    ASSERT_EQ(up.finals().size(), 1u);
    // The new content was sent but cannot take its final name. The result has to be a failure,
    // with the old file untouched and the temporary one removed, rather than the old file deleted
    // to make room.
    EXPECT_EQ(up.events.back().kind, TransferEventKind::failed);
    EXPECT_EQ(readFile(m_root / "report.txt"), "old report");
    auto sftp = core::SftpHandle::open(m_connection);
    EXPECT_THROW(sftp->writeText((m_root / "report.txt").string(), "new"), core::CoreError);
    EXPECT_EQ(readFile(m_root / "report.txt"), "old report");
    EXPECT_FALSE(hasPartialFiles(m_root));
}

} // namespace tarnwick::test
