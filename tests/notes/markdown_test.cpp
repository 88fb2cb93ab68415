// The Markdown preview: tables, task lists, strikethrough and autolinks render; raw HTML shows
// as text and runs nothing; images are never fetched; code blocks fill the quick command; a
// clicked mail link opens with its address only.
#include "ai/ai_markdown.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "snippets/quick_command_state.h"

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
    EXPECT_TRUE(text.contains(QStringLiteral("\u2611 backed up")));
    EXPECT_TRUE(text.contains(QStringLiteral("\u2610 restored")));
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

TEST(Markdown, AClickedLinkOpensOnlyAWebAddressOrAPlainMailAddress)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.com/docs?q=1#top", "https://example.com/docs?q=1#top"},
        {"http://example.com", "http://example.com"},
        {"mailto:alice@example.com", "mailto:alice@example.com"},
        {"mailto:alice@example.com?attach=/home/alice/.ssh/id_ed25519", "mailto:alice@example.com"},
        {"mailto:alice@example.com?cc=eve@example.net&bcc=eve@example.net",
            "mailto:alice@example.com"},
        {"mailto:alice@example.com?subject=hi&body=see%20attached", "mailto:alice@example.com"},
        {"mailto:alice@example.com#attach=/etc/passwd", "mailto:alice@example.com"},
        {"MAILTO:Bob.Smith+ops@mail.example.co.uk", "mailto:Bob.Smith+ops@mail.example.co.uk"},
        {"mailto:%61lice@example.com", "mailto:alice@example.com"},
        {"mailto:root@localhost", "mailto:root@localhost"},
        // An encoded ? or & in the address would bring a query back: refused.
        {"mailto:a%3Fattach%3D%2Fetc%2Fpasswd@example.com", nullptr},
        {"mailto:alice@example.com%3Fattach=/etc/passwd", nullptr},
        {"mailto:alice@example.com%0D%0Abcc:eve@example.net", nullptr},
        {"mailto:?to=alice@example.com&attach=/etc/passwd", nullptr},
        {"mailto:alice@example.com,eve@example.net", nullptr},
        {"mailto:not-an-address", nullptr},
        {"mailto:@example.com", nullptr},
        {"mailto:alice@", nullptr},
        {"mailto:alice@.example.com", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"fill:0", nullptr},
    };
    for (const auto& [link, expected] : cases) {
        SCOPED_TRACE(link);
        const auto target = externalLinkTarget(QUrl(QString::fromUtf8(link)));
        if (!expected) {
            EXPECT_FALSE(target.has_value()) << target->toString().toStdString();
            continue;
        }
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->toString(QUrl::FullyEncoded), QString::fromUtf8(expected));
    }
    // Addresses in other scripts stay as they are.
    const auto wide = externalLinkTarget(QUrl(QStringLiteral("mailto:张三@例子.中国?attach=x")));
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->scheme(), "mailto");
    EXPECT_EQ(wide->path(), QStringLiteral("张三@例子.中国"));
    EXPECT_FALSE(wide->hasQuery());
}

} // namespace
} // namespace tarnwick
