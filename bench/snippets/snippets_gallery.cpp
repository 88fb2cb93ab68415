// Renders the script picker over a small window (all scripts, then a query), the new-script
// dialog and the cloud list's scripts, in light and dark, English and Chinese.
#include "../gallery.h"
#include "../looks.h"
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "snippets/scripts_panel.h"
#include "snippets/snippet_dialogs.h"
#include "snippets/snippet_menu_button.h"
#include "snippets/snippet_store.h"
#include "support/shell_fixture.h"
#include "theme/app_icons.h"
#include "theme/theme_data.h"
#include "widgets/app_dialog.h"
#include "widgets/app_icon_button.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextStream>

using namespace tarnwick;

namespace {

// The predicate never holds, so this does not wait for a condition: it spins for the full limit of
// 150, giving pending layout and painting time to finish before a picture is taken.
void settle()
{
    test::spinUntil([] { return false; }, 150);
}

// The window with the popup painted where it stands over it.
void saveWithPopup(QWidget& window, QWidget* popup, const QString& path)
{
    // Grabbing a widget renders it and its child widgets, but not a popup, which is a top-level
    // window of its own. That is why the popup is grabbed separately below; with a null popup the
    // window is saved alone.
    QImage image = window.grab().toImage();
    if (popup) {
        QPainter painter(&image);
        // The popup's top-left corner goes through global coordinates into the window's. The image
        // is only as large as the window, so whatever part of the popup reaches past the window's
        // edge is cut off.
        painter.drawImage(
            window.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab().toImage());
    }
    image.save(path);
    QTextStream(stdout) << path << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareGallery(TARNWICK_GALLERY_CORE_DIR);
    QApplication app(argc, argv);
    const QString dir = bench::galleryDir(argc, argv, "snippets-gallery");
    test::ShellFixture fixture;
    SnippetStore& store = fixture.state->snippets();
    // The search pictures below depend on these texts: "nginx" occurs in two of the scripts and
    // "kubectl" in none. The doubled backslash keeps a literal \t in the docker command instead of
    // a tab character.
    const std::vector<SnippetStore::NewSnippet> scripts {
        {"df -h", "", "Disk usage", "Every mounted file system"},
        {"uptime", "", "Load", ""},
        {"journalctl -u nginx -n 200 --no-pager", "ops/web", "Nginx log", ""},
        {"systemctl reload nginx", "ops/web", "Reload nginx", ""},
        {"pg_dump -Fc app > /var/backups/app-$(date +%F).dump", "ops/db", "Back up the database",
            ""},
        {"docker ps --format '{{.Names}}\\t{{.Status}}'", "Docker", "容器状态", "查看运行中的容器"},
    };
    // Added once, ahead of the loop over the looks, because the store is shared by all of them;
    // adding inside the callback would repeat the scripts with each look.
    for (const auto& s : scripts)
        test::run(store.add(s));
    fixture.addServer("web-01", "127.0.113.10");
    test::run(fixture.state->setSidebarView(SidebarView::cloud));

    // The windows are built anew for each look, since the palette colour and the label text are
    // read once, during construction. They are locals, so they and their children are gone before
    // the fixture they refer to.
    bench::forEachLook([&](const QString& tag, bool /*dark*/, bool /*zh*/) {
        QWidget window;
        window.resize(760, 620);
        window.setAutoFillBackground(true);
        QPalette wp = window.palette();
        wp.setColor(QPalette::Window, kitPalette().background());
        window.setPalette(wp);

        // A bar at the bottom like the quick command's, with the picker's button.
        auto* bar = new QWidget(&window);
        // 560 + 60 reaches the window's height of 620. The panel below ends at 540, which leaves a
        // gap of 20 above the bar.
        bar->setGeometry(0, 560, 760, 60);
        auto* row = new QHBoxLayout(bar);
        auto* face = new QWidget;
        auto* faceRow = new QHBoxLayout(face);
        faceRow->setContentsMargins(4, 2, 4, 2);
        auto* icon = new AppIconButton(AppIcons::scripts, 14, QString());
        faceRow->addWidget(icon);
        faceRow->addWidget(kitLabel(tx(u"Scripts", u"脚本库"), kitFont(12), InkRole::text));
        // Both callbacks are empty: the pictures only need the picker to open, not a script to be
        // used.
        auto* button = new SnippetMenuButton(
            &store, [](const Snippet&) {}, [] {}, face);
        row->addWidget(button);
        row->addStretch(1);

        // The cloud list's scripts on the left.
        ScriptsPanel::Inputs inputs;
        auto* panel = new ScriptsPanel(*fixture.state, inputs, &window);
        panel->setGeometry(0, 0, 280, 540);
        window.show();
        QApplication::setActiveWindow(&window);
        settle();

        button->openPicker();
        settle();
        saveWithPopup(window, button->picker(), dir + "/picker-" + tag + ".png");
        // The same picker stays open for all three pictures; setText replaces the earlier query
        // rather than adding to it.
        button->picker()->searchField()->setText(QStringLiteral("nginx"));
        button->picker()->setCurrent(1);
        settle();
        saveWithPopup(window, button->picker(), dir + "/picker-search-" + tag + ".png");
        button->picker()->searchField()->setText(QStringLiteral("kubectl"));
        settle();
        saveWithPopup(window, button->picker(), dir + "/picker-nomatch-" + tag + ".png");
        button->picker()->close();
        settle();

        showNewSnippetDialog(&window, &store, {.command = QStringLiteral("free -m")});
        settle();
        // No popup is passed, so the dialog appears here only as a child widget drawn inside the
        // window; one that was a top-level window would be absent.
        saveWithPopup(window, nullptr, dir + "/new-script-" + tag + ".png");
        // findChildren returns a list of its own, so a dialog that leaves the window's children
        // while being rejected does not disturb the loop.
        for (auto* d : window.findChildren<AppDialog*>())
            d->reject();
        settle();

        // The main window with the cloud list's scripts beside the workspace.
        QWidget frame;
        frame.resize(1100, 640);
        auto* shell = new AppShell(*fixture.state, *fixture.themes, &fixture.window, &frame);
        // The frame has no layout, so the shell has to be given its size by hand.
        shell->resize(frame.size());
        frame.show();
        settle();
        saveWithPopup(frame, nullptr, dir + "/window-" + tag + ".png");
    });
    return 0;
}
