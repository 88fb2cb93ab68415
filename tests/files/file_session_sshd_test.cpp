// The file session against a real sshd: listing order, file operations and their failures,
// permissions, pastes that replace items, folder transfers with progress, cancel and retry,
// and text round trips with their stamps.
#include "sshd_files_fixture.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <functional>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;
using protocol::FileKind;

namespace {

uint32_t modeOf(const QString& path)
{
    struct stat st { };
    ::lstat(path.toLocal8Bit().constData(), &st);
    return st.st_mode & 07777;
}

bool settled(const FileSession& s)
{
    for (const auto& t : s.transfers())
        if (t->active())
            return false;
    return true;
}

using FileSessionSshdTest = SshdFilesTest;

// Awaits a read to its end; an answer or the closed connection's error are both an end.
template <class T> QCoro::Task<void> toItsEnd(QCoro::Task<T> read)
{
    try {
        co_await std::move(read);
    } catch (const std::exception&) {
    }
}

TEST_F(FileSessionSshdTest, ListsFoldersFirstThenByLowerCaseNameAndKeepsSelection)
{
    write("b.txt", "b");
    write("A.txt", "a");
    write(".hidden", "h");
    QDir().mkpath(local("zdir/inner"));
    QDir().mkpath(local("Cdir"));
    open(root());
    EXPECT_EQ(names(), (std::vector<std::string> {"Cdir", "zdir", ".hidden", "A.txt", "b.txt"}));
    EXPECT_TRUE(entry("zdir").isDir);

    session->select("b.txt");
    session->toggle(".hidden");
    run(session->refresh());
    EXPECT_EQ(session->selection(), (std::vector<std::string> {"b.txt", ".hidden"}));
    session->setShowHidden(false);
    EXPECT_EQ(session->selection(), std::vector<std::string> {"b.txt"});
    EXPECT_EQ(session->entries().size(), 4u);
    EXPECT_EQ(session->allNames().size(), 5u);

    // Entering another folder clears the selection; a typed relative path is canonical.
    EXPECT_EQ(run(session->go("zdir/../zdir")), std::nullopt);
    EXPECT_EQ(session->path(), root() + "/zdir");
    EXPECT_TRUE(session->selection().empty());
    EXPECT_EQ(names(), std::vector<std::string> {"inner"});

    const auto missing = run(session->go("nowhere"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(session->path(), root() + "/zdir");
    EXPECT_FALSE(session->notice().has_value());
    EXPECT_EQ(run(session->go("   ")), std::nullopt);
    EXPECT_EQ(run(session->go("~")), std::nullopt);
    EXPECT_EQ(session->path(), session->home());
}

TEST_F(FileSessionSshdTest, CreateRenameDeleteAndAFailureLeavesANotice)
{
    QDir().mkpath(local("full/deep"));
    write("full/deep/f", "x");
    EXPECT_TRUE(run(session->createFile("new.txt")));
    EXPECT_TRUE(QFileInfo::exists(local("new.txt")));
    EXPECT_EQ(QFileInfo(local("new.txt")).size(), 0);
    EXPECT_TRUE(run(session->createDir("made")));
    EXPECT_TRUE(QFileInfo(local("made")).isDir());
    EXPECT_TRUE(run(session->rename(entry("new.txt"), "renamed.txt")));
    EXPECT_TRUE(QFileInfo::exists(local("renamed.txt")));
    EXPECT_EQ(names(), (std::vector<std::string> {"full", "made", "renamed.txt"}));

    EXPECT_TRUE(run(session->remove({entry("full"), entry("renamed.txt")})));
    EXPECT_FALSE(QFileInfo::exists(local("full")));
    EXPECT_EQ(names(), std::vector<std::string> {"made"});

    // A change that fails while the connection lives: false, a notice, still ready.
    EXPECT_FALSE(run(session->createDir("made")));
    EXPECT_TRUE(session->notice().has_value());
    EXPECT_EQ(session->status(), FilesStatus::ready);
    session->dismissError();
    EXPECT_FALSE(session->notice().has_value());

    // Extract of a plain file does nothing and says nothing.
    write("plain.txt", "p");
    open(root());
    EXPECT_FALSE(session->canExtract(entry("plain.txt")));
    EXPECT_FALSE(run(session->extract(entry("plain.txt"))));
    EXPECT_FALSE(session->notice().has_value());
}

TEST_F(FileSessionSshdTest, PermissionsKeepEachEntrysSpecialBitsAndNeverFollowALink)
{
    write("plain", "p");
    write("target", "t");
    QDir().mkpath(local("shared"));
    ::chmod(local("shared").toLocal8Bit(), 02775);
    ::chmod(local("target").toLocal8Bit(), 0600);
    QFile::link(local("target"), local("link"));
    open(root());

    EXPECT_TRUE(run(session->setPermissions({entry("plain")}, 0640)));
    EXPECT_EQ(modeOf(local("plain")), 0640u);

    // A mixed selection: the nine bits for both, the setgid bit only where it was.
    EXPECT_TRUE(run(session->setPermissions({entry("plain"), entry("shared")}, 0750, true)));
    EXPECT_EQ(modeOf(local("plain")), 0750u);
    EXPECT_EQ(modeOf(local("shared")), 02750u);

    EXPECT_EQ(entry("link").kind, FileKind::symlink);
    EXPECT_FALSE(run(session->setPermissions({entry("plain"), entry("link")}, 0777)));
    EXPECT_TRUE(session->notice().has_value());
    EXPECT_EQ(modeOf(local("target")), 0600u);
    EXPECT_EQ(modeOf(local("plain")), 0750u); // Nothing was changed before the refusal.
}

TEST_F(FileSessionSshdTest, PasteReplacesOnlyAfterTheCopyWorked)
{
    write("src/x", "new x");
    write("src/y", "new y");
    write("dst/x", "old x");
    open(root() + "/src");
    session->selectAll();
    session->copySelection();
    open(root() + "/dst");
    EXPECT_EQ(session->pasteConflicts(), std::vector<std::string> {"x"});

    // The source of x vanished: the copy fails and the old x is back as it was.
    QFile::remove(local("src/x"));
    EXPECT_FALSE(run(session->paste(), 30000));
    EXPECT_EQ(read("dst/x"), "old x");
    EXPECT_TRUE(session->notice().has_value());
    for (const auto& n : names())
        EXPECT_FALSE(n.find("replaced") != std::string::npos) << n;
    EXPECT_TRUE(session->clipboard().has_value());

    write("src/x", "new x");
    EXPECT_TRUE(run(session->paste(), 30000));
    EXPECT_EQ(read("dst/x"), "new x");
    EXPECT_EQ(names(), (std::vector<std::string> {"x", "y"}));
    EXPECT_EQ(session->selection(), (std::vector<std::string> {"x", "y"}));

    // Copies into the same folder take free names; cutting onto itself does nothing.
    session->select("x");
    session->copySelection();
    EXPECT_TRUE(session->pasteConflicts().empty());
    EXPECT_TRUE(run(session->paste(), 30000));
    EXPECT_EQ(read("dst/x (1)"), "new x");
    session->copySelection(true);
    EXPECT_TRUE(run(session->paste()));
    EXPECT_FALSE(session->clipboard().has_value());

    // Into itself is refused before anything runs.
    session->select("x (1)");
    session->copySelection();
    open(root());
    session->select("dst");
    session->copySelection();
    open(root() + "/dst");
    EXPECT_FALSE(run(session->paste()));
    EXPECT_EQ(session->notice(), "Can't paste dst into itself");
}

TEST_F(FileSessionSshdTest, AMoveThatFailsPartWayKeepsWhatMovedAndSaysWhat)
{
    write("src/a", "new a");
    write("src/b", "new b");
    write("src/c", "new c");
    write("dst/a", "old a");
    open(root() + "/src");
    session->selectAll();
    session->copySelection(true);
    open(root() + "/dst");
    EXPECT_EQ(session->pasteConflicts(), std::vector<std::string> {"a"});

    // b vanishes before the paste: a moves (replacing the old a, as agreed), b fails, and c is
    // not tried.
    QFile::remove(local("src/b"));
    EXPECT_FALSE(run(session->paste(), 30000));
    EXPECT_EQ(read("dst/a"), "new a");
    EXPECT_FALSE(QFileInfo::exists(local("src/a")));
    EXPECT_EQ(read("src/c"), "new c");
    EXPECT_EQ(names(), std::vector<std::string> {"a"});
    ASSERT_TRUE(session->notice().has_value());
    EXPECT_NE(session->notice()->find("Moved: a. Not moved: b, c."), std::string::npos)
        << *session->notice();
    EXPECT_EQ(session->selection(), std::vector<std::string> {"a"});
    // The clipboard keeps what is left to move.
    ASSERT_TRUE(session->clipboard().has_value());
    EXPECT_EQ(session->clipboard()->names, (std::vector<std::string> {"b", "c"}));

    write("src/b", "new b");
    EXPECT_TRUE(run(session->paste(), 30000));
    EXPECT_EQ(names(), (std::vector<std::string> {"a", "b", "c"}));
    EXPECT_EQ(read("dst/b"), "new b");
    EXPECT_FALSE(session->clipboard().has_value());
    EXPECT_TRUE(QDir(local("src")).isEmpty());
}

TEST_F(FileSessionSshdTest, AnItemThatAppearedAfterTheListingIsNeitherReplacedNorEntered)
{
    write("src/late", "pasted");
    QDir().mkpath(local("dst"));
    open(root() + "/src");
    session->select("late");
    session->copySelection(true);
    open(root() + "/dst");
    EXPECT_TRUE(session->pasteConflicts().empty());

    // A folder of that name appears on the server: mv would move the file into it.
    write("dst/late/inside", "theirs");
    EXPECT_FALSE(run(session->paste(), 30000));
    ASSERT_TRUE(session->notice().has_value());
    EXPECT_NE(session->notice()->find("late appeared in this folder after it was listed"),
        std::string::npos)
        << *session->notice();
    EXPECT_EQ(read("src/late"), "pasted");
    EXPECT_EQ(read("dst/late/inside"), "theirs");
    EXPECT_FALSE(QFileInfo::exists(local("dst/late/late")));
}

TEST_F(FileSessionSshdTest, FolderUploadAndDownloadWithProgressCancelAndRetry)
{
    QTemporaryDir here;
    QDir().mkpath(here.path() + "/pack/sub");
    for (const char* name : {"pack/one", "pack/sub/two"}) {
        QFile f(here.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300'000, 'x'));
    }
    int progressNotices = 0;
    QObject::connect(session.get(), &FileSession::changed, session.get(), [&] {
        for (const auto& t : session->transfers())
            if (t->status == TransferStatus::running && t->total > 0)
                ++progressNotices;
    });
    session->upload({(here.path() + "/pack").toStdString()});
    ASSERT_TRUE(spinUntil([&] { return settled(*session); }, 30000));
    const auto up = session->transfers()[0];
    EXPECT_EQ(up->status, TransferStatus::done) << up->error.value_or(WordedText()).toStdString();
    EXPECT_EQ(up->total, 600'000);
    EXPECT_GT(progressNotices, 0);
    EXPECT_EQ(read("pack/sub/two").size(), 300'000);
    // The upload into the folder on screen shows up once it ended.
    EXPECT_TRUE(spinUntil([&] { return !names().empty() && names()[0] == "pack"; }, 5000));

    QTemporaryDir into;
    session->download({entry("pack")}, into.path().toStdString());
    ASSERT_TRUE(spinUntil([&] { return settled(*session); }, 30000));
    EXPECT_EQ(session->transfers()[1]->status, TransferStatus::done);
    EXPECT_EQ(QFileInfo(into.path() + "/pack/sub/two").size(), 300'000);

    // A failed download is retried once its source exists.
    session->download(
        {protocol::FileEntry {.name = "later.txt", .permissions = {}}}, into.path().toStdString());
    ASSERT_TRUE(spinUntil([&] { return settled(*session); }, 30000));
    const auto later = session->transfers()[2];
    EXPECT_EQ(later->status, TransferStatus::failed);
    EXPECT_TRUE(later->error.has_value());
    write("later.txt", "now here");
    session->retry(later);
    ASSERT_TRUE(spinUntil([&] { return settled(*session); }, 30000));
    EXPECT_EQ(later->status, TransferStatus::done) << later->error.value_or(WordedText()).toStdString();

    // A cancelled upload ends cancelled (or done, when it was quicker than the request).
    {
        QFile big(here.path() + "/big");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.resize(256 << 20);
    }
    session->upload({(here.path() + "/big").toStdString()});
    const auto bigUp = session->transfers().back();
    spinUntil([&] { return bigUp->done > 0 || !bigUp->active(); }, 10000);
    session->cancel(bigUp);
    ASSERT_TRUE(spinUntil([&] { return settled(*session); }, 30000));
    EXPECT_EQ(bigUp->status, TransferStatus::cancelled);
}

// Listings on the first channel while downloads run on the second: the last exchange of a
// download, asked for while a listing held the connection's thread, is still served.
TEST_F(FileSessionSshdTest, DownloadsEndWhileTheFolderIsListedAgainAndAgain)
{
    write("small.bin", QByteArray(100'000, 's'));
    for (int i = 0; i < 100; ++i)
        write(QStringLiteral("n%1").arg(i), "n");
    open(root());
    QTemporaryDir into;
    for (int round = 0; round < 20; ++round) {
        QFile::remove(into.path() + "/small.bin");
        session->load(root(), true);
        session->load(root(), true);
        session->download({entry("small.bin")}, into.path().toStdString());
        const auto t = session->transfers().back();
        ASSERT_TRUE(spinUntil([&] { return !t->active(); }, 20000))
            << "download " << round << " stalled";
        ASSERT_EQ(t->status, TransferStatus::done) << t->error.value_or(WordedText()).toStdString();
    }
    EXPECT_EQ(QFileInfo(into.path() + "/small.bin").size(), 100'000);
}

TEST_F(FileSessionSshdTest, TextKeepsItsBytesAndItsStampFollowsChanges)
{
    const QByteArray content = "line one\r\nnbsp\xc2\xa0here\r\nno final newline";
    write("t.txt", content);
    open(root());
    const auto file = run(session->readText(entry("t.txt")));
    EXPECT_EQ(QByteArray::fromStdString(file.content), content);
    const std::string path = joinRemote(root(), "t.txt");
    using Outcome = TextStampCheck::Outcome;
    const auto stampOf = [&](const std::string& p) {
        const auto check = run(session->textStamp(p));
        EXPECT_EQ(check.outcome, Outcome::known) << p << ": " << check.why;
        return check.stamp;
    };
    EXPECT_EQ(stampOf(path), file.stamp);

    write("t.txt", "changed elsewhere, and longer");
    EXPECT_NE(stampOf(path), file.stamp);
    const auto stamp = run(session->writeText(path, file.content));
    EXPECT_EQ(read("t.txt"), content);
    EXPECT_EQ(stampOf(path), stamp);

    // No such file: no stamp, a new file. There but unreadable (a folder now, a link to
    // nowhere): unknown, with the reason.
    EXPECT_EQ(run(session->textStamp(joinRemote(root(), "missing"))).outcome, Outcome::absent);
    EXPECT_EQ(run(session->textStamp(joinRemote(root(), "gone/t.txt"))).outcome, Outcome::unknown);
    QDir().mkpath(local("folder"));
    QFile::link(local("nowhere"), local("dangling"));
    for (const char* name : {"folder", "dangling"}) {
        const auto check = run(session->textStamp(joinRemote(root(), name)));
        EXPECT_EQ(check.outcome, Outcome::unknown) << name;
        EXPECT_FALSE(check.why.empty()) << name;
    }
}

// Reads queued on the session's channel behind a listing that holds it: the session is closed
// (disposed and deleted, as closing the server's workspace does) before they run, and each still
// ends without reaching back into it.
TEST_F(FileSessionSshdTest, ReadsQueuedOnAClosedSessionStillEnd)
{
    write("a.txt", "a");
    QDir().mkpath(local("inner"));
    open(root());
    const protocol::FileEntry text = entry("a.txt");
    const QString inner = QString::fromStdString(root() + "/inner");
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(FileSession&)> start;
    };
    const std::vector<Case> cases {
        {"resolve a typed folder", [&](FileSession& s) { return toItsEnd(s.resolveDir(inner)); }},
        {"names in a folder", [&](FileSession& s) { return toItsEnd(s.namesIn(root())); }},
        {"read a text file", [&](FileSession& s) { return toItsEnd(s.readText(text)); }},
        {"go to a typed folder", [&](FileSession& s) { return toItsEnd(s.go(inner)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto closing = connectSession();
        ASSERT_EQ(closing->status(), FilesStatus::ready) << closing->failure().value_or("");
        QCoro::Task<void> listing = closing->load(root());
        QCoro::Task<void> queued = c.start(*closing);
        closing->dispose();
        closing.reset();
        EXPECT_NO_THROW(run(std::move(queued), 30000));
        EXPECT_NO_THROW(run(std::move(listing), 30000));
    }
}

} // namespace
