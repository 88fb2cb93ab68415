// The chat list over a scripted source of chats: filtering by title and server, the open chat's
// mark, the empty texts, opening, renaming (with the name rules) and deleting.
#include "ai/ai_chat_list.h"
#include "ai/ai_controller.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "widgets/app_alert.h"
#include "widgets/app_dialog.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu_popup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {

// Stands for the assistant's controller: the list listens to its changed().
class ChatsNotifier : public QObject {
    Q_OBJECT
signals:
    // Carries no data: a test edits chats first and emits this afterwards, and the list then reads
    // its source again.
    void changed();
};

namespace {

using protocol::AiConversationSummary;

// Holds the data the list reads and a record of what the list asks for. The source's functions
// capture this fixture, so a list must not outlive it; each test keeps its list in a local
// variable, which is gone before the fixture is.
class AiChatListTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        const int64_t now = QDateTime::currentSecsSinceEpoch();
        // The chats stand newest first: 30 seconds, two hours and three days old. Chat 3 names
        // server 99, which is left out of servers below, so it is the case of a chat whose server
        // is unknown.
        chats = {{1, 10, "Disk usage on web", now - 30}, {2, 11, "Nginx reload", now - 7200},
            {3, 99, "Backups", now - 86400 * 3}};
        servers = {server(10, "web-1"), server(11, "edge-proxy")};
    }

    static protocol::Server server(int64_t id, const char* name)
    {
        protocol::Server s;
        s.id = id;
        s.name = name;
        return s;
    }

    AiChatListSource source()
    {
        AiChatListSource s;
        s.notifier = &notifier;
        // Returns the vector as it stands at each call, so a test can change a title or clear the
        // chats between two reads.
        s.conversations = [this] { return chats; };
        s.currentId = [this] { return current; };
        s.newConversation = [this] {
            ++newChats;
            current.reset();
        };
        // The id is recorded before the failure check, so a refused open still shows up in opened,
        // while current keeps its old value. The exception is stored in the task and reaches
        // whoever awaits it, not the plain caller.
        s.open = [this](int64_t id) -> QCoro::Task<void> {
            opened.push_back(id);
            if (failOpen)
                throw std::runtime_error("gone");
            current = id;
            co_return;
        };
        // Renaming and removing are only recorded. chats stays as it was, so a test that wants a
        // new title on screen sets it there and emits changed().
        s.rename = [this](int64_t id, std::string title) -> QCoro::Task<void> {
            renamed.emplace_back(id, title);
            co_return;
        };
        s.remove = [this](int64_t id) -> QCoro::Task<void> {
            removed.push_back(id);
            co_return;
        };
        return s;
    }

    std::unique_ptr<AiChatList> make()
    {
        auto list = std::make_unique<AiChatList>(
            source(), servers, [this] { ++picked; }, [this] { ++collapsed; });
        list->resize(300, 500);
        // Without this, isVisible() would be false for every widget inside the list, and the
        // visibility checks would fail.
        list->show();
        return list;
    }

    // A list in a window of its own, where its dialogs open.
    std::unique_ptr<AiChatList> makeIn(QWidget& window)
    {
        window.resize(800, 600);
        // Picks and collapses are not counted here. Callers declare the window before the list, so
        // the list is destroyed first and never points to a window that is gone.
        auto list = std::make_unique<AiChatList>(
            source(), servers, [] {}, [] {}, &window);
        list->resize(300, 500);
        window.show();
        return list;
    }

    // Runs the event loop until done() holds, for at most five seconds; false means it ran out of
    // time.
    static bool spin(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

    ChatsNotifier notifier;
    std::vector<AiConversationSummary> chats;
    std::vector<protocol::Server> servers;
    std::optional<int64_t> current;
    int newChats = 0;
    int picked = 0;
    int collapsed = 0;
    bool failOpen = false;
    std::vector<int64_t> opened;
    std::vector<std::pair<int64_t, std::string>> renamed;
    std::vector<int64_t> removed;
};

// Finds the first visible T under root, with any object name when no key is given. A hidden widget
// does not count, so a closed dialog or menu that still exists reads as absent.
template <class T> T* shown(QWidget& root, const char* key = nullptr)
{
    for (T* w : root.findChildren<T*>(key ? QString::fromUtf8(key) : QString()))
        if (w->isVisible())
            return w;
    return nullptr;
}

TEST_F(AiChatListTest, SearchesTitlesAndServerNames)
{
    auto list = make();
    EXPECT_EQ(list->shownIds(), (std::vector<int64_t> {1, 2, 3}));
    list->findChild<QAbstractButton*>("ai.chats.searchToggle")->click();
    auto* search = list->findChild<QLineEdit*>("ai.chats.search");
    ASSERT_TRUE(search->isVisible());
    struct Case {
        const char* query;
        std::vector<int64_t> shown;
    } cases[] = {
        {"nginx", {2}},
        {"  NGINX ", {2}},
        {"proxy", {2}}, // the server's name, not the title
        {"web", {1}},
        {"99", {}}, // a server that is not in the list is not searched
        {"zzz", {}},
        {"", {1, 2, 3}},
    };
    // The list is read straight after each setText, with no event loop run between, so the filter
    // has to apply at once.
    for (const Case& c : cases) {
        search->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(list->shownIds(), c.shown) << c.query;
    }
    // Leaves a query without matches in the field, so that hiding the search next has a filter to
    // clear.
    search->setText("zzz");
    EXPECT_EQ(list->emptyText(), "No matching chats");
    // Hiding the search clears the filter.
    list->findChild<QAbstractButton*>("ai.chats.searchToggle")->click();
    EXPECT_FALSE(search->isVisible());
    EXPECT_EQ(list->shownIds(), (std::vector<int64_t> {1, 2, 3}));

    // With no filter on, an empty list has to give the other empty text.
    chats.clear();
    emit notifier.changed();
    EXPECT_EQ(list->emptyText(),
        "No saved chats yet. Chats are saved here automatically once you ask something.");
    EXPECT_TRUE(list->findChild<QLabel*>("ai.chats.empty")->isVisible());
}

TEST_F(AiChatListTest, RowsMarkTheOpenChatAndCarryTheirServerInTheTooltip)
{
    current = 2;
    auto list = make();
    auto* row = list->findChild<QWidget*>("ai.chat.2");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->toolTip(), QStringLiteral("Nginx reload  ·  edge-proxy"));
    // Server 99 has no name to show, so the tooltip is the title alone, without the separator.
    EXPECT_EQ(list->findChild<QWidget*>("ai.chat.3")->toolTip(), "Backups");
    // Rows are kept by id across changes.
    chats[1].title = "Nginx restart";
    emit notifier.changed();
    // Compares pointers: the same widget must survive the change and take the new title, not be
    // replaced by another with the same name.
    EXPECT_EQ(list->findChild<QWidget*>("ai.chat.2"), row);
    EXPECT_EQ(row->toolTip(), QStringLiteral("Nginx restart  ·  edge-proxy"));
}

TEST_F(AiChatListTest, OpeningNewChatsAndCollapsing)
{
    auto list = make();
    auto* row = list->findChild<QWidget*>("ai.chat.1");
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_TRUE(spin([&] { return picked == 1; }));
    EXPECT_EQ(opened, std::vector<int64_t> {1});
    // A failed open leaves the list shown and does not report a pick.
    failOpen = true;
    QTest::mouseClick(list->findChild<QWidget*>("ai.chat.2"), Qt::LeftButton);
    // Lets a failed open finish, so that a wrongly reported pick would be counted before the
    // check.
    QCoreApplication::processEvents();
    EXPECT_EQ(picked, 1);
    list->findChild<QAbstractButton*>("ai.chats.new")->click();
    EXPECT_EQ(newChats, 1);
    // Starting a new chat counts as a pick too, which takes the count from 1 to 2.
    EXPECT_EQ(picked, 2);
    list->findChild<QAbstractButton*>("ai.chats.collapse")->click();
    EXPECT_EQ(collapsed, 1);
}

TEST_F(AiChatListTest, NameRules)
{
    const QString eighty(80, QLatin1Char('a'));
    EXPECT_EQ(validateChatName(eighty), std::nullopt);
    EXPECT_EQ(validateChatName(eighty + "b"), "Names can be up to 80 characters");
    EXPECT_EQ(validateChatName("   "), "Required");
    // Letters as the reader sees them: 80 flags of two code points each are 80 letters.
    QString flags;
    for (int i = 0; i < 80; ++i)
        flags += QStringLiteral("\U0001F1E9\U0001F1EA");
    // The string holds 160 code points, or 320 UTF-16 units, so a limit on either count would
    // refuse it.
    EXPECT_EQ(validateChatName(flags), std::nullopt);
}

TEST_F(AiChatListTest, RenameAndDeleteThroughTheirDialogs)
{
    QWidget window;
    auto list = makeIn(window);

    // The dialog is up when this returns, so its field is looked up without waiting.
    auto rename = list->renameChat(chats[0]);
    auto* field = window.findChild<QLineEdit*>("cloud.folder.name");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Disk usage on web");
    field->setText("  ");
    window.findChild<QAbstractButton*>("cloud.folder.save")->click();
    EXPECT_TRUE(renamed.empty()) << "a blank name is refused and the dialog stays";
    field->setText("  Disk on web-1 ");
    window.findChild<QAbstractButton*>("cloud.folder.save")->click();
    ASSERT_TRUE(spin([&] { return !renamed.empty(); }));
    // The surrounding spaces are trimmed before the name reaches the source.
    EXPECT_EQ(renamed[0], (std::pair<int64_t, std::string> {1, "Disk on web-1"}));

    auto declined = list->deleteChat(chats[1]);
    ASSERT_TRUE(spin([&] { return window.findChild<AppAlert*>() != nullptr; }));
    window.findChild<QAbstractButton*>("alert.cancel")->click();
    // The first alert must be gone before the next delete, or the wait below would find the old
    // one.
    ASSERT_TRUE(spin([&] { return window.findChild<AppAlert*>() == nullptr; }));
    EXPECT_TRUE(removed.empty());
    auto confirmed = list->deleteChat(chats[1]);
    ASSERT_TRUE(spin([&] { return window.findChild<AppAlert*>() != nullptr; }));
    window.findChild<QAbstractButton*>("alert.confirm")->click();
    ASSERT_TRUE(spin([&] { return !removed.empty(); }));
    EXPECT_EQ(removed, std::vector<int64_t> {2});
}

// A row kept across a rename offers its actions with the title it shows now.
TEST_F(AiChatListTest, ARowsActionsUseTheTitleItShowsNow)
{
    QWidget window;
    auto list = makeIn(window);
    // Changes the title after the row was built, so an action that kept the title from that time
    // would show "Disk usage on web".
    chats[0].title = "Disk on web-1";
    emit notifier.changed();

    // Opens the row's menu, waits for the popup and picks an entry by its position, counted from
    // 0.
    auto choose = [&](int entry) {
        list->findChild<QWidget*>("ai.chat.1")
            ->findChild<QAbstractButton*>("ai.chat.more")
            ->click();
        AppMenuPopup* popup = nullptr;
        ASSERT_TRUE(spin([&] { return (popup = shown<AppMenuPopup>(window)) != nullptr; }));
        popup->choose(entry);
    };
    choose(0); // Rename
    QLineEdit* field = nullptr;
    ASSERT_TRUE(spin([&] { return (field = shown<QLineEdit>(window, "cloud.folder.name")); }));
    EXPECT_EQ(field->text(), "Disk on web-1");
    shown<QAbstractButton>(window, "name.cancel")->click();
    // Waits until the rename dialog is off the screen before the row's menu is opened again.
    ASSERT_TRUE(spin([&] { return shown<QLineEdit>(window, "cloud.folder.name") == nullptr; }));

    choose(2); // Delete chat
    AppAlert* alert = nullptr;
    ASSERT_TRUE(spin([&] { return (alert = window.findChild<AppAlert*>()) != nullptr; }));
    QStringList texts;
    // Joins the text of every label, so the check does not depend on which one holds the message.
    for (auto* label : alert->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.join(u'\n').contains(QStringLiteral("“Disk on web-1” will be deleted")))
        << texts.join(u'\n').toStdString();
    window.findChild<QAbstractButton*>("alert.cancel")->click();
    ASSERT_TRUE(spin([&] { return window.findChild<AppAlert*>() == nullptr; }));
    EXPECT_TRUE(removed.empty());
}

} // namespace
} // namespace tarnwick

#include "ai_chat_list_test.moc"
