// The default file pickers with the desktop's dialogs (offscreen): what a cancel gives, what a
// write leaves on disk, what the image picker offers, and that the dialog speaks the language in
// force with room for its columns.
#include "widgets/file_pickers.h"
#include "l10n/localization.h"
#include "l10n/qt_translation.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"
#include "support/scoped_environment.h"
#include "theme/appearance_binding.h"
#include "theme/system_appearance.h"
#include "theme/theme_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeView>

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

// What the picker shows of Qt's own texts, with where Qt takes each from.
struct QtText {
    const char* what;
    const char* context;
    const char* source;
    const char* disambiguation = nullptr;
};

// The file dialog's own labels and its list's headings, read through the widgets a user sees;
// each as Qt's catalogue words it in the language in force (Qt's source text in English), and
// every heading whole at the dialog's first size, as the list's items in the size, type and date
// columns are.
void expectInLanguage(QFileDialog* dialog, bool chinese, const QTranslator& zh)
{
    const auto expected = [&](const QtText& t) {
        const QString translated
            = chinese ? zh.translate(t.context, t.source, t.disambiguation) : QString();
        return translated.isEmpty() ? QString::fromUtf8(t.source) : translated;
    };
    const QtText labels[] = {
        {"lookInLabel", "QFileDialog", "Look in:"},
        {"fileNameLabel", "QFileDialog", "File &name:"},
        {"fileTypeLabel", "QFileDialog", "Files of type:"},
    };
    for (const QtText& label : labels) {
        auto* shown = dialog->findChild<QLabel*>(label.what);
        ASSERT_NE(shown, nullptr) << label.what;
        EXPECT_TRUE(spinUntil([&] { return shown->text() == expected(label); }))
            << label.what << ": " << shown->text().toStdString() << " instead of "
            << expected(label).toStdString();
    }
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    QAbstractButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text().toStdString(),
        expected({"Cancel", "QPlatformTheme", "Cancel"}).toStdString());

    auto* list = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(list, nullptr);
    QHeaderView* header = list->header();
    const QtText headings[] = {
        {"name", "QFileSystemModel", "Name"},
        {"size", "QFileSystemModel", "Size"},
        {"type", "QFileSystemModel", "Type", "All other platforms"},
        {"date", "QFileSystemModel", "Date Modified"},
    };
    ASSERT_EQ(header->count(), 4);
    // The folder's entries are listed by a thread of the dialog's own.
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount(list->rootIndex()) >= 2; }));
    for (int column = 0; column < 4; ++column) {
        const QString heading = list->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_EQ(heading.toStdString(), expected(headings[column]).toStdString());
        const QFontMetrics metrics(header->font());
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        const int arrow = header->isSortIndicatorShown() && header->sortIndicatorSection() == column
            ? header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + margin
            : 0;
        // The heading reads whole: its text, the margins on both sides and the sort arrow fit.
        EXPECT_TRUE(spinUntil([&] {
            return header->sectionSize(column)
                >= metrics.horizontalAdvance(heading) + 2 * margin + arrow;
        })) << headings[column].what
            << " cut at " << header->sectionSize(column) << " px: " << heading.toStdString();
        if (column == 0)
            continue;
        QStyleOptionViewItem option;
        option.initFrom(list);
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            const QModelIndex item = list->model()->index(row, column, root);
            const int needed = list->itemDelegate()->sizeHint(option, item).width();
            EXPECT_GE(header->sectionSize(column), needed)
                << headings[column].what << " cuts " << item.data().toString().toStdString();
        }
    }
    EXPECT_LE(header->length(), list->viewport()->width()) << "the columns fit side by side";

    // The places beside the list read whole too.
    auto* places = dialog->findChild<QAbstractItemView*>("sidebar");
    ASSERT_NE(places, nullptr);
    for (int row = 0; row < places->model()->rowCount(); ++row) {
        const QModelIndex place = places->model()->index(row, 0);
        EXPECT_LE(places->visualRect(place).left() + places->sizeHintForColumn(0),
            places->viewport()->width())
            << "cut: " << place.data().toString().toStdString();
    }
}

// The picker in English and in Chinese, the language applied at start or switched while the
// program runs (with the picker open, and for the next picker opened).
TEST(FilePickers, QtsOwnTextsFollowTheLanguageInForceAndTheColumnsReadWhole)
{
    const QString catalogue = qtChineseCatalogue();
    if (catalogue.isEmpty())
        GTEST_SKIP() << "Qt's Chinese translations (qt6-translations-l10n) are not installed";
    QTranslator zh;
    ASSERT_TRUE(zh.load(catalogue));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath("Documents");
    QFile note(home.path() + "/release-notes.txt");
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("text");
    note.close();

    const struct {
        const char* kind;
        AppLanguage language;
        bool whileRunning;
    } cases[] = {
        {"English at start", AppLanguage::en, false},
        {"Chinese at start", AppLanguage::zh, false},
        {"English while running", AppLanguage::en, true},
        {"Chinese while running", AppLanguage::zh, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const bool chinese = c.language == AppLanguage::zh;
        const AppLanguage other = chinese ? AppLanguage::en : AppLanguage::zh;
        // Start-up applies the profile's language; the appearance settings switch it.
        auto store = std::make_shared<test::MemorySettingsStore>();
        ThemeController theme(store);
        test::run(theme.setLanguage(c.whileRunning ? other : c.language));
        useLanguage(theme.language(), platformLocale(), HookRun::always);
        SystemAppearance system;
        AppearanceBinding binding(theme, system);
        QWidget window;
        window.resize(1000, 700);
        window.show();
        window.activateWindow();

        for (int opened = 0; opened < (c.whileRunning ? 2 : 1); ++opened) {
            bool done = false;
            auto pick = [&]() -> QCoro::Task<void> {
                co_await FilePickers::defaultPickFiles();
                done = true;
            };
            QPointer<QFileDialog> dialog;
            {
                test::ScopedEnvironment atHome("HOME", home.path().toUtf8());
                pick();
                dialog = openDialog();
            }
            ASSERT_TRUE(dialog);
            if (c.whileRunning && opened == 0) {
                expectInLanguage(dialog, !chinese, zh);
                test::run(theme.setLanguage(c.language));
            }
            expectInLanguage(dialog, chinese, zh);
            dialog->reject();
            ASSERT_TRUE(spinUntil([&] { return done; }));
            spinUntil([&] { return !dialog; });
        }
    }
    useLocalizations(AppLocalizationsEn());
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
