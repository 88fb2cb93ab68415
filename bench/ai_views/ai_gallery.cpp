// Renders the assistant's screens offscreen, for the light and dark themes and both interface
// languages: its settings after a connection test against the scripted model, and a transcript
// of its items (the user's message, the reasoning, a streamed answer with a code block, command
// cards waiting, running and finished, a model switch).
#include "ai/ai_chat_list.h"
#include "ai/ai_command_card.h"
#include "ai/ai_controller.h"
#include "ai/ai_markdown_block.h"
#include "ai/ai_message_views.h"
#include "ai/ai_settings_section.h"
#include "ai/ai_thinking_block.h"
#include "app_api.h"
#include "bindings/core_lib.h"
#include "platform/keychain_secret_store.h"
#include "platform/secret_keys.h"
#include "l10n/localization.h"
#include "compose/profile_state.h"
#include "state/app_state.h"
#include "support/fake_model.h"

#include "../gallery.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"
#include "theme/app_palette.h"
#include "theme/appearance_binding.h"
#include "theme/system_appearance.h"
#include "theme/theme_controller.h"
#include "widgets/app_button.h"
#include "widgets/kit_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

#include <map>

using namespace tarnwick;
using protocol::AiCommandState;
using protocol::AiTranscriptItem;

using namespace tarnwick::bench;

namespace {

// A keychain in memory.
class MemoryLocation final : public SecretLocation {
public:
    // The name is taken by value, so the coroutine frame holds its own copy for as long as the
    // task lives. A name that was never written gives nullopt, not an empty string.
    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        auto it = m_items.find(name);
        // The explicit optional gives both branches of the conditional a common type; nullopt and
        // a plain QString have none.
        co_return it == m_items.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<void> write(QString name, QString value) override
    {
        // Adds the name or replaces the value it already has, so the last write wins.
        m_items[name] = value;
        co_return;
    }
    QCoro::Task<void> remove(QString name) override
    {
        // Erasing a name that isn't there does nothing, so removing twice is harmless.
        m_items.erase(name);
        co_return;
    }

private:
    std::map<QString, QString> m_items;
};

// The panel's ground behind the items.
class Ground final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        // The palette is read at each paint, so the ground takes whichever theme is set at that
        // moment. The temporary painter ends with this statement, before the children paint.
        QPainter(this).fillRect(rect(), kitPalette().panel());
    }
};

// Builds a card's item with the text doubling as its id, so two cards in one transcript need
// different texts. Approval is on by default; the finished card switches it off for itself.
AiTranscriptItem command(AiCommandState state, const char* text)
{
    AiTranscriptItem item;
    item.kind = protocol::AiItemKind::command;
    item.id = text;
    item.text = text;
    item.state = state;
    item.serverLabel = "web-1 (deploy@10.0.0.5)";
    item.needsApproval = true;
    return item;
}

void renderTranscript(const QString& path)
{
    // On the stack, the ground owns the layout and every widget added to it, so the whole
    // transcript is destroyed on return and the next variant builds its items afresh.
    Ground ground;
    ground.resize(440, 900);
    auto* column = new QVBoxLayout(&ground);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(new AiUserBubble(tx(u"The disk on web-1 is almost full. What is using it?",
        u"web-1 的磁盘快满了,是什么占用了空间?")));
    AiTranscriptItem thinking;
    thinking.kind = protocol::AiItemKind::reasoning;
    thinking.text
        = tx(u"Check the largest folders first, then the logs.", u"先看最大的目录,再看日志。")
              .toStdString();
    thinking.millis = 2300;
    auto* block = new AiThinkingBlock(thinking, false);
    block->toggle();
    column->addWidget(block);
    auto* answer = new AiMarkdownBlock;
    // The fill callback does nothing, as there is no terminal here. The predicate accepts blocks
    // with no language or with bash, and the sample block below is tagged bash, so it passes.
    answer->setFill([](const QString&) {}, tx(u"Send to terminal", u"发送到终端"),
        [](const QString&, const QString& language) {
            return language.isEmpty() || language == u"bash";
        });
    answer->setMarkdown(
        tx(u"Let's see which folders are largest:\n\n```bash\ndu -xh / --max-depth=2 | sort -rh | "
           u"head\n```\n\nIf **/var/log** leads, rotate the old logs.",
            u"先看哪些目录最大:\n\n```bash\ndu -xh / --max-depth=2 | sort -rh | head\n```\n\n如果 "
            u"**/var/log** 排在前面,就轮转旧日志。"));
    column->addWidget(answer);
    AiTranscriptItem waiting = command(AiCommandState::awaiting, "journalctl --vacuum-size=200M");
    waiting.reason = tx(u"Frees space taken by old journal files.", u"清理旧的日志文件占用的空间。")
                         .toStdString();
    column->addWidget(new AiCommandCard(waiting, {}, {}));
    column->addWidget(
        new AiCommandCard(command(AiCommandState::running, "du -sh /var/log/*"), {}, {}));
    AiTranscriptItem finished = command(AiCommandState::finished, "df -h /");
    finished.needsApproval = false;
    finished.exitCode = 0;
    finished.output = "Filesystem      Size  Used Avail Use% Mounted on\n/dev/sda1        40G   "
                      "37G  3.0G  93% /\n";
    auto* done = new AiCommandCard(finished, {}, {});
    // Goes through the card's own toggle button, before the height is measured below, so that the
    // change it makes is counted in the size hint.
    done->outputToggle()->click();
    column->addWidget(done);
    column->addWidget(new AiModelSwitchLine(QStringLiteral("deepseek-chat")));
    // Takes up the spare height, so a short transcript stays at the top instead of being spread
    // out.
    column->addStretch(1);
    ground.show();
    settle();
    // Measured only after showing and settling, when the items have been laid out. The height
    // grows to fit but never drops below 900: a hint of 1240 gives 1240, a hint of 700 gives 900.
    ground.resize(440, std::max(900, ground.sizeHint().height()));
    save(&ground, path);
}

void renderChatList(const QString& path)
{
    // One reading of the clock serves all rows, so their ages are exact: 40 seconds, 2 hours, 3
    // days and 45 days.
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    // The second value of each row is matched by the server ids below: 10 is web-1 and 11 is
    // edge-proxy, while the 0 of the third row belongs to neither.
    const std::vector<protocol::AiConversationSummary> chats
        = {{1, 10, tx(u"Disk usage on web-1", u"web-1 的磁盘用量").toStdString(), now - 40},
            {2, 11,
                tx(u"Reload nginx after the certificate renewal", u"续期证书后重新加载 nginx")
                    .toStdString(),
                now - 2 * 3600},
            {3, 0, tx(u"Backups to the station", u"备份到工作站").toStdString(), now - 3 * 86400},
            {4, 10, tx(u"Why is the load so high?", u"负载为什么这么高?").toStdString(),
                now - 45 * 86400}};
    AiChatListSource source; // A still picture: nothing changes, so nothing to listen to.
    source.conversations = [chats] { return chats; };
    // Makes the nginx conversation, id 2, the current one.
    source.currentId = [] { return std::optional<int64_t>(2); };
    protocol::Server web;
    web.id = 10;
    web.name = "web-1";
    protocol::Server edge;
    edge.id = 11;
    edge.name = "edge-proxy";
    AiChatList list(
        source, {web, edge}, [] {}, [] {});
    list.resize(300, 420);
    list.show();
    save(&list, path);
}

void renderSettings(AppState& state, test::FakeModel& model, const QString& path)
{
    Ground ground;
    ground.resize(760, 1400);
    auto* column = new QVBoxLayout(&ground);
    column->setContentsMargins(20, 20, 20, 20);
    auto* section = new AiSettingsSection(
        state, [] {}, [] {});
    column->addWidget(section);
    column->addStretch(1);
    ground.show();
    settle(500);
    // The field is found by its object name; if there is none, the test still runs, without a
    // typed key.
    if (auto* key = section->findChild<QLineEdit*>(QStringLiteral("ai.apiKey")))
        key->setText(QStringLiteral("sk-gallery"));
    // Queued before the test starts, so its requests find their replies: plain text first, then a
    // tool call. Each variant runs the test again and needs its own pair.
    model.script({test::FakeModel::text("pong"),
        test::FakeModel::toolCall("c1", "report_status", {{"ok", true}})});
    auto probe = section->test();
    QElapsedTimer wait;
    wait.start();
    // Both conditions matter: the test must have stopped and left a result. Events are pumped by
    // hand because this function can't co_await. After 20 seconds the wait ends and the section is
    // drawn as it stands.
    while ((section->testing() || !section->probe()) && wait.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
    // Unlike the transcript, this can also shrink: from the initial 1400, a hint of 1100 gives
    // 1100 and a hint of 800 gives 1000.
    ground.resize(760, std::max(1000, ground.sizeHint().height()));
    save(&ground, path);
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(dir);
    test::run(bindings::CoreLib::init());
    // Declared before the model and the state, so it is destroyed after them and the folder
    // outlives both.
    QTemporaryDir data;
    test::run(bindings::api::app::openStore((data.path() + "/tarnwick.db").toStdString()));
    test::run(bindings::api::cloud::openStation((data.path() + "/files").toStdString()));
    test::FakeModel model;

    SystemAppearance system;
    // The themes get a settings store of their own, apart from the one given to the state below,
    // so switching variants leaves the state's settings untouched.
    ThemeController themes(std::make_shared<test::MemorySettingsStore>());
    AppearanceBinding binding(themes, system);

    AppState::Services services;
    services.settings = std::make_shared<test::MemorySettingsStore>();
    services.secretStore
        = std::make_shared<KeychainSecretStore>(std::make_shared<MemoryLocation>(), nullptr);
    ProfileState state(AppInfo {"1.0", "Linux", "x86_64"}, "gallery", nullptr, nullptr,
        SecretKeys::vaultKeyFor(std::nullopt), std::move(services));
    test::run(state.init());
    AiSettingsValues values;
    // Points the assistant at the scripted model, so the connection test talks to it.
    values.baseUrl = model.baseUrl();
    values.model = "deepseek-chat";
    values.execMode = protocol::AiExecMode::allowlist;
    values.allowlist = {"docker ps", "systemctl status", "git log"};
    values.builtin = false;
    test::run(state.setAiSettings(values, std::string("sk-gallery")));

    for (const bool dark : {false, true}) {
        themes.setMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        for (const bool zh : {false, true}) {
            themes.setLanguage(zh ? AppLanguage::zh : AppLanguage::en);
            // Lets the theme and language changes take effect before any widget of this variant is
            // built.
            settle();
            // Gives names such as dark-zh, so the four variants write twelve separate pictures,
            // ai-settings-dark-zh.png among them.
            const QString variant = QString::fromLatin1(dark ? "dark" : "light") + u'-'
                + QString::fromLatin1(zh ? "zh" : "en");
            renderSettings(state, model, dir + QStringLiteral("/ai-settings-") + variant + ".png");
            renderTranscript(dir + QStringLiteral("/ai-transcript-") + variant + ".png");
            renderChatList(dir + QStringLiteral("/ai-chat-list-") + variant + ".png");
        }
    }
    return 0;
}
