// Renders the assistant panel offscreen over a sample profile, its reply written event by event
// by a scripted conversation (no model): the start screen, an answer with a code block after the
// reasoning block, a command card waiting for approval, running and finished, the reasoning
// block while it streams, and the scope picker, each in light and dark, English and Chinese.
#include "../looks.h"
#include "ai/ai_controller.h"
#include "ai/ai_panel.h"
#include "ai/ai_scope_row.h"
#include "ai/scripted_chat.h"
#include "support/shell_fixture.h"
#include "widgets/dialog_surface.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QVBoxLayout>

using namespace tarnwick;
using protocol::AiEventKind;

namespace {

// The condition is never true, so the event loop turns for the whole wait and pending layout and
// painting can finish.
void settle()
{
    test::spinUntil([] { return false; }, 150);
}

// Settles first, so the picture shows the events sent just before. grab() draws the widget into a
// pixmap, and the file's suffix picks the format.
void save(QWidget* widget, const QString& path)
{
    settle();
    widget->grab().save(path);
    QTextStream(stdout) << path << "\n";
}

// The caller's chat is captured by reference and has to outlive the controller. The fixture has to
// as well, since the callbacks keep a plain pointer to its state.
std::unique_ptr<AiController> controllerFor(
    test::ShellFixture& fixture, std::shared_ptr<test::ScriptedChat>& chat)
{
    AiControllerServices s;
    // The controller and the caller share one object, so events the caller emits on it reach the
    // controller. A further new chat replaces what the caller's pointer holds.
    s.newChat = [&chat](int64_t) {
        chat = std::make_shared<test::ScriptedChat>();
        return chat;
    };
    s.listConversations
        = []() -> QCoro::Task<std::vector<protocol::AiConversationSummary>> { co_return {}; };
    AppState* state = fixture.state.get();
    return std::make_unique<AiController>([state] { return state->selected(); },
        [](int64_t) { return std::nullopt; }, nullptr, [state] { return state->sshServers(); },
        std::move(s));
}

// The last argument is true for commandProposed alone. The id ties the events of one command
// together.
protocol::AiEvent event(AiEventKind kind, QString text = {}, std::string id = {})
{
    return test::aiEvent(
        kind, text.toStdString(), std::move(id), kind == AiEventKind::commandProposed);
}

} // namespace

int main(int argc, char** argv)
{
    // Set before any widget exists, so pictures are not taken partway through an animation.
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    // A folder already set in the environment wins over the built-in one. This has to be settled
    // before the fixture starts.
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_GALLERY_CORE_DIR);
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ai-gallery");
    // Makes missing parent folders too, and does no harm if the folder is there.
    QDir().mkpath(dir);
    test::ShellFixture fixture;
    const auto web = fixture.addServer("web-01", "127.0.113.10");
    fixture.addServer("db-primary", "127.51.100.7", 2222);
    fixture.addServer("cache", "127.51.100.8");
    {
        protocol::Server s;
        s.name = "api-1";
        s.group = "prod";
        s.host = "10.1.0.11";
        s.port = 22;
        s.username = "deploy";
        test::run(bindings::api::servers::saveServer(s, protocol::Credentials {}));
        // The same object is saved again with a new name and host, so api-2 shares the group, port
        // and user of api-1.
        s.name = "api-2";
        s.host = "10.1.0.12";
        test::run(bindings::api::servers::saveServer(s, protocol::Credentials {}));
        // These two servers were saved past the state, so it has to load again to list them.
        test::run(fixture.state->load());
    }
    fixture.state->select(web.id);

    bench::forEachLook([&](const QString& tag, bool, bool zh) {
        // Declared before the controller, which writes to it through newChat, and so destroyed
        // after it.
        std::shared_ptr<test::ScriptedChat> chat;
        auto controller = controllerFor(fixture, chat);
        QWidget window;
        window.resize(380, 760);
        // The window owns the panel. The window is declared after the controller, so it goes first
        // and the panel never outlives the controller it refers to.
        auto* panel = new AiPanel(*fixture.state, *controller, {}, &window);
        panel->resize(window.size());
        window.show();
        save(&window, dir + "/panel-start-" + tag + ".png");

        const QString question
            = zh ? QStringLiteral("磁盘为什么满了?") : QStringLiteral("Why is the disk full?");
        // Runs to its end before any event is emitted, as chat has to point to the conversation by
        // then.
        test::run(controller->send(question));
        auto reasoning = event(AiEventKind::reasoning,
            zh ? QStringLiteral("先看看哪个分区满了。")
               : QStringLiteral("First see which filesystem is full."));
        chat->emitEvent(reasoning);
        auto done = event(AiEventKind::reasoningDone);
        // A fixed duration, so the picture does not depend on how fast the run was.
        done.millis = 2300;
        chat->emitEvent(done);
        chat->emitEvent(event(AiEventKind::text,
            zh ? QStringLiteral(
                "先看一下各个分区的用量:\n\n```bash\ndf -h\n```\n\n然后找出最大的目录。")
               : QStringLiteral(
                   "Let's look at each filesystem first:\n\n```bash\ndf -h\n```\n\nThen "
                   "find the biggest folders.")));
        // No start event follows until the picture is saved, which keeps the card waiting.
        auto proposed = event(AiEventKind::commandProposed,
            QStringLiteral("du -xh / --max-depth=2 | sort -rh | head -20"), "c1");
        proposed.serverLabel = "web-01";
        proposed.reason = zh ? "找出占用最多的目录" : "to find the biggest folders";
        chat->emitEvent(proposed);
        save(&window, dir + "/panel-waiting-" + tag + ".png");

        // The same id, c1, moves the existing card on; the finish event below uses it too.
        chat->emitEvent(event(AiEventKind::commandStarted,
            QStringLiteral("du -xh / --max-depth=2 | sort -rh | head -20"), "c1"));
        save(&window, dir + "/panel-running-" + tag + ".png");

        auto finished = event(AiEventKind::commandFinished, {}, "c1");
        finished.output = "18G\t/\n12G\t/var\n11G\t/var/log\n3.1G\t/usr\n";
        finished.exitCode = 0;
        chat->emitEvent(finished);
        chat->emitEvent(event(AiEventKind::text,
            zh ? QStringLiteral("\n\n`/var/log` 占了 11G,多半是日志没有轮转。")
               : QStringLiteral("\n\n`/var/log` takes 11G: the logs are probably not rotated.")));
        // Ends the turn, so the next question starts from a finished answer.
        chat->emitEvent(event(AiEventKind::done));
        save(&window, dir + "/panel-finished-" + tag + ".png");

        test::run(controller->send(
            zh ? QStringLiteral("怎么清理?") : QStringLiteral("How do I clean it up?")));
        // No reasoningDone follows, so the block is caught while still streaming.
        chat->emitEvent(event(AiEventKind::reasoning,
            zh ? QStringLiteral("日志可以用 journalctl 清理……")
               : QStringLiteral("journalctl can vacuum the journal...")));
        save(&window, dir + "/panel-thinking-" + tag + ".png");
        // This turn never gets a done event, so it is cancelled before the new conversation
        // begins.
        controller->cancel();

        // An answer with headings of every level and a code block.
        controller->newConversation();
        test::run(controller->send(zh ? QStringLiteral("标题都长什么样?")
                                      : QStringLiteral("What do the headings look like?")));
        // Emitted through the variable, not a saved copy, since a new conversation may have put
        // another chat there. The %1 is filled with the body line in the look's language.
        chat->emitEvent(event(AiEventKind::text,
            QStringLiteral("# Heading 1\n\n## Heading 2\n\n### Heading 3\n\n#### Heading 4\n\n"
                           "##### Heading 5\n\n###### Heading 6\n\n%1\n\n```bash\n"
                           "journalctl --vacuum-size=500M\n```")
                .arg(zh ? QStringLiteral("正文是 14 像素。")
                        : QStringLiteral("Body text is 14 px."))));
        chat->emitEvent(event(AiEventKind::done));
        save(&window, dir + "/panel-headings-" + tag + ".png");

        // The scope picker, as the popover shows it.
        QWidget popover;
        popover.resize(372, 520);
        auto* surface = new DialogSurface(&popover);
        // The popover has no layout of its own, so the surface is sized by hand to fill it.
        surface->setGeometry(popover.rect());
        auto* column = new QVBoxLayout(surface);
        column->setContentsMargins(8, 8, 8, 8);
        AiScopeSources sources;
        AppState* state = fixture.state.get();
        // The sources are callbacks, so the picker reads the servers from the state when it asks,
        // not from a list made here.
        sources.servers = [state] { return state->sshServers(); };
        sources.current = [state] { return state->selected(); };
        sources.addressLabel
            = [state](const protocol::Server& s) { return state->addressLabel(s); };
        // Set before the picker is built, so it opens with these choices. The group "prod" holds
        // api-1 and api-2, while no server here is in "old", which shows how a group without
        // servers looks.
        test::run(controller->setScope(AiScope(true, true, {"prod", "old"}, {})));
        column->addWidget(new AiScopePicker(*controller, sources, false));
        popover.show();
        save(&popover, dir + "/scope-picker-" + tag + ".png");
    });
    return 0;
}
