// Finding text: matches, stepping with wrap-around, and the bar's count and buttons.
#include "widget_fixture.h"

#include "widgets/app_icon_button.h"
#include "widgets/find_bar.h"
#include "widgets/text_find.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace tarnwick {
namespace {

TEST(FindMatchesTest, IgnoresCaseAndNeverOverlaps)
{
    struct Case {
        const char16_t* text;
        const char16_t* query;
        QList<qsizetype> expected;
    };
    // In "aaaa" the search resumes after the whole match at 0, so the next one is at 2 and the
    // overlapping one at 1 is left out; "aaa" then has only a single "a" left over. An empty query
    // matches nothing rather than every position. Offsets taken from a lower-cased copy of the
    // last text would come out as 2 and 7.
    const Case cases[] = {
        {u"ABab", u"ab", {0, 2}},
        {u"aaaa", u"aa", {0, 2}},
        {u"aaa", u"aa", {0}},
        {u"abc", u"", {}},
        {u"abc", u"x", {}},
        {u"Hello hello HELLO", u"HeLLo", {0, 6, 12}},
        // A capital dotted I lower-cases to two code units; offsets stay those of the text.
        {u"İab İAB", u"ab", {1, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findMatches(QString::fromUtf16(c.text), QString::fromUtf16(c.query)), c.expected)
            << QString::fromUtf16(c.text).toStdString();
    }
}

// EXPECT_EQ needs the equality operator to compare both ends at once.
struct Selection {
    int start;
    int end;
    friend bool operator==(const Selection&, const Selection&) = default;
};

// Start is the lower position whichever way the selection was made, so these tests don't pin down
// which end holds the caret.
Selection selectionOf(QPlainTextEdit& editor)
{
    const QTextCursor c = editor.textCursor();
    return {c.selectionStart(), c.selectionEnd()};
}

TEST(TextFindTest, StepsWrapAroundAndSelectTheQueryLength)
{
    QPlainTextEdit editor;
    editor.setPlainText(QStringLiteral("İab one AB two ab"));
    TextFind find(&editor);
    find.setQuery(QStringLiteral("AB"));
    // The selections below build on these offsets, each ending two characters after its start.
    ASSERT_EQ(find.matches(), (QList<qsizetype>{1, 8, 15}));

    // With the cursor at the start, Previous wraps to the last match.
    find.step(-1);
    EXPECT_EQ(selectionOf(editor), (Selection{15, 17}));
    // From the last match, Next wraps to the first one.
    find.step(+1);
    EXPECT_EQ(selectionOf(editor), (Selection{1, 3}));
    find.step(+1);
    EXPECT_EQ(selectionOf(editor), (Selection{8, 10}));
    find.step(-1);
    EXPECT_EQ(selectionOf(editor), (Selection{1, 3}));

    find.setQuery(QStringLiteral("zzz"));
    // With no matches a step leaves the earlier selection alone.
    find.step(+1);
    EXPECT_EQ(selectionOf(editor), (Selection{1, 3}));
}

TEST(FindBarTest, CountAndButtonsFollowQueryAndText)
{
    QPlainTextEdit editor;
    editor.setPlainText(QStringLiteral("ABab"));
    TextFind find(&editor);
    // Declared last, the bar is destroyed first, then the finder, then the editor, so no pointer
    // outlives its target.
    FindBar bar(&find, QStringLiteral("note"));
    auto* field = bar.findChild<QLineEdit*>(QStringLiteral("note.find"));
    auto* count = bar.findChild<QLabel*>(QStringLiteral("note.matches"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "");
    EXPECT_FALSE(bar.nextButton()->isEnabled());
    EXPECT_FALSE(bar.previousButton()->isEnabled());
    EXPECT_EQ(field->placeholderText(), "Find");

    QTest::keyClicks(field, QStringLiteral("ab"));
    EXPECT_EQ(find.query(), "ab");
    EXPECT_EQ(count->text(), "2 found");
    EXPECT_TRUE(bar.nextButton()->isEnabled());

    QTest::keyClick(field, Qt::Key_Return);
    // The first Return lands on the match at 0 instead of passing on to 2.
    EXPECT_EQ(selectionOf(editor), (Selection{0, 2}));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(selectionOf(editor), (Selection{2, 4}));

    // The appended text is a new paragraph, so the third match starts at 5, and the count has to
    // follow the document while the query stays the same.
    editor.appendPlainText(QStringLiteral("ab"));
    EXPECT_EQ(count->text(), "3 found");

    field->setText(QStringLiteral("q"));
    EXPECT_EQ(count->text(), "0 found");
    EXPECT_FALSE(bar.nextButton()->isEnabled());
}

}  // namespace
}  // namespace tarnwick
