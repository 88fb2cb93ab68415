// Form controls, small views, copy controls and the password field.
#include "widget_fixture.h"

#include "l10n/localization.h"
#include "support/laid_out_lines.h"
#include "support/painted_text.h"
#include "state/run_reporting.h"
#include "theme/app_palette.h"
#include "theme/color_math.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_segmented.h"
#include "widgets/app_switch.h"
#include "widgets/app_tabs.h"
#include "widgets/app_tag.h"
#include "widgets/breaking_label.h"
#include "widgets/copy_button.h"
#include "widgets/copy_with_toast.h"
#include "widgets/copyable_text.h"
#include "widgets/form_row.h"
#include "platform/next_signal.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"
#include "widgets/radio_options.h"
#include "widgets/status_dot.h"
#include "widgets/toast_host.h"
#include "widgets/wrapping_text.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QAccessible>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace tarnwick {
namespace {

class EnglishEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { useLocalizations(AppLocalizationsEn()); }
};
[[maybe_unused]] const auto* const kEnglish
    = ::testing::AddGlobalTestEnvironment(new EnglishEnvironment);

using test::spinUntil;

TEST(FormControlsTest, SelectedSegmentIgnoresClicksOthersReport)
{
    AppSegmented segmented(1, {{1, QStringLiteral("Light")}, {2, QStringLiteral("Dark")}});
    segmented.resize(segmented.sizeHint());
    QSignalSpy changed(&segmented, &AppSegmented::changed);
    QTest::mouseClick(&segmented, Qt::LeftButton, {}, segmented.segmentRect(0).center());
    EXPECT_EQ(changed.count(), 0);
    QTest::mouseClick(&segmented, Qt::LeftButton, {}, segmented.segmentRect(1).center());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().first().value<QVariant>().toInt(), 2);
    EXPECT_EQ(segmented.value().toInt(), 1) << "the owner sets the value";
}

TEST(FormControlsTest, RadioOptionsAndTabsReportAlsoTheSelectedOne)
{
    RadioOptions radios(QStringLiteral("b"),
        {{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("B")}});
    radios.resize(300, 30);
    // Each option is one radio button for assistive technology, named by its text, with its
    // state; the dot drawn inside it is not read as a second, unnamed control.
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* option
            = QAccessible::queryAccessibleInterface(radios.optionViews()[i]);
        ASSERT_TRUE(option);
        EXPECT_EQ(option->role(), QAccessible::RadioButton);
        EXPECT_EQ(option->text(QAccessible::Name), i == 0 ? "A" : "B");
        EXPECT_EQ(option->state().checked, i == 1);
        EXPECT_EQ(option->childCount(), 0) << i;
    }
    QSignalSpy radioChanged(&radios, &RadioOptions::changed);
    QTest::mouseClick(radios.optionViews()[1], Qt::LeftButton);
    ASSERT_EQ(radioChanged.count(), 1);
    EXPECT_EQ(radioChanged.first().first().value<QVariant>().toString(), "b");

    AppTabs tabs({QStringLiteral("General"), QStringLiteral("Terminal")}, 0);
    tabs.resize(300, 34);
    QSignalSpy tabChanged(&tabs, &AppTabs::changed);
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(0).center());
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(1).center());
    ASSERT_EQ(tabChanged.count(), 2);
    EXPECT_EQ(tabChanged[0].first().toInt(), 0);
    EXPECT_EQ(tabChanged[1].first().toInt(), 1);
}

TEST(FormControlsTest, SwitchKeepsItsStateUntilTheOwnerChangesIt)
{
    AppSwitch toggle(false);
    EXPECT_EQ(toggle.size(), QSize(26, 24));
    QSignalSpy changed(&toggle, &AppSwitch::changed);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.first().first().toBool());
    EXPECT_FALSE(toggle.value());
}

TEST(FormControlsTest, LabelColumnIsNarrowerInChinese)
{
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(FormRow::labelWidth(), 76);
    FormRow zhRow(QStringLiteral("端口"), new QLineEdit);
    EXPECT_EQ(zhRow.labelView()->width(), 76);
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(FormRow::labelWidth(), 104);
}

TEST(SmallViewsTest, ABreakingLabelBreaksInsideAWordOnlyWhereTheWordAloneIsTooLong)
{
    // A host name wider than the label must break; the words after it break between words.
    const QString host = QStringLiteral("agent-") + QString(60, u'x') + QStringLiteral(".example");
    const QString text = host + QStringLiteral(" did not report for fifteen minutes. Check it.");
    for (int width : {120, 160, 240}) {
        SCOPED_TRACE(width);
        BreakingLabel label(text);
        label.setFont(kitFont(12));
        label.resize(width, label.heightForWidth(width));
        QStringList lines;
        for (const test::PaintedText& run : test::paintedTexts(&label))
            lines << run.text.trimmed();
        ASSERT_GT(lines.size(), 2);
        EXPECT_EQ(lines.join(QString()).remove(u' '), QString(text).remove(u' '));
        // Every word after the host stands whole on one line.
        const QStringList words = QString(text).mid(host.size()).split(u' ', Qt::SkipEmptyParts);
        for (const QString& word : words) {
            bool whole = false;
            for (const QString& line : lines)
                whole = whole || line.split(u' ').contains(word);
            EXPECT_TRUE(whole) << word.toStdString() << " in " << lines.join(u'|').toStdString();
        }
        // And the lines stand inside the label.
        EXPECT_LE(lines.size() * QFontMetrics(label.font()).lineSpacing(), label.height() + 1);
    }
}

// A stacking row takes a part's least width as a layout does, the one set on the part over its
// hint, so that it can be given less than the part's hint without cutting anything; stacked, its
// parts stand as far apart as the stacked spacing says.
TEST(SmallViewsTest, AStackingRowTakesThePartsLeastWidthsAndItsStackedSpacing)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* first = new QLabel(QStringLiteral("Kept for 30 days"));
    auto* second = new QLabel(QStringLiteral("Change in Settings, on this computer only"));
    // The second may be cut to 40 px (it elides there, say): the row's least width is the
    // first's whole width, not the second's hint.
    second->setMinimumWidth(40);
    ASSERT_LT(first->minimumSizeHint().width(), second->minimumSizeHint().width());
    auto* row = new AdaptiveRow(
        [&] { return first->sizeHint().width() + 6 + second->sizeHint().width(); }, 6);
    row->setStackedSpacing(2);
    row->addPart(first);
    row->addPart(second);
    column->addWidget(row);
    column->addStretch(1);
    EXPECT_EQ(row->minimumSizeHint().width(),
        std::max(first->minimumSizeHint().width(), second->minimumWidth()));

    struct Case {
        const char* name;
        int width;
        bool stacked;
    };
    const Case cases[] = {
        {"wide enough for both", first->sizeHint().width() + 6 + second->sizeHint().width(), false},
        {"a pixel short", first->sizeHint().width() + 5 + second->sizeHint().width(), true},
        {"side by side again", first->sizeHint().width() + 60 + second->sizeHint().width(), false},
    };
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.resize(c.width, 200);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(row->stacked(), c.stacked);
        if (c.stacked) {
            EXPECT_EQ(second->y() - (first->y() + first->height()), 2);
            EXPECT_EQ(row->height(), first->height() + 2 + second->height());
        } else {
            EXPECT_EQ(second->x() - (first->x() + first->width()), 6);
            EXPECT_EQ(first->y(), second->y());
        }
    }
}

TEST(SmallViewsTest, TagInkIsMadeReadableOnItsSurface)
{
    const AppPalette& p = kitPalette();
    AppTag neutral(QStringLiteral("idle"), AppTone::neutral);
    EXPECT_EQ(neutral.inkColor(), p.textSecondary());
    for (AppTone tone : {AppTone::accent, AppTone::success, AppTone::warning, AppTone::danger}) {
        AppTag tag(QStringLiteral("x"), tone);
        const QColor surface = AppToneColors::surface(tone, p);
        EXPECT_TRUE(contrastRatio(tag.inkColor(), surface) >= 4.5 || tag.inkColor() == p.text());
        EXPECT_EQ(tag.inkColor(), p.readable(AppToneColors::mark(tone, p), surface));
    }
    EXPECT_EQ(neutral.sizeHint().height(), 22);
}

TEST(SmallViewsTest, InactiveStatusDotIsAMutedRingWhateverItsColour)
{
    StatusDot dot(false, QColor(Qt::red));
    EXPECT_FALSE(dot.fillColor().has_value());
    EXPECT_EQ(dot.ringColor(), kitPalette().textMuted());
    dot.setActive(true);
    EXPECT_EQ(dot.fillColor(), QColor(Qt::red));
    StatusDot plain(true);
    EXPECT_EQ(plain.fillColor(), kitPalette().success());
}

TEST(SmallViewsTest, HoverTapHighlightsAndTapsOnlyWhileEnabled)
{
    int taps = 0;
    HoverTap tap(
        new QWidget, [&] { ++taps; }, false);
    tap.resize(60, 24);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&tap, &enter);
    EXPECT_TRUE(tap.isHovered());
    EXPECT_FALSE(tap.isHighlighted());
    EXPECT_EQ(tap.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(&tap, Qt::LeftButton);
    EXPECT_EQ(taps, 0);
    tap.setTapEnabled(true);
    EXPECT_TRUE(tap.isHighlighted());
    EXPECT_EQ(tap.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&tap, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

class CopyTest : public test::WindowTest { };

// A command shown to be copied breaks only at spaces, never after the dash of an option or the
// slash of a path, where a plain text view breaks it; a word longer than a whole line (a digest)
// still breaks, so nothing is cut. A copied selection holds the command's own characters, and the
// keyboard steps over them one by one.
TEST_F(CopyTest, CodeTextBreaksOnlyAtSpacesAndCopiesTheTextItself)
{
    const QString digest(64, u'7');
    const QString uninstall
        = QStringLiteral("f=$(mktemp) && curl -fsSLo \"$f\" 'https://agents.example/v1/") + digest
        + QStringLiteral("/install.sh' && echo \"") + digest
        + QStringLiteral("  $f\" | sha256sum -c --quiet && sudo sh \"$f\" uninstall");
    const QString config = QStringLiteral(
        "claude mcp add --transport http tarnwick http://127.0.0.1:43127/mcp --header "
        "\"Authorization: Bearer tw_0123456789\"\n[mcp_servers.tarnwick] url = "
        "\"http://127.0.0.1:43127/mcp\" -x --y=/usr/local/bin");
    bool plainBreaksInside = false;
    for (const QString& text : {uninstall, config}) {
        for (const int width : {90, 150, 230, 310, 400}) {
            SCOPED_TRACE(width);
            WrappingText view(text, LineBreaks::atSpaces, kitMonoFont(12), window.get());
            view.resize(width, view.heightForWidth(width));
            view.show();
            EXPECT_EQ(test::lineBrokenInsideAWord(view), QString());
            QStringList paragraphs;
            for (const QStringList& lines : test::laidOutParagraphs(view))
                paragraphs << lines.join(QString());
            EXPECT_EQ(paragraphs.join(u'\n'), text) << "nothing is cut or added";
            EXPECT_GE(view.height(), int(std::ceil(view.document()->size().height())));

            QTextEdit plain(window.get());
            plain.setFont(kitMonoFont(12));
            plain.document()->setDocumentMargin(0);
            plain.setFrameShape(QFrame::NoFrame);
            plain.setPlainText(text);
            plain.resize(width, 400);
            plain.show();
            plainBreaksInside = plainBreaksInside || !test::lineBrokenInsideAWord(plain).isEmpty();
        }
    }
    EXPECT_TRUE(plainBreaksInside) << "the widths reach a break a plain view makes inside a word";

    WrappingText view(uninstall, LineBreaks::atSpaces, kitMonoFont(12), window.get());
    view.resize(230, view.heightForWidth(230));
    view.show();
    view.selectAll();
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), uninstall);
    // "sha256sum -c --quiet": one step of the keyboard per character shown, either way.
    QTextCursor cursor(view.document());
    cursor.setPosition(int(view.document()->toPlainText().indexOf(QStringLiteral("sha256sum"))));
    view.setTextCursor(cursor);
    view.setFocus();
    for (int i = 0; i < 22; ++i)
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    for (int i = 0; i < 2; ++i)
        QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sha256sum -c --quiet");
    EXPECT_EQ(view.text(), uninstall);
}

// What keeps a code text from breaking draws nothing and changes nothing of how its line looks:
// on one line it is as wide and as tall as a plain view of the same text, in each size of the
// monospace face, emoji side by side and Chinese included.
TEST_F(CopyTest, CodeTextLooksOnOneLineAsThePlainTextDoes)
{
    const QString texts[] = {
        QStringLiteral("curl -fsSLo /tmp/a.sh 'https://agents.example/v1/install.sh' | sh -s --"),
        QStringLiteral("echo \U0001F469\U0001F4BB \U0001F44D\U0001F3FD done && ls -la ~/.ssh/"),
        QStringLiteral("echo 部署完成-服务器/日志 && tail -f /var/log/app.log"),
    };
    for (const int size : {11, 12, 13, 14}) {
        for (const QString& text : texts) {
            SCOPED_TRACE(testing::Message() << size << " " << text.toStdString());
            WrappingText view(text, LineBreaks::atSpaces, kitMonoFont(size), window.get());
            QTextDocument plain;
            plain.setDocumentMargin(0);
            plain.setDefaultFont(kitMonoFont(size));
            plain.setPlainText(text);
            const QSize hint = view.sizeHint();
            EXPECT_EQ(hint.width(), int(std::ceil(plain.idealWidth())) + 1);
            plain.setTextWidth(hint.width());
            EXPECT_EQ(hint.height(), int(std::ceil(plain.size().height())));
        }
    }
}

// A key's name in a row beside a badge takes the height of its lines in the same layout pass that
// gives it a new width: narrowing the row never leaves its last line cut off until a later pass,
// and widening it never leaves it taller than its one line.
TEST_F(CopyTest, AWrappingTextInARowIsAsTallAsItsLinesAtOnceAfterAWidthChange)
{
    const QString name = QStringLiteral("id_ed25519_production-database-primary-eu-west-01");
    QFont font = kitMonoFont(12);
    font.setWeight(QFont::DemiBold);
    auto* holder = new QWidget(window.get());
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(12, 12, 12, 12);
    auto* row = new QHBoxLayout;
    auto* view = new WrappingText(name, LineBreaks::anywhere, font);
    row->addWidget(view, 1, Qt::AlignVCenter);
    auto* badge = new QLabel(QStringLiteral("Applies on save"));
    badge->setTextFormat(Qt::PlainText);
    row->addWidget(badge, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->addStretch(1);
    holder->resize(700, 400);
    holder->show();
    test::settle();

    const QFontMetrics metrics(view->font());
    const int needed = metrics.horizontalAdvance(name);
    bool wrapped = false;
    // Down past the width of its one line a pixel at a time, where rounding decides whether the
    // last character still fits, then in larger steps down and back up.
    std::vector<int> widths;
    for (int width = 700; width >= 160; width -= width > needed + 200 ? 37 : 1)
        widths.push_back(width);
    for (int width = 160; width <= 700; width += 23)
        widths.push_back(width);
    for (const int width : widths) {
        SCOPED_TRACE(width);
        // No turn of the event loop in between: what the layout does in the resize is all there is.
        holder->resize(width, 400);
        ASSERT_EQ(view->height(), view->heightForWidth(view->width()));
        const QString painted = test::joinedText(test::paintedTexts(view->viewport()));
        ASSERT_EQ(painted.toStdString(), name.toStdString());
        // As tall as the lines its own document laid out at that width, no taller.
        const int laidOut = int(std::ceil(view->document()->size().height()));
        wrapped = wrapped || laidOut >= 2 * metrics.lineSpacing();
        EXPECT_EQ(view->height(), std::max(laidOut, metrics.height()));
    }
    EXPECT_TRUE(wrapped) << "the widths reach one that needs a second line";
}

TEST_F(CopyTest, CopyWithToastReplacesTheMessageShown)
{
    copyWithToast(window.get(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "10.0.0.1");
    ToastHost* host = ToastHost::of(window.get());
    QWidget* first = host->current();
    ASSERT_NE(first, nullptr);
    copyWithToast(window.get(), QStringLiteral("web-1"));
    EXPECT_NE(host->current(), first);
    EXPECT_EQ(host->waiting(), 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "web-1");
}

class ShortMessageTest : public test::WindowTest { };

// A failed action's message is a box filled with the text colour, 420 wide, with rounded corners
// and its text in the background colour: the page beneath does not show through it. With
// TARNWICK_SHOT_DIR set, the window is saved there as short-message.png.
TEST_F(ShortMessageTest, AFailureShowsAFilledInvertedRoundedBox420Wide)
{
    const AppPalette& p = kitPalette();
    QPalette page = window->palette();
    page.setColor(QPalette::Window, p.background());
    window->setPalette(page);
    window->setAutoFillBackground(true);
    auto failing = []() -> QCoro::Task<void> {
        throw std::runtime_error("No space left on the station's disk");
        co_return;
    };
    runReporting(window.get(), failing());
    ToastHost* host = ToastHost::of(window.get());
    ASSERT_TRUE(spinUntil([&] { return host->current() && host->current()->isVisible(); }));
    QWidget* message = host->current();
    EXPECT_EQ(message->width(), 420);

    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const QString dir = qEnvironmentVariable("TARNWICK_SHOT_DIR"); !dir.isEmpty())
        image.save(dir + QStringLiteral("/short-message.png"));
    const QRect box = message->geometry();
    int filled = 0;
    int inverted = 0;
    int total = 0;
    for (int y = box.top() + 6; y <= box.bottom() - 6; ++y)
        for (int x = box.left() + 6; x <= box.right() - 6; ++x) {
            const QRgb pixel = image.pixel(x, y);
            ++total;
            filled += pixel == p.text().rgb();
            // Glyph cores; their anti-aliased edges lie between the two colours.
            inverted += std::abs(qGray(pixel) - qGray(p.background().rgb())) < 16;
        }
    ASSERT_GT(total, 0);
    EXPECT_GT(filled * 10, total * 7) << "most of the box is the text colour";
    EXPECT_GT(inverted, 0) << "the text is drawn in the background colour";
    EXPECT_EQ(image.pixel(box.topLeft()), p.background().rgb()) << "rounded corner";
    EXPECT_EQ(image.pixel(box.center().x(), box.top() + 1), p.text().rgb());
}

TEST_F(CopyTest, CopyButtonAndCopyableTextCopyTheirValues)
{
    CopyButton button(QStringLiteral("ssh root@web-1"));
    QTest::mouseClick(button.button(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ssh root@web-1");
    EXPECT_TRUE(button.isCopied());
    EXPECT_EQ(button.button()->toolTip(), "Copied");

    CopyableText text({.text = QStringLiteral("root@web-1:22"),
                          .copyValue = QStringLiteral("web-1"),
                          .prefix = QStringLiteral("("),
                          .suffix = QStringLiteral(")")},
        window.get());
    text.resize(text.sizeHint());
    text.show();
    EXPECT_EQ(text.tooltipText(), "Click to copy");
    QTest::mouseClick(&text, Qt::LeftButton, {}, text.textRect().center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "web-1");
    EXPECT_TRUE(text.isCopied());
    EXPECT_EQ(text.tooltipText(), "Copied");
    EXPECT_TRUE(text.hasPendingTimer());

    // Too narrow for the whole line: the prefix, the text and the suffix (7, 24 and 6
    // characters) share the width in proportion to their lengths, each taking at most what it
    // needs, so all three are cut alike and none is dropped.
    CopyableText narrow({.text = QStringLiteral("twb6627.example.internal"),
                            .copyValue = QStringLiteral("twb6627.example.internal"),
                            .prefix = QStringLiteral("deploy@"),
                            .suffix = QStringLiteral(":50022")},
        window.get());
    const int full = narrow.sizeHint().width();
    narrow.resize(full, narrow.sizeHint().height());
    const qreal prefixNeeds = narrow.textRect().left();
    const qreal textNeeds = narrow.textRect().width();
    const qreal suffixNeeds = full - 1 - prefixNeeds - textNeeds;
    for (const int width : {full - 10, full / 2, 60}) {
        narrow.resize(width, narrow.sizeHint().height());
        const QRect t = narrow.textRect();
        const qreal prefix = std::min(prefixNeeds, width * 7.0 / 37);
        const qreal text = std::min(textNeeds, width * 24.0 / 37);
        EXPECT_NEAR(t.left(), prefix, 1) << width;
        EXPECT_NEAR(t.width(), text, 1.5) << width;
        EXPECT_GT(width - (t.right() + 1), std::min(suffixNeeds, width * 6.0 / 37) - 1.5) << width;
    }
    narrow.resize(full / 2, narrow.sizeHint().height());
    EXPECT_LT(narrow.textRect().left(), prefixNeeds - 1) << "the prefix is cut too";
    EXPECT_LT(narrow.textRect().width(), textNeeds - 1);

    // Turned off by its owner: the copied state and the hover end at once.
    text.setInputs({.text = QStringLiteral("root@web-1:22"),
        .copyValue = QStringLiteral("web-1"),
        .enabled = false});
    EXPECT_FALSE(text.isCopied());
    EXPECT_FALSE(text.isHovered());
    EXPECT_FALSE(text.hasPendingTimer());
}

// A loader that waits until the test releases it, then answers or fails.
struct GatedLoader {
    QTimer gate;
    enum class Answer { value, error, fail } answer = Answer::value;
    int calls = 0;

    GatedLoader() { gate.setSingleShot(true); }

    SavedSecretLoader loader()
    {
        return [this]() -> QCoro::Task<SavedSecret> {
            ++calls;
            co_await NextSignal(&gate, &QTimer::timeout);
            if (answer == Answer::fail)
                throw std::runtime_error("keychain unavailable");
            if (answer == Answer::error)
                co_return SavedSecret::ofError(
                    QStringLiteral("System authentication did not succeed"));
            co_return SavedSecret::ofValue(QStringLiteral("hunter2"));
        };
    }
};

class PasswordFieldTest : public test::WindowTest {
protected:
    // A field holding "kept" whose reveal has run to the end with `answer`.
    std::unique_ptr<PasswordField> revealed(GatedLoader& loader, GatedLoader::Answer answer)
    {
        loader.answer = answer;
        auto field = std::make_unique<PasswordField>(
            PasswordFieldOptions {
                .key = QStringLiteral("server.password"), .loadSaved = loader.loader()},
            window.get());
        field->edit()->setText(QStringLiteral("kept"));
        field->revealSaved();
        loader.gate.start(0);
        EXPECT_TRUE(spinUntil([&] { return !field->isLoading(); }));
        return field;
    }
};

TEST_F(PasswordFieldTest, WithoutALoaderOnlyTheShowButton)
{
    PasswordField field({.key = QStringLiteral("server.password")}, window.get());
    EXPECT_EQ(field.revealButton(), nullptr);
    EXPECT_EQ(field.edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field.showButton()->toolTip(), "Show");
    QTest::mouseClick(field.showButton(), Qt::LeftButton);
    EXPECT_TRUE(field.isShown());
    EXPECT_EQ(field.edit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field.showButton()->toolTip(), "Hide");
}

TEST_F(PasswordFieldTest, RevealFillsTheSecretAndShowsIt)
{
    GatedLoader loader;
    PasswordField field(
        {.key = QStringLiteral("server.password"), .loadSaved = loader.loader()}, window.get());
    field.edit()->setText(QStringLiteral("old"));
    QTest::mouseClick(field.revealButton(), Qt::LeftButton);
    EXPECT_TRUE(field.isLoading());
    EXPECT_FALSE(field.revealButton()->isEnabled());
    field.revealSaved();
    EXPECT_EQ(loader.calls, 1) << "a second reveal while loading does nothing";
    loader.gate.start(0);
    ASSERT_TRUE(spinUntil([&] { return !field.isLoading(); }));
    EXPECT_EQ(field.edit()->text(), "hunter2");
    EXPECT_TRUE(field.isShown());
    EXPECT_TRUE(field.revealButton()->isEnabled());
}

TEST_F(PasswordFieldTest, RevealErrorIsShownUntilTheUserTypes)
{
    GatedLoader loader;
    auto field = revealed(loader, GatedLoader::Answer::error);
    EXPECT_EQ(field->error(), "System authentication did not succeed");
    EXPECT_EQ(field->edit()->text(), "kept");
    EXPECT_FALSE(field->isShown());
    QTest::keyClicks(field->edit(), QStringLiteral("x"));
    EXPECT_EQ(field->error(), "");
}

TEST_F(PasswordFieldTest, FailingLoaderLeavesTheFieldAsItWas)
{
    GatedLoader loader;
    auto field = revealed(loader, GatedLoader::Answer::fail);
    EXPECT_EQ(field->edit()->text(), "kept");
    EXPECT_EQ(field->error(), "");
    EXPECT_FALSE(field->isShown());
    EXPECT_TRUE(field->revealButton()->isEnabled());
}

// Which loader closures exist: the loader checks that its own closure outlived its wait.
struct ClosureProbe {
    std::set<const ClosureProbe*>* live;
    explicit ClosureProbe(std::set<const ClosureProbe*>* l)
        : live(l)
    {
        live->insert(this);
    }
    ClosureProbe(const ClosureProbe& o)
        : live(o.live)
    {
        live->insert(this);
    }
    ~ClosureProbe() { live->erase(this); }
};

TEST_F(PasswordFieldTest, FieldGoneBeforeTheLoaderAnswers)
{
    QTimer gate;
    gate.setSingleShot(true);
    std::set<const ClosureProbe*> live;
    bool resumed = false;
    bool closureOutlivedTheWait = false;
    SavedSecretLoader loader = [probe = ClosureProbe(&live), &gate, &live, &resumed,
                                   &closureOutlivedTheWait]() -> QCoro::Task<SavedSecret> {
        const ClosureProbe* own = &probe;
        co_await NextSignal(&gate, &QTimer::timeout);
        resumed = true;
        closureOutlivedTheWait = live.contains(own);
        co_return SavedSecret::ofValue(QStringLiteral("hunter2"));
    };
    auto* field = new PasswordField(
        {.key = QStringLiteral("server.password"), .loadSaved = loader}, window.get());
    loader = nullptr;
    QTest::mouseClick(field->revealButton(), Qt::LeftButton);
    delete field;
    gate.start(0);
    ASSERT_TRUE(spinUntil([&] { return resumed; }));
    EXPECT_TRUE(closureOutlivedTheWait) << "the loader ran from a closure freed with the field";
}

} // namespace
} // namespace tarnwick
