// The default file pickers with the desktop's dialogs (offscreen): what a cancel gives, what a
// write leaves on disk, and what the image picker offers.
#include "widgets/file_pickers.h"
#include "l10n/localization.h"
#include "support/run_task.h"
#include "support/scoped_environment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::spinUntil;

QFileDialog* openDialog()
{
    QFileDialog* found = nullptr;
    spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Awaits a picker and drops what it gives.
template <class T> QCoro::Task<void> voidOf(QCoro::Task<T> task)
{
    co_await std::move(task);
}

template <class T> struct Pending {
    std::optional<T> result;
    bool done = false;
};

TEST(FilePickers, ACancelledDialogGivesNothingAndWritesNothing)
{
    useLocalizations(AppLocalizationsEn());
    Pending<QStringList> files;
    auto pick = [&]() -> QCoro::Task<void> {
        files.result = co_await FilePickers::defaultPickFiles();
        files.done = true;
    };
    pick();
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Upload");
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return files.done; }));
    EXPECT_EQ(files.result, QStringList()) << "an empty list, not nothing";

    QTemporaryDir tmp;
    Pending<std::optional<QString>> written;
    auto write = [&]() -> QCoro::Task<void> {
        written.result = co_await FilePickers::defaultWriteTextFile("notes.md", "text");
        written.done = true;
    };
    write();
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return written.done; }));
    ASSERT_TRUE(written.result);
    EXPECT_FALSE(*written.result) << "cancelled: no path";
}

TEST(FilePickers, TheImagePickerOffersTheSixPictureTypes)
{
    useLocalizations(AppLocalizationsEn());
    bool done = false;
    auto pick = [&]() -> QCoro::Task<void> {
        co_await FilePickers::defaultPickImage();
        done = true;
    };
    pick();
    QFileDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(
        dialog->nameFilters(), QStringList {"Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"});
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
    dialog->reject();
    ASSERT_TRUE(spinUntil([&] { return done; }));
}

// A file that holds a secret: 0600 whether it is new or replaces one others could read.
TEST(FilePickers, APrivateFileIsTheOwnersAlone)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString path = tmp.path() + "/code.txt";
    auto mode = [&] {
        struct stat info { };
        EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
        return info.st_mode & 0777;
    };
    FilePickers::writePrivateText(path, "new");
    EXPECT_EQ(mode(), 0600u);
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0644), 0);
    FilePickers::writePrivateText(path, "replaced");
    EXPECT_EQ(mode(), 0600u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "replaced");
}

// Every picker that is given no folder of its own offers the home folder, not the working
// folder the program was started in.
TEST(FilePickers, PickersWithoutAFolderOfTheirOwnStartAtHome)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_NE(QDir(tmp.path()).canonicalPath(), QDir::current().canonicalPath());
    const struct {
        const char* name;
        std::function<QCoro::Task<void>()> open;
    } pickers[] = {
        {"save", [] { return voidOf(FilePickers::defaultSaveFile("out.txt")); }},
        {"upload", [] { return voidOf(FilePickers::defaultPickFiles()); }},
        {"image", [] { return voidOf(FilePickers::defaultPickImage()); }},
        {"folder", [] { return voidOf(FilePickers::defaultPickFolder("Choose", std::nullopt)); }},
        {"text file", [] { return voidOf(FilePickers::defaultReadTextFile(std::nullopt)); }},
    };
    for (const auto& picker : pickers) {
        bool done = false;
        // The coroutine's captures live in this closure, which outlives the wait below.
        auto run = [&]() -> QCoro::Task<void> {
            co_await picker.open();
            done = true;
        };
        // The picker deletes its dialog once answered.
        QPointer<QFileDialog> dialog;
        {
            test::ScopedEnvironment home("HOME", tmp.path().toUtf8());
            run();
            dialog = openDialog();
        }
        ASSERT_TRUE(dialog) << picker.name;
        EXPECT_EQ(dialog->directory().canonicalPath(), QDir(tmp.path()).canonicalPath())
            << picker.name;
        dialog->reject();
        ASSERT_TRUE(spinUntil([&] { return done; })) << picker.name;
        spinUntil([&] { return !dialog || !dialog->isVisible(); });
    }
}

TEST(FilePickers, WritingReplacesTheFileWhole)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/out.txt";
    FilePickers::writeText(path, "a much longer first text");
    FilePickers::writeText(path, "短");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), "短");
    EXPECT_ANY_THROW(FilePickers::writeText(tmp.path() + "/missing/out.txt", "x"));
}

} // namespace
} // namespace tarnwick
