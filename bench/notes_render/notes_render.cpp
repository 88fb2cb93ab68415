// Renders the note screens offscreen for a look at them.
#include "../looks.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "notes/note_dock.h"
#include "notes/note_page.h"
#include "notes/note_store.h"
#include "snippets/quick_command_state.h"
#include "support/memory_settings_store.h"
#include "theme/theme_data.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>

using namespace tarnwick;

namespace {

// Reads the kit palette at paint time, so the background follows the look that is active when the
// picture is taken.
class Window final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), kitPalette().background());
    }
};

// Keeps handling events until the deadline rather than making a single pass, so delayed work is
// done too. render() also relies on it to let the note be stored.
void settle(int ms = 200)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Both languages hold the same elements in the same order, so their pictures can be compared.
// Among them are a right-aligned column, struck-out text, a code block directly under a list item
// and one after a blank line with a very long language name, raw HTML and a bare link.
QString body(bool zh)
{
    if (zh)
        return QStringLiteral(
            "# 发版清单\n\n先确认备份,再重启服务。\n\n"
            "- [x] 数据库已备份\n- [ ] 通知值班同事\n\n"
            "| 主机 | 端口 | 说明 |\n|---|---:|---|\n| web-01 | 443 | 前端 |\n| db-01 | 5432 | "
            "~~旧库~~ 主库 |\n\n"
            "```sh\nsudo systemctl restart nginx\n```\n\n"
            "> 重启前先看一眼监控。\n\n"
            "1. 更新软件包:\n   ```sh\n   sudo apt update\n   ```\n\n"
            "2. 检查配置:\n\n   ```nginx-configuration-syntax-check\n   sudo nginx -t\n   ```\n\n"
            "3. 重新加载。\n\n"
            "原样显示的 HTML:<script>alert(1)</script>\n\n文档见 https://example.com/runbook\n");
    return QStringLiteral(
        "# Release checklist\n\nCheck the backup first, then restart the service.\n\n"
        "- [x] Database backed up\n- [ ] Tell the on-call team\n\n"
        "| Host | Port | Role |\n|---|---:|---|\n| web-01 | 443 | front end |\n| db-01 | 5432 | "
        "~~old~~ primary |\n\n"
        "```sh\nsudo systemctl restart nginx\n```\n\n"
        "> Look at the monitor before the restart.\n\n"
        "1. Update the packages:\n   ```sh\n   sudo apt update\n   ```\n\n"
        "2. Check the configuration:\n\n   ```nginx-configuration-syntax-check\n   sudo nginx -t\n "
        "  ```\n\n"
        "3. Reload.\n\n"
        "HTML stays text: <script>alert(1)</script>\n\nDocs at https://example.com/runbook\n");
}

// Makes its own store with a single note for each look, so nothing carries over from the one
// before. The windows are declared after the store and the quick commands, to which the services
// hold plain pointers, and so are destroyed first.
void render(const QString& dir, const QString& variant, bool zh)
{
    auto settings = std::make_shared<test::MemorySettingsStore>();
    NoteStore store(settings);
    QuickCommandState quick;
    Note note;
    const QString title = zh ? QStringLiteral("发版清单") : QStringLiteral("Release checklist");
    // The coroutine reaches its captures through the lambda object, so the lambda is given a name
    // and stays alive while the coroutine is suspended. Calling it as a temporary would leave the
    // captures dangling.
    auto adding = [&]() -> QCoro::Task<void> { note = co_await store.add({}, title, body(zh)); };
    adding();
    // The page and the dock need note.id, which is filled in only once the add has finished; these
    // 20 milliseconds are its time to do so.
    settle(20);
    NoteServices services;
    services.notes = &store;
    services.quick = &quick;

    Window window;
    window.resize(1200, 720);
    auto* page = new NotePage(services, note.id, {}, &window);
    // No layout manages the page, so it is sized to the window by hand.
    page->setGeometry(window.rect());
    window.show();
    settle();
    window.grab().save(dir + "/note-preview-" + variant + ".png");
    page->showMode(NoteMode::edit);
    settle();
    window.grab().save(dir + "/note-edit-" + variant + ".png");
    page->showMode(NoteMode::split);
    // One page goes through the modes in turn, so the find bar is opened last and shows only in
    // the split picture.
    page->setFindOpen(true);
    settle();
    window.grab().save(dir + "/note-split-" + variant + ".png");
    // The window would keep the page until render() returns; deleting it here means the dock opens
    // the note with no other view on it.
    delete page;

    Window dockWindow;
    dockWindow.resize(360, 720);
    auto* dock = new NoteDock(services, note.id, {}, &dockWindow);
    dock->setGeometry(dockWindow.rect());
    dockWindow.show();
    settle();
    dockWindow.grab().save(dir + "/note-dock-" + variant + ".png");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("notes-render");
    QDir().mkpath(dir);
    // The tag already names theme and language for the file names, so only zh is passed on, to
    // pick the text. Each look gives four pictures: preview, edit, split and dock.
    bench::forEachLook([&](const QString& tag, bool /*dark*/, bool zh) { render(dir, tag, zh); });
    return 0;
}
