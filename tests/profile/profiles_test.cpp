// The on-disk layout of profiles, the sandbox move at start-up, and a profile's summary and
// name and avatar, on temporary folders and in-memory settings.
#include "cloud/cloud_layout.h"
#include "cloud/file_station.h"
#include "l10n/localization.h"
#include "profile/ask_bring_local.h"
#include "profile/directory_profiles.h"
#include "state/profile_store.h"
#include "state/profile_summary.h"
#include "compose/start_up.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"

#include "bindings/errors.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QAbstractButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::run;

// Checks the parts of profiles that work without a running backend: which folder and marker file
// belong to which account, the move of data out of a sandbox container at start-up, the texts that
// describe a profile, and the name, avatar and collapsed folders kept in settings. File tests
// write into a temporary folder, run one operation and read the files back. The settings tests
// look both at the object and at the raw stored value, since a later start sees only the latter.
// Texts depend on a language shared by the whole process, so tests set it first.
const QString kAccount = QStringLiteral("7d0c2f4e-aaaa-4bbb-8ccc-123456789abc");

// Makes the parent folders and overwrites an existing file. A failed ASSERT leaves only this
// helper, not the test that called it.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A missing file and an empty one both give an empty result, so tests that care about the
// difference check for existence separately.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The temporary folder is declared first because the profiles are built from its path.
class DirectoryProfilesTest : public testing::Test {
protected:
    QTemporaryDir tmp;
    DirectoryProfiles profiles {tmp.path() + "/profiles"};
};

TEST_F(DirectoryProfilesTest, ReadsTheActiveAccountOnlyWhenItIsALowerCaseUuid)
{
    EXPECT_EQ(profiles.readActive(), std::nullopt) << "no file";
    // Spaces and line ends around the id are dropped before the check, but upper case is refused,
    // not converted: an id names a folder, and on some file systems two spellings would be two
    // folders.
    const struct {
        QByteArray stored;
        std::optional<QString> read;
    } cases[] = {
        {"", std::nullopt},
        {"   \n", std::nullopt},
        {kAccount.toUpper().toUtf8(), std::nullopt},
        {"not-an-id", std::nullopt},
        {"  " + kAccount.toUtf8() + "\n", kAccount},
    };
    for (const auto& c : cases) {
        writeFile(profiles.folder() + "/active", c.stored);
        EXPECT_EQ(profiles.readActive(), c.read) << c.stored.toStdString();
    }
    profiles.writeActive(std::nullopt);
    EXPECT_EQ(readFile(profiles.folder() + "/active"), "");
    profiles.writeActive(kAccount);
    EXPECT_EQ(readFile(profiles.folder() + "/active"), kAccount.toUtf8());
}

TEST_F(DirectoryProfilesTest, FoldersOfTheLocalProfileAndOfAccounts)
{
    EXPECT_EQ(profiles.dir(std::nullopt), profiles.folder() + "/local");
    EXPECT_EQ(profiles.filesDir(kAccount), profiles.folder() + "/" + kAccount + "/files");
    // An id becomes part of a path. "../local" would lead out of the profiles folder, and an empty
    // id would name that folder itself, which remove() would then delete with every profile in it.
    // An empty string is still an id here; only nullopt means the local profile.
    for (const QString& bad : {kAccount.toUpper(), QStringLiteral("../local"), QString()}) {
        // Caught by hand instead of with EXPECT_THROW, so that the message can be checked for the
        // name of the bad argument.
        try {
            (void)profiles.dir(bad);
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const bindings::ArgumentError& e) {
            EXPECT_NE(std::string(e.what()).find("accountId"), std::string::npos);
        }
    }
    EXPECT_FALSE(profiles.exists(kAccount));
    const QString db = profiles.databasePath(kAccount);
    EXPECT_TRUE(QDir(profiles.dir(kAccount)).exists()) << "the folder is made for the database";
    writeFile(db, "db");
    EXPECT_TRUE(profiles.exists(kAccount));
    profiles.remove(kAccount);
    EXPECT_FALSE(QDir(profiles.dir(kAccount)).exists());
    profiles.remove(kAccount); // Nothing to delete is fine.
}

TEST_F(DirectoryProfilesTest, AdoptingTheLocalProfileReplacesTheAccountsFolder)
{
    writeFile(profiles.dir(std::nullopt) + "/tarnwick.db", "local data");
    writeFile(profiles.dir(std::nullopt) + "/files/content/a", "station file");
    // The account starts with a database of its own, to show that adopting replaces the folder and
    // does not mix the two.
    writeFile(profiles.dir(kAccount) + "/tarnwick.db", "stale account data");
    profiles.adoptLocal(kAccount);
    EXPECT_EQ(readFile(profiles.dir(kAccount) + "/tarnwick.db"), "local data");
    EXPECT_EQ(readFile(profiles.dir(kAccount) + "/files/content/a"), "station file");
    EXPECT_FALSE(QDir(profiles.dir(std::nullopt)).exists());
    // The account's folder is cleared even when there is nothing to put in its place, so a second
    // call for the same account deletes what the first one moved.
    profiles.adoptLocal(kAccount); // No local folder any more: the account's is only emptied.
    EXPECT_FALSE(QDir(profiles.dir(kAccount)).exists());
}

// The support folder is handed to the move as it is, but the container is looked for under the
// home folder, so the path here has to match the one that the move builds. The members are built
// in order, each from those above it.
class SandboxMoveTest : public testing::Test {
protected:
    QTemporaryDir tmp;
    QString home = tmp.path() + "/home";
    QString support = tmp.path() + "/home/.local/share/Tarnwick";
    QString container
        = home + "/Library/Containers/Tarnwick/Data/Library/Application Support/Tarnwick";
};

TEST_F(SandboxMoveTest, NothingToMove)
{
    // The result is the folder the program should use from now on, so it must be a usable path
    // even when nothing can be looked up.
    EXPECT_EQ(run(moveSandboxedData(support, QString())), support) << "HOME unset";
    EXPECT_EQ(run(moveSandboxedData(support, home)), support) << "no container";
    EXPECT_FALSE(QDir(support).exists()) << "start-up creates it, not the move";
}

TEST_F(SandboxMoveTest, DataAlreadyInTheSupportFolderIsNeverReplaced)
{
    // With data in both places the support folder wins and the container is left as it was, so
    // neither copy is lost.
    writeFile(container + "/profiles/active", "old");
    writeFile(support + "/profiles/active", "new");
    EXPECT_EQ(run(moveSandboxedData(support, home)), support);
    EXPECT_EQ(readFile(support + "/profiles/active"), "new");
    EXPECT_EQ(readFile(container + "/profiles/active"), "old");
}

TEST_F(SandboxMoveTest, AnEmptySupportFolderIsReplacedByTheContainer)
{
    writeFile(container + "/profiles/active", "moved");
    // An empty folder counts as no data. Only its lack of content sets this case apart from the
    // one above, where the container is left alone.
    QDir().mkpath(support);
    EXPECT_EQ(run(moveSandboxedData(support, home)), support);
    EXPECT_EQ(readFile(support + "/profiles/active"), "moved");
    EXPECT_FALSE(QDir(container).exists()) << "a rename, not a copy";
}

TEST_F(SandboxMoveTest, AFailedMoveKeepsUsingTheContainer)
{
    writeFile(container + "/profiles/active", "kept");
    // The support folder's parent is a file, so nothing can be made there.
    writeFile(home + "/.local/share", "not a folder");
    // The failure is told by the returned path and not by an exception: the program goes on with
    // the container, where the data still is.
    EXPECT_EQ(run(moveSandboxedData(support, home)), container);
    EXPECT_EQ(readFile(container + "/profiles/active"), "kept");
}

TEST(ProfileSummary, DescribesTheNonZeroCountsInBothLanguages)
{
    const ProfileSummary one {1, 1, 1, 1, 1, 1, 1};
    // The counts stand in the order in which the text names them. Here the first, third and sixth
    // are set, which gives 2 servers, rules for 3 servers and 12 files; the zeros leave no trace
    // in the text.
    const ProfileSummary some {2, 0, 3, 0, 0, 12, 0};
    EXPECT_FALSE(ProfileSummary {}.isNotEmpty());
    // The last, catch-all count is enough to make a profile count as holding something.
    EXPECT_TRUE(ProfileSummary {.others = 1}.isNotEmpty());

    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(one.describe(),
        "1 server, 1 credential, forwarding rules for 1 server, 1 note, 1 script, 1 file, "
        "1 other item");
    EXPECT_EQ(some.describe(), "2 servers, forwarding rules for 3 servers, 12 files");
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(some.describe(), "2 台服务器、3 台服务器的转发规则、12 个文件");
    // The language outlives the test, so it is set back for those that run after it in the same
    // process.
    useLocalizations(AppLocalizationsEn());
}

// The merge questions say where the data came from: added while signed out, or left by a
// deleted account.
TEST(ProfileSummary, TheMergeQuestionsSayWhereTheDataCameFrom)
{
    useLocalizations(AppLocalizationsEn());
    // The questions appear inside this window. It has to be shown, because a child of a hidden
    // window never counts as visible and the searches below look only at visible widgets.
    QWidget window;
    window.resize(800, 600);
    window.show();
    const ProfileSummary added {2, 0, 0, 1, 0, 0, 0};
    ProfileSummary kept = added;
    // The counts stay the same; only this mark changes how the question explains where they came
    // from.
    kept.kept = true;
    struct Case {
        const char* what;
        // Held as a function so that a question opens only when its turn comes. Tasks made in the
        // table would all start at once and put every question on screen together.
        std::function<QCoro::Task<std::optional<BringChoice>>()> ask;
        QString title, message;
    };
    const std::vector<Case> cases {
        {"added while signed out", [&] { return askBringLocal(&window, "a@b.org", added); },
            "Merge what you added while signed out?",
            "You added 2 servers, 1 note on this device while signed out. Merge them into a@b.org "
            "to sync them to the cloud, or keep them under signed out, where you'll see them "
            "again after you sign out."},
        {"kept from a deleted account", [&] { return askBringLocal(&window, "a@b.org", kept); },
            "Merge the data on this device into the account?",
            "This device holds 2 servers, 1 note that are in no account: kept from a deleted "
            "account or added while signed out. Merge them into a@b.org to sync them to the "
            "cloud, or keep them under signed out, where you'll see them again after you sign "
            "out."},
        {"left by a deleted account", [&] { return askMergeKept(&window, kept); },
            "Merge the deleted account's data?",
            "The deleted account left 2 servers, 1 note on this device. Merge them into what you "
            "have here while signed out to keep using them. If you choose Later, you'll be asked "
            "again the next time the app opens signed out."},
    };
    for (const Case& c : cases) {
        // The call already opens the question; the task is kept because it gives the answer once a
        // button is clicked.
        auto asking = c.ask();
        QLabel* message = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            // Labels of a question that is closing may still be children of the window, so hidden
            // ones are passed over.
            for (QLabel* l : window.findChildren<QLabel*>("alert.message"))
                if (l->isVisible())
                    message = l;
            return message != nullptr;
        })) << c.what;
        // The body is rich text around the message.
        EXPECT_TRUE(message->text().contains(c.message.toHtmlEscaped()))
            << c.what << ": " << message->text().toStdString();
        const QList<QLabel*> labels = window.findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
            return l->isVisible() && l->text() == c.title;
        })) << c.what;
        // The answer of either question, while it is on screen.
        const auto answer = [&]() -> QAbstractButton* {
            for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
                if (b->isVisible()
                    && (b->objectName() == "profile.keepSeparate"
                        || b->objectName() == "profile.mergeLater"))
                    return b;
            return nullptr;
        };
        if (QAbstractButton* b = answer())
            b->click();
        EXPECT_EQ(run(std::move(asking)), BringChoice::leave) << c.what;
        // The question is gone before the next one is looked for.
        test::spinUntil([&] { return answer() == nullptr; });
    }
}

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    // Left third red, the rest blue: the centred square of 300 x 200 starts at x = 50.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, x < width / 3 ? Qt::red : Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(ProfileStore, NameIsStoredTrimmedAndRemovedWhenBlank)
{
    auto settings = std::make_shared<test::MemorySettingsStore>();
    ProfileStore store(settings);
    QSignalSpy changed(&store, &ProfileStore::changed);
    run(store.setName("  Ada  "));
    EXPECT_EQ(settings->values.at(ProfileStore::kNameKey), "Ada");
    // Compared after trimming, so it equals the stored name: nothing is written and no second
    // notice is sent.
    run(store.setName("Ada"));
    EXPECT_EQ(changed.count(), 1) << "no change, no notice";
    run(store.setName("   "));
    // A blank name removes the entry instead of storing an empty text, so the settings hold either
    // a real name or nothing.
    EXPECT_FALSE(settings->values.count(ProfileStore::kNameKey));
    EXPECT_EQ(store.name(), "");
}

TEST(ProfileStore, AvatarIsTheCentredSquareAnythingButItsSizeIsNoAvatar)
{
    auto settings = std::make_shared<test::MemorySettingsStore>();
    ProfileStore store(settings);
    run(store.setAvatar(png(300, 200)));
    ASSERT_TRUE(store.avatar());
    // The picture is scaled to 128 x 128 pixels of four bytes each: 128 * 128 * 4 = 65536. What is
    // kept is raw pixels and not a PNG, so the size alone tells whether a stored value can be
    // used.
    ASSERT_EQ(store.avatar()->size(), 65536);
    // The first column of the square lies at x = 50 of the picture: red (x < 100).
    EXPECT_EQ(uint8_t(store.avatar()->at(0)), 255);
    // Bytes 0 and 2 are the red and blue parts of the first pixel. Checking both would also catch
    // swapped colour channels.
    EXPECT_EQ(uint8_t(store.avatar()->at(2)), 0);
    // Its right part is blue.
    EXPECT_EQ(uint8_t(store.avatar()->at(127 * 4 + 2)), 255);
    const QString stored = settings->values.at(ProfileStore::kAvatarKey);
    EXPECT_EQ(QByteArray::fromBase64(stored.toLatin1()), *store.avatar());

    // A second store on the same settings knows only what was saved, as after a restart.
    ProfileStore reread(settings);
    run(reread.load());
    EXPECT_EQ(reread.avatar(), store.avatar());

    // The first two are valid Base64 but one byte short and one byte over. The others hold no
    // picture data at all. The store has a good avatar before the first of them, so load() must
    // also clear what it held.
    for (const QString& bad : {QString::fromLatin1(QByteArray(65535, 'x').toBase64()),
             QString::fromLatin1(QByteArray(65537, 'x').toBase64()), QStringLiteral("***"),
             QString()}) {
        settings->values[ProfileStore::kAvatarKey] = bad;
        run(reread.load());
        EXPECT_FALSE(reread.avatar()) << bad.left(20).toStdString();
    }
    EXPECT_THROW(run(store.setAvatar("not a picture")), bindings::FormatError);
    run(store.removeAvatar());
    // Removing takes the entry away instead of leaving an empty value behind.
    EXPECT_FALSE(settings->values.count(ProfileStore::kAvatarKey));
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

TEST(CloudLayout, KeepsTheCollapsedKeysSortedAndRemovesTheSettingWhenEmpty)
{
    auto settings = std::make_shared<test::MemorySettingsStore>();
    // The 3 is not a key and is skipped, while the texts around it are kept: one bad element does
    // not cost the whole list.
    settings->values[CloudLayout::kKey] = R"(["files", 3, "notes/a"])";
    CloudLayout layout(settings);
    run(layout.load());
    EXPECT_EQ(layout.collapsed(), (QStringList {"files", "notes/a"}));
    // Made after load(), so it counts only the changes that follow.
    QSignalSpy changed(&layout, &CloudLayout::changed);
    run(layout.setCollapsed(CloudLayout::folderKey("files", "b"), true));
    run(layout.setCollapsed("files", true)); // Already collapsed: nothing.
    EXPECT_EQ(changed.count(), 1);
    // The new key, "files/b", lands between the two old ones, not at the end, and the number that
    // was skipped while loading is gone from the stored text.
    EXPECT_EQ(settings->values.at(CloudLayout::kKey), R"(["files","files/b","notes/a"])");
    // All three are collapsed, so each toggle opens one. After the last the list is empty, and the
    // entry is removed, not stored as an empty list.
    for (const char* key : {"files", "files/b", "notes/a"})
        run(layout.toggle(key));
    EXPECT_FALSE(settings->values.count(CloudLayout::kKey));
    // Text that can't be parsed counts as nothing collapsed; load() neither throws nor keeps an
    // earlier list.
    settings->values[CloudLayout::kKey] = "not json";
    run(layout.load());
    EXPECT_TRUE(layout.collapsed().isEmpty());
}

} // namespace
} // namespace tarnwick
