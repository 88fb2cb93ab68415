// Sending station files to servers over a real sshd: every chosen server must be ready before
// anything is queued, names clash only when they are equal, the bytes arrive as they are, and a
// name that would climb out of the chosen folder sends nothing there.
#include "cloud/file_station.h"
#include "cloud/station_send_dialog.h"
#include "files/file_session.h"
#include "support/window_sshd_fixture.h"
#include "widgets/elided_label.h"
#include "widgets/kit_theme.h"
#include "support/accessible_texts.h"
#include "support/painted_text.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>

namespace tarnwick::test {

namespace {

template <class T = QWidget> T* shown(QWidget* root, const QString& name)
{
    for (T* w : root->findChildren<T*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

class StationSendTest : public WindowSshdTest {
protected:
    void SetUp() override
    {
        WindowSshdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_dir.isValid() && m_remote.isValid());
        run(bindings::api::cloud::openStation((m_dir.path() + "/files").toStdString()));
        run(f.state->station().load());
        tools = saveKeyServer("tools");
        f.state->sessions().onStationSent
            = [this](protocol::Server, QString name, std::optional<QString> error) {
                  sent << name + (error ? ": " + *error : QString());
              };
        page.resize(1000, 700);
        page.show();
    }
    void TearDown() override
    {
        for (auto* d : page.findChildren<QDialog*>())
            d->reject();
        test::settle();
        WindowSshdTest::TearDown();
    }

    StationItem addLocal(const QString& name, const QByteArray& bytes)
    {
        const QString dir = m_dir.path() + "/src/" + QString::number(m_sources++);
        QDir().mkpath(dir);
        QFile file(dir + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const auto report = run(f.state->station().addPaths({file.fileName()}, "", false));
        EXPECT_EQ(report.items.size(), 1u) << report.errors.join("; ").toStdString();
        return report.items.at(0);
    }
    // A server on a loopback port that nothing listens on.
    protocol::Server saveUnreachable()
    {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const uint16_t port = probe.serverPort();
        probe.close();
        return f.addServer(
            "down", "127.0.0.1", port, protocol::AuthMethod::key, SshdServer::currentUser());
    }
    void open(std::vector<StationItem> items)
    {
        m_dialog.emplace(showStationSendDialog(
            &page,
            [](protocol::Server, protocol::HostKeyInfo, bool) -> QCoro::Task<bool> {
                co_return false;
            },
            std::move(items), *f.state));
    }
    bool click(const QString& name)
    {
        QAbstractButton* found = nullptr;
        if (!spinUntil([&] {
                found = shown<QAbstractButton>(&page, name);
                return found && found->isEnabled();
            }))
            return false;
        found->click();
        return true;
    }
    QString line(const protocol::Server& server) const
    {
        auto* label = shown<QLabel>(const_cast<QWidget*>(static_cast<const QWidget*>(&page)),
            "station.send.server-" + QString::number(server.id) + ".state");
        return label ? label->text() : QString("<none>");
    }
    void type(const QString& text)
    {
        auto* field = shown<QLineEdit>(&page, "station.send.dir");
        ASSERT_TRUE(field);
        field->setText(text);
    }
    QString remote(const QString& relative) const { return m_remote.path() + "/" + relative; }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    size_t queued(const protocol::Server& server) const
    {
        const FileSession* files = f.state->sessions().filesOf(server.id);
        return files ? files->transfers().size() : 0;
    }
    QTemporaryDir m_dir;
    QTemporaryDir m_remote;
    int m_sources = 0;
    protocol::Server tools;
    QWidget page;
    QStringList sent; // One line per station transfer that ended.
    std::optional<QCoro::Task<void>> m_dialog;
};

TEST_F(StationSendTest, AnUnreachableServerStopsTheWholeSend)
{
    const auto down = saveUnreachable();
    open({addLocal("notes.txt", "hello")});
    ASSERT_TRUE(click("station.send.server-" + QString::number(tools.id)));
    ASSERT_TRUE(click("station.send.server-" + QString::number(down.id)));
    type(m_remote.path());
    EXPECT_EQ(line(down), "Not connected; will connect before sending");
    ASSERT_TRUE(click("station.send.confirm"));

    // Back to idle with the failure under the second server only.
    ASSERT_TRUE(spinUntil(
        [&] {
            auto* send = shown<QAbstractButton>(&page, "station.send.confirm");
            return send && send->isEnabled() && send->text() == "Send to 2";
        },
        30000));
    EXPECT_NE(line(down), "Not connected; will connect before sending");
    EXPECT_FALSE(line(down).isEmpty());
    auto* state
        = shown<QLabel>(&page, "station.send.server-" + QString::number(down.id) + ".state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->palette().color(QPalette::WindowText), kitPalette().dangerText());
    EXPECT_EQ(line(tools), "Connected");
    EXPECT_EQ(queued(tools), 0u);
    EXPECT_EQ(read(remote("notes.txt")), "<missing>");

    // Unticking the failing server clears its text; the send then goes to the first alone.
    ASSERT_TRUE(click("station.send.server-" + QString::number(down.id)));
    EXPECT_EQ(line(down), "Not connected");
    ASSERT_TRUE(click("station.send.confirm"));
    ASSERT_TRUE(spinUntil([&] { return !sent.isEmpty(); }, 30000));
    EXPECT_EQ(sent, QStringList({"notes.txt"}));
    EXPECT_EQ(read(remote("notes.txt")), "hello");
}

// A screen reader toggles a line through its accessible action, which does not click: the
// send counts what the check mark says.
TEST_F(StationSendTest, AServerToggledThroughItsAccessibleActionCountsForTheSend)
{
    open({addLocal("notes.txt", "hello")});
    QAbstractButton* server = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        return (server = shown<QAbstractButton>(
                    &page, "station.send.server-" + QString::number(tools.id)))
            != nullptr;
    }));
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(server);
    ASSERT_TRUE(line && line->actionInterface());
    // One check box named by the server and its state; the box drawn inside is no second one.
    EXPECT_EQ(line->role(), QAccessible::CheckBox);
    EXPECT_TRUE(line->text(QAccessible::Name).startsWith("tools"))
        << line->text(QAccessible::Name).toStdString();
    EXPECT_EQ(line->childCount(), 0);
    // The file's icon reaches a screen reader as no glyph.
    const QStringList read = accessibleTexts(server->window());
    EXPECT_FALSE(holdsPrivateUse(read)) << read.join(u'|').toStdString();
    auto* send = shown<QAbstractButton>(&page, "station.send.confirm");
    ASSERT_TRUE(send);
    for (const bool chosen : {true, false}) {
        line->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(line->state().checked, chosen);
        EXPECT_EQ(send->isEnabled(), chosen);
        if (chosen) {
            EXPECT_EQ(send->text(), "Send to 1");
        }
    }
}

// A name longer than its room (the item sent, a server's line) is cut with an ellipsis at the
// width its label has in the dialog, the window narrow or wide; the whole name stays in the
// tooltip and in what a screen reader reads.
TEST_F(StationSendTest, LongNamesAreCutWithAnEllipsisAtTheirLabelsWidth)
{
    const QString itemName = QStringLiteral("quarterly-capacity-report-for-the-eu-west-analytics-"
                                            "replicas-and-their-standby-nodes.csv");
    const std::string serverName
        = "analytics-replica-standby-eu-west-3b-behind-the-bastion-in-the-old-datacentre";
    const protocol::Server far = saveKeyServer(serverName);
    open({addLocal(itemName, "x")});
    const QString lineKey = "station.send.server-" + QString::number(far.id);
    QAbstractButton* line = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (line = shown<QAbstractButton>(&page, lineKey)); }));
    struct Name {
        const char* what;
        QString key;
        QString whole;
    } names[] = {
        {"item", QStringLiteral("station.send.what.name"), itemName},
        {"server", lineKey + QStringLiteral(".name"), QString::fromStdString(serverName)},
    };
    for (const int width : {1000, 420}) {
        SCOPED_TRACE(width);
        page.resize(width, 700);
        for (const Name& n : names) {
            SCOPED_TRACE(n.what);
            ElidedLabel* label = nullptr;
            QString drawn;
            // Until the dialog has laid the label out at this window's width.
            const auto cut = [&] {
                label = dynamic_cast<ElidedLabel*>(shown<QLabel>(&page, n.key));
                if (!label || label->width() <= 0)
                    return false;
                drawn = joinedText(paintedTexts(label));
                return cutToWidth(drawn, n.whole, label->font(), label->contentsRect().width())
                    && label->mapTo(label->window(), QPoint(label->width(), 0)).x()
                    <= label->window()->width();
            };
            EXPECT_TRUE(spinUntil(cut, 5000))
                << drawn.toStdString() << " at " << label->contentsRect().width();
            ASSERT_NE(label, nullptr) << "the name is an eliding label";
            EXPECT_GT(drawn.size(), 8) << "the name keeps what its label has room for";
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
        // The line narrows to the list: its state shows whole beside the cut name, and nothing
        // scrolls sideways.
        auto* state = shown<QLabel>(&page, lineKey + ".state");
        ASSERT_NE(state, nullptr);
        QScrollArea* list = nullptr;
        for (QWidget* w = state; w && !list; w = w->parentWidget())
            list = qobject_cast<QScrollArea*>(w);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(joinedText(paintedTexts(state)), QStringLiteral("Not connected"));
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        EXPECT_LE(state->mapTo(list->viewport(), QPoint(state->width(), 0)).x(),
            list->viewport()->width());
    }
    auto* item = shown<QLabel>(&page, names[0].key);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->toolTip(), itemName);
    EXPECT_TRUE(accessibleTexts(item).contains(itemName));
    EXPECT_TRUE(line->toolTip().startsWith(names[1].whole + "\n")) << line->toolTip().toStdString();
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->text(QAccessible::Name).startsWith(names[1].whole + ", "));
}

TEST_F(StationSendTest, ClashesAreExactAndTheBytesArriveIntact)
{
    QByteArray bytes;
    for (int i = 0; i < 70000; ++i)
        bytes.append(char(i * 31 % 256));
    const StationItem notes = addLocal("notes.txt", bytes);
    QFile other(remote("Notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("other");
    other.close();

    // "Notes.txt" on the server is another name: no question, and it stays as it was.
    open({notes, notes}); // The same item twice is sent once.
    ASSERT_TRUE(click("station.send.server-" + QString::number(tools.id)));
    type("  " + m_remote.path() + "  ");
    ASSERT_TRUE(click("station.send.confirm"));
    // The session is let go once nothing is left to transfer.
    ASSERT_TRUE(spinUntil(
        [&] { return !sent.isEmpty() && !f.state->sessions().filesOf(tools.id); }, 30000));
    EXPECT_EQ(sent, QStringList({"notes.txt"}));
    EXPECT_EQ(read(remote("notes.txt")), bytes);
    EXPECT_EQ(read(remote("Notes.txt")), "other");
    EXPECT_EQ(run(f.state->settings()->get(kStationSendDirKey)), m_remote.path());

    // Now "notes.txt" is there: asked first; declining keeps the dialog open and queues nothing.
    open({notes});
    // The stored folder fills the empty field.
    ASSERT_TRUE(spinUntil([&] {
        auto* field = shown<QLineEdit>(&page, "station.send.dir");
        return field && field->text() == m_remote.path();
    }));
    ASSERT_TRUE(click("station.send.server-" + QString::number(tools.id)));
    ASSERT_TRUE(click("station.send.confirm"));
    ASSERT_TRUE(spinUntil([&] { return shown(&page, "alert.cancel") != nullptr; }, 30000));
    ASSERT_TRUE(click("alert.cancel"));
    ASSERT_TRUE(spinUntil([&] {
        auto* send = shown<QAbstractButton>(&page, "station.send.confirm");
        return send && send->isEnabled();
    }));
    EXPECT_EQ(queued(tools), 0u);
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(StationSendTest, ANameThatClimbsOutSendsNothingOutsideTheFolder)
{
    // A row as sync could bring it, past the catalogue's own check.
    const StationItem real = addLocal("x", "inside only");
    StationFile hostile = *real.file;
    hostile.name = "../x";
    QDir().mkpath(remote("inner"));

    open({StationItem::ofFile(hostile)});
    ASSERT_TRUE(click("station.send.server-" + QString::number(tools.id)));
    type(remote("inner"));
    ASSERT_TRUE(click("station.send.confirm"));
    ASSERT_TRUE(spinUntil([&] { return !sent.isEmpty(); }, 30000));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].startsWith("../x: ")) << sent[0].toStdString();
    EXPECT_EQ(read(remote("x")), "<missing>");
    EXPECT_TRUE(QDir(remote("inner")).isEmpty());
}

} // namespace

} // namespace tarnwick::test
