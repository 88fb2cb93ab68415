// The files pane's station buttons over a real sshd and a real station folder: the picker lists
// the station and uploads what was chosen; a download saved into the station lands in the chosen
// folder, and a clash there is asked about before anything is queued.
#include "cloud/file_station.h"
#include "state/folder_tree.h"
#include "cloud/station_picker.h"
#include "cloud/station_port.h"
#include "files/files_pane.h"
#include "files/sshd_files_fixture.h"
#include "backend/core_settings_store.h"
#include "platform/next_signal.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

namespace tarnwick::test {

namespace {

// Exercises the station through the pane's buttons, the session or the picker's view, with a
// FileStation kept in a temporary folder. The fixture opens and loads the station, then hands one
// StationPort to both the session and the pane. Tests find controls by object name, spin the event
// loop until they can be used, and compare the transfers, the station's files and the server's
// files. HeldAdoptionPort wraps that same port so that one test can stop between the arrival of a
// download and its move into the station.
template <class T = QWidget> T* shown(QWidget* root, const QString& name)
{
    // Several widgets can carry the same name, so a hidden one is passed over instead of ending
    // the search.
    for (T* w : root->findChildren<T*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// The station's own port, except that an adoption waits until `release`, and what is thrown
// away is recorded.
class HeldAdoptionPort final : public FileStationPort {
public:
    explicit HeldAdoptionPort(std::shared_ptr<StationPort> inner)
        : m_inner(std::move(inner))
    {
        // One release gives one timeout; a repeating timer at interval 0 would go on firing.
        m_gate.setSingleShot(true);
    }
    bool available() const override { return m_inner->available(); }
    QCoro::Task<std::string> incoming() override { return m_inner->incoming(); }
    void discard(std::string path) override
    {
        // Copied here, before the next line moves from `path`.
        discarded.push_back(path);
        m_inner->discard(std::move(path));
    }
    // The strings are taken by value, so they live in the coroutine's frame while it is suspended
    // at the gate. The flag goes up just before the wait: once a test sees it, the adoption has
    // been asked for but not yet passed on.
    QCoro::Task<std::vector<std::string>> adopt(
        std::string localPath, std::string folder, bool replace) override
    {
        adopting = true;
        co_await NextSignal(&m_gate, &QTimer::timeout);
        auto errors = co_await m_inner->adopt(std::move(localPath), std::move(folder), replace);
        co_return errors;
    }
    QString folderLabel(const std::string& folder) const override
    {
        return m_inner->folderLabel(folder);
    }
    QCoro::Task<std::optional<SaveTarget>> chooseSaveTarget(
        QWidget* context, std::vector<std::string> names) override
    {
        return m_inner->chooseSaveTarget(context, std::move(names));
    }
    QCoro::Task<std::optional<Picked>> pick(QWidget* context, std::string folder) override
    {
        return m_inner->pick(context, std::move(folder));
    }
    QCoro::Task<bool> ensureContent(QWidget* context, std::vector<std::string> keys) override
    {
        return m_inner->ensureContent(context, std::move(keys));
    }
    // Call this only after `adopting` is true. A timeout that fires before adopt() waits for it
    // would be missed, and the adoption would then stay suspended.
    void release() { m_gate.start(0); }

    bool adopting = false;
    std::vector<std::string> discarded;

private:
    std::shared_ptr<StationPort> m_inner;
    QTimer m_gate;
};

class StationPortTest : public SshdFilesTest {
protected:
    void SetUp() override
    {
        SshdFilesTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it is
        // checked here before the session is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_dir.isValid());
        // The station is opened on its folder first and loaded second; the port and the pane are
        // built on the loaded station.
        run(bindings::api::cloud::openStation((m_dir.path() + "/files").toStdString()));
        run(station.load());
        port = std::make_shared<StationPort>(station);
        session->setStationPort(port);
        window.resize(1000, 700);
        pane = new FilesPane(session.get(), FilePickers {}, port, {}, &window);
        pane->resize(window.size());
        window.show();
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion can leave a dialog open. It is rejected while
        // the pane and the session still exist.
        for (auto* d : window.findChildren<QDialog*>())
            d->reject();
        // The pane was given a bare pointer to the session, so it goes before the base class takes
        // its fixture down. After a skip the pointer is still null and the delete does nothing.
        delete pane;
        SshdFilesTest::TearDown();
    }

    // A local file put into the station folder `folder`; its id.
    QString addLocal(const QString& name, const QByteArray& bytes, const QString& folder)
    {
        // Each source gets its own numbered directory (src/0, src/1), so two files of the same
        // name never overwrite each other before they are added.
        const QString dir = m_dir.path() + "/src/" + QString::number(m_sources++);
        QDir().mkpath(dir);
        QFile f(dir + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing flushes the bytes to disk before the station reads the path.
        f.close();
        const auto report = run(station.addPaths({f.fileName()}, folder, false));
        EXPECT_EQ(report.items.size(), 1u) << report.errors.join("; ").toStdString();
        return report.items.empty() ? QString() : report.items[0].file->id;
    }
    // Returns null if nothing of that name becomes visible within the wait. Unlike click(), it
    // does not require the control to be enabled, so a test can use it to look at a disabled one.
    QAbstractButton* button(const QString& name)
    {
        QAbstractButton* found = nullptr;
        spinUntil([&] { return (found = shown<QAbstractButton>(&window, name)) != nullptr; });
        return found;
    }
    // Waits for the control to be shown and enabled, then clicks it.
    bool click(const QString& name)
    {
        QAbstractButton* found = nullptr;
        if (!spinUntil([&] {
                found = shown<QAbstractButton>(&window, name);
                return found && found->isEnabled();
            }))
            return false;
        found->click();
        return true;
    }
    // Hidden counts as gone, since shown() sees only visible widgets; the widget need not be
    // destroyed.
    bool gone(const QString& name)
    {
        return spinUntil([&] { return shown(&window, name) == nullptr; });
    }
    QStringList namesIn(const QString& folder) const
    {
        QStringList out;
        for (const StationFile& f : station.inFolder(folder))
            out << f.name;
        return out;
    }

    // Members are destroyed in reverse order, so the directory outlives the station, the port and
    // the window declared after it.
    QTemporaryDir m_dir;
    int m_sources = 0;
    FileStation station {std::make_shared<CoreSettingsStore>()};
    std::shared_ptr<StationPort> port;
    QWidget window;
    FilesPane* pane = nullptr;
};

TEST_F(StationPortTest, ThePickerListsTheStationAndUploadsWhatWasChosen)
{
    const QString top = addLocal("top.txt", "top bytes\n", "");
    // The length is given because the first byte is zero and would end a C string: 1 + 1 + 5 + 1 =
    // 8 bytes.
    const QByteArray inner("\x00\x01inner\xff", 8);
    const QString deep = addLocal("deep.bin", inner, "docs");
    const QString gone = addLocal("gone.txt", "away", "docs");
    run(station.evict({gone})); // Neither here nor in the cloud: listed but not choosable.

    ASSERT_TRUE(click("files.from-station"));
    ASSERT_TRUE(button("station.pick.row-folder:docs"));
    EXPECT_TRUE(button("station.pick.row-file:" + top));
    EXPECT_FALSE(button("station.pick.confirm")->isEnabled());

    // Into the folder: its files, and the one without content cannot be chosen.
    ASSERT_TRUE(click("station.pick.row-folder:docs"));
    ASSERT_TRUE(button("station.pick.row-file:" + deep));
    EXPECT_TRUE(shown(&window, "station.pick.crumb-docs"));
    EXPECT_FALSE(button("station.pick.check-file:" + gone)->isEnabled());
    // The row accepts the click, but the choice must stay empty: after deep.bin is ticked the
    // button counts 1 item, not 2.
    ASSERT_TRUE(click("station.pick.row-file:" + gone));
    ASSERT_TRUE(click("station.pick.check-file:" + deep));
    EXPECT_EQ(button("station.pick.confirm")->text(), "Upload 1 item");

    // A hit chosen while searching keeps the earlier choice; spaces alone are no search.
    auto* search = shown<QLineEdit>(&window, "station.pick.search");
    ASSERT_TRUE(search);
    search->setText("  ");
    EXPECT_TRUE(button("station.pick.crumb-docs"));
    // The search ignores case and looks beyond the open folder: TOP, typed while in docs, finds
    // top.txt at the top level.
    search->setText("TOP");
    ASSERT_TRUE(click("station.pick.row-file:" + top));
    // Clearing the search returns to docs, where deep.bin must still be ticked; with top.txt that
    // makes 2 items.
    search->clear();
    ASSERT_TRUE(button("station.pick.check-file:" + deep)->isChecked());
    EXPECT_EQ(button("station.pick.confirm")->text(), "Upload 2 items");
    ASSERT_TRUE(click("station.pick.confirm"));

    ASSERT_TRUE(spinUntil(
        [&] {
            const auto& ts = session->transfers();
            // The size is tested first because all_of is true for an empty list, which would end
            // the wait before a transfer exists.
            return ts.size() == 2 && std::all_of(ts.begin(), ts.end(), [](const auto& t) {
                return t->status == TransferStatus::done;
            });
        },
        30000));
    // The station folder is not recreated on the server: docs/deep.bin arrives as plain deep.bin.
    EXPECT_EQ(read("deep.bin"), inner);
    EXPECT_EQ(read("top.txt"), "top bytes\n");
    EXPECT_EQ(read("gone.txt"), "<missing>");
}

TEST_F(StationPortTest, ASaveIntoTheStationGoesToTheChosenFolderAndAsksOnAClash)
{
    run(station.folders().create("", "inbox"));
    // This older file of the same name is what makes the save below a clash.
    addLocal("report.txt", "older", "inbox");
    write("report.txt", "from the server\n");
    open(root());
    session->select("report.txt");

    ASSERT_TRUE(click("files.to-station"));
    ASSERT_TRUE(click("cloud.move-inbox"));
    ASSERT_TRUE(click("cloud.move.confirm"));
    // The question comes before any transfer.
    ASSERT_TRUE(button("station.conflict.keep"));
    EXPECT_TRUE(session->transfers().empty());
    ASSERT_TRUE(click("station.conflict.keep"));

    ASSERT_TRUE(spinUntil(
        [&] {
            const auto& ts = session->transfers();
            return ts.size() == 1 && ts[0]->status == TransferStatus::done;
        },
        30000))
        << (session->transfers().empty() ? "" : session->transfers()[0]->error.value_or(WordedText()).toStdString());
    EXPECT_EQ(session->transfers()[0]->result, "File station / inbox");
    EXPECT_EQ(namesIn("inbox"), QStringList({"report (1).txt", "report.txt"}));
    EXPECT_TRUE(namesIn("").isEmpty());
    // The file already there keeps its name and its bytes; the download is the one that gets the
    // new name.
    for (const StationFile& f : station.inFolder("inbox"))
        EXPECT_EQ(run(station.readFile(f, 1 << 20)),
            f.name == "report.txt" ? QByteArray("older") : QByteArray("from the server\n"));

    // Cancelling the question queues nothing.
    ASSERT_TRUE(click("files.to-station"));
    ASSERT_TRUE(click("cloud.move-inbox"));
    ASSERT_TRUE(click("cloud.move.confirm"));
    ASSERT_TRUE(click("station.conflict.cancel"));
    EXPECT_TRUE(gone("station.conflict.cancel"));
    // Still only the transfer from the first save.
    EXPECT_EQ(session->transfers().size(), 1u);
}

// The transfer's stream ends right after its done event, while the download is still being
// moved into the station; that end must not throw the download away under the move.
TEST_F(StationPortTest, ADownloadIsNotThrownAwayWhileItIsMovedIntoTheStation)
{
    auto held = std::make_shared<HeldAdoptionPort>(port);
    // Only the session gets the wrapper. The pane keeps the plain port, so the save is started on
    // the session directly.
    session->setStationPort(held);
    write("late.txt", "adopted whole\n");
    open(root());
    session->saveToStation({entry("late.txt")}, "", false);

    ASSERT_TRUE(spinUntil([&] { return held->adopting; }, 30000));
    // Give the stream's end every chance to arrive while the move waits.
    const auto& t = session->transfers().front();
    // This wait is expected to run out. A discard or a change of status ends it early, and the two
    // checks below then fail.
    spinUntil(
        [&] { return !held->discarded.empty() || t->status != TransferStatus::running; }, 1500);
    EXPECT_TRUE(held->discarded.empty());
    EXPECT_EQ(t->status, TransferStatus::running);
    session->cancel(t); // Too late to cancel: the bytes are here.

    held->release();
    ASSERT_TRUE(spinUntil([&] { return t->status != TransferStatus::running; }, 30000));
    EXPECT_EQ(t->status, TransferStatus::done) << t->error.value_or(WordedText()).toStdString();
    ASSERT_EQ(namesIn(""), QStringList({"late.txt"}));
    EXPECT_EQ(run(station.readFile(station.files().front(), 1 << 20)), "adopted whole\n");
    // Checked again now that the cancel and the move are both over: neither may discard the file.
    EXPECT_TRUE(held->discarded.empty());
}

TEST_F(StationPortTest, WhatAnEmptyListSays)
{
    // This has to come before the folder is created, because a folder alone gives the top level a
    // row.
    EXPECT_EQ(stationPickerView(station, "", "").emptyText, "The file station is empty");
    run(station.folders().create("", "empty"));
    const auto top = stationPickerView(station, "", "");
    ASSERT_EQ(top.rows.size(), 1u);
    EXPECT_TRUE(top.rows[0].item.isFolder());
    EXPECT_EQ(stationPickerView(station, "empty", "").emptyText, "This folder is empty");
    // The x does not occur in the folder's name, so the search leaves no row.
    EXPECT_EQ(stationPickerView(station, "", "x").emptyText, "No matching files");
}

} // namespace

} // namespace tarnwick::test
