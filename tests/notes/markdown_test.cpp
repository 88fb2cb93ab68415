// The Markdown preview: tables, task lists, strikethrough and autolinks render; raw HTML shows
// as text and runs nothing; images are never fetched; code blocks fill the quick command; a
// tapped link does nothing.
#include "ai/ai_markdown.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "snippets/quick_command_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

QTextTable* firstTable(QTextDocument* document)
{
    for (QTextFrame* frame : document->rootFrame()->childFrames())
        if (auto* table = qobject_cast<QTextTable*>(frame))
            return table;
    return nullptr;
}

bool anyFragment(QTextDocument* document, const std::function<bool(const QTextFragment&)>& test)
{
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
    QTextTable* table = firstTable(view.document());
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
    const QString text = view.document()->toPlainText();
    EXPECT_TRUE(text.contains("<script>alert(1)</script>")) << text.toStdString();
    EXPECT_TRUE(
        text.contains("Inline <b>bold</b> and <img src=\"https://example.com/pixel.png\">."));
    EXPECT_TRUE(text.contains("<iframe src=\"https://example.com\"></iframe>"));
    // The tag's text is not made bold.
    EXPECT_FALSE(anyFragment(view.document(), [](const QTextFragment& f) {
        return f.text().contains("bold") && f.charFormat().fontWeight() > QFont::Normal;
    }));
    // An image is a link to its address, never an image.
    EXPECT_TRUE(text.contains("logo"));
    EXPECT_FALSE(anyFragment(
        view.document(), [](const QTextFragment& f) { return f.charFormat().isImageFormat(); }));
    EXPECT_TRUE(anyFragment(view.document(), [](const QTextFragment& f) {
        return f.charFormat().anchorHref() == "https://example.com/logo.png";
    }));
    // The unsafe link lost its address.
    EXPECT_FALSE(anyFragment(view.document(), [](const QTextFragment& f) {
        return f.charFormat().anchorHref().startsWith("javascript");
    }));
    EXPECT_EQ(view.refusedLoads(), 0);
}

TEST(Markdown, TaskListsStrikethroughAndAutolinks)
{
    AiMarkdown view;
    view.setMarkdownText(QStringLiteral(
        "- [x] backed up\n- [ ] restored\n\n~~old~~ see https://example.com/docs\n"));
    const QString text = view.document()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("backed up")));
    EXPECT_TRUE(text.contains(QStringLiteral("restored")));
    EXPECT_TRUE(anyFragment(view.document(), [](const QTextFragment& f) {
        return f.text() == "old" && f.charFormat().fontStrikeOut();
    }));
    EXPECT_TRUE(anyFragment(view.document(), [](const QTextFragment& f) {
        return f.charFormat().anchorHref() == "https://example.com/docs";
    }));
}

TEST(Markdown, ACodeBlockLinkFillsTheQuickCommandWithoutRunningIt)
{
    useLocalizations(AppLocalizationsEn());
    QuickCommandState quick;
    AiMarkdown view;
    view.onFill = [&](const QString& command) { quick.fill(command); };
    view.setMarkdownText(
        QStringLiteral("Run:\n\n```sh\nsystemctl restart nginx\n```\n\n    df -h\n"));
    const RenderedMarkdown rendered = renderMarkdown(view.markdownText(), QStringLiteral("Fill"));
    EXPECT_EQ(rendered.codeBlocks, (QStringList {"systemctl restart nginx\n", "df -h\n"}));
    EXPECT_EQ(rendered.html.count(QStringLiteral("href=\"fill:")), 2);
    EXPECT_TRUE(view.document()->toPlainText().contains("Fill into quick commands"));
    emit view.anchorClicked(QUrl(QStringLiteral("fill:1")));
    EXPECT_EQ(quick.command(), "df -h\n");
    EXPECT_TRUE(quick.visible());
    EXPECT_EQ(quick.fillCount(), 1);
    // A forged index does nothing.
    emit view.anchorClicked(QUrl(QStringLiteral("fill:7")));
    EXPECT_EQ(quick.fillCount(), 1);
}

// Task boxes are drawn boxes, footnotes are parsed, and a link of the text does nothing when
// tapped; a code block offers its copy link beside the fill link.
TEST(Markdown, TaskBoxesFootnotesInertLinksAndCopy)
{
    useLocalizations(AppLocalizationsEn());
    AiMarkdown view;
    int filled = 0;
    view.onFill = [&](const QString&) { ++filled; };
    view.setMarkdownText(QStringLiteral("- [x] backed up\n- [ ] restored\n\n"
                                        "See the guide[^1] at https://example.com/docs\n\n"
                                        "```sh\nuptime\n```\n\n[^1]: The ops guide.\n"));
    QStringList images;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                images << it.fragment().charFormat().toImageFormat().name();
    EXPECT_EQ(images, (QStringList {"markdown-task:checked", "markdown-task:open"}));
    for (const QString& name : images) {
        const QVariant box = view.document()->resource(QTextDocument::ImageResource, QUrl(name));
        EXPECT_FALSE(box.value<QImage>().isNull()) << name.toStdString();
    }
    EXPECT_EQ(view.refusedLoads(), 0);
    const QString text = view.document()->toPlainText();
    EXPECT_FALSE(text.contains(QStringLiteral("\u2611"))) << text.toStdString();
    EXPECT_FALSE(text.contains("[^1]")) << text.toStdString();
    EXPECT_TRUE(text.contains("The ops guide.")) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Copy \u00b7 Fill into quick commands")))
        << text.toStdString();

    // Copy puts the block's code on the clipboard; a web link changes nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    emit view.anchorClicked(QUrl(QStringLiteral("copy:0")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "uptime\n");
    emit view.anchorClicked(QUrl(QStringLiteral("https://example.com/docs")));
    emit view.anchorClicked(QUrl(QStringLiteral("copy:4")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "uptime\n");
    EXPECT_EQ(filled, 0);
}

} // namespace
} // namespace tarnwick
