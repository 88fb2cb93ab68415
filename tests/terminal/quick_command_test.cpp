// The quick-command box without a server: which terminals a command goes to, how it is typed,
// when it asks first, and that terminals closed while the question is up receive nothing.
#include "l10n/localization.h"
#include "snippets/quick_command_panel.h"
#include "snippets/quick_command_state.h"
#include "support/run_task.h"
#include "terminal/terminal_session.h"
#include "theme/app_theme_spec.h"
#include "theme/theme_data.h"
#include "widgets/app_tag.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace tarnwick;

namespace {

std::unique_ptr<TerminalSession> terminal(const std::string& name, SessionStatus status)
{
    TerminalSession::Options options;
    options.server.name = name;
    options.server.id = 7;
    auto session = std::make_unique<TerminalSession>(std::move(options));
    session->setStatus(status);
    return session;
}

// The visible alert button with `key`, when an alert is up.
QAbstractButton* alertButton(const QString& key)
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == key && w->isVisible())
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                return button;
    return nullptr;
}

class QuickCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        window.resize(900, 600);
        panel = new QuickCommandPanel(state, &window);
        panel->resize(900, 300);
        panel->send = [this](TerminalSession* session, const QString& keys) {
            sent[session->title()] += keys;
        };
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &window && w->isVisible())
                w->close();
    }

    // Inputs over `sessions`, all of server 7; the first is the current one.
    void aim(const std::vector<TerminalSession*>& sessions, bool terminalShown)
    {
        QuickCommandInputs inputs;
        inputs.session = sessions.empty() ? nullptr : sessions.front();
        inputs.serverId = 7;
        inputs.terminalShown = terminalShown;
        auto list = std::make_shared<std::vector<QPointer<TerminalSession>>>();
        for (TerminalSession* s : sessions)
            list->emplace_back(s);
        auto alive = [list] {
            std::vector<TerminalSession*> out;
            for (const auto& s : *list)
                if (s)
                    out.push_back(s);
            return out;
        };
        inputs.terminalsOf
            = [alive](int64_t id) { return id == 7 ? alive() : std::vector<TerminalSession*>(); };
        inputs.allTerminals = alive;
        panel->setInputs(std::move(inputs));
    }

    QWidget window;
    QuickCommandState state;
    QuickCommandPanel* panel = nullptr;
    std::map<QString, QString> sent;
};

} // namespace

TEST(QuickCommand, TypedKeysEndEveryLineWithReturn)
{
    struct Case {
        QString command;
        QString keys;
    };
    const Case cases[] {
        {QStringLiteral("uptime"), QStringLiteral("uptime\r")},
        {QStringLiteral("a\nb"), QStringLiteral("a\rb\r")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\rb\r")},
        {QStringLiteral("a\n\nb"), QStringLiteral("a\r\rb\r")}, // a blank line is a bare return
    };
    for (const Case& c : cases)
        EXPECT_EQ(quickCommandKeys(c.command), c.keys) << c.command.toStdString();
}

TEST(QuickCommand, OnlyConnectedTerminalsAreTargets)
{
    useLocalizations(AppLocalizationsEn());
    auto up = terminal("up", SessionStatus::connected);
    auto connecting = terminal("connecting", SessionStatus::connecting);
    auto reconnecting = terminal("reconnecting", SessionStatus::reconnecting);
    auto failed = terminal("failed", SessionStatus::failed);
    auto ended = terminal("ended", SessionStatus::ended);
    auto other = terminal("other", SessionStatus::connected);
    const std::vector<TerminalSession*> server {
        up.get(), connecting.get(), reconnecting.get(), failed.get(), ended.get()};

    QuickCommandInputs inputs;
    inputs.session = connecting.get();
    inputs.serverId = 7;
    inputs.terminalsOf = [&](int64_t) { return server; };
    inputs.allTerminals = [&] {
        auto all = server;
        all.push_back(other.get());
        return all;
    };
    using V = std::vector<TerminalSession*>;
    EXPECT_EQ(quickCommandTargets(QuickTarget::current, inputs), V {});
    EXPECT_EQ(quickCommandTargets(QuickTarget::server, inputs), V {up.get()});
    EXPECT_EQ(quickCommandTargets(QuickTarget::all, inputs), (V {up.get(), other.get()}));
    inputs.session = up.get();
    EXPECT_EQ(quickCommandTargets(QuickTarget::current, inputs), V {up.get()});
    // No server page shown: nothing on this server.
    inputs.serverId.reset();
    EXPECT_EQ(quickCommandTargets(QuickTarget::server, inputs), V {});

    EXPECT_EQ(quickCommandCountText(1), QStringLiteral("1 terminal connected"));
    EXPECT_EQ(quickCommandCountText(0), QStringLiteral("0 terminals connected"));
    EXPECT_EQ(quickCommandCountText(3), QStringLiteral("3 terminals connected"));
}

TEST_F(QuickCommandTest, OneTerminalOnScreenGetsTheCommandAtOnce)
{
    auto web = terminal("web", SessionStatus::connected);
    aim({web.get()}, true);
    auto* run = panel->findChild<QAbstractButton*>(QStringLiteral("quick.run"));
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->isEnabled()); // nothing typed yet
    panel->field()->setPlainText(QStringLiteral("\n\nuname -a\n\n"));
    EXPECT_EQ(state.command(), QStringLiteral("\n\nuname -a\n\n")); // kept for the next box
    ASSERT_TRUE(run->isEnabled());
    QTest::keyClick(panel->field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sent[QStringLiteral("web")], QStringLiteral("uname -a\r"));
    EXPECT_TRUE(panel->field()->toPlainText().isEmpty());
    EXPECT_EQ(alertButton(QStringLiteral("alert.confirm")), nullptr);

    // The same terminal while another view of its server is shown: asked first.
    aim({web.get()}, false);
    panel->field()->setPlainText(QStringLiteral("id"));
    run->click();
    QAbstractButton* confirm = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (confirm = alertButton("alert.confirm")); }));
    QAbstractButton* cancel = alertButton(QStringLiteral("alert.cancel"));
    ASSERT_TRUE(cancel);
    cancel->click();
    ASSERT_TRUE(test::spinUntil([&] { return !alertButton("alert.confirm"); }));
    EXPECT_EQ(sent[QStringLiteral("web")], QStringLiteral("uname -a\r")); // nothing more
    EXPECT_EQ(panel->field()->toPlainText(), QStringLiteral("id")); // the text stays
}

TEST_F(QuickCommandTest, TerminalsClosedWhileAskingReceiveNothing)
{
    auto web = terminal("web", SessionStatus::connected);
    auto db = terminal("db", SessionStatus::connected);
    auto cache = terminal("cache", SessionStatus::connected);
    auto late = terminal("late", SessionStatus::connecting);
    aim({web.get(), db.get(), cache.get(), late.get()}, true);
    state.setTarget(QuickTarget::server);
    auto* count = panel->findChild<AppTag*>(QStringLiteral("quick.count"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->label(), QStringLiteral("3 terminals connected"));

    panel->field()->setPlainText(QStringLiteral("systemctl restart app"));
    QTest::keyClick(panel->field(), Qt::Key_Return, Qt::ControlModifier);
    QAbstractButton* confirm = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (confirm = alertButton("alert.confirm")); }));
    EXPECT_EQ(confirm->text(), QStringLiteral("Run"));

    // While the question is up: one tab closes, one drops, one more connects.
    db.reset();
    cache->setStatus(SessionStatus::reconnecting);
    late->setStatus(SessionStatus::connected);
    confirm->click();
    ASSERT_TRUE(test::spinUntil([&] { return !sent.empty(); }));
    EXPECT_EQ(sent, (std::map<QString, QString> {{"web", "systemctl restart app\r"}}));
    EXPECT_TRUE(panel->field()->toPlainText().isEmpty());
}

TEST_F(QuickCommandTest, FillsReplaceTheTextAndHidingKeepsIt)
{
    state.show();
    EXPECT_TRUE(state.visible());
    state.fill(QStringLiteral("df -h"));
    EXPECT_EQ(panel->field()->toPlainText(), QStringLiteral("df -h"));
    panel->field()->setPlainText(QStringLiteral("df -h /var"));
    // A box made later (after hiding and showing) starts with the text.
    state.toggle();
    EXPECT_FALSE(state.visible());
    QuickCommandPanel again(state, &window);
    EXPECT_EQ(again.field()->toPlainText(), QStringLiteral("df -h /var"));
    // No terminal at all: warning tone, and Run stays off.
    auto* count = again.findChild<AppTag*>(QStringLiteral("quick.count"));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->label(), QStringLiteral("0 terminals connected"));
    EXPECT_EQ(count->tone(), AppTone::warning);
    EXPECT_FALSE(again.findChild<QAbstractButton*>(QStringLiteral("quick.run"))->isEnabled());
}

// The command field's two scroll bars are always there and 4 px thick, drawn by the application's
// style: the text gives way to them by 4 px and no more, and each thumb is painted inside its
// 4 px strip, with the text's background right beside it.
TEST(QuickCommandLook, TheFieldsScrollBarsAreFourPixelsThickAndAlwaysShown)
{
    useLocalizations(AppLocalizationsEn());
    applyThemeData(buildThemeData(builtInLight())); // The program's style, as it draws the bars.
    QuickCommandState state;
    QWidget window;
    window.resize(900, 400);
    auto* panel = new QuickCommandPanel(state, &window);
    panel->resize(900, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPlainTextEdit* field = panel->field();
    const int thin = QuickCommandPanel::kFieldBarThickness;
    ASSERT_EQ(thin, 4);
    // Empty, and long enough both ways to scroll: many short lines, the long one last (out of
    // sight below, so the strip beside the vertical thumb shows only background).
    QString longText;
    for (int i = 0; i < 40; ++i)
        longText += QStringLiteral("ls %1\n").arg(i);
    longText += QString(400, u'x');
    for (const QString& text : {QString(), longText}) {
        SCOPED_TRACE(text.size());
        field->setPlainText(text);
        field->moveCursor(QTextCursor::Start);
        QApplication::processEvents();
        QScrollBar* vertical = field->verticalScrollBar();
        QScrollBar* horizontal = field->horizontalScrollBar();
        ASSERT_TRUE(vertical->isVisible());
        ASSERT_TRUE(horizontal->isVisible());
        EXPECT_EQ(vertical->width(), thin);
        EXPECT_EQ(horizontal->height(), thin);
        // Where they stand: at the field's right and bottom edges, the text's area beside them.
        const QRect v(vertical->mapTo(field, QPoint(0, 0)), vertical->size());
        const QRect h(horizontal->mapTo(field, QPoint(0, 0)), horizontal->size());
        const QRect port(field->viewport()->mapTo(field, QPoint(0, 0)), field->viewport()->size());
        EXPECT_EQ(v.right(), field->width() - 1);
        EXPECT_EQ(h.bottom(), field->height() - 1);
        EXPECT_EQ(port.width(), field->width() - thin);
        EXPECT_EQ(port.height(), field->height() - thin);
        if (text.isEmpty())
            continue;
        ASSERT_GT(vertical->maximum(), 0);
        ASSERT_GT(horizontal->maximum(), 0);
        // As painted: across the vertical thumb, the thumb only in the last 4 columns, the text's
        // background left of them.
        const QImage shot = field->grab().toImage();
        // The thumb starts at the bar's top (the text is at its start) and is at least 24 long.
        const int y = v.top() + 12;
        // The field's fill as drawn there (it is see-through over the panel), well left of the
        // bar, where the short lines leave it bare.
        const QColor background = shot.pixelColor(field->width() - 40, y);
        int inked = 0;
        for (int x = field->width() - 12; x < field->width(); ++x) {
            const bool thumbColour = shot.pixelColor(x, y) != background;
            if (x < field->width() - thin)
                EXPECT_FALSE(thumbColour) << "painted at column " << x << " of " << field->width();
            else
                inked += thumbColour ? 1 : 0;
        }
        EXPECT_GT(inked, 0) << "no thumb in the bar's strip";
    }
}
