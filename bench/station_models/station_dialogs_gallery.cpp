// Renders the cloud space's folder dialogs over a window: the name dialog in its folder form
// (renaming a station file, the stem selected) and the folder chooser of a move, in light and
// dark, English and Chinese.
#include "../looks.h"
#include "state/folder_tree.h"
#include "cloud/move_dialog.h"
#include "l10n/localization.h"
#include "widgets/name_dialog.h"
#include "snippets/snippet_store.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"
#include "theme/app_icons.h"
#include "widgets/kit_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTextStream>

using namespace tarnwick;

namespace {

// The condition is never true, so events are processed for the whole wait and pending layout and
// painting can finish.
void settle()
{
    test::spinUntil([] { return false; }, 150);
}

// grab() paints the widget with its child widgets into a pixmap, so the window needs no real
// screen. The printed path tells the user where the picture went.
void save(QWidget& window, const QString& path)
{
    window.grab().save(path);
    QTextStream(stdout) << path << "\n";
}

// Rejects every dialog found below the window, then lets events run so that the closed dialog is
// gone before the next one is opened and pictured.
void closeDialogs(QWidget& window)
{
    for (auto* d : window.findChildren<QDialog*>())
        d->reject();
    settle();
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the application object and any widget exist, so it is in place whenever it is
    // first read.
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    QApplication app(argc, argv);
    const QString dir
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("station-dialogs-gallery");
    QDir().mkpath(dir);
    auto settings = std::make_shared<test::MemorySettingsStore>();
    SnippetStore scripts(settings);
    FolderTree tree(QStringLiteral("script"), scripts, settings);
    // One script is stored per folder path. A slash separates levels, so "ops/db/backups" is three
    // deep.
    for (const char* folder : {"ops/web", "ops/db/backups", "Docker", "日志"})
        test::run(scripts.add({.command = "true", .folder = folder, .name = "s"}));

    // The tag goes into each file name; without it, one look's pictures would overwrite another's.
    bench::forEachLook([&](const QString& tag, bool, bool) {
        QWidget window;
        window.resize(760, 560);
        window.setAutoFillBackground(true);
        QPalette wp = window.palette();
        // Read inside the callback so that the background follows the look being drawn.
        wp.setColor(QPalette::Window, kitPalette().background());
        window.setPalette(wp);
        window.show();
        settle();

        NameDialogOptions name;
        name.title = tx(u"Rename", u"重命名");
        // Two dots in the name let the picture show where the selected stem ends.
        name.initial = QStringLiteral("quarterly report.final.pdf");
        name.note = tx(u"The file keeps its place in the folder.", u"文件仍在原来的文件夹里。");
        name.selectStem = true;
        auto naming = showNameDialog(&window, name);
        settle();
        save(window, dir + "/name-dialog-" + tag + ".png");
        closeDialogs(window);

        MoveDialogOptions move;
        move.name = QStringLiteral("nginx-reload.sh");
        move.icon = AppIcons::scripts;
        move.current = QStringLiteral("ops/web");
        // Refuses a single folder and accepts the others. That folder's row is clicked below, so
        // the picture is taken with a refused target chosen.
        move.problem = [](const QString& path) -> std::optional<QString> {
            if (path == QLatin1String("ops/db/backups"))
                return folderProblemText(FolderProblem::tooDeep);
            return std::nullopt;
        };
        auto moving = showMoveDialog(&window, tree, move);
        settle();
        // Rows are found by object name, which ends in the folder's path. If none matches, nothing
        // is clicked and the picture is still saved.
        for (auto* row :
            window.findChildren<QAbstractButton*>(QStringLiteral("cloud.move-ops/db/backups")))
            row->click();
        settle();
        save(window, dir + "/move-dialog-" + tag + ".png");
        closeDialogs(window);
    });
    return 0;
}
