// The assistant's transcript views: the Markdown answer (its code blocks, their actions and the
// per-block offer, nothing loaded, streaming that keeps finished blocks), the reasoning block
// and the command card.
#include "ai/ai_code_block.h"
#include "ai/ai_command_card.h"
#include "ai/ai_markdown.h"
#include "ai/ai_markdown_block.h"
#include "ai/ai_message_views.h"
#include "ai/ai_thinking_block.h"
#include "ai/ai_transcript_items.h"
#include "ai/command_end_words.h"
#include "ai/relative_time.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/fit_check.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_tag.h"
#include "widgets/copy_button.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/wrapping_text.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextList>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tarnwick {
namespace {

using protocol::AiCommandState;
using protocol::AiTranscriptItem;

class AiViews : public testing::Test {
protected:
    void SetUp() override { useLocalizations(AppLocalizationsEn()); }
};

QString allText(const AiMarkdownBlock& block)
{
    QString out;
    for (auto* browser : block.findChildren<QTextBrowser*>())
        out += browser->toPlainText() + QLatin1Char('\n');
    return out;
}

TEST_F(AiViews, CodeBlocksShowTheirLanguageAndHandOnTrimmedCode)
{
    QStringList filled;
    AiMarkdownBlock block;
    block.setFill([&](const QString& code) { filled << code; }, QStringLiteral("Send to terminal"));
    block.setMarkdown(
        QStringLiteral("Try this:\n\n```bash\nls -la\n\n\n```\n\nOr:\n\n```\nuptime\n```\n"));
    const QList<AiCodeBlock*> codes = block.codeBlocks();
    ASSERT_EQ(codes.size(), 2);
    EXPECT_EQ(codes[0]->language(), "bash");
    EXPECT_EQ(codes[0]->findChild<QLabel*>("markdown.language")->text(), "bash");
    EXPECT_EQ(codes[1]->language(), "");
    ASSERT_NE(codes[0]->actionButton(), nullptr);
    EXPECT_EQ(codes[0]->actionButton()->objectName(), "markdown.fill");
    EXPECT_EQ(codes[0]->actionButton()->text(), "Send to terminal");
    QTest::mouseClick(codes[0]->actionButton(), Qt::LeftButton);
    EXPECT_EQ(filled, QStringList {"ls -la"});
    // The copy button copies the same trimmed code.
    codes[0]->copyButton()->button()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ls -la");
}

// Code blocks under list items (also item 10 and nested lists) and in quotes are code views
// with their buttons; the list goes on after the block with its numbering.
TEST_F(AiViews, CodeBlocksInListsAndQuotesAreCodeViews)
{
    QStringList filled;
    AiMarkdownBlock block;
    block.setFill([&](const QString& code) { filled << code; }, QStringLiteral("Send to terminal"));
    block.setMarkdown(QStringLiteral("10. Check the disk:\n\n"
                                     "    ```sh\n    df -h\n    ```\n\n"
                                     "    Then look again.\n"
                                     "11. Nested:\n"
                                     "    - inner\n\n"
                                     "      ```bash\n      du -sh /var\n      ```\n"
                                     "12. Last step\n\n"
                                     "> In a quote:\n>\n> ```\n> uptime\n> ```\n\n"
                                     "Footnote here[^n].\n\n[^n]: The note.\n"));
    const QList<AiCodeBlock*> codes = block.codeBlocks();
    ASSERT_EQ(codes.size(), 3);
    EXPECT_EQ(codes[0]->code(), "df -h");
    EXPECT_EQ(codes[0]->language(), "sh");
    EXPECT_EQ(codes[1]->code(), "du -sh /var");
    EXPECT_EQ(codes[2]->code(), "uptime");
    EXPECT_EQ(codes[0]->contentsMargins().left(), 24);
    EXPECT_EQ(codes[1]->contentsMargins().left(), 48);
    EXPECT_EQ(codes[2]->contentsMargins().left(), 14); // a quote's indent
    EXPECT_EQ(codes[1]->nesting(), (QList<bool> {false, false}));
    EXPECT_EQ(codes[2]->nesting(), QList<bool> {true});
    for (AiCodeBlock* code : codes) {
        ASSERT_NE(code->actionButton(), nullptr) << code->code().toStdString();
        EXPECT_NE(code->copyButton(), nullptr);
    }
    QTest::mouseClick(codes[1]->actionButton(), Qt::LeftButton);
    EXPECT_EQ(filled, QStringList {"du -sh /var"});

    const QString text = allText(block);
    EXPECT_FALSE(text.contains("```")) << text.toStdString();
    EXPECT_TRUE(text.contains("inner")) << text.toStdString();
    EXPECT_TRUE(text.contains("Then look again.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Last step")) << text.toStdString();
    EXPECT_FALSE(text.contains("[^n]")) << text.toStdString();
    EXPECT_TRUE(text.contains("The note.")) << text.toStdString();
    // A numbered list split by its code blocks counts on from its start.
    EXPECT_TRUE(text.contains("10. Check the disk:")) << text.toStdString();
    EXPECT_TRUE(text.contains("11. Nested:")) << text.toStdString();
    EXPECT_TRUE(text.contains("12. Last step")) << text.toStdString();
    EXPECT_FALSE(text.contains(". Then look again.")) << text.toStdString();

    // Streamed in small pieces it ends the same.
    AiMarkdownBlock streamed;
    streamed.setFill([](const QString&) {}, QStringLiteral("Send to terminal"));
    const QString source = block.markdown();
    for (qsizetype i = 0; i < source.size(); i += 7)
        streamed.appendMarkdown(QStringView(source).mid(i, 7));
    streamed.flush();
    ASSERT_EQ(streamed.codeBlocks().size(), 3);
    EXPECT_EQ(allText(streamed).simplified(), text.simplified());
}

// The text as read, each list item with the number or bullet the view draws for it.
QStringList itemLines(const AiMarkdownBlock& block)
{
    QStringList out;
    for (auto* browser : block.findChildren<QTextBrowser*>())
        for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next()) {
            const QString marker = b.textList() ? b.textList()->itemText(b) + u' ' : QString();
            if (!b.text().trimmed().isEmpty())
                out << (marker + b.text()).trimmed();
        }
    return out;
}

// A loose numbered list (blank lines between its items) and items that hold a fence indented
// as far as their text count 1, 2, 3, whole or streamed, with each code block under its item;
// a list that starts at 3 counts from 3.
TEST_F(AiViews, NumberedListsCountOnAcrossBlankLinesAndCode)
{
    struct Case {
        const char* name;
        const char* markdown;
        QStringList lines;
        int codes;
    } cases[] = {
        {"loose", "1. a\n\n2. b\n\n3. c\n", {"1. a", "2. b", "3. c"}, 0},
        {"fences in items",
            "1. Update:\n   ```sh\n   apt update\n   ```\n2. Upgrade:\n\n   ```sh\n   apt "
            "upgrade\n   ```\n\n3. Reboot.\n",
            {"1. Update:", "2. Upgrade:", "3. Reboot."}, 2},
        {"starts at 3", "3. c\n4. d\n", {"3. c", "4. d"}, 0},
        {"two lists", "1. a\n\nText.\n\n1. b\n", {"1. a", "Text.", "1. b"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiMarkdownBlock whole;
        whole.setFill([](const QString&) {}, QStringLiteral("Send to terminal"));
        whole.setMarkdown(QString::fromUtf8(c.markdown));
        EXPECT_EQ(itemLines(whole), c.lines) << itemLines(whole).join(" | ").toStdString();
        ASSERT_EQ(whole.codeBlocks().size(), c.codes);
        for (AiCodeBlock* code : whole.codeBlocks())
            EXPECT_EQ(code->contentsMargins().left(), 24) << code->code().toStdString();
        if (c.codes == 2) {
            EXPECT_EQ(whole.codeBlocks()[0]->code(), "apt update");
            EXPECT_EQ(whole.codeBlocks()[1]->code(), "apt upgrade");
        }
        AiMarkdownBlock streamed;
        const QString source = QString::fromUtf8(c.markdown);
        for (qsizetype at = 0; at < source.size(); at += 3) {
            streamed.appendMarkdown(QStringView(source).mid(at, 3));
            streamed.flush();
        }
        EXPECT_EQ(itemLines(streamed), c.lines) << itemLines(streamed).join(" | ").toStdString();
        EXPECT_EQ(streamed.codeBlocks().size(), c.codes);
    }
}

// A quote's blocks carry its depth, which draws its bar on the left; a long language is cut
// with an ellipsis in the code block's row.
TEST_F(AiViews, QuotesHaveTheirBarAndALongLanguageIsCut)
{
    AiMarkdownBlock block;
    block.setMarkdown(QStringLiteral("Before.\n\n> Quoted\n> > deeper\n\nAfter.\n"));
    std::map<QString, int> depth;
    for (auto* browser : block.findChildren<QTextBrowser*>())
        for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next())
            depth[b.text()] = b.userState();
    EXPECT_LE(depth["Before."], 0);
    EXPECT_EQ(depth["Quoted"], 1);
    EXPECT_EQ(depth["deeper"], 2);
    EXPECT_LE(depth["After."], 0);
    // The bar is drawn in the border colour at the quote's left edge.
    block.resize(300, 200);
    block.show();
    block.flush();
    QCoreApplication::processEvents();
    auto* view = block.findChildren<QTextBrowser*>().value(0);
    ASSERT_NE(view, nullptr);
    QTextBlock quoted;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        if (b.text() == "Quoted")
            quoted = b;
    ASSERT_TRUE(quoted.isValid());
    const QRectF box = view->document()->documentLayout()->blockBoundingRect(quoted);
    const QImage image = view->viewport()->grab().toImage();
    const QColor bar = image.pixelColor(QPoint(3, int(box.center().y())));
    const QColor beside = image.pixelColor(QPoint(3, 2));
    EXPECT_NE(bar, beside) << "no bar drawn left of the quote";

    AiMarkdownBlock code;
    code.setFill([](const QString&) {}, QStringLiteral("Send to terminal"));
    code.setMarkdown(
        QStringLiteral("```a-very-long-language-name-that-does-not-fit-anywhere\nx\n```\n"));
    ASSERT_EQ(code.codeBlocks().size(), 1);
    AiCodeBlock* shown = code.codeBlocks()[0];
    code.resize(220, 200);
    code.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown->shownLanguage().endsWith(QChar(0x2026)))
        << shown->shownLanguage().toStdString();
    EXPECT_NE(shown->actionButton(), nullptr);
    EXPECT_TRUE(shown->actionButton()->isVisible());
    EXPECT_LE(shown->actionButton()->geometry().right(), shown->width());
}

// A quote's bar runs on beside a code block in the quote, from the quote's text above it to its
// text below it, where the text's bar stands; also beside a code block in a list in a quote,
// whose code is indented by both. Two quotes that meet keep their own bars.
TEST_F(AiViews, AQuotesBarRunsBesideTheCodeBlockInIt)
{
    AiMarkdownBlock block;
    block.setFill([](const QString&) {}, QStringLiteral("Send to terminal"));
    block.setMarkdown(QStringLiteral("> Run this first:\n>\n> ```sh\n> uptime\n> ```\n>\n"
                                     "> Then read it.\n\nOutside.\n\n"
                                     "> ```\n> free -m\n> ```\n\n"
                                     "> - In a list:\n>\n>   ```\n>   df -h\n>   ```\n"));
    block.setFixedWidth(320);
    block.show();
    block.flush();
    block.adjustSize();
    QCoreApplication::processEvents();
    const QList<AiCodeBlock*> codes = block.codeBlocks();
    ASSERT_EQ(codes.size(), 3);
    EXPECT_EQ(codes[2]->nesting(), (QList<bool> {true, false}));
    EXPECT_EQ(codes[2]->contentsMargins().left(), 14 + 24);
    // Where each line of text stands, in the block's coordinates.
    std::map<QString, QRect> lines;
    for (auto* view : block.findChildren<QTextBrowser*>())
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
            const QRectF box = view->document()->documentLayout()->blockBoundingRect(b);
            lines[b.text().trimmed()] = QRect(
                view->viewport()->mapTo(&block, box.topLeft().toPoint()), box.size().toSize());
        }
    for (const char* line : {"Run this first:", "Then read it.", "Outside.", "In a list:"})
        ASSERT_TRUE(lines.count(line)) << line;
    const QImage image = block.grab().toImage();
    const int x = 3;
    const QColor bar = image.pixelColor(x, lines["Run this first:"].center().y());
    const auto barFrom = [&](int top, int bottom) {
        for (int y = top; y <= bottom; ++y)
            if (image.pixelColor(x, y) != bar)
                return y;
        return -1;
    };
    ASSERT_NE(bar, image.pixelColor(x, lines["Outside."].center().y())) << "no bar beside text";
    EXPECT_EQ(barFrom(lines["Run this first:"].top(), lines["Then read it."].bottom()), -1);
    EXPECT_EQ(barFrom(codes[1]->y(), codes[1]->geometry().bottom()), -1);
    EXPECT_EQ(barFrom(lines["In a list:"].top(), codes[2]->geometry().bottom()), -1);
    // Between the quote of free -m and the next one, no bar.
    EXPECT_NE(barFrom(codes[1]->geometry().bottom(), lines["In a list:"].top()), -1);
}

// A screen reader reads a table's cells and nothing else: no marks of where the table and its
// cells start and end.
TEST_F(AiViews, TableTextReachesAssistiveTechnologyWithoutMarks)
{
    AiMarkdownBlock block;
    block.setMarkdown(
        QStringLiteral("Ports:\n\n| Host | Port |\n|---|---|\n| web | 80 |\n\nDone.\n"));
    block.show();
    auto* view = block.findChildren<QTextBrowser*>().value(0);
    ASSERT_NE(view, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    const int count = text->characterCount();
    const QString all = text->text(0, count);
    EXPECT_EQ(all.size(), count);
    for (const QString& read : {all, accessible->text(QAccessible::Value)}) {
        EXPECT_FALSE(read.contains(QChar(0xFDD0))) << read.toStdString();
        EXPECT_FALSE(read.contains(QChar(0xFDD1))) << read.toStdString();
        EXPECT_FALSE(read.contains(QChar::ParagraphSeparator)) << read.toStdString();
        // Each cell on a line of its own.
        EXPECT_EQ(read.simplified(), "Ports: Host Port web 80 Done.") << read.toStdString();
        EXPECT_TRUE(read.contains("\nweb\n80\n")) << read.toStdString();
    }
    // Offsets stay those of the view: the word at the caret's place reads the same.
    const int at = all.indexOf("web");
    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(at, QAccessible::WordBoundary, &start, &end), "web");
    text->setSelection(0, at, at + 3);
    EXPECT_EQ(view->textCursor().selectedText(), "web");
}

// A screen reader hears a heading, emphasis and code as what they are: the text attributes of
// each run, as Qt's own text views give them, in an answer and in a note.
TEST_F(AiViews, HeadingsEmphasisAndCodeReachAssistiveTechnologyAsTextAttributes)
{
    const QString markdown = QStringLiteral(
        "# Disk check\n\nPlain **strong** and *slanted* and `df -h` and ~~gone~~.\n\n"
        "| Host | Port |\n|---|---|\n| web | 80 |\n");
    AiMarkdownBlock answer;
    answer.setMarkdown(markdown);
    AiMarkdown note;
    note.setMarkdownText(markdown);
    note.resize(400, 400);
    struct View {
        const char* name;
        QWidget* widget;
    };
    for (const View& v : {View {"answer", &answer}, View {"note", &note}}) {
        SCOPED_TRACE(v.name);
        v.widget->show();
        auto* view = v.widget->findChildren<QTextBrowser*>().value(0);
        ASSERT_NE(view, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(accessible, nullptr);
        QAccessibleTextInterface* text = accessible->textInterface();
        ASSERT_NE(text, nullptr);
        const QString all = text->text(0, text->characterCount());
        // The attributes of the run holding the first character of `word`; the run must hold
        // the whole word.
        const auto attributesOf = [&](const QString& word) {
            std::map<QString, QString> out;
            const int at = all.indexOf(word);
            EXPECT_GE(at, 0) << word.toStdString();
            int start = -1;
            int end = -1;
            const QString joined = text->attributes(at, &start, &end);
            EXPECT_LE(start, at) << word.toStdString();
            EXPECT_GE(end, at + word.size()) << word.toStdString();
            for (const QString& pair : joined.split(u';', Qt::SkipEmptyParts))
                out[pair.section(u':', 0, 0)] = pair.section(u':', 1);
            return out;
        };
        const auto plain = attributesOf(QStringLiteral("Plain"));
        const auto heading = attributesOf(QStringLiteral("Disk check"));
        const auto strong = attributesOf(QStringLiteral("strong"));
        const auto slanted = attributesOf(QStringLiteral("slanted"));
        const auto code = attributesOf(QStringLiteral("df -h"));
        const auto gone = attributesOf(QStringLiteral("gone"));
        const auto cell = attributesOf(QStringLiteral("web"));
        const auto size = [](const std::map<QString, QString>& a) {
            return a.count("font-size") ? a.at("font-size").chopped(2).toInt() : 0;
        };
        EXPECT_EQ(plain.at("font-weight"), "normal");
        EXPECT_EQ(plain.at("font-style"), "normal");
        EXPECT_GT(size(plain), 0);
        EXPECT_NE(plain.at("font-family"), "\"JetBrains Mono\"");
        EXPECT_EQ(heading.at("font-weight"), "bold");
        EXPECT_GT(size(heading), size(plain));
        EXPECT_EQ(strong.at("font-weight"), "bold");
        EXPECT_EQ(strong.at("font-style"), "normal");
        EXPECT_EQ(slanted.at("font-style"), "italic");
        EXPECT_EQ(slanted.at("font-weight"), "normal");
        EXPECT_EQ(code.at("font-family"), "\"JetBrains Mono\"");
        EXPECT_EQ(size(code), size(plain));
        EXPECT_EQ(gone.count("text-line-through-type"), 1u);
        EXPECT_EQ(plain.count("text-line-through-type"), 0u);
        EXPECT_EQ(cell.at("font-weight"), "normal");
        // Past the end a reader gets the last run, and nothing outside the text.
        int start = 0;
        int end = 0;
        EXPECT_FALSE(text->attributes(text->characterCount(), &start, &end).isEmpty());
        EXPECT_TRUE(text->attributes(text->characterCount() + 1, &start, &end).isEmpty());
        EXPECT_EQ(start, -1);
        v.widget->hide();
    }
}

TEST_F(AiViews, WithoutAnActionABlockHasOnlyItsCopyButton)
{
    AiMarkdownBlock block;
    block.setMarkdown(QStringLiteral("```sh\necho hi\n```\n"));
    ASSERT_EQ(block.codeBlocks().size(), 1);
    AiCodeBlock* code = block.codeBlocks()[0];
    EXPECT_EQ(code->actionButton(), nullptr);
    EXPECT_EQ(code->findChild<QLabel*>("markdown.language"), nullptr);
    EXPECT_NE(code->copyButton(), nullptr);
}

TEST_F(AiViews, TheOwnersTestDecidesPerBlock)
{
    // A stand-in of the panel's rule: shell languages or none; several lines only with
    // bracketed paste on.
    bool bracketed = false;
    auto canFill = [&](const QString& code, const QString& language) {
        static const QStringList shells {"", "sh", "bash", "shell", "zsh", "console"};
        if (!shells.contains(language.toLower()))
            return false;
        return bracketed || !code.contains(QLatin1Char('\n'));
    };
    struct Case {
        const char* markdown;
        bool bracketed;
        bool offered;
    } cases[] = {
        {"```bash\nls\n```\n", false, true},
        {"```\nls\n```\n", false, true},
        {"```python\nprint(1)\n```\n", false, false},
        {"```sh\ncd /tmp\nls\n```\n", false, false},
        {"```sh\ncd /tmp\nls\n```\n", true, true},
        // Trailing blank lines do not make a one-line block a multi-line one.
        {"```sh\nls\n\n\n```\n", false, true},
    };
    for (const Case& c : cases) {
        bracketed = c.bracketed;
        AiMarkdownBlock block;
        block.setFill([](const QString&) {}, QStringLiteral("Send to terminal"), canFill);
        block.setMarkdown(QString::fromUtf8(c.markdown));
        ASSERT_EQ(block.codeBlocks().size(), 1) << c.markdown;
        EXPECT_EQ(block.codeBlocks()[0]->actionButton() != nullptr, c.offered)
            << c.markdown << " bracketed=" << c.bracketed;
    }
}

TEST_F(AiViews, TablesTaskListsAndSoftBreaksRender)
{
    AiMarkdownBlock block;
    block.setMarkdown(QStringLiteral("| Host | Port |\n|---|---|\n| web | 80 |\n\n"
                                     "- [x] done\n- [ ] open\n\n"
                                     "one\ntwo\n\n~~gone~~ and https://example.com\n"));
    block.flush();
    const QString text = allText(block);
    EXPECT_TRUE(text.contains("web")) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("done"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("open"))) << text.toStdString();
    EXPECT_TRUE(text.contains("one two")) << text.toStdString();
    bool table = false;
    for (auto* browser : block.findChildren<QTextBrowser*>())
        table = table || browser->toHtml().contains("<table");
    EXPECT_TRUE(table);
}

TEST_F(AiViews, RawHtmlAndImagesLoadNothingAndLinksStayInert)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    AiMarkdownBlock block;
    block.resize(400, 300);
    block.show();
    block.setMarkdown(QStringLiteral("<img src=\"%1/a.png\">\n\n![x](%1/b.png)\n\n"
                                     "Inline <img src=\"%1/c.png\"> and [link](%1/d)\n")
                          .arg(base));
    block.flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(block.refusedLoads(), 0);
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_TRUE(allText(block).contains("<img src=")) << allText(block).toStdString();
    for (auto* browser : block.findChildren<QTextBrowser*>()) {
        EXPECT_FALSE(browser->openLinks());
        EXPECT_FALSE(browser->openExternalLinks());
        EXPECT_EQ(browser->toHtml().indexOf("<img"), -1);
    }
}

TEST_F(AiViews, StreamingKeepsFinishedBlocksAndGrowsTheOpenOne)
{
    AiMarkdownBlock block;
    const QString answer = QStringLiteral(
        "First paragraph.\n\nSecond one\ncontinues.\n\n```bash\nls\ncd /tmp\n```\n\nLast words.");
    // Any cut into chunks draws the same answer as the whole text.
    for (int step : {1, 3, 7}) {
        AiMarkdownBlock streamed;
        for (qsizetype at = 0; at < answer.size(); at += step) {
            streamed.appendMarkdown(QStringView(answer).mid(at, step));
            streamed.flush();
        }
        AiMarkdownBlock whole;
        whole.setMarkdown(answer);
        EXPECT_EQ(
            allText(streamed).simplified().toStdString(), allText(whole).simplified().toStdString())
            << step;
        ASSERT_EQ(streamed.codeBlocks().size(), 1);
        EXPECT_EQ(streamed.codeBlocks()[0]->code(), "ls\ncd /tmp");
        EXPECT_GE(streamed.settledPieces(), 3);
    }
    // A code block that grows keeps its view.
    block.appendMarkdown(u"```sh\nline 1\n");
    block.flush();
    ASSERT_EQ(block.codeBlocks().size(), 1);
    AiCodeBlock* first = block.codeBlocks()[0];
    block.appendMarkdown(u"line 2\n");
    block.flush();
    ASSERT_EQ(block.codeBlocks().size(), 1);
    EXPECT_EQ(block.codeBlocks()[0], first);
    EXPECT_EQ(first->code(), "line 1\nline 2");
    // A text that does not continue the shown one replaces it.
    block.setMarkdown(QStringLiteral("Other."));
    EXPECT_TRUE(block.codeBlocks().isEmpty());
    EXPECT_TRUE(allText(block).contains("Other."));
}

// A long answer: paragraphs, a code block every ten of them and a list now and then.
QString longAnswer(int paragraphs)
{
    QString out;
    for (int i = 0; i < paragraphs; ++i) {
        out += QStringLiteral("Paragraph %1 says that the disk is nearly full, so rotate the "
                              "**old logs** in `/var/log` before restarting.\n\n")
                   .arg(i);
        if (i % 10 == 9)
            out += QStringLiteral("```bash\ndu -sh /var/log/%1\n```\n\n").arg(i);
        if (i % 25 == 24)
            out += QStringLiteral("- one item\n- another item\n\n");
    }
    return out;
}

TEST_F(AiViews, ALongAnswerKeepsItsProseInFewViews)
{
    const QString answer = longAnswer(120);
    AiMarkdownBlock whole;
    whole.setMarkdown(answer);
    const QString expected = allText(whole).simplified();
    ASSERT_TRUE(expected.contains("Paragraph 119 says")) << expected.toStdString();
    // However the text arrives and whenever it is drawn, the answer reads the same, with its
    // code blocks in place and its prose in views of several paragraphs each.
    struct Case {
        int chunk;
        int drawEvery; // chunks between two draws
    } cases[] = {{5, 1}, {23, 1}, {3, 40}, {4000, 1}};
    for (const Case& c : cases) {
        AiMarkdownBlock streamed;
        int chunks = 0;
        for (qsizetype at = 0; at < answer.size(); at += c.chunk) {
            streamed.appendMarkdown(QStringView(answer).mid(at, c.chunk));
            if (++chunks % c.drawEvery == 0)
                streamed.flush();
        }
        streamed.flush();
        EXPECT_EQ(allText(streamed).simplified().toStdString(), expected.toStdString()) << c.chunk;
        EXPECT_EQ(streamed.codeBlocks().size(), 12) << c.chunk;
        const qsizetype views = streamed.findChildren<QTextBrowser*>().size();
        EXPECT_LT(views, 40) << c.chunk;
        EXPECT_GE(streamed.settledPieces(), 120 + 12) << c.chunk;
    }
    EXPECT_LT(whole.findChildren<QTextBrowser*>().size(), 40);
}

TEST_F(AiViews, DrawingTheOpenEndLaysOutOnlyItsViewAndOnlyAtItsWidth)
{
    QScrollArea window;
    window.resize(420, 600);
    window.setWidgetResizable(true);
    auto* block = new AiMarkdownBlock;
    window.setWidget(block);
    window.show();
    QCoreApplication::processEvents();
    // Every layout of a document that holds text, with the width it was laid out at.
    std::map<QTextDocument*, std::vector<qreal>> layouts;
    std::set<QTextDocument*> watched;
    const auto watch = [&] {
        for (auto* view : block->findChildren<QTextBrowser*>()) {
            QTextDocument* document = view->document();
            if (!watched.insert(document).second)
                continue;
            QObject::connect(document->documentLayout(), &QAbstractTextDocumentLayout::update, view,
                [&layouts, document] {
                    if (!document->isEmpty())
                        layouts[document].push_back(document->textWidth());
                });
        }
    };
    const QString answer = longAnswer(30);
    for (qsizetype at = 0; at < answer.size(); at += 9) {
        watch();
        layouts.clear();
        const int width = block->width();
        block->appendMarkdown(QStringView(answer).mid(at, 9));
        block->flush();
        QCoreApplication::processEvents(); // the views' own deferred work
        watch();
        // The scroll bar came and the column narrowed: every view is laid out anew, rightly.
        if (block->width() != width)
            continue;
        // One layout, of the view that shows the open end, however long the answer has grown;
        // a view that starts is laid out at the column's width from its first text on.
        EXPECT_LE(layouts.size(), 1u) << at;
        for (const auto& [document, widths] : layouts) {
            EXPECT_EQ(widths.size(), 1u) << at;
            for (qreal width : widths)
                EXPECT_EQ(width, block->width()) << at;
        }
        if (HasFailure())
            break;
    }
}

TEST_F(AiViews, ThinkingLabels)
{
    struct Case {
        std::optional<uint32_t> millis;
        bool live;
        const char* label;
    } cases[] = {
        {1499, false, "Thought for 1s"},
        {1500, false, "Thought for 2s"},
        {200, false, "Thought for 1s"},
        {0, false, "Thought for 1s"},
        {std::nullopt, false, "Thought"},
        {4000, true, "Thinking…"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thinkingLabel(c.millis, c.live), QString::fromUtf8(c.label));
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(thinkingLabel(2500, false), QStringLiteral("已思考 3 秒"));
}

TEST_F(AiViews, TheThinkingBlockOpensOnlyOnATap)
{
    AiTranscriptItem item;
    item.kind = protocol::AiItemKind::reasoning;
    item.text = "  weighing options  \n";
    AiThinkingBlock block(item, true);
    block.show();
    EXPECT_FALSE(block.isOpen());
    EXPECT_FALSE(block.textView()->isVisibleTo(&block));
    item.millis = 2100;
    block.setItem(item, false);
    EXPECT_FALSE(block.isOpen());
    EXPECT_EQ(block.label(), "Thought for 2s");
    QTest::mouseClick(block.header(), Qt::LeftButton);
    EXPECT_TRUE(block.isOpen());
    EXPECT_EQ(block.textView()->text(), "weighing options");
    block.header()->setFocus();
    QTest::keyClick(block.header(), Qt::Key_Space);
    EXPECT_FALSE(block.isOpen());
}

AiTranscriptItem command(AiCommandState state)
{
    AiTranscriptItem item;
    item.kind = protocol::AiItemKind::command;
    item.id = "c1";
    item.text = "systemctl restart nginx";
    item.state = state;
    return item;
}

TEST_F(AiViews, StatusTags)
{
    auto finished = [](std::optional<uint32_t> code, bool timedOut) {
        AiTranscriptItem item = command(AiCommandState::finished);
        item.exitCode = code;
        item.timedOut = timedOut;
        return item;
    };
    AiTranscriptItem failed = command(AiCommandState::failed);
    AiTranscriptItem failedWithText = failed;
    failedWithText.error = "Permission denied";
    struct Case {
        AiTranscriptItem item;
        const char* text;
        AppTone tone;
    } cases[] = {
        {command(AiCommandState::awaiting), "Needs approval", AppTone::warning},
        {command(AiCommandState::running), "Running", AppTone::neutral},
        {command(AiCommandState::rejected), "Rejected", AppTone::neutral},
        {failed, "Failed", AppTone::danger},
        {failedWithText, "Permission denied", AppTone::danger},
        {finished(0, true), "Timed out", AppTone::warning},
        {finished(0, false), "Done", AppTone::success},
        {finished(2, false), "Exit code 2", AppTone::danger},
        {finished(std::nullopt, false), "Exit code ?", AppTone::danger},
    };
    for (const Case& c : cases) {
        const CommandStatusTag tag = commandStatusTag(c.item);
        EXPECT_EQ(tag.text, QString::fromUtf8(c.text));
        EXPECT_EQ(tag.tone, c.tone) << c.text;
    }
}

// A command stopped by the user, or left when its turn ended, reads as how it ended in the
// language in force, whether its chat kept the kind or, as chats stored before did, the word
// in the language of that moment: a short tag, and under it what the tag leaves out. A
// failure's own text is shown as it is.
TEST_F(AiViews, AStoppedCommandsTagIsWordedInTheLanguageInForce)
{
    const char* mayRunEn = "No longer waited for. It may still be running on the server.";
    const char* mayRunZh = "已停止等待。它可能仍在服务器上继续执行。";
    struct Case {
        std::optional<std::string> error;
        const char* english;
        const char* chinese;
        const char* englishDetail = nullptr;
        const char* chineseDetail = nullptr;
    } cases[] = {
        {"Aborted", "Aborted", "已中止"},
        {"已中止", "Aborted", "已中止"},
        {"Cancelled", "Cancelled", "已取消"},
        {"已取消", "Cancelled", "已取消"},
        {"Cancelled, may still be running", "Cancelled", "已取消", mayRunEn, mayRunZh},
        {"Cancelled and no longer waited for. It may still be running on the server.", "Cancelled",
            "已取消", mayRunEn, mayRunZh},
        {"The connection was lost while the command ran", "Connection lost", "连接中断",
            "The connection was lost while the command ran", "命令运行时连接中断"},
        {"Program ending", "Stopped", "已停止",
            "Tarnwick was quitting, so the command was ended on the server.",
            "Tarnwick 退出前已在服务器上结束这条命令。"},
        {"Permission denied", "Permission denied", "Permission denied"},
        {std::nullopt, "Failed", "失败"},
    };
    const auto detail = [](const char* text) {
        return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
    };
    for (const Case& c : cases) {
        AiTranscriptItem item = command(AiCommandState::failed);
        item.error = c.error;
        SCOPED_TRACE(c.error.value_or("(no error)"));
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(commandStatusTag(item).text, QString::fromUtf8(c.english));
        EXPECT_EQ(commandStatusDetail(item), detail(c.englishDetail));
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(commandStatusTag(item).text, QString::fromUtf8(c.chinese));
        EXPECT_EQ(commandStatusDetail(item), detail(c.chineseDetail));
        EXPECT_EQ(commandStatusTag(item).tone, AppTone::danger);
    }
    useLocalizations(AppLocalizationsEn());
}

// How a command ended reads whole on its card at every width the assistant's panel gives a
// card (its 320 to 420 px, less the transcript's margins and scroll bar), in both languages:
// the tag's word or two uncut, and what it leaves out wrapped under it, inside the card.
TEST_F(AiViews, HowACommandEndedReadsWholeOnItsCardAtThePanelsWidths)
{
    struct Case {
        const char* what;
        AiCommandState state;
        const char* error;
        bool detail;
        // The detail's colour: a warning where the command may still run, plain where the
        // program's end stopped it.
        PaletteInk ink = &AppPalette::dangerText;
    } cases[] = {
        {"cancelled, unconfirmed", AiCommandState::failed, "Cancelled, may still be running", true,
            &AppPalette::warningText},
        {"timed out, unconfirmed", AiCommandState::finished, "Timed out, may still be running",
            true, &AppPalette::warningText},
        {"timed out", AiCommandState::finished, "Timed out", false},
        {"connection lost", AiCommandState::failed, "Connection lost", true},
        {"program ending", AiCommandState::failed, "Program ending", true,
            &AppPalette::textSecondary},
        {"cancelled", AiCommandState::failed, "Cancelled", false},
    };
    for (const bool chinese : {false, true}) {
        if (chinese)
            useLocalizations(AppLocalizationsZh());
        for (const Case& c : cases) {
            AiTranscriptItem item = command(c.state);
            item.serverLabel = "web-1";
            item.error = std::string(c.error);
            item.timedOut = c.state == AiCommandState::finished;
            const auto end = protocol::commandEndOf(c.error);
            ASSERT_TRUE(end) << c.error;
            for (int width = 280; width <= 400; width += 20) {
                SCOPED_TRACE(testing::Message()
                    << (chinese ? "Chinese, " : "English, ") << c.what << ", " << width << " px");
                QWidget column;
                auto* layout = new QVBoxLayout(&column);
                layout->setContentsMargins(0, 0, 0, 0);
                auto* card = new AiCommandCard(item, {}, {});
                layout->addWidget(card);
                layout->addStretch(1);
                column.resize(width, 600);
                column.show();
                QApplication::processEvents();
                AppTag* tag = card->statusTag();
                EXPECT_EQ(tag->label(), commandEndTag(*end));
                EXPECT_GE(tag->width(), tag->sizeHint().width()) << "the tag is cut";
                QLabel* detail = card->statusDetail();
                ASSERT_NE(detail, nullptr);
                EXPECT_EQ(detail->isVisible(), c.detail);
                if (c.detail) {
                    EXPECT_EQ(detail->text(), *commandEndDetail(*end));
                    EXPECT_EQ(detail->accessibleName(), detail->text());
                    EXPECT_EQ(
                        detail->palette().color(QPalette::WindowText), (kitPalette().*c.ink)());
                    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
                    const QRect box(detail->mapTo(card, QPoint()), detail->size());
                    EXPECT_TRUE(card->rect().contains(box));
                }
                for (const test::FitFault& fault : test::findFitFaults(&column))
                    ADD_FAILURE() << fault.describe().toStdString();
            }
        }
    }
    useLocalizations(AppLocalizationsEn());
}

TEST_F(AiViews, OutputText)
{
    AiTranscriptItem item = command(AiCommandState::finished);
    item.output = "abc\n\n\n";
    EXPECT_EQ(commandOutputText(item), "abc");
    item.truncated = true;
    EXPECT_EQ(commandOutputText(item), "abc\n(output too long; the rest was cut off)");
    item.truncated = false;
    item.stderr_ = "warn  \n";
    EXPECT_EQ(commandOutputText(item), "abc\nwarn");
    item.output.clear();
    item.stderr_.clear();
    EXPECT_EQ(commandOutputText(item), "(no output)");
}

TEST_F(AiViews, ACardApprovesEditsAndRejectsByKeyboard)
{
    std::vector<std::optional<QString>> approved;
    int rejected = 0;
    AiTranscriptItem item = command(AiCommandState::awaiting);
    item.needsApproval = true;
    item.serverLabel = "web-1";
    AiCommandCard card(
        item, [&](std::optional<QString> edited) { approved.push_back(edited); },
        [&] { ++rejected; });
    card.show();
    EXPECT_EQ(card.statusTag()->label(), "Needs approval");
    EXPECT_TRUE(card.machineRow()->isVisible());
    EXPECT_TRUE(card.editButton()->isVisible());

    card.runButton()->setFocus();
    QTest::keyClick(card.runButton(), Qt::Key_Space);
    ASSERT_EQ(approved.size(), 1U);
    EXPECT_FALSE(approved[0].has_value());

    // Edit, clear the field, Run: the editor's raw text goes up (the controller keeps the
    // proposed command when it is empty).
    QTest::mouseClick(card.editButton(), Qt::LeftButton);
    ASSERT_NE(card.editor(), nullptr);
    EXPECT_TRUE(card.editor()->hasFocus() || !QApplication::activeWindow());
    EXPECT_EQ(card.editor()->toPlainText(), "systemctl restart nginx");
    EXPECT_FALSE(card.editButton()->isVisible());
    EXPECT_FALSE(card.commandView()->isVisible());
    card.editor()->clear();
    card.runButton()->click();
    ASSERT_EQ(approved.size(), 2U);
    EXPECT_EQ(approved[1], QString());
    card.editor()->setPlainText("systemctl reload nginx");
    card.runButton()->click();
    EXPECT_EQ(approved[2], "systemctl reload nginx");
    card.rejectButton()->click();
    EXPECT_EQ(rejected, 1);

    // Running with the text sent: no buttons, no editor, the sent command shown.
    item.state = AiCommandState::running;
    item.text = "systemctl reload nginx";
    card.setItem(item);
    EXPECT_FALSE(card.runButton()->isVisible());
    EXPECT_FALSE(card.editor()->isVisible());
    EXPECT_TRUE(card.commandView()->isVisible());
    EXPECT_EQ(card.commandView()->text(), "systemctl reload nginx");
    EXPECT_EQ(card.statusTag()->label(), "Running");
    EXPECT_FALSE(card.outputToggle()->isVisible());
}

// A card whose every text is long and unbroken (the machine's name, the command, the note, a
// failure) fits a narrow column: the name and the failure are cut with an ellipsis and told
// whole in their tooltips, the command and the note break inside the card.
TEST_F(AiViews, ACardOfLongTextsFitsANarrowColumn)
{
    const std::string word(200, 'w');
    for (const bool chinese : {false, true}) {
        SCOPED_TRACE(chinese ? "Chinese" : "English");
        if (chinese)
            useLocalizations(AppLocalizationsZh());
        AiTranscriptItem item = command(AiCommandState::failed);
        item.serverLabel = "web-" + word;
        item.text = "cat /srv/" + word;
        item.reason = word;
        item.error = chinese ? "无法连接到服务器:" + word : "Could not connect: " + word;
        QWidget column;
        auto* layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* card = new AiCommandCard(item, {}, {});
        layout->addWidget(card);
        column.resize(280, 600);
        column.show();
        QApplication::processEvents();
        EXPECT_LE(card->minimumSizeHint().width(), 280);
        EXPECT_EQ(card->width(), 280);
        for (QWidget* part : card->findChildren<QWidget*>()) {
            if (!part->isVisible() || qobject_cast<QAbstractScrollArea*>(part->parentWidget()))
                continue;
            const QRect box(part->mapTo(card, QPoint()), part->size());
            EXPECT_LE(box.left() + box.width(), 280)
                << part->metaObject()->className() << " " << part->objectName().toStdString();
        }
        EXPECT_LT(card->statusTag()->width(), card->statusTag()->sizeHint().width());
        EXPECT_EQ(card->statusTag()->toolTip().toStdString(), *item.error);
        EXPECT_EQ(card->commandView()->text().toStdString(), item.text);
        EXPECT_GT(card->commandView()->height(), 2 * card->commandView()->fontMetrics().height());
    }
}

TEST_F(AiViews, AFinishedCardTogglesItsOutput)
{
    AiTranscriptItem item = command(AiCommandState::finished);
    item.exitCode = 0;
    AiCommandCard card(item, {}, {});
    card.show();
    EXPECT_FALSE(card.machineRow()->isVisible());
    EXPECT_EQ(card.outputToggle()->text(), "Show output");
    EXPECT_FALSE(card.outputView()->isVisible());
    card.outputToggle()->click();
    EXPECT_EQ(card.outputToggle()->text(), "Hide output");
    EXPECT_TRUE(card.outputView()->isVisible());
    EXPECT_EQ(card.outputView()->toPlainText(), "(no output)");
    EXPECT_LE(card.outputView()->height(), 220);
}

TEST_F(AiViews, RelativeTimes)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    const int64_t t = now.toSecsSinceEpoch();
    struct Case {
        int64_t ago;
        const char* text;
    } cases[] = {
        {0, "Just now"},
        {59, "Just now"},
        {-3600, "Just now"},
        {60, "1 min ago"},
        {59 * 60 + 59, "59 min ago"},
        {61 * 60, "1 h ago"},
        {23 * 3600 + 3599, "23 h ago"},
        {24 * 3600, "1 d ago"},
        {29 * 86400 + 23 * 3600, "29 d ago"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relativeTime(t - c.ago, now), QString::fromUtf8(c.text)) << c.ago;
    // Inside a sentence only "just now" changes, to lower case.
    EXPECT_EQ(relativeTimeInSentence(t - 59, now), QStringLiteral("just now"));
    EXPECT_EQ(relativeTimeInSentence(t - 61 * 60, now), QStringLiteral("1 h ago"));
    const QDate date = QDateTime::fromSecsSinceEpoch(t - 30 * 86400).toLocalTime().date();
    EXPECT_EQ(relativeTime(t - 30 * 86400, now), date.toString(QStringLiteral("yyyy-MM-dd")));
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(relativeTime(t - 120, now), QStringLiteral("2 分钟前"));
    EXPECT_EQ(relativeTimeInSentence(t, now), QStringLiteral("刚刚"));
}

TEST_F(AiViews, BubbleAndSwitchLine)
{
    AiUserBubble bubble(QStringLiteral("<b>not bold</b>"));
    EXPECT_EQ(bubble.textView()->text(), "<b>not bold</b>");
    EXPECT_FALSE(bubble.textView()->acceptRichText());
    AiModelSwitchLine line(QStringLiteral("deepseek-chat"));
    EXPECT_EQ(line.objectName(), "ai.modelSwitched");
    EXPECT_EQ(line.text(), "Switched to deepseek-chat");
}

// A second choice right after a switch renames the controller's last switch item in place; its
// line in the transcript follows.
TEST_F(AiViews, ASwitchLineFollowsItsRenamedItem)
{
    auto item = std::make_shared<AiModelSwitch>(QStringLiteral("model-a"));
    const AiItemViewContext context;
    AiItemView view(item, context);
    const std::unique_ptr<QWidget> owned(view.widget());
    auto* line = static_cast<AiModelSwitchLine*>(view.widget());
    EXPECT_EQ(line->text(), "Switched to model-a");
    item->label = QStringLiteral("model-b");
    view.update(context);
    EXPECT_EQ(line->text(), "Switched to model-b");
    useLocalizations(AppLocalizationsZh());
    item->label = QStringLiteral("model-c");
    view.update(context);
    EXPECT_EQ(line->text(), QStringLiteral("已切换到 model-c"));
    useLocalizations(AppLocalizationsEn());
}

} // namespace
} // namespace tarnwick
