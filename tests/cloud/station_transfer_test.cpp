// Downloads into the file station and uploads out of it, over a real sshd on 127.0.0.1, with
// every step called through the dispatcher as the app calls it.
#include "ssh_test_servers.h"
#include "support/dispatch_calls.h"
#include "support/ssh_servers_teardown.h"

#include "sftp/sftp_handle.h"
#include "sftp/transfer_cancel.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <chrono>

#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwick::test {

namespace {

namespace fs = std::filesystem;
using protocol::HandleType;
using protocol::TransferEventKind;

// A file that can't be opened yields an empty string, the same as an empty file. Comparing the
// result with non-empty text therefore also proves that the file exists.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parent folders are made on the way, so a test can name a nested path directly. The temporary
// stream is flushed and closed at the end of its statement, so the content is on disk before a
// transfer looks for it.
void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string()] = e.is_directory() ? "/" : readFile(e.path());
    return out;
}

// The payload of a successful reply; fails the test for an error reply.
wire::Bytes ok(const wire::Bytes& reply)
{
    EXPECT_FALSE(reply.empty());
    // Byte 0 is the status, 0 for success. After it comes the payload, or for an error a string
    // with the message.
    if (reply.empty() || reply[0] != 0) {
        if (reply.size() > 5) {
            wire::Reader r(reply.data() + 1, reply.size() - 1);
            ADD_FAILURE() << "failed: " << r.string();
        }
        return {};
    }
    return wire::Bytes(reply.begin() + 1, reply.end());
}

// Reads one T from the start of the payload and does not check for bytes left over. T can't be
// deduced from the argument, so callers name it.
template <class T> T decode(const wire::Bytes& payload)
{
    wire::Reader r(payload.data(), payload.size());
    return wire::read<T>(r);
}

// Opens a fresh station and an SFTP handle for each test. A download goes through incoming() for a
// folder, download() to fill it, then adopt() to take the result into the station or discard() to
// drop it. Uploads build their own call and share run() with downloads.
class StationTransfer : public ConnectedSshTest {
protected:
    void SetUp() override
    {
        ConnectedSshTest::SetUp();
        // The base class may skip or fail the test. Returning here leaves m_sftp at 0 and m_remote
        // empty, the two values TearDown checks before it cleans up.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Named after the running test, so tests don't see each other's remote files. As the sshd
        // runs on this machine, the "remote" side can be prepared and checked with plain file
        // calls.
        m_remote = fs::path(sshd().dir())
            / ("station-"
                + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_remote);
        fs::create_directories(m_remote);
        // This folder is the same for every test, so it is emptied before the station is opened on
        // it; otherwise the counts of present contents would include those of an earlier test.
        m_local = fs::path(sshd().dir()) / "station-profile" / "files";
        fs::remove_all(m_local);
        DispatchCall open;
        open.w.string(m_local.string());
        ok(open.async(core::ops::CloudOpenStation::kId));
        // Calls refer to the SFTP handle by this registry token, which stays valid until TearDown
        // gives it back.
        m_sftp = core::HandleRegistry::instance().add(
            HandleType::SftpHandle, core::SftpHandle::open(m_connection));
    }
    void TearDown() override
    {
        // Given back before the base class tears down what the handle was opened on.
        if (m_sftp)
            core::HandleRegistry::instance().decrement(HandleType::SftpHandle, m_sftp);
        if (!m_remote.empty())
            fs::remove_all(m_remote);
        ConnectedSshTest::TearDown();
    }

    std::string incoming()
    {
        return decode<std::string>(ok(DispatchCall().async(core::ops::CloudStationIncoming::kId)));
    }
    // Moves what was downloaded into `path` into the station and returns its name, folders and
    // files with their ids. The incoming folder is gone afterwards.
    protocol::StationAdded adopt(const std::string& path)
    {
        DispatchCall call;
        call.w.string(path);
        return decode<protocol::StationAdded>(ok(call.async(core::ops::CloudStationAdopt::kId)));
    }
    void discard(const std::string& path)
    {
        DispatchCall call;
        call.w.string(path);
        ok(call.async(core::ops::CloudStationDiscard::kId));
    }

    // Runs a transfer stream to its end; returns its final event kinds, and the detail of the
    // last one.
    std::vector<TransferEventKind> run(
        DispatchCall& call, int32_t op, bool cancelFirst = false, std::string* detail = nullptr)
    {
        // The registry and this function share the cancel object, so it can be cancelled here
        // before the stream is started. A test of cancelling then doesn't depend on how fast the
        // transfer runs.
        auto cancel = std::make_shared<core::TransferCancel>();
        if (cancelFirst)
            cancel->cancel();
        const uint64_t token
            = core::HandleRegistry::instance().add(HandleType::TransferCancel, cancel);
        // Added after the caller's own handle, so callers add the SFTP handle before they call
        // run().
        call.handle(HandleType::TransferCancel, token);
        const int64_t sink = call.stream(op);
        std::vector<TransferEventKind> finals;
        for (;;) {
            // The 60 seconds apply to each message, not to the whole transfer. A timeout, an empty
            // message or a non-zero first byte ends the loop, so a stream that breaks off early
            // returns no final event and fails a comparison with {done}.
            const auto message = CorePostBox::instance().next(sink, std::chrono::seconds(60));
            if (!message || message->empty() || (*message)[0] != 0)
                break;
            wire::Reader r(message->data() + 1, message->size() - 1);
            const auto event = wire::read<protocol::TransferEvent>(r);
            // Progress events are left out because their number is not part of what the tests
            // compare.
            if (event.kind != TransferEventKind::progress) {
                finals.push_back(event.kind);
                if (detail)
                    *detail = event.detail;
            }
        }
        // The token is released only after the stream has been read to its end, as the transfer
        // may look at it until then.
        core::HandleRegistry::instance().decrement(HandleType::TransferCancel, token);
        return finals;
    }
    std::vector<TransferEventKind> download(
        const std::string& remotePath, const std::string& into, bool cancelFirst = false)
    {
        DispatchCall call;
        call.handle(HandleType::SftpHandle, m_sftp);
        call.w.string(remotePath);
        call.w.string(into);
        return run(call, core::ops::SftpHandleDownload::kId, cancelFirst);
    }

    // Both folders are absolute paths on this machine; m_local is the station's root, with its
    // content, incoming and staging folders.
    fs::path m_remote;
    fs::path m_local;
    uint64_t m_sftp = 0;
};

} // namespace

TEST_F(StationTransfer, DownloadsAreAdoptedOrDiscarded)
{
    writeFile(m_remote / "report.txt", "quarterly numbers");
    writeFile(m_remote / "site" / "index.html", "<h1>hi</h1>");
    writeFile(m_remote / "site" / "css" / "main.css", "h1{}");
    fs::create_directories(m_remote / "site" / "empty");

    // A file: downloaded into a fresh incoming folder, then moved into the station.
    const std::string one = incoming();
    ASSERT_TRUE(fs::is_directory(one));
    EXPECT_EQ(download((m_remote / "report.txt").string(), one),
        std::vector<TransferEventKind> {TransferEventKind::done});
    const auto file = adopt(one);
    EXPECT_EQ(file.name, "report.txt");
    ASSERT_EQ(file.files.size(), 1u);
    // "quarterly numbers" is 9 + 1 + 7 = 17 bytes.
    EXPECT_EQ(file.files[0].size, 17);
    EXPECT_FALSE(fs::exists(one));
    // Contents are stored under their id; the name is kept apart from them.
    EXPECT_EQ(readFile(m_local / "content" / file.files[0].id), "quarterly numbers");

    // A folder, in the same way.
    const std::string two = incoming();
    EXPECT_EQ(download((m_remote / "site").string(), two),
        std::vector<TransferEventKind> {TransferEventKind::done});
    const auto folder = adopt(two);
    EXPECT_TRUE(folder.isFolder);
    EXPECT_EQ(folder.name, "site");
    // Folder paths are relative to the downloaded folder, which is not listed itself. "empty"
    // shows that a folder without files is kept.
    EXPECT_EQ(folder.folders, (std::vector<std::string> {"css", "empty"}));
    EXPECT_EQ(folder.files.size(), 2u);
    EXPECT_FALSE(fs::exists(two));

    // A cancelled download is discarded with whatever it left.
    const std::string three = incoming();
    // The file exists and was downloaded above, so only the cancel can stop this one.
    EXPECT_EQ(download((m_remote / "report.txt").string(), three, true),
        std::vector<TransferEventKind> {TransferEventKind::cancelled});
    discard(three);
    EXPECT_FALSE(fs::exists(three));

    // A failed download too; adopting it instead would find nothing.
    const std::string four = incoming();
    EXPECT_EQ(download((m_remote / "missing.txt").string(), four),
        std::vector<TransferEventKind> {TransferEventKind::failed});
    // Called by hand, because ok() would report the expected error reply as a test failure.
    DispatchCall refused;
    refused.w.string(four);
    const auto reply = refused.async(core::ops::CloudStationAdopt::kId);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[0], 1);
    discard(four);

    const auto present = decode<std::vector<std::string>>(
        ok(DispatchCall().async(core::ops::CloudStationPresent::kId)));
    // report.txt, index.html and main.css; the cancelled and the failed download added nothing.
    EXPECT_EQ(present.size(), 3u);
    EXPECT_TRUE(fs::is_empty(m_local / "incoming"));
}

TEST_F(StationTransfer, UploadsFilesAndFoldersFromTheStation)
{
    // Two files taken into the station from a download.
    writeFile(m_remote / "src" / "pack" / "a.txt", "alpha");
    writeFile(m_remote / "src" / "pack" / "b.txt", "beta");
    const std::string in = incoming();
    ASSERT_EQ(download((m_remote / "src" / "pack").string(), in),
        std::vector<TransferEventKind> {TransferEventKind::done});
    const auto added = adopt(in);
    ASSERT_EQ(added.files.size(), 2u);
    // Ids are looked up by name, so the order in which adopt() lists the files doesn't matter.
    std::map<std::string, std::string> idOf;
    for (const auto& f : added.files)
        idOf[f.name] = f.id;
    fs::create_directories(m_remote / "dest");

    // A folder tree, with an empty sub-folder and files under other names.
    protocol::StationTree tree {"bundle", true, {"docs", "docs/empty"},
        {{idOf["a.txt"], "first.txt"}, {idOf["b.txt"], "docs/second.txt"}}};
    DispatchCall folderCall;
    folderCall.handle(HandleType::SftpHandle, m_sftp);
    wire::write(folderCall.w, tree);
    folderCall.w.string((m_remote / "dest").string());
    std::string detail;
    EXPECT_EQ(run(folderCall, core::ops::SftpHandleUploadStation::kId, false, &detail),
        std::vector<TransferEventKind> {TransferEventKind::done});
    // The final event's detail names the remote path that was created.
    EXPECT_EQ(detail, (m_remote / "dest" / "bundle").string());
    EXPECT_EQ(snapshot(m_remote / "dest" / "bundle"),
        (std::map<std::string, std::string> {{"first.txt", "alpha"}, {"docs", "/"},
            {"docs/empty", "/"}, {"docs/second.txt", "beta"}}));

    // A single file under its station name.
    DispatchCall fileCall;
    fileCall.handle(HandleType::SftpHandle, m_sftp);
    // For a single file the entry's own path is empty and the tree's name becomes the remote file
    // name.
    wire::write(fileCall.w, protocol::StationTree {"notes.txt", false, {}, {{idOf["b.txt"], ""}}});
    fileCall.w.string((m_remote / "dest").string());
    EXPECT_EQ(run(fileCall, core::ops::SftpHandleUploadStation::kId),
        std::vector<TransferEventKind> {TransferEventKind::done});
    EXPECT_EQ(readFile(m_remote / "dest" / "notes.txt"), "beta");

    // A tree that climbs out is refused before anything is sent.
    DispatchCall hostile;
    hostile.handle(HandleType::SftpHandle, m_sftp);
    wire::write(hostile.w, protocol::StationTree {"x", true, {}, {{idOf["a.txt"], "../escape"}}});
    hostile.w.string((m_remote / "dest").string());
    // Not even a failed event arrives: the stream ends before its first one.
    EXPECT_TRUE(run(hostile, core::ops::SftpHandleUploadStation::kId).empty());
    EXPECT_FALSE(fs::exists(m_remote / "dest" / "x"));
    // From dest/x, "../escape" would land in dest/escape, so both places are checked.
    EXPECT_FALSE(fs::exists(m_remote / "dest" / "escape"));

    // The staged layouts are gone, the contents stay.
    // The staged layout goes once the upload call returns, just after its last event.
    for (int i = 0; i < 500 && !fs::is_empty(m_local / "staging"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above lasts at most 500 × 10 ms = 5 seconds; a layout still there after that fails
    // here.
    EXPECT_TRUE(fs::is_empty(m_local / "staging"));
    EXPECT_EQ(readFile(m_local / "content" / idOf["a.txt"]), "alpha");
}

} // namespace tarnwick::test
