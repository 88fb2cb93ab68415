// An error a form shows is brought into view, in the smallest window (720×600) and in both
// languages: the server editor's reason below its fields when Save is refused (a profile that
// can't be written, a full disk under a server with a key, a vault locked after the keyring lost
// its key, which names where it is reset), the error of every other dialog whose form scrolls,
// and the settings page's line under the themes. A press of Save again after the form was
// scrolled away brings the error back.
#include "failed_write_words.h"
#include "small_disk_profile.h"

#include "platform/method_channel.h"
#include "shell/app_shell.h"
#include "sync/password_dialogs.h"
#include "sync/sync_controller.h"

#include <QScrollArea>
#include <QScrollBar>

namespace tarnwick::test {
namespace {

namespace api = bindings::api;

// Told as any failure of a save is, after "Something went wrong: ".
const Words kLocked {
    QStringLiteral("Something went wrong: The credential vault is locked: saved passwords and keys "
                   "can't be used until you reset them with “Reset credentials” in the banner at "
                   "the top of the window and enter them again"),
    QStringLiteral("操作失败:凭据库已锁定,保存的密码和密钥无法使用,要用窗口顶部提示栏里的"
                   "“重置凭据”重置后重新填写")};

// Whether `w` shows whole in its window: no widget that holds it (a scroll area's viewport, the
// dialog's box, the window) cuts any of it.
bool shownWhole(QWidget* w)
{
    if (!w || !w->isVisible())
        return false;
    const QRect whole(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    QRect seen = whole;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        seen &= QRect(p->mapTo(p->window(), QPoint(0, 0)), p->size());
    return !whole.isEmpty() && seen == whole;
}

// Where `w` stands, for a failure's message.
std::string placeOf(QWidget* w)
{
    if (!w)
        return "not shown";
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    return "at y " + std::to_string(at.y()) + ", " + std::to_string(w->height())
        + " high, in a window " + std::to_string(w->window()->height()) + " high";
}

// Scrolls every scroll area that holds `w` back to its top, as a user reading the form from
// its start does.
void scrollToTop(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p))
            area->verticalScrollBar()->setValue(0);
}

// A key pair's private key, made by the backend.
std::string privateKey()
{
    return run(api::credentials::generateKeyPair("test")).privateKey;
}

// A saved server that signs in with a private key.
protocol::Server savedKeyServer(Profile& p)
{
    protocol::Server s;
    s.name = "keyed";
    s.host = "keyed.example";
    s.port = 22;
    s.username = "deploy";
    s.auth = protocol::AuthMethod::key;
    protocol::Credentials secrets;
    secrets.privateKey = privateKey();
    const protocol::Server saved = run(api::servers::saveServer(s, secrets));
    run(p.state->load());
    return saved;
}

// One form's error: how the form is opened and made to show it, the line that shows it, and
// what it says (not asked when none).
struct Shown {
    const char* name = "";
    QSize window {720, 600};
    // What the form works on, saved while the profile can be written; none when it needs none.
    std::function<void(Profile&)> keep = {};
    // Opens the form on `window` and presses its button.
    std::function<void(Profile&, QWidget& window)> act = {};
    QString line;
    std::optional<Words> words = {};
    // The button that shows the error again; none when the error only shows once.
    QString again = {};
};

// Opens `c` on a window of `c.window`, waits for its error and checks it shows whole; then,
// with `c.again`, scrolls the form back to its top and checks a second press shows it again.
void checkShown(const Shown& c, Profile& p, Lang lang)
{
    QWidget window;
    window.resize(c.window);
    window.show();
    const int fatal = fatalFailures();
    c.act(p, window);
    if (fatalFailures() > fatal)
        return;
    QLabel* line = nullptr;
    EXPECT_TRUE(spinUntil([&] { return (line = shownNamed<QLabel>(c.line)) != nullptr; }))
        << "no " << c.line.toStdString();
    if (line && c.words) {
        EXPECT_EQ(line->text(), c.words->in(lang));
    }
    EXPECT_TRUE(spinUntil([&] { return shownWhole(shownNamed<QLabel>(c.line)); }))
        << "the error is out of sight: " << placeOf(shownNamed<QLabel>(c.line));
    if (line && !c.again.isEmpty()) {
        scrollToTop(line);
        test::settle();
        // Only where the form is taller than its window does the first press show anything.
        if (!shownWhole(line)) {
            clickNamed(c.again);
            EXPECT_TRUE(spinUntil([&] { return shownWhole(shownNamed<QLabel>(c.line)); }))
                << "pressed again, the error stays out of sight: "
                << placeOf(shownNamed<QLabel>(c.line));
        }
    }
    for (auto* dialog : window.findChildren<QDialog*>())
        dialog->reject();
    test::settle();
}

// Adds a server whose password the vault is asked to keep.
void addServerWithPassword(Profile& p, QWidget& window)
{
    keepRunning(editServer(&window, *p.state, std::nullopt));
    ASSERT_TRUE(waitShown<QLineEdit>("server.host"));
    shownNamed<QLineEdit>("server.host")->setText("new.example");
    shownNamed<QLineEdit>("server.username")->setText("root");
    shownNamed<QLineEdit>("server.password")->setText("hunter2");
    clickNamed("server.save");
}

// Edits the saved server that signs in with a key and saves it as it is.
void saveKeyServer(Profile& p, QWidget& window)
{
    protocol::Server keyed;
    for (const protocol::Server& s : p.state->servers())
        if (s.name == "keyed")
            keyed = s;
    ASSERT_EQ(keyed.name, "keyed");
    keepRunning(editServer(&window, *p.state, keyed));
    ASSERT_TRUE(waitShown("server.keyCard"));
    clickNamed("server.save");
}

class ErrorInView : public WordedFailures {
protected:
    [[nodiscard]] QString folderFor(const std::string& row) const
    {
        return tmp.path() + "/" + QString::fromStdString(row).replace(' ', '-');
    }
};

TEST_F(ErrorInView, TheServerEditorsRefusalShowsBelowItsFieldsInTheSmallestWindow)
{
    for (const Lang lang : {Lang::en, Lang::zh}) {
        const std::string in = lang == Lang::en ? ", English" : ", Chinese";
        use(lang);
        {
            SCOPED_TRACE("a profile that can't be written" + in);
            Profile p(folderFor("unwritable" + in), keychain);
            p.open();
            ASSERT_TRUE(p.lock());
            checkShown({.act = addServerWithPassword,
                           .line = "server.saveError",
                           .words = kUnwritable,
                           .again = "server.save"},
                p, lang);
            p.unlock();
        }
        {
            SCOPED_TRACE("a full disk under a server with a key" + in);
            std::unique_ptr<SmallDisk> disk;
            const auto p = profileOnSmallDisk(folderFor("full" + in), keychain, disk, 32 << 20);
            if (!p) {
                std::cout << "[ SKIPPED ] no full disk here: " << disk->why() << "\n";
            } else {
                p->open();
                savedKeyServer(*p);
                run(p->settings->drain());
                ASSERT_TRUE(p->lock());
                checkShown({.act = saveKeyServer,
                               .line = "server.saveError",
                               .words = kFull,
                               .again = "server.save"},
                    *p, lang);
                p->unlock();
            }
        }
        {
            SCOPED_TRACE("a vault locked after the keyring lost its key" + in);
            auto lost = std::make_shared<MemoryLocation>();
            Profile p(folderFor("locked" + in), lost);
            p.open();
            p.close();
            lost->items.clear();
            p.open();
            ASSERT_TRUE(p.state->vaultLocked());
            checkShown({.act = addServerWithPassword,
                           .line = "server.saveError",
                           .words = kLocked,
                           .again = "server.save"},
                p, lang);
        }
    }
}

std::vector<Shown> otherForms()
{
    return {
        {
            .name = "server editor, sheet form",
            .window = {560, 500},
            .act = addServerWithPassword,
            .line = "server.saveError",
            .words = kUnwritable,
            .again = "server.save",
        },
        {
            .name = "server editor, a private key missing",
            .act =
                [](Profile& p, QWidget& w) {
                    keepRunning(editServer(&w, *p.state, std::nullopt));
                    ASSERT_TRUE(waitShown<QLineEdit>("server.host"));
                    shownNamed<QLineEdit>("server.host")->setText("new.example");
                    shownNamed<QLineEdit>("server.username")->setText("root");
                    auto* auth = waitShown<QWidget>("server.auth");
                    ASSERT_TRUE(auth);
                    for (auto* option : auth->findChildren<QAbstractButton*>())
                        if (option->text() == tx(u"Private key", u"密钥验证"))
                            QTest::mouseClick(option, Qt::LeftButton);
                    ASSERT_TRUE(waitShown("server.pickKey"));
                    clickNamed("server.save");
                },
            .line = "server.keyError",
            .again = "server.save",
        },
        {
            // No system authentication here: the reason shows under the field.
            .name = "server editor, the saved password asked for",
            .keep = [](Profile& p) { savedServer(p, "kept"); },
            .act =
                [](Profile& p, QWidget& w) {
                    keepRunning(editServer(&w, *p.state, p.state->servers().front()));
                    clickNamed("server.password.reveal");
                },
            .line = "server.password.error",
        },
        {
            .name = "credential editor",
            .act = addCredentialInEditor,
            .line = "credential.error",
            .words = kUnwritable,
            .again = "credential.save",
        },
        {
            .name = "script editor",
            .act = addScriptInEditor,
            .line = "snippet.saveError",
            .words = kUnwritable,
            .again = "snippet.save",
        },
        {
            .name = "forward editor",
            .keep = [](Profile& p) { savedServer(p, "kept"); },
            .act = addForwardInEditor,
            .line = "forward.saveError",
            .words = kUnwritable,
            .again = "forward.save",
        },
        {
            .name = "master password, set up",
            .act =
                [](Profile& p, QWidget& w) {
                    SyncPreview setUp;
                    setUp.state = protocol::SyncState::needsSetup;
                    setUp.email = QStringLiteral("ada@example.com");
                    p.state->sync().showPreview(setUp);
                    keepRunning(showSyncPasswordDialog(&w, &p.state->sync()));
                    ASSERT_TRUE(waitShown<QLineEdit>("sync.password"));
                    shownNamed<QLineEdit>("sync.password")->setText("correct horse battery");
                    shownNamed<QLineEdit>("sync.passwordAgain")->setText("correct horse batter");
                    clickNamed("sync.enable");
                },
            .line = "sync.error",
            .words = Words {QStringLiteral("The two entries do not match"),
                QStringLiteral("两次输入不一致")},
            .again = "sync.enable",
        },
        {
            // The line under the themes, below the bottom of the smallest window: a change of
            // the appearance mode that can't be stored is told there alone.
            .name = "settings, the appearance mode",
            .act =
                [](Profile& p, QWidget& w) {
                    auto* channel = new MethodChannel("tarnwick/window", &w);
                    auto* shell = new AppShell(*p.state, *p.themes, channel, &w);
                    shell->setGeometry(w.rect());
                    shell->show();
                    shell->openSettings();
                    clickNamed("settings.nav.appearance");
                    clickNamed("settings.mode.dark");
                },
            .line = "settings.status",
            .words = kUnwritable,
        },
        {
            .name = "MCP token editor",
            .act = addTokenInEditor,
            .line = "mcp.editor.error",
            .words = kUnwritable,
            .again = "mcp.editor.save",
        },
    };
}

TEST_F(ErrorInView, EveryFormThatScrollsBringsItsErrorIntoView)
{
    for (const Shown& c : otherForms()) {
        for (const Lang lang : {Lang::en, Lang::zh}) {
            const std::string row = std::string(c.name) + (lang == Lang::en ? ", en" : ", zh");
            SCOPED_TRACE(row);
            use(lang);
            Profile p(folderFor(row), keychain);
            p.open();
            if (c.keep)
                c.keep(p);
            ASSERT_TRUE(p.lock());
            checkShown(c, p, lang);
            p.unlock();
        }
    }
}

} // namespace
} // namespace tarnwick::test
