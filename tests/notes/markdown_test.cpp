// The Markdown preview of notes: tables, task lists, strikethrough and autolinks render; raw HTML
// shows as text and runs nothing; images are never fetched; code blocks are drawn on the
// terminal colours with their copy button and, with an action, their language row and "Fill
// into quick commands"; a tapped link does nothing.
#include "ai/ai_code_block.h"
#include "ai/ai_markdown.h"
#include "ai/ai_markdown_block.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "snippets/quick_command_state.h"
#include "support/painted_text.h"
#include "support/run_task.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/copy_button.h"
#include "widgets/kit_theme.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The documents of the preview's prose, in order.
QList<QTextDocument*> documents(const AiMarkdown& view)
{
    QList<QTextDocument*> out;
    for (auto* browser : view.findChildren<QTextBrowser*>())
        out << browser->document();
    return out;
}

QString allText(const AiMarkdown& view)
{
    QString out;
    for (QTextDocument* d : documents(view))
        out += d->toPlainText() + QLatin1Char('\n');
    return out;
}

QTextTable* firstTable(const AiMarkdown& view)
{
    for (QTextDocument* document : documents(view))
        for (QTextFrame* frame : document->rootFrame()->childFrames())
            if (auto* table = qobject_cast<QTextTable*>(frame))
                return table;
    return nullptr;
}

bool anyFragment(const AiMarkdown& view, const std::function<bool(const QTextFragment&)>& test)
{
    for (QTextDocument* document : documents(view))
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (test(it.fragment()))
                    return true;
    return false;
}

TEST(Markdown, ATableRendersAsATable)
{
    AiMarkdown view;
    view.setMarkdownText(
        QStringLiteral("| Host | Port |\n|---|---:|\n| web | 80 |\n| db | 5432 |\n"));
    QTextTable* table = firstTable(view);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 3);
    EXPECT_EQ(table->columns(), 2);
    EXPECT_EQ(table->cellAt(2, 1).firstCursorPosition().block().text(), "5432");
}

TEST(Markdown, RawHtmlShowsAsTextAndNothingIsLoaded)
{
    AiMarkdown view;
    view.setMarkdownText(
        QStringLiteral("<script>alert(1)</script>\n\n"
                       "Inline <b>bold</b> and <img src=\"https://example.com/pixel.png\">.\n\n"
                       "![logo](https://example.com/logo.png) and [x](javascript:alert(2))\n\n"
                       "<iframe src=\"https://example.com\"></iframe>\n"));
    const QString text = allText(view);
    EXPECT_TRUE(text.contains("<script>alert(1)</script>")) << text.toStdString();
    EXPECT_TRUE(
        text.contains("Inline <b>bold</b> and <img src=\"https://example.com/pixel.png\">."));
    EXPECT_TRUE(text.contains("<iframe src=\"https://example.com\"></iframe>"));
    // The tag's text is not made bold.
    EXPECT_FALSE(anyFragment(view, [](const QTextFragment& f) {
        return f.text().contains("bold") && f.charFormat().fontWeight() > QFont::Normal;
    }));
    // An image is a link to its address, never an image.
    EXPECT_TRUE(text.contains("logo"));
    EXPECT_FALSE(
        anyFragment(view, [](const QTextFragment& f) { return f.charFormat().isImageFormat(); }));
    EXPECT_TRUE(anyFragment(view, [](const QTextFragment& f) {
        return f.charFormat().anchorHref() == "https://example.com/logo.png";
    }));
    // The unsafe link lost its address.
    EXPECT_FALSE(anyFragment(view, [](const QTextFragment& f) {
        return f.charFormat().anchorHref().startsWith("javascript");
    }));
    EXPECT_EQ(view.refusedLoads(), 0);
}

TEST(Markdown, TaskListsStrikethroughAndAutolinks)
{
    AiMarkdown view;
    view.setMarkdownText(QStringLiteral(
        "- [x] backed up\n- [ ] restored\n\n~~old~~ see https://example.com/docs\n"));
    const QString text = allText(view);
    EXPECT_TRUE(text.contains(QStringLiteral("backed up")));
    EXPECT_TRUE(text.contains(QStringLiteral("restored")));
    EXPECT_TRUE(anyFragment(view, [](const QTextFragment& f) {
        return f.text() == "old" && f.charFormat().fontStrikeOut();
    }));
    EXPECT_TRUE(anyFragment(view, [](const QTextFragment& f) {
        return f.charFormat().anchorHref() == "https://example.com/docs";
    }));
}

// In the preview every code block is a code view on the terminal's colours: with the fill action
// its language row, "Fill into quick commands" and the copy button; both hand on the code
// without its trailing white space, and nothing runs.
TEST(Markdown, ACodeBlockFillsTheQuickCommandWithoutRunningIt)
{
    useLocalizations(AppLocalizationsEn());
    QuickCommandState quick;
    AiMarkdown view;
    view.setFill([&](const QString& command) { quick.fill(command); });
    view.setMarkdownText(
        QStringLiteral("Run:\n\n```sh\nsystemctl restart nginx\n\n\n```\n\n    df -h\n"));
    const QList<AiCodeBlock*> codes = view.block()->codeBlocks();
    ASSERT_EQ(codes.size(), 2);
    EXPECT_EQ(codes[0]->language(), "sh");
    EXPECT_EQ(codes[0]->findChild<QLabel*>("markdown.language")->text(), "sh");
    EXPECT_EQ(codes[1]->language(), "");
    for (AiCodeBlock* code : codes) {
        ASSERT_NE(code->actionButton(), nullptr);
        EXPECT_EQ(code->actionButton()->objectName(), "markdown.fill");
        EXPECT_EQ(code->actionButton()->text(), "Fill into quick commands");
        ASSERT_NE(code->copyButton(), nullptr);
        // The code on the terminal's colours.
        const QPalette colours = code->codeView()->palette();
        EXPECT_EQ(colours.color(QPalette::Base), kitPalette().terminal());
        EXPECT_EQ(colours.color(QPalette::Text), kitPalette().token(ThemeToken::termForeground));
    }
    // The code blocks are not prose: no fence or link text in the text views.
    EXPECT_FALSE(allText(view).contains("systemctl")) << allText(view).toStdString();
    EXPECT_FALSE(allText(view).contains("Fill into")) << allText(view).toStdString();

    QTest::mouseClick(codes[0]->actionButton(), Qt::LeftButton);
    EXPECT_EQ(quick.command(), "systemctl restart nginx");
    EXPECT_TRUE(quick.visible());
    EXPECT_EQ(quick.fillCount(), 1);
    codes[1]->copyButton()->button()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "df -h");
    codes[0]->copyButton()->button()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "systemctl restart nginx");
    EXPECT_EQ(quick.fillCount(), 1);
}

// Without an action a code block has only its copy button, at its top right.
TEST(Markdown, WithoutAnActionOnlyTheCopyButton)
{
    AiMarkdown view;
    view.resize(500, 300);
    view.setMarkdownText(QStringLiteral("```bash\nuptime\n```\n"));
    view.show();
    QCoreApplication::processEvents();
    const QList<AiCodeBlock*> codes = view.block()->codeBlocks();
    ASSERT_EQ(codes.size(), 1);
    EXPECT_EQ(codes[0]->actionButton(), nullptr);
    EXPECT_EQ(codes[0]->findChild<QLabel*>("markdown.language"), nullptr);
    ASSERT_NE(codes[0]->copyButton(), nullptr);
    const QRect copy = codes[0]->copyButton()->geometry();
    EXPECT_GT(copy.center().x(), codes[0]->width() / 2);
    EXPECT_LT(copy.top(), codes[0]->height() / 2 + 1);
}

// Task boxes are drawn boxes, footnotes are parsed, and a link of the text does nothing when
// tapped.
TEST(Markdown, TaskBoxesFootnotesAndInertLinks)
{
    useLocalizations(AppLocalizationsEn());
    AiMarkdown view;
    int filled = 0;
    view.setFill([&](const QString&) { ++filled; });
    view.setMarkdownText(QStringLiteral("- [x] backed up\n- [ ] restored\n\n"
                                        "See the guide[^1] at https://example.com/docs\n\n"
                                        "```sh\nuptime\n```\n\n[^1]: The ops guide.\n"));
    QStringList images;
    for (QTextDocument* document : documents(view))
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat()) {
                    const QString name = it.fragment().charFormat().toImageFormat().name();
                    images << name;
                    const QVariant box
                        = document->resource(QTextDocument::ImageResource, QUrl(name));
                    EXPECT_FALSE(box.value<QImage>().isNull()) << name.toStdString();
                }
    EXPECT_EQ(images, (QStringList {"markdown-task:checked", "markdown-task:open"}));
    EXPECT_EQ(view.refusedLoads(), 0);
    const QString text = allText(view);
    EXPECT_FALSE(text.contains(QStringLiteral("\u2611"))) << text.toStdString();
    EXPECT_FALSE(text.contains("[^1]")) << text.toStdString();
    EXPECT_TRUE(text.contains("The ops guide.")) << text.toStdString();
    // Links are inert: the views open nothing.
    for (auto* browser : view.findChildren<QTextBrowser*>()) {
        EXPECT_FALSE(browser->openLinks());
        EXPECT_FALSE(browser->openExternalLinks());
        emit browser->anchorClicked(QUrl(QStringLiteral("https://example.com/docs")));
    }
    EXPECT_EQ(filled, 0);
}

// Strong text and table heads are drawn semibold (600), not bold, beside text at the regular
// weight, in a note's preview and in an answer of the assistant alike.
TEST(Markdown, StrongTextAndTableHeadsAreDrawnSemibold)
{
    useLocalizations(AppLocalizationsEn());
    const QString source = QStringLiteral(
        "Plain __Strong__ then **Heavy** and *Leaning*\n\n| Head |\n|---|\n| cell |\n");
    struct Case {
        const char* where;
        std::function<QWidget*(QWidget&)> show;
    } cases[] = {
        {"note preview",
            [&](QWidget& window) {
                auto* view = new AiMarkdown(&window);
                view->setMarkdownText(source);
                return view;
            }},
        {"answer",
            [&](QWidget& window) {
                auto* block = new AiMarkdownBlock(&window);
                block->setMarkdown(source);
                block->flush();
                return block;
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        QWidget window;
        window.resize(600, 400);
        QWidget* view = c.show(window);
        view->resize(window.size());
        window.show();
        std::vector<test::PaintedText> runs;
        for (auto* browser : view->findChildren<QTextBrowser*>()) {
            ASSERT_TRUE(test::spinUntil([&] { return browser->height() > 0; }));
            for (test::PaintedText& run : test::paintedTexts(browser->viewport()))
                runs.push_back(std::move(run));
        }
        const auto weightOf = [&](const QString& word) {
            for (const test::PaintedText& run : runs)
                if (run.text.trimmed() == word)
                    return run.font.weight();
            ADD_FAILURE() << "not drawn alone: " << word.toStdString();
            return QFont::Thin;
        };
        const struct {
            const char* word;
            QFont::Weight weight;
        } expected[]
            = {{"Plain", QFont::Normal}, {"Strong", QFont::DemiBold}, {"Heavy", QFont::DemiBold},
                {"Leaning", QFont::Normal}, {"Head", QFont::DemiBold}, {"cell", QFont::Normal}};
        for (const auto& e : expected)
            EXPECT_EQ(weightOf(QString::fromLatin1(e.word)), e.weight) << e.word;
    }
}

} // namespace
} // namespace tarnwick
