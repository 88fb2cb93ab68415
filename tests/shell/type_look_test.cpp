// Type as drawn, measured on the pictures the widgets paint: the Markdown headings of answers and
// notes, and the line height of the note and file editors.
#include "ai/ai_markdown.h"
#include "files/file_editor.h"
#include "l10n/localization.h"
#include "notes/note_page.h"
#include "notes/note_services.h"
#include "notes/note_store.h"
#include "support/shell_fixture.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick;

namespace {

struct Band {
    int top = 0;
    int height = 0;
    int ink = 0; // Pixels of text in it.
};

// The runs of rows of `picture` that hold text: pixels far from the background in the corner.
std::vector<Band> inkBands(const QImage& picture)
{
    const QColor background = picture.pixelColor(picture.width() - 1, picture.height() - 1);
    const auto isInk = [&](int x, int y) {
        const QColor c = picture.pixelColor(x, y);
        return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
            + std::abs(c.blue() - background.blue())
            > 200;
    };
    std::vector<Band> bands;
    bool inBand = false;
    for (int y = 0; y < picture.height(); ++y) {
        int ink = 0;
        for (int x = 0; x < picture.width(); ++x)
            ink += isInk(x, y) ? 1 : 0;
        if (ink > 0 && !inBand)
            bands.push_back({y, 0, 0});
        if (ink > 0) {
            bands.back().height = y - bands.back().top + 1;
            bands.back().ink += ink;
        }
        inBand = ink > 0;
    }
    return bands;
}

// `widget` and its children drawn over the window's background.
QImage picture(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(kitPalette().background());
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class TypeLookTest : public testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("TARNWICK_NO_ANIMATIONS", "1"); }
    void SetUp() override { useLocalizations(AppLocalizationsEn()); }
};

// Headings 1 and 2 are larger than the 14 px text and semibold; 3 to 6 are semibold at the
// text's size: in the picture, the capitals of 1 and 2 stand taller, those of 3 to 6 as tall as
// the text's, and all six are drawn heavier than it.
TEST_F(TypeLookTest, MarkdownHeadingsAreSizedAndWeightedAsTheTextScale)
{
    AiMarkdown markdown;
    markdown.resize(500, 700);
    markdown.setMarkdownText(QStringLiteral(
        "# HHHH\n\n## HHHH\n\n### HHHH\n\n#### HHHH\n\n##### HHHH\n\n###### HHHH\n\nHHHH"));
    markdown.show();
    QTextBrowser* text = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        text = markdown.findChild<QTextBrowser*>(QStringLiteral("markdown.text"));
        return text && text->height() > 100;
    }));
    const std::vector<Band> bands = inkBands(picture(text));
    ASSERT_EQ(bands.size(), 7u);
    const Band& body = bands[6];
    EXPECT_GT(bands[0].height, bands[1].height);
    EXPECT_GT(bands[1].height, body.height);
    for (int level = 3; level <= 6; ++level) {
        SCOPED_TRACE(level);
        const Band& heading = bands[size_t(level - 1)];
        EXPECT_EQ(heading.height, body.height);
        EXPECT_GT(heading.ink, body.ink * 11 / 10) << "semibold";
    }
    // The sizes and weights the document holds.
    struct Case {
        int level;
        int pixelSize;
    } cases[] = {{1, 20}, {2, 16}, {3, 14}, {4, 14}, {5, 14}, {6, 14}, {0, 14}};
    QTextBlock block = text->document()->begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.blockFormat().headingLevel(), c.level);
        const QFont font = QTextCursor(block).charFormat().font();
        const QFont shown = block.begin().fragment().charFormat().font();
        EXPECT_EQ(shown.pixelSize(), c.pixelSize) << font.toString().toStdString();
        EXPECT_EQ(shown.weight(), c.level == 0 ? QFont::Normal : QFont::DemiBold);
        block = block.next();
    }
}

struct Editor {
    const char* name;
    double lineHeight;
    std::function<QPlainTextEdit*(test::ShellFixture&, QWidget&)> show;
};

// The note editor's lines are 1.6 times its 13 px font apart, the file editor's 1.4 times: the
// tops of the drawn lines are that far apart, and each line's text sits in the middle of its
// height.
TEST_F(TypeLookTest, EditorsDrawTheirLinesAtTheirLineHeight)
{
    const QString lines = QStringLiteral("HHHH\nHHHH\nHHHH\nHHHH");
    const Editor editors[] = {
        {"note editor", 1.6,
            [&](test::ShellFixture& f, QWidget& window) {
                const Note note
                    = test::run(f.state->notes().add(QString(), QStringLiteral("Runbook"), lines));
                NoteServices services;
                services.notes = &f.state->notes();
                auto* page = new NotePage(
                    services, note.id, [] {}, &window);
                page->setGeometry(window.rect());
                page->showMode(NoteMode::edit);
                return page->editor();
            }},
        {"file editor", 1.4,
            [&](test::ShellFixture&, QWidget& window) {
                auto* editor = new FileEditor(
                    &window, protocol::TextFile {lines.toStdString(), {}}, "/srv/a.txt", nullptr);
                editor->resize(700, 500);
                editor->show();
                return editor->findChild<QPlainTextEdit*>(QStringLiteral("editor.text"));
            }},
    };
    for (const Editor& e : editors) {
        SCOPED_TRACE(e.name);
        test::ShellFixture f;
        QWidget window;
        window.resize(1000, 600);
        QPlainTextEdit* edit = e.show(f, window);
        window.show();
        ASSERT_NE(edit, nullptr);
        ASSERT_TRUE(test::spinUntil([&] { return edit->isVisible() && edit->height() > 0; }));
        ASSERT_EQ(edit->toPlainText(), lines);
        const int pitch = int(std::lround(13 * e.lineHeight));
        const std::vector<Band> bands = inkBands(picture(edit->viewport()));
        ASSERT_EQ(bands.size(), 4u);
        for (size_t i = 1; i < bands.size(); ++i)
            EXPECT_EQ(bands[i].top - bands[i - 1].top, pitch) << i;
        // The lines' boxes follow the same pitch, so the cursor and clicks meet the drawn text.
        const QRectF first = edit->cursorRect(QTextCursor(edit->document()->findBlockByNumber(0)));
        const QRectF second = edit->cursorRect(QTextCursor(edit->document()->findBlockByNumber(1)));
        EXPECT_EQ(int(std::lround(second.top() - first.top())), pitch);
        EXPECT_LE(first.top() - 0.5, bands[0].top);
        EXPECT_GE(first.bottom() + 0.5, bands[0].top + bands[0].height);
    }
}

} // namespace
