// What the user reads when a write fails for real, in English and in Chinese: on a profile whose
// files were made immutable (unwritable_profile.h) and on a profile whose disk is full (a small
// disk of the test's own, filled up: support/small_disk.h), for a save in a dialog (the server
// editor), a message to the assistant, and the file station's "Add files…" (which copies the file
// into the profile's own folder). Each says once, where the user acted and in the language in
// force, what happened, with no text of the database or the system in it; the assistant's row
// is kept with the chat and reads in the language in force after a restart.
#include "failed_write_words.h"
#include "small_disk_profile.h"

#include "ai/ai_controller.h"
#include "ai/ai_items.h"
#include "ai/ai_panel.h"
#include "cloud/file_station.h"
#include "cloud/station_page.h"
#include "l10n/localization.h"

#include <QFile>
#include <QPlainTextEdit>

namespace tarnwick::test {
namespace {

enum class Way { unwritable, full };

// How many texts on screen say `sentence`.
int timesShown(const QString& sentence)
{
    int n = 0;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* label = qobject_cast<QLabel*>(w);
            label && label->isVisible() && label->text().contains(sentence))
            ++n;
    return n;
}

// The text of the assistant's error row, or empty while there is none.
QString assistantError(QWidget& panel)
{
    auto* row = panel.findChild<QWidget*>(QStringLiteral("ai.error"));
    auto* label = row ? row->findChild<QLabel*>() : nullptr;
    return label ? label->text() : QString();
}

struct Road {
    const char* name = "";
    // What the action works on, saved while the profile can be written; none when it needs none.
    std::function<void(Profile&)> keep = {};
    // The user's action on `window`.
    std::function<void(Profile&, QWidget& window)> act = {};
    // What the screen says where the user acted; the window's short message when none.
    std::function<QString(Profile&, QWidget& window)> said = {};
    // In front of the sentence, where it is told inside a message of the action.
    Words prefix = {};
};

AiPanel* panelOn(Profile& p, QWidget& window)
{
    if (auto* shown = window.findChild<AiPanel*>())
        return shown;
    auto* panel = new AiPanel(*p.state, p.state->ai(), {}, &window);
    panel->setGeometry(window.rect());
    panel->show();
    return panel;
}

// Types `message` into the assistant's input and sends it, as a hand does; returns once the
// turn has ended.
void ask(Profile& p, QWidget& window, const QString& message)
{
    AiPanel* panel = panelOn(p, window);
    const size_t before = p.state->ai().items().size();
    auto* input = panel->findChild<QPlainTextEdit*>(QStringLiteral("ai.input"));
    ASSERT_NE(input, nullptr);
    input->setFocus();
    QTest::keyClicks(input, message);
    auto* send = panel->findChild<QWidget*>(QStringLiteral("ai.send"));
    ASSERT_NE(send, nullptr);
    QTest::mouseClick(send, Qt::LeftButton, {}, send->rect().center());
    ASSERT_TRUE(spinUntil(
        [&] { return p.state->ai().items().size() > before && !p.state->ai().busy(); }, 20000));
}

std::vector<Road> roads()
{
    return {
        {
            .name = "a server saved in its editor",
            .keep = [](Profile& p) { savedServer(p, "kept"); },
            .act = addServerInEditor,
            .said = [](Profile&, QWidget&) { return labelText("server.saveError"); },
        },
        {
            .name = "a message to the assistant",
            .act = [](Profile& p, QWidget& w) { ask(p, w, "hello"); },
            .said = [](Profile& p, QWidget& w) { return assistantError(*panelOn(p, w)); },
        },
        {
            .name = "a file added to the station",
            .keep =
                [](Profile& p) {
                    QDir().mkpath(p.folder() + "-source");
                    QFile file(p.folder() + "-source/ro-add.txt");
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    file.write("added\n");
                    p.picked = {file.fileName()};
                },
            .act =
                [](Profile& p, QWidget& w) {
                    auto* page = new StationPage(p.state.get(), {}, &w);
                    page->setGeometry(w.rect());
                    page->show();
                    clickNamed("station.add");
                    ASSERT_TRUE(chooseInMenu(tx(u"Add files…", u"添加文件…")));
                },
            .prefix = {QStringLiteral("Could not add it: "), QStringLiteral("添加失败:")},
        },
    };
}

class FailedWriteWords : public WordedFailures {
protected:
    void SetUp() override
    {
        UnwritableProfile::SetUp();
        if (IsSkipped())
            return;
        const SmallDisk probe(tmp.path().toStdString() + "/probe-disk", 1 << 20);
        if (!probe.mounted())
            GTEST_SKIP() << "A full disk cannot be made here (" << probe.why() << ")";
    }

    // A profile in `folder` that `way` keeps from being written once it is locked (`lock`): its
    // files made immutable, or its disk filled; none where no small disk can be had.
    std::unique_ptr<Profile> profileFor(Way way, const QString& folder)
    {
        if (way == Way::unwritable) {
            auto p = std::make_unique<Profile>(folder, keychain);
            p->allow = [content = contentOf(*p)] { setImmutable(content, false); };
            return p;
        }
        disks.emplace_back();
        return profileOnSmallDisk(folder, keychain, disks.back(), 32 << 20);
    }

    // Locks the profile; on an unwritable one the station's content too, where added files go.
    static bool lock(Way way, Profile& p)
    {
        return p.lock() && (way == Way::full || setImmutable(contentOf(p), true) == 0);
    }

    static std::string contentOf(Profile& p) { return (p.files() + "/content").toStdString(); }

    std::vector<std::unique_ptr<SmallDisk>> disks;
};

TEST_F(FailedWriteWords, EachFailedWriteSaysWhatHappenedOnceInTheLanguageInForce)
{
    const struct {
        Way way;
        const char* name;
        const Words& words;
    } ways[] = {
        {Way::unwritable, "unwritable profile", kUnwritable},
        {Way::full, "full disk", kFull},
    };
    for (const Road& road : roads()) {
        for (const auto& way : ways) {
            for (const Lang lang : {Lang::en, Lang::zh}) {
                const std::string row = std::string(road.name) + ", " + way.name + ", "
                    + (lang == Lang::en ? "English" : "Chinese");
                SCOPED_TRACE(row);
                const QString folder
                    = tmp.path() + "/" + QString::fromStdString(row).replace(' ', '-');
                std::unique_ptr<Profile> p = profileFor(way.way, folder);
                ASSERT_NE(p, nullptr) << disks.back()->why();
                use(lang);
                p->open();
                if (road.keep)
                    road.keep(*p);
                ASSERT_TRUE(lock(way.way, *p));
                {
                    QWidget window;
                    window.resize(1000, 800);
                    window.show();
                    const int fatal = fatalFailures();
                    road.act(*p, window);
                    if (fatalFailures() > fatal)
                        continue;
                    const QString expected = road.prefix.in(lang) + way.words.in(lang);
                    EXPECT_TRUE(spinUntil([&] {
                        const QString said = road.said ? road.said(*p, window) : toastText(&window);
                        return said == expected;
                    })) << (road.said ? road.said(*p, window) : toastText(&window)).toStdString();
                    run(p->settings->drain());
                    spinUntil([] { return false; }, 50);
                    EXPECT_EQ(timesShown(way.words.in(lang)), 1)
                        << "said once, where the user acted";
                    for (auto* dialog : window.findChildren<QDialog*>())
                        dialog->reject();
                    test::settle();
                }
                p->unlock();
                p->close();
            }
        }
    }
}

// The assistant's row is kept with the chat as what happened, not as the text of the moment:
// once the profile can be written again and the chat is saved, it reads in the language in
// force when the chat is opened again, also after a switch of language.
TEST_F(FailedWriteWords, TheAssistantKeepsWhatHappenedAndWordsItWhenShown)
{
    for (const Way way : {Way::unwritable, Way::full}) {
        SCOPED_TRACE(way == Way::full ? "full disk" : "unwritable profile");
        std::unique_ptr<Profile> p
            = profileFor(way, tmp.path() + (way == Way::full ? "/full" : "/unwritable"));
        ASSERT_NE(p, nullptr) << disks.back()->why();
        const Words& words = way == Way::full ? kFull : kUnwritable;
        use(Lang::zh);
        p->open();
        ASSERT_TRUE(lock(way, *p));
        std::optional<int64_t> chat;
        {
            QWidget window;
            window.resize(1000, 800);
            window.show();
            ask(*p, window, "hello");
            AiPanel* panel = panelOn(*p, window);
            EXPECT_TRUE(spinUntil([&] { return assistantError(*panel) == words.zh; }))
                << assistantError(*panel).toStdString();
            // Written again, the chat and what happened in it are saved with the next message.
            p->unlock();
            ask(*p, window, "again");
            chat = p->state->ai().currentId();
        }
        ASSERT_TRUE(chat);
        p->close();

        use(Lang::en);
        p->open();
        run(p->state->ai().open(*chat));
        for (const Lang lang : {Lang::en, Lang::zh}) {
            use(lang);
            QWidget window;
            window.resize(1000, 800);
            window.show();
            AiPanel* panel = panelOn(*p, window);
            EXPECT_TRUE(spinUntil([&] { return assistantError(*panel) == words.in(lang); }))
                << assistantError(*panel).toStdString();
        }
        p->close();
    }
}

} // namespace
} // namespace tarnwick::test
