// The shared name dialog, the folder chooser, and the cloud fill.
#include "cloud/cloud_usage.h"
#include "state/folder_tree.h"
#include "cloud/move_dialog.h"
#include "l10n/localization.h"
#include "widgets/name_dialog.h"
#include "snippets/snippet_store.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"
#include "widgets/app_text_field.h"
#include "widgets/dialog_surface.h"
#include "widgets/form_row.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick::test {

namespace {

// Drives the name and move dialogs as a user would, and checks the functions for stems and cloud
// usage against plain values. Each dialog is a coroutine: a test starts it, waits until its field
// or first row shows, works controls found by object name, and waits for the outer optional to be
// filled, which happens once the dialog returns. The inner optional is the dialog's own answer.
// The Dialogs fixture supplies English texts and a visible window and closes leftovers; MoveDialog
// adds a folder tree built from scripts.
template <class T = QWidget> T* shown(QWidget* root, const QString& name)
{
    for (T* w : root->findChildren<T*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// Asks for a name and puts the answer in `out` once the dialog closes.
QCoro::Task<void> askName(
    QWidget* context, NameDialogOptions options, std::optional<std::optional<QString>>* out)
{
    *out = co_await showNameDialog(context, std::move(options));
}

class Dialogs : public testing::Test {
protected:
    void SetUp() override
    {
        // Set for each test, before a dialog is built, so the expected English texts do not depend
        // on which test ran earlier.
        useLocalizations(AppLocalizationsEn());
        window.resize(900, 700);
        window.show();
    }
    void TearDown() override
    {
        for (auto* d : window.findChildren<QDialog*>())
            d->reject();
        // Rejecting may not hide a dialog at once, so the event loop runs until none is visible
        // and nothing is left closing when the window is destroyed.
        spinUntil([this] {
            for (auto* d : window.findChildren<QDialog*>())
                if (d->isVisible())
                    return false;
            return true;
        });
    }
    // Until a visible control of that name has the keyboard focus.
    bool focused(const QString& name)
    {
        // Focus can arrive later than visibility, so both are polled together; the widget is
        // looked up afresh on each try.
        return spinUntil([&] {
            QWidget* w = shown(&window, name);
            return w && w->hasFocus();
        });
    }

    QWidget window;
};

// The stem ends at the last dot, so archive.tar.gz keeps archive.tar. A leading dot does not count
// as the start of an extension: .env is all stem, like a name with no dot.
TEST(NameDialog, StemSelection)
{
    struct Case {
        QString name;
        qsizetype length;
    };
    for (const Case& c : std::vector<Case> {
             {"report.final.pdf", 12}, // report.final
             {"archive.tar.gz", 11}, // archive.tar
             {".env", 4},
             {"Makefile", 8},
             {"", 0},
         })
        EXPECT_EQ(stemLength(c.name), c.length) << c.name.toStdString();
}

TEST_F(Dialogs, TheFolderFormTrimsWhatItGivesAndSelectsTheStem)
{
    // Collects the text of each validator call, which shows both when the dialog validates and
    // what it passes.
    std::vector<QString> seen;
    NameDialogOptions options;
    options.title = "Rename";
    options.initial = "report.final.pdf";
    options.note = "A note";
    options.selectStem = true;
    options.validator = [&seen](const QString& text) -> std::optional<QString> {
        seen.push_back(text);
        if (text.trimmed().isEmpty())
            return QString("Required");
        return std::nullopt;
    };
    // The outer optional stays empty while the dialog is open; it is filled with whatever the
    // dialog returns.
    std::optional<std::optional<QString>> answer;
    auto asking = askName(&window, options, &answer);
    ASSERT_TRUE(focused("cloud.folder.name"));
    auto* field = shown<QLineEdit>(&window, "cloud.folder.name");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->selectedText(), "report.final");
    // No hint was set in the options, so this is the dialog's default.
    EXPECT_EQ(field->placeholderText(), "e.g. nginx");
    EXPECT_TRUE(field->hasFocus());
    ASSERT_NE(shown<QLabel>(&window, "cloud.folder.note"), nullptr);
    EXPECT_NE(field->parentWidget()->findChild<QLabel*>(), nullptr);
    bool inRow = false;
    // Walks up the parents because the row need not be the field's direct parent.
    for (QWidget* w = field; w; w = w->parentWidget())
        inRow = inRow || qobject_cast<FormRow*>(w);
    EXPECT_TRUE(inRow) << "the field sits in a Name row";

    field->setText("   ");
    shown<QAbstractButton>(&window, "cloud.folder.save")->click();
    EXPECT_FALSE(answer.has_value());
    EXPECT_NE(shown(&window, "cloud.folder.name"), nullptr) << "a refused name keeps it open";
    field->setText("  new name.pdf ");
    // Return in the field must save just as the button does.
    emit field->returnPressed();
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    // Two entries for two attempts to save: the setText calls add none, so validation waits for
    // Save or Return. The text is trimmed only in the answer, after the validator has accepted it.
    EXPECT_EQ(seen, (std::vector<QString> {"   ", "  new name.pdf "}))
        << "the validator sees the text as typed";
    EXPECT_EQ(answer->value(), "new name.pdf");
}

// Every caller gets the same dialog: the "Name" row 460 wide, the default hint when it gives
// none, and a refusal that stays while the user types, until the next Save.
TEST_F(Dialogs, EveryNameDialogIsTheNameRow)
{
    struct Case {
        bool zh;
        const char* hint;
        const char* label;
        const char* shownHint;
    } cases[] = {
        {false, "", "Name", "e.g. nginx"},
        {false, "web.local", "Name", "web.local"},
        {true, "", "名称", "例如:nginx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + std::string(" ") + c.hint);
        // The language is switched before the dialog is opened, so its texts are made in that
        // language.
        useLocalizations(lookupAppLocalizations(QString::fromLatin1(c.zh ? "zh" : "en")));
        NameDialogOptions options;
        options.title = "Rename tab";
        options.initial = "web.local";
        options.hint = QString::fromUtf8(c.hint);
        options.validator = [](const QString& text) -> std::optional<QString> {
            // The limit applies to the trimmed text: web.local has 9 characters and is refused,
            // while the later " web " counts as 3 and passes.
            if (text.trimmed().size() > 5)
                return QStringLiteral("Too long");
            return std::nullopt;
        };
        std::optional<std::optional<QString>> answer;
        auto asking = askName(&window, options, &answer);
        ASSERT_TRUE(focused("cloud.folder.name"));
        auto* field = shown<QLineEdit>(&window, "cloud.folder.name");
        // Without selectStem the whole name is selected; the stem alone would have been web.
        EXPECT_EQ(field->selectedText(), "web.local");
        EXPECT_EQ(field->placeholderText(), QString::fromUtf8(c.shownHint));
        EXPECT_EQ(field->accessibleName(), QString::fromUtf8(c.label));
        FormRow* row = nullptr;
        // Stops at the nearest FormRow above the field, whose label is then compared.
        for (QWidget* w = field; w && !row; w = w->parentWidget())
            row = qobject_cast<FormRow*>(w);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(static_cast<QLabel*>(row->labelView())->text(), QString::fromUtf8(c.label));
        // A null name makes findChildren match on type alone, so this is the first visible
        // surface.
        auto* surface = shown<DialogSurface>(&window, QString());
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->width(), 460 + 2 * 24); // The content and the frame's padding.

        // The error belongs to the AppTextField around the line edit, so the parents are climbed
        // until it is found.
        auto* text = field->parentWidget();
        while (text && !qobject_cast<AppTextField*>(text))
            text = text->parentWidget();
        ASSERT_NE(text, nullptr);
        auto* box = static_cast<AppTextField*>(text);
        shown<QAbstractButton>(&window, "cloud.folder.save")->click();
        EXPECT_EQ(box->error(), "Too long");
        QTest::keyClicks(field, "x");
        EXPECT_EQ(box->error(), "Too long") << "typing leaves the error until the next Save";
        field->setText(" web ");
        shown<QAbstractButton>(&window, "cloud.folder.save")->click();
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->value(), "web");
        // The next round looks for the same object name, so the old field must be gone first or it
        // could be taken for the new one.
        spinUntil([&] { return shown(&window, "cloud.folder.name") == nullptr; });
    }
    // The last case leaves Chinese in force. Tests outside the Dialogs fixture do not reset it
    // themselves.
    useLocalizations(AppLocalizationsEn());
}

class MoveDialog : public Dialogs {
protected:
    void SetUp() override
    {
        Dialogs::SetUp();
        // No folder is created on its own: the tree takes its folders from the scripts' paths.
        // a/b/c/d/e alone yields five levels, from a down to e.
        for (const char* folder : {"a/b/c/d/e", "a/x", "B"})
            run(scripts.add({.command = "true", .folder = folder, .name = "s"}));
    }

    void open(MoveDialogOptions options)
    {
        // The lambda is a coroutine that outlives this function, so it captures nothing and gets
        // what it needs as parameters, which are kept in its frame. The tree and the answer are
        // passed by pointer and must outlive the dialog; both are members.
        auto ask = [](QWidget* w, FolderTree* t, MoveDialogOptions o,
                       std::optional<std::optional<QString>>* out) -> QCoro::Task<void> {
            *out = co_await showMoveDialog(w, *t, std::move(o));
        };
        // Storing the task in a member keeps it past the end of open().
        m_asking.emplace(ask(&window, &tree, std::move(options), &answer));
        ASSERT_TRUE(spinUntil([&] { return row("") != nullptr; }));
    }
    QAbstractButton* row(const QString& path)
    {
        // The top level has the empty path, so its row is named by the prefix alone. Null means
        // that no such row is visible.
        return shown<QAbstractButton>(&window, "cloud.move-" + path);
    }
    QAbstractButton* confirm() { return shown<QAbstractButton>(&window, "cloud.move.confirm"); }

    // The order of declaration matters: the store is built from the settings, and the tree from
    // both.
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    SnippetStore scripts {settings};
    FolderTree tree {"script", scripts, settings};
    std::optional<std::optional<QString>> answer;
    std::optional<QCoro::Task<void>> m_asking;
};

TEST_F(MoveDialog, RowsGoDepthFirstAndTheCurrentFolderCannotBeTheTarget)
{
    // The whole branch under a/b comes before a/x. B follows a, so case does not decide the order;
    // by plain character codes B would come first.
    EXPECT_EQ(moveDialogRows(tree),
        QStringList({"", "a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e", "a/x", "B"}));
    open({.name = "x",
        .icon = AppIcons::scripts,
        .current = QString("a"),
        .problem = [](const QString& path) -> std::optional<QString> {
            if (path == "B")
                return QString("Not there");
            return std::nullopt;
        }});
    ASSERT_NE(row(""), nullptr);
    EXPECT_EQ(row("")->text(), "Top level");
    EXPECT_EQ(row("")->height(), 32);
    EXPECT_EQ(row("")->property("indent").toInt(), 8);
    // The indent grows by 16 for each level: 8 at the top, and 8 + 5 * 16 = 88 at the fifth.
    EXPECT_EQ(row("a/b/c/d/e")->property("indent").toInt(), 88);
    // When a current folder is given, no row starts out picked, so the user has to make a choice.
    for (const auto& path : moveDialogRows(tree))
        EXPECT_FALSE(row(path)->isChecked()) << path.toStdString();
    EXPECT_FALSE(confirm()->isEnabled());
    EXPECT_TRUE(row("a")->accessibleName().contains("Currently here"));
    // Clicking the folder the item is already in must not enable the move.
    row("a")->click();
    EXPECT_FALSE(confirm()->isEnabled());
    // A refused target also leaves the button disabled, but here the reason is shown; the next
    // valid choice has to remove it.
    row("B")->click();
    EXPECT_FALSE(confirm()->isEnabled());
    auto* problem = shown<QLabel>(&window, "cloud.move.problem");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->text(), "Not there");
    row("a/b/c/d/e")->click();
    EXPECT_TRUE(confirm()->isEnabled());
    EXPECT_EQ(shown(&window, "cloud.move.problem"), nullptr);
    confirm()->click();
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->value(), "a/b/c/d/e");
}

TEST_F(MoveDialog, WithoutACurrentFolderTheTopLevelIsPicked)
{
    open({.name = "notes.txt", .icon = AppIcons::cloud});
    EXPECT_TRUE(row("")->isChecked());
    EXPECT_TRUE(confirm()->isEnabled());
    EXPECT_EQ(confirm()->text(), "Move here");
    bool titled = false;
    for (auto* label : window.findChildren<QLabel*>())
        titled = titled
            || (label->isVisible() && label->text() == QString::fromUtf8("Move “notes.txt” to"));
    EXPECT_TRUE(titled);
    confirm()->click();
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    // The empty string is a real answer, the top level, and differs from an empty inner optional.
    EXPECT_EQ(answer->value(), "");
}

// A row chosen without the pointer is chosen: by the toggle or the press of assistive
// technology, by Space or Enter on the focused row, or by the arrow keys from the picked one. Each
// picks the row as a click does: "Move here" is enabled, the row alone reads as checked, and the
// move goes there.
TEST_F(MoveDialog, ARowChosenThroughAssistiveTechnologyOrTheKeyboardIsPicked)
{
    // The assertions return only from this lambda, not from the test, so a missing interface shows
    // up as a failure here and the test carries on.
    const auto act = [](QWidget* w, const QString& action) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(iface, nullptr);
        ASSERT_NE(iface->actionInterface(), nullptr);
        iface->actionInterface()->doAction(action);
    };
    const auto checked
        = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->state().checked; };
    struct Way {
        const char* how;
        std::function<void()> choose;
    };
    // The lambdas look up their rows when they are called, because each round opens a new dialog
    // with new widgets.
    const Way ways[] = {
        {"the toggle", [&] { act(row("a/x"), QAccessibleActionInterface::toggleAction()); }},
        {"the press", [&] { act(row("a/x"), QAccessibleActionInterface::pressAction()); }},
        {"Space",
            [&] {
                row("a/x")->setFocus();
                QTest::keyClick(row("a/x"), Qt::Key_Space);
            }},
        {"Enter",
            [&] {
                row("a/x")->setFocus();
                QTest::keyClick(row("a/x"), Qt::Key_Return);
            }},
        {"the arrow keys",
            [&] {
                // Starts from the row just above a/x in depth-first order, so one press of Down
                // lands on a/x.
                row("a/b/c/d/e")->click();
                row("a/b/c/d/e")->setFocus();
                QTest::keyClick(row("a/b/c/d/e"), Qt::Key_Down);
            }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.how);
        // An answer left from the round before would satisfy the wait for this one at once.
        answer.reset();
        open({.name = "x", .icon = AppIcons::scripts, .current = QString("a")});
        window.activateWindow();
        // Key events and focus need an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(row("a/x"));
        EXPECT_EQ(iface->role(), QAccessible::RadioButton);
        EXPECT_EQ(iface->text(QAccessible::Name), "x");
        // The action a screen reader runs first (AT-SPI's action 0).
        EXPECT_EQ(iface->actionInterface()->actionNames().value(0),
            QAccessibleActionInterface::toggleAction());
        // Nothing is picked yet, so the button becoming enabled below can only come from the way
        // under test.
        EXPECT_FALSE(confirm()->isEnabled());
        way.choose();
        ASSERT_TRUE(spinUntil([&] { return confirm()->isEnabled(); }));
        for (const QString& path : moveDialogRows(tree))
            EXPECT_EQ(checked(row(path)), path == "a/x") << path.toStdString();
        // Toggled again, the picked row stays picked: one row is always the choice.
        act(row("a/x"), QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(checked(row("a/x")));
        EXPECT_TRUE(confirm()->isEnabled());
        act(confirm(), QAccessibleActionInterface::pressAction());
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->value(), "a/x");
        // The finished task is dropped and the old rows must vanish, because open() waits for the
        // top row and would otherwise accept the one from this round.
        m_asking.reset();
        spinUntil([&] { return row("") == nullptr; });
    }
}

TEST(CloudFill, Thresholds)
{
    const auto usage = [](int64_t total, int64_t used, int64_t uploading) {
        protocol::CloudUsage u;
        u.total = total;
        u.used = used;
        u.uploading = uploading;
        return u;
    };
    struct Case {
        const char* what;
        bool storageFull;
        std::optional<protocol::CloudUsage> usage;
        CloudFill fill;
    };
    // Used and uploading bytes count together: 800 + 99 = 899 of 1000 is normal, 800 + 100 = 900
    // is nearly full, and 990 + 10 = 1000 is full. The storage-full flag decides only where there
    // is no total to measure against; with a total, the numbers win.
    for (const Case& c : std::vector<Case> {
             {"no record", false, std::nullopt, CloudFill::normal},
             {"no total", false, usage(0, 50, 0), CloudFill::normal},
             {"one byte below 90 %", false, usage(1000, 800, 99), CloudFill::normal},
             {"exactly 90 %", false, usage(1000, 800, 100), CloudFill::nearlyFull},
             {"exactly the total", false, usage(1000, 1000, 0), CloudFill::full},
             {"above the total", false, usage(1000, 1500, 0), CloudFill::full},
             // An item larger than the room left: the space is not full for it.
             {"a storage-full hold with room", true, usage(1000, 10, 0), CloudFill::normal},
             {"a storage-full hold with little room", true, usage(1000, 950, 0),
                 CloudFill::nearlyFull},
             {"a storage-full hold at the total", true, usage(1000, 990, 10), CloudFill::full},
             {"a storage-full hold without a total", true, usage(0, 10, 0), CloudFill::full},
             {"a storage-full hold without a record", true, std::nullopt, CloudFill::full},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cloudFillOf(c.storageFull, c.usage), c.fill);
    }
    // The bar's shares and the free space.
    EXPECT_EQ(cloudUsedShare(usage(0, 10, 0)), 0);
    EXPECT_EQ(cloudFreeBytes(usage(0, 0, 0)), 0);
    // 1500 of 1000 would be a share of 1.5; it is capped at 1, and the free space below stops at 0
    // instead of going to -500.
    EXPECT_EQ(cloudUsedShare(usage(1000, 1500, 0)), 1);
    EXPECT_EQ(cloudFreeBytes(usage(1000, 1500, 0)), 0);
    EXPECT_DOUBLE_EQ(cloudUsedShare(usage(1000, 250, 250)), 0.25);
    // The reserved share is measured from the start of the bar and includes what is used: (250 +
    // 250) / 1000 = 0.5, so the reserved band itself runs from 0.25 to 0.5.
    EXPECT_DOUBLE_EQ(cloudReservedShare(usage(1000, 250, 250)), 0.5);
    EXPECT_EQ(cloudReservedShare(usage(1000, 1000, 50)), cloudUsedShare(usage(1000, 1000, 50)))
        << "no reserved band once the space is used up";
    // Uploading bytes are taken off as well: 1000 - 250 - 250 = 500.
    EXPECT_EQ(cloudFreeBytes(usage(1000, 250, 250)), 500);
}

} // namespace

} // namespace tarnwick::test
