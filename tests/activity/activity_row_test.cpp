// One activity entry's row and the day heading as the page shows them: what each kind of entry
// says, the colours that carry meaning, and the output box.
#include "activity/activity_entry_row.h"
#include "activity/activity_texts.h"
#include "command_end.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/run_task.h"
#include "theme/app_palette.h"
#include "widgets/app_tag.h"
#include "widgets/wrapping_text.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_theme.h"

#include <QCoreApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::ActivityItem;
using protocol::ActivityStatus;
using protocol::ActivityType;
using protocol::AiAuditDecision;

namespace {

class ActivityRowTest : public testing::Test {
protected:
    // The language holds for the whole program and one test below switches it, so each test starts
    // by setting English, even if that one stopped halfway.
    void SetUp() override { useLocalizations(AppLocalizationsEn()); }

    // Builds a new row for the inputs, which are in order the entry, the server's name, the chat's
    // title, whether the output is open, and the present time in milliseconds. The row of an
    // earlier call is destroyed, so no widget found in it may be used afterwards. `toggles` and
    // `chats` go on counting across calls.
    ActivityEntryRow& show(ActivityRowInputs inputs)
    {
        row = std::make_unique<ActivityEntryRow>();
        row->onToggle = [this] { ++toggles; };
        row->onOpenChat = [this](int64_t chat) { chats.push_back(chat); };
        row->setInputs(std::move(inputs));
        // Asked only after the inputs are set, as the height depends on what the row has to say.
        row->resize(700, row->heightForWidth(700));
        row->show();
        return *row;
    }

    // The texts of the row's labels, code lines and tags, in order.
    QStringList texts() const
    {
        // Tags are put in brackets so that a test can pick them out with "^\\[" and tell them from
        // a label with the same word. Rich text is reduced to its words. Hidden widgets are read
        // as well, so a text that is missing here is in none of these widgets.
        QStringList all;
        for (QWidget* w : row->findChildren<QWidget*>()) {
            if (auto* l = qobject_cast<QLabel*>(w))
                all.append(l->textFormat() == Qt::RichText
                        ? QTextDocumentFragment::fromHtml(l->text()).toPlainText()
                        : l->text());
            else if (auto* c = qobject_cast<WrappingText*>(w))
                all.append(c->text());
            else if (auto* t = qobject_cast<AppTag*>(w))
                all.append(QStringLiteral("[") + t->label() + QStringLiteral("]"));
        }
        return all;
    }

    // Compares the text as the label holds it, so a label with markup is found only by its markup.
    // Gives null if there is none, which callers check before they use it.
    QLabel* labelWith(const QString& text) const
    {
        for (QLabel* l : row->findChildren<QLabel*>())
            if (l->text() == text)
                return l;
        return nullptr;
    }

    std::unique_ptr<ActivityEntryRow> row;
    int toggles = 0;
    std::vector<int64_t> chats;
};

// A command of the token "laptop" that the user approved, without exit code, output or error. Its
// id 7 makes the object names "activity-7" and "activity-7.output" that the tests look for.
ActivityItem command(const char* text, ActivityStatus status)
{
    ActivityItem item;
    item.id = 7;
    item.startedAt = 1'700'000'000'000;
    item.type = ActivityType::command;
    item.text = text;
    item.status = status;
    item.decision = AiAuditDecision::approved;
    item.source = "laptop";
    item.tokenId = 3;
    return item;
}

} // namespace

TEST_F(ActivityRowTest, ARefusedCommandSaysSoAndOffersNoOutput)
{
    // The backend ends a refused command as cancelled; older entries may hold another status.
    for (const ActivityStatus status :
        {ActivityStatus::cancelled, ActivityStatus::failed, ActivityStatus::done}) {
        SCOPED_TRACE(static_cast<int>(status));
        ActivityItem item = command("rm -rf /srv", status);
        item.decision = AiAuditDecision::rejected;
        // An exit code and an output that a refused command cannot have. They are set on purpose:
        // the decision must win over whatever else is stored.
        item.exitCode = 1;
        item.output = "should not be offered";
        show({item, QStringLiteral("web"), std::nullopt, false, 0});
        const QStringList shown = texts();
        EXPECT_TRUE(shown.contains("rm -rf /srv"));
        EXPECT_TRUE(shown.contains("[Refused]"));
        EXPECT_TRUE(shown.contains("Not run"));
        EXPECT_TRUE(shown.contains("web"));
        // The only tag. Neither the stored status nor an approval may put another next to it.
        EXPECT_EQ(shown.filter(QRegularExpression("^\\[")), QStringList {"[Refused]"});
        EXPECT_FALSE(shown.filter("Exit code").size());
        EXPECT_EQ(row->findChild<QWidget*>("activity-7.output"), nullptr);
        EXPECT_EQ(row->findChild<QWidget*>("activity-7.text"), nullptr);
        EXPECT_EQ(row->objectName(), "activity-7");
    }
}

TEST_F(ActivityRowTest, ExitCodesInTheirColours)
{
    const AppPalette& palette = kitPalette();
    for (const uint32_t code : {0u, 2u}) {
        SCOPED_TRACE(code);
        // The status is done for both codes, so the colour can only come from the exit code.
        ActivityItem item = command("false", ActivityStatus::done);
        item.exitCode = code;
        item.output = "x";
        show({item, std::nullopt, std::nullopt, false, 0});
        QLabel* exit = labelWith(QStringLiteral("Exit code ") + QString::number(code));
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->palette().color(QPalette::WindowText),
            code == 0 ? palette.textSecondary() : palette.dangerText());
    }
}

TEST_F(ActivityRowTest, ConnectEntriesOfAChatAndOfAToken)
{
    ActivityItem chat;
    chat.id = 9;
    chat.type = ActivityType::connect;
    chat.status = ActivityStatus::done;
    chat.conversationId = 41;
    // The entry has no source, so it is the assistant's, and the chat's title is passed in beside
    // it because the entry itself holds only the number 41.
    show({chat, std::nullopt, QStringLiteral("Disk check"), false, 0});
    QStringList shown = texts();
    EXPECT_TRUE(shown.contains("AI assistant connected to this server"));
    EXPECT_TRUE(shown.contains("Chat “Disk check”"));
    auto* open = row->findChild<HoverTap*>("activity-9.chat");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->accessibleLabel(), "Open this chat");
    // The row does not open the chat itself. It hands the number to its callback, which the page
    // would act on.
    open->accessiblePress();
    EXPECT_EQ(chats, std::vector<int64_t> {41});

    // A copy of the chat's entry, so the id 9 and the object names stay the same. With the chat's
    // number removed there is nothing to open, and the line names the token and its mode instead.
    ActivityItem token = chat;
    token.source = "ci-bot";
    token.tokenId = 5;
    token.conversationId.reset();
    token.detail = "review";
    // For a connect entry the text holds the fingerprint of a host key that was accepted without
    // asking, and it gets a line of its own.
    token.text = "SHA256:abc";
    show({token, std::nullopt, std::nullopt, false, 0});
    shown = texts();
    EXPECT_TRUE(shown.contains("ci-bot connected to this server"));
    EXPECT_TRUE(shown.contains("Token “ci-bot” · Mode: Approve for me"))
        << shown.join('|').toStdString();
    EXPECT_EQ(row->findChild<QWidget*>("activity-9.chat"), nullptr);
    auto* trusted = row->findChild<QLabel*>("activity.trusted.9");
    ASSERT_NE(trusted, nullptr);
    EXPECT_EQ(trusted->text(), "Host key trusted automatically: SHA256:abc");

    // A stored mode this version does not know is shown as stored.
    token.detail = "turbo";
    show({token, std::nullopt, std::nullopt, false, 0});
    EXPECT_TRUE(texts().contains("Token “ci-bot” · Mode: turbo"))
        << texts().join('|').toStdString();
}

TEST_F(ActivityRowTest, RunningCommandShowsItsOutputAndTimeButNoLink)
{
    ActivityItem item = command("tail -f log", ActivityStatus::running);
    item.exitCode.reset();
    item.output = "line 1\nline 2";
    // Opened from outside, since a running command has no link to do it. The present time is 12345
    // ms after the start, which the row gives in whole seconds as 12 s.
    show({item, std::nullopt, std::nullopt, true, item.startedAt + 12345});
    EXPECT_EQ(row->findChild<QWidget*>("activity-7.output"), nullptr);
    EXPECT_NE(row->findChild<QTextEdit*>("activity-7.text"), nullptr);
    const QStringList shown = texts();
    EXPECT_TRUE(shown.contains("[Running]"));
    EXPECT_TRUE(shown.contains("12 s so far"));
    // Not expanded: no box, whatever the status.
    show({item, std::nullopt, std::nullopt, false, item.startedAt});
    EXPECT_EQ(row->findChild<QTextEdit*>("activity-7.text"), nullptr);
}

TEST_F(ActivityRowTest, OutputBoxOpensAtItsEndWithMarksInTheWarningColour)
{
    ActivityItem item = command("env", ActivityStatus::done);
    item.exitCode = 0;
    item.outputTruncated = true;
    // Sixty lines are more than a box of at most 240 pixels can show, so it has to scroll. The
    // last lines hold two complete marks and one without its closing bracket.
    QString output;
    for (int i = 0; i < 60; ++i)
        output += QStringLiteral("line %1\n").arg(i);
    output += QStringLiteral("KEY=[redacted] and PASS=[redacted password]\n[redacted no close");
    item.output = output.toStdString();
    item.redactions = 2;
    show({item, std::nullopt, std::nullopt, true, 0});
    auto* link = row->findChild<HoverTap*>("activity-7.output");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->accessibleLabel(), "Hide output");
    // Pressing the link only calls back. The row keeps its state until it gets new inputs, so the
    // box is still there to be examined below.
    link->accessiblePress();
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(texts().contains("2 redacted"));

    auto* box = row->findChild<QTextEdit*>("activity-7.text");
    ASSERT_NE(box, nullptr);
    EXPECT_LE(box->height(), 240);
    // The box reaches its end only once its layout is done, so the event loop runs first. The
    // check for a maximum above 0 matters too: in a box that does not scroll, value and maximum
    // are both 0 and would agree at any time.
    test::settle();
    EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum());
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
    QTextDocument* doc = box->document();
    // The truncated flag adds this line inside the box, ahead of the output that was kept.
    EXPECT_EQ(doc->firstBlock().text(), "Earlier output not kept");
    // Every character of the two marks, and none of the unclosed one, in the warning colour.
    const QColor warning = kitPalette().warningText();
    QString coloured;
    for (QTextBlock b = doc->begin(); b != doc->end(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().foreground().color() == warning)
                coloured += it.fragment().text() + QStringLiteral("|");
    // A bar follows each coloured piece, so the comparison also shows where the colour starts and
    // stops. Colour running on into " and PASS=" or a mark broken in two would change the string.
    EXPECT_EQ(coloured, "[redacted]|[redacted password]|");
}

TEST_F(ActivityRowTest, AStoppedOrTimedOutCommandSaysHowItEndedInTheLanguageInForce)
{
    using protocol::CommandEnd;
    using protocol::keptCommandEnd;
    const AppIcon timer {0xE249};
    const AppIcon stopped {0xE193};
    const AppIcon failed {0xE077};
    // What is stored for a command that did not end by itself, and what the row makes of it in two
    // languages. A null tag means no tag besides the approval, a null line that no failure line is
    // looked for.
    const struct {
        const char* name;
        ActivityStatus status;
        // Either a kind written by keptCommandEnd, words from an older entry in the language of
        // that time, or a failure's own text. commandEndOf tells the ends it knows from the rest.
        std::string error;
        AppIcon icon;
        AppTone tone;
        const char* tagEn;
        const char* tagZh;
        const char* lineEn; // The failure line, or null for none.
        const char* lineZh;
        // A member function of the palette and not a colour, so it is called on the palette in
        // force when the row is checked. Cases that leave it out expect the danger colour.
        PaletteInk ink = &AppPalette::dangerText; // The line's colour.
    } cases[] {
        {"timed out", ActivityStatus::failed, keptCommandEnd(CommandEnd::timedOut), timer,
            AppTone::warning, "Timed out", "超时", nullptr, nullptr},
        {"timed out, unconfirmed", ActivityStatus::failed,
            keptCommandEnd(CommandEnd::timedOutUnconfirmed), timer, AppTone::warning, "Timed out",
            "超时", "No longer waited for. It may still be running on the server.",
            "已停止等待。它可能仍在服务器上继续执行。", &AppPalette::warningText},
        {"cancelled", ActivityStatus::cancelled, keptCommandEnd(CommandEnd::cancelled), stopped,
            AppTone::warning, "Cancelled", "已取消", nullptr, nullptr},
        {"cancelled, unconfirmed", ActivityStatus::cancelled,
            keptCommandEnd(CommandEnd::cancelledUnconfirmed), stopped, AppTone::warning,
            "Cancelled", "已取消", "No longer waited for. It may still be running on the server.",
            "已停止等待。它可能仍在服务器上继续执行。", &AppPalette::warningText},
        {"the program's end", ActivityStatus::cancelled, keptCommandEnd(CommandEnd::programEnding),
            stopped, AppTone::warning, "Stopped", "已停止",
            "Tarnwick was quitting, so the command was ended on the server.",
            "Tarnwick 退出前已在服务器上结束这条命令。", &AppPalette::textSecondary},
        {"connection lost", ActivityStatus::failed, keptCommandEnd(CommandEnd::connectionLost),
            failed, AppTone::danger, nullptr, nullptr,
            "The connection was lost while the command ran", "命令运行时连接中断"},
        // Entries kept before their ends were kinds hold the words of that moment's language.
        {"an older Chinese cancel", ActivityStatus::cancelled, "已取消", stopped, AppTone::warning,
            "Cancelled", "已取消", nullptr, nullptr},
        {"an older tool's sentence", ActivityStatus::cancelled,
            "The call was cancelled. The command could not be stopped and may still be running on "
            "the server.",
            stopped, AppTone::warning, "Cancelled", "已取消",
            "No longer waited for. It may still be running on the server.",
            "已停止等待。它可能仍在服务器上继续执行。", &AppPalette::warningText},
        {"an older lost connection", ActivityStatus::failed, "命令运行时连接中断", failed,
            AppTone::danger, nullptr, nullptr, "The connection was lost while the command ran",
            "命令运行时连接中断"},
        // A failure of its own keeps its text in every language.
        {"a failure's own text", ActivityStatus::failed, "Failed to open channel", failed,
            AppTone::danger, nullptr, nullptr, "Failed to open channel", "Failed to open channel"},
    };
    for (const auto& c : cases) {
        // Each case runs in both languages, because the words must follow the present language and
        // not the stored one: an entry kept as "已取消" reads "Cancelled" in English.
        for (const bool chinese : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (chinese ? " (zh)" : " (en)"));
            if (chinese)
                useLocalizations(AppLocalizationsZh());
            else
                useLocalizations(AppLocalizationsEn());
            ActivityItem item = command("sleep 30", c.status);
            item.exitCode = std::nullopt;
            item.error = c.error;
            // Output without an exit code, as a command leaves it that was ended halfway.
            item.output = "partial\n";
            item.durationMs = 5000;
            // The icon follows from the entry alone, so it is checked without a row, and must be
            // the same in both languages.
            EXPECT_EQ(activityIcon(item), (ActivityIcon {false, c.icon, c.tone}));
            show({item, std::nullopt, std::nullopt, false, 0});
            const QStringList shown = texts();
            const QString approved
                = chinese ? QStringLiteral("[你已确认]") : QStringLiteral("[You approved]");
            QStringList tags = shown.filter(QRegularExpression("^\\["));
            // The entry is an approved one and carries that tag in every case. With it removed,
            // what is left tells how the command ended.
            tags.removeAll(approved);
            const char* tag = chinese ? c.tagZh : c.tagEn;
            EXPECT_EQ(tags,
                tag ? QStringList {QStringLiteral("[%1]").arg(QString::fromUtf8(tag))}
                    : QStringList {});
            const char* line = chinese ? c.lineZh : c.lineEn;
            const std::string all = shown.join(" | ").toStdString();
            if (line) {
                EXPECT_TRUE(shown.contains(QString::fromUtf8(line))) << all;
                const QLabel* label = labelWith(QString::fromUtf8(line));
                ASSERT_NE(label, nullptr);
                EXPECT_EQ(label->palette().color(QPalette::WindowText), (kitPalette().*c.ink)());
            }
            // The kept kind itself is never shown as it is stored.
            if (protocol::commandEndOf(c.error) && (!line || c.error != line)) {
                // Skipped where the expected line is the stored text itself, as for the older lost
                // connection in Chinese. The older cancel in Chinese passes although its tag says
                // the same word, because texts() gives the tag as "[已取消]", which is another
                // string.
                EXPECT_FALSE(shown.contains(QString::fromStdString(c.error))) << all;
            }
            EXPECT_TRUE(shown.filter("Exit code").isEmpty());
            // What it printed before it ended can still be read.
            EXPECT_NE(row->findChild<QWidget*>("activity-7.output"), nullptr);
        }
    }
    useLocalizations(AppLocalizationsEn());
}

TEST_F(ActivityRowTest, TransfersAndNotes)
{
    // An upload without a source, so the row names the assistant. Its 9400 ms are shown as 9.4 s.
    ActivityItem upload;
    upload.id = 12;
    upload.type = ActivityType::upload;
    upload.status = ActivityStatus::done;
    upload.text = "/etc/app.conf";
    upload.bytes = 2048;
    upload.replacedFile = true;
    upload.detail = "overwrite";
    upload.durationMs = 9400;
    show({upload, QStringLiteral("This computer"), std::nullopt, false, 0});
    QStringList shown = texts();
    // The trailing space belongs to the label: the path follows it as a text of its own.
    EXPECT_TRUE(shown.contains("Upload ")) << shown.join('|').toStdString();
    EXPECT_TRUE(shown.contains("/etc/app.conf"));
    EXPECT_TRUE(shown.contains("AI assistant"));
    EXPECT_TRUE(shown.contains("Replaced the existing file"));
    EXPECT_TRUE(shown.contains("9.4 s"));
    EXPECT_FALSE(shown.contains("overwrite")); // that note is said by the line above
    // The entry still counts as a replacement, but this note says something else and is shown as
    // it is stored.
    upload.detail = "kept a backup";
    show({upload, std::nullopt, std::nullopt, false, 0});
    EXPECT_TRUE(texts().contains("kept a backup"));
}

// A command or a path with a word longer than the row (a digest, a path) breaks inside the row
// rather than holding it, and the list it stands in, wider; a command's redaction marks keep the
// warning colour.
TEST_F(ActivityRowTest, ALongWordBreaksWithinTheRow)
{
    // 207 characters without a space, far wider than 360 pixels, so breaking between words alone
    // would not be enough.
    const std::string word = "sha256:" + std::string(200, 'f');
    ActivityItem ran = command("", ActivityStatus::done);
    ran.text = "docker pull " + word + " --token [redacted] && echo done";
    ran.exitCode = 0;
    ActivityItem sent = command("", ActivityStatus::done);
    sent.type = ActivityType::upload;
    sent.text = "/srv/" + word + "/backup.tar";
    sent.bytes = 2048;
    // Commands and transfers put their text in different places of the row, so both are tried.
    for (const ActivityItem& item : {ran, sent}) {
        SCOPED_TRACE(item.text);
        show({item, QStringLiteral("web"), std::nullopt, false, 0});
        // show() laid the row out at 700 pixels. The height is asked for again, since the same
        // text needs more lines at 360.
        row->resize(360, row->heightForWidth(360));
        QCoreApplication::processEvents();
        // A larger minimum would force the list around the row to be wider too, whatever size the
        // row is given here.
        EXPECT_LE(row->minimumSizeHint().width(), 360);
        auto* line = row->findChild<WrappingText*>();
        ASSERT_NE(line, nullptr);
        // The text and the name for screen readers stay exactly as stored; breaking the line must
        // not add characters to either.
        EXPECT_EQ(line->text(), QString::fromStdString(item.text));
        EXPECT_EQ(line->accessibleName(), line->text());
        EXPECT_FALSE(line->focusPolicy() & Qt::TabFocus);
        // The right edge of the text in the row's own coordinates, which catches a line that is
        // narrow enough but starts too far to the right.
        EXPECT_LE(line->mapTo(row.get(), QPoint(line->width(), 0)).x(), 360);
        // Every line shows: the box is as tall as its text at its width.
        EXPECT_GE(line->height(), int(line->document()->size().height()));
        // More than two lines high, which shows that the word was really broken. A text that ran
        // on in one line and was cut off could pass the checks of the width.
        EXPECT_GT(line->document()->size().height(), 2 * line->fontMetrics().lineSpacing());
    }

    // The loop ended with the upload, so the command is shown again to look at its mark.
    show({ran, QStringLiteral("web"), std::nullopt, false, 0});
    const QColor warning = kitPalette().warningText();
    QString coloured;
    QTextDocument* doc = row->findChild<WrappingText*>()->document();
    // Zero-width joiners (U+200D) are taken out before comparing, because the document may carry
    // them between the letters of a mark while text() gives the command as stored.
    for (QTextBlock b = doc->begin(); b != doc->end(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().foreground().color() == warning)
                coloured += it.fragment().text().remove(QChar(0x200D)) + QStringLiteral("|");
    EXPECT_EQ(coloured, "[redacted]|");
}

TEST_F(ActivityRowTest, CommandTextKeepsOutsideMarkupAsText)
{
    // The command holds HTML tags and a redaction mark, so the tags are tested in a line that is
    // also coloured in part. If the row took them for markup, they would vanish from the text and
    // the comparison would fail.
    ActivityItem item = command("echo '<b>not bold</b>' [redacted]", ActivityStatus::done);
    item.exitCode = 0;
    show({item, std::nullopt, std::nullopt, false, 0});
    EXPECT_TRUE(texts().contains("echo '<b>not bold</b>' [redacted]"));
}
