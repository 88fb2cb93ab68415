// The kit as assistive technology sees it: every control of the gallery's page has a name and
// the role of what it is, in the state it shows; the painted controls work from the keyboard.
#include "widget_fixture.h"

#include "gallery_page.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_segmented.h"
#include "widgets/app_switch.h"
#include "widgets/app_tabs.h"
#include "widgets/copyable_text.h"
#include "widgets/form_row.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_accessibility.h"
#include "widgets/radio_options.h"
#include "widgets/setting_card.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <functional>

namespace tarnwick {
namespace {

using Role = QAccessible::Role;

// Roles of things a user operates; each must carry a name.
bool isControlRole(Role role)
{
    // Containers such as a tab list fall through to the default: the gallery test still checks
    // their role through its table, but they need no name and are not counted as controls.
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::EditableText:
    case QAccessible::MenuItem:
        return true;
    default:
        return false;
    }
}

// One node of the accessibility tree as walk() met it. The interface is not owned here, so a list
// of these is read only while the widgets behind it are alive.
struct Seen {
    QAccessibleInterface* iface;
    QString className; // Of the widget behind it; empty for a part drawn inside a control.
    // Class of the nearest ancestor that has an object, which for a drawn part is the control that
    // draws it.
    QString parentClass;
};

// Appends the node and then its children, depth first, to the list. An invisible node ends its
// branch: nothing below it is visited, so a page has to be shown before it is walked.
void walk(QAccessibleInterface* iface, const QString& parentClass, QList<Seen>& out)
{
    if (!iface || iface->state().invisible)
        return;
    QObject* object = iface->object();
    // metaObject() gives the exact class with its namespace, so the tables below spell out
    // "tarnwick::AppButton", and a subclass would need an entry of its own.
    const QString cls = object ? QString::fromLatin1(object->metaObject()->className()) : QString();
    out.append({iface, cls, parentClass});
    // A node without an object hands on the class it was given, so parts nested in parts still
    // lead back to their control.
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), cls.isEmpty() ? parentClass : cls, out);
}

class AccessibilityTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        test::WindowTest::SetUp();
        useLocalizations(AppLocalizationsEn());
    }
};

TEST_F(AccessibilityTest, EveryControlOfTheGalleryHasANameAndItsRole)
{
    // Declared before the page and so destroyed after it: what controlsPage() puts here outlives
    // the widgets.
    std::vector<std::unique_ptr<QObject>> keep;
    std::unique_ptr<QWidget> page(gallery::controlsPage(keep));
    page->resize(page->sizeHint());
    // Both passes skip what is not visible, the tree walk and the search for focusable widgets, so
    // without this there would be nothing to check.
    page->show();
    QList<Seen> seen;
    walk(QAccessible::queryAccessibleInterface(page.get()), QString(), seen);

    // The role each kind of control must have (by the class behind it, or for parts drawn
    // inside a control, by that control's class).
    const QHash<QString, Role> expected {
        {"tarnwick::AppButton", QAccessible::Button},
        {"tarnwick::AppIconButton", QAccessible::Button},
        {"tarnwick::AppSwitch", QAccessible::CheckBox},
        {"tarnwick::AppCheckbox", QAccessible::CheckBox},
        {"tarnwick::AppCheckBadge", QAccessible::CheckBox},
        {"tarnwick::CopyableText", QAccessible::Button},
        {"tarnwick::HoverTap", QAccessible::Button},
        {"tarnwick::AppTabs", QAccessible::PageTabList},
        {"QLineEdit", QAccessible::EditableText},
        {"QPlainTextEdit", QAccessible::EditableText},
    };
    // AppTabs stands in both tables: the strip itself is the tab list, and each tab drawn in it is
    // a page tab.
    const QHash<QString, Role> expectedParts {
        {"tarnwick::AppSegmented", QAccessible::RadioButton},
        {"tarnwick::AppTabs", QAccessible::PageTab},
    };
    QSet<QString> classesMet;
    int radioOptions = 0;
    int controls = 0;
    for (const Seen& s : seen) {
        const Role role = s.iface->role();
        const QString name = s.iface->text(QAccessible::Name);
        const QString what
            = (s.className.isEmpty() ? s.parentClass + " part" : s.className) + " \"" + name + "\"";
        if (s.className.isEmpty()) {
            // A part drawn by a control missing from the table stops the test, so a newly painted
            // control cannot pass with its parts unchecked.
            ASSERT_TRUE(expectedParts.contains(s.parentClass)) << what.toStdString();
            EXPECT_EQ(role, expectedParts.value(s.parentClass)) << what.toStdString();
        } else if (expected.contains(s.className)) {
            EXPECT_EQ(role, expected.value(s.className)) << what.toStdString();
        }
        // The options are recognised by their parent, since their own class has no entry in the
        // table above.
        if (s.parentClass == "tarnwick::RadioOptions" && !s.className.isEmpty()) {
            EXPECT_EQ(role, QAccessible::RadioButton) << what.toStdString();
            ++radioOptions;
        }
        // A drawn part counts as a meeting with the control that draws it.
        classesMet.insert(s.className.isEmpty() ? s.parentClass : s.className);
        if (isControlRole(role)) {
            ++controls;
            EXPECT_FALSE(name.trimmed().isEmpty()) << "no name: " << what.toStdString();
        }
    }
    // Without this, a control dropped from the gallery would leave its entry in the table passing
    // with nothing compared.
    for (const QString& cls : expected.keys())
        EXPECT_TRUE(classesMet.contains(cls)) << "not on the page: " << cls.toStdString();
    EXPECT_GT(radioOptions, 0);
    // A floor against an empty or cut-short walk, in which the loop above would find nothing to
    // fail on.
    EXPECT_GT(controls, 40);

    // Every control that Tab reaches is one of them: nothing focusable is left unnamed.
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // A widget with a focus proxy passes its focus on; the proxy is judged by itself if it is
        // on the page.
        if (!w->isVisible() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        if (qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
            continue; // A scroll area's viewport.
        // This also reaches focusable widgets whose role isControlRole() does not list, which the
        // walk let through without a name.
        EXPECT_FALSE(accessibleNameOf(w).trimmed().isEmpty())
            << "unnamed focusable " << w->metaObject()->className() << " "
            << w->objectName().toStdString();
    }
}

TEST_F(AccessibilityTest, StatesFollowWhatTheControlsShow)
{
    auto* toggle = new AppSwitch(false);
    FormRow row(QStringLiteral("Proxy"), toggle);
    QAccessibleInterface* toggleIface = QAccessible::queryAccessibleInterface(toggle);
    EXPECT_EQ(toggleIface->text(QAccessible::Name), "Proxy") << "named by its row";
    EXPECT_TRUE(toggleIface->state().checkable);
    EXPECT_FALSE(toggleIface->state().checked);
    // The interface fetched before the change is asked again, so its state must be read from the
    // switch at each call, not kept from the first.
    toggle->setValue(true);
    EXPECT_TRUE(toggleIface->state().checked);

    AppButton disabled(AppButton::Kind::filled, QStringLiteral("Save"));
    disabled.setEnabled(false);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&disabled)->state().disabled);

    // The first argument is an option's value, not an index: 2 is the value of "Dark", which is
    // child 1.
    AppSegmented segmented(2, {{1, QStringLiteral("Light")}, {2, QStringLiteral("Dark")}});
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(&segmented);
    ASSERT_EQ(bar->childCount(), 2);
    EXPECT_FALSE(bar->child(0)->state().checked);
    EXPECT_TRUE(bar->child(1)->state().checked);
    EXPECT_EQ(bar->child(1)->text(QAccessible::Name), "Dark");

    // Here the second argument is an index, and the current tab is told as selected, not as
    // checked.
    AppTabs tabs({QStringLiteral("General"), QStringLiteral("About")}, 0);
    QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(&tabs);
    EXPECT_TRUE(strip->child(0)->state().selected);
    tabs.setIndex(1);
    // Both tabs are asked, so a strip that marks the new tab without releasing the old one fails.
    EXPECT_FALSE(strip->child(0)->state().selected);
    EXPECT_TRUE(strip->child(1)->state().selected);

    AppIconButton close(AppIcon {0xE1B2}, 16, QStringLiteral("Close"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&close)->text(QAccessible::Name), "Close");
}

TEST_F(AccessibilityTest, PaintedControlsWorkFromTheKeyboardAndThroughTheirActions)
{
    AppSegmented segmented(1, {{1, QStringLiteral("Light")}, {2, QStringLiteral("Dark")}}, false,
        30, {}, window.get());
    segmented.show();
    QSignalSpy segmentChanged(&segmented, &AppSegmented::changed);
    QTest::keyClick(&segmented, Qt::Key_Right);
    ASSERT_EQ(segmentChanged.count(), 1);
    // The signal's argument is itself a QVariant, so it is unwrapped once before it is read as a
    // number: Right moves from value 1 to value 2.
    EXPECT_EQ(segmentChanged.first().first().value<QVariant>().toInt(), 2);
    QAccessibleInterface* part = QAccessible::queryAccessibleInterface(&segmented)->child(1);
    part->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The control only reports and nobody here sets its value, so "Dark" is still unselected when
    // pressed through its action, and the count goes from 1 to 2.
    EXPECT_EQ(segmentChanged.count(), 2);

    AppTabs tabs({QStringLiteral("General"), QStringLiteral("Terminal")}, 0, window.get());
    QSignalSpy tabChanged(&tabs, &AppTabs::changed);
    QTest::keyClick(&tabs, Qt::Key_Right);
    ASSERT_EQ(tabChanged.count(), 1);
    EXPECT_EQ(tabChanged.first().first().toInt(), 1);

    AppSwitch toggle(false, window.get());
    QSignalSpy toggled(&toggle, &AppSwitch::changed);
    QTest::keyClick(&toggle, Qt::Key_Space);
    QAccessible::queryAccessibleInterface(&toggle)->actionInterface()->doAction(
        QAccessibleActionInterface::toggleAction());
    // One report from the Space key and one from the toggle action.
    EXPECT_EQ(toggled.count(), 2);

    int taps = 0;
    HoverTap tap(
        new QLabel(QStringLiteral("web-1")), [&] { ++taps; }, true, {}, 3, window.get());
    // No name was given to the HoverTap, so it takes the text of the label inside it.
    EXPECT_EQ(accessibleNameOf(&tap), "web-1");
    EXPECT_TRUE(tap.focusPolicy() & Qt::TabFocus);
    QTest::keyClick(&tap, Qt::Key_Return);
    EXPECT_EQ(taps, 1);

    CopyableText text({.text = QStringLiteral("10.0.0.1"), .copyValue = QStringLiteral("10.0.0.1")},
        window.get());
    QTest::keyClick(&text, Qt::Key_Space);
    EXPECT_TRUE(text.isCopied());
}

TEST_F(AccessibilityTest, SettingCardNamesItsControlByItsTitle)
{
    auto* toggle = new AppSwitch(true);
    SettingCard card(
        QStringLiteral("Check for updates"), QStringLiteral("At start-up."), {.trailing = toggle});
    EXPECT_EQ(accessibleNameOf(toggle), "Check for updates");

    // A button says what it does; the card's title does not replace its label.
    auto* add = new AppButton(AppButton::Kind::text, QStringLiteral("New token"));
    SettingCard tokens(
        QStringLiteral("Tokens"), QStringLiteral("Each tool gets its own."), {.trailing = add});
    EXPECT_EQ(accessibleNameOf(add), "New token");
    auto* icon = new AppIconButton(AppIcons::servers, 16, QStringLiteral("Copy address"));
    SettingCard address(QStringLiteral("Address"), {}, {.trailing = icon});
    EXPECT_EQ(accessibleNameOf(icon), "Copy address");
}

TEST_F(AccessibilityTest, ALabelsTextIsReadableWhateverItIsNamed)
{
    struct Case {
        const char* name; // What the owner named it; empty: none.
        Qt::TextFormat format;
        const char* text;
        // The name expected: the owner's if there is one, otherwise the label's own text.
        const char* readName;
        // What the text interface must give whatever the name is, as plain characters without
        // markup.
        const char* readText;
    };
    const Case cases[] = {
        {"Recovery code", Qt::PlainText, "ABCD-EFGH-1234", "Recovery code", "ABCD-EFGH-1234"},
        {"", Qt::PlainText, "Saved to /home/ada", "Saved to /home/ada", "Saved to /home/ada"},
        {"", Qt::RichText, "<b>Bold</b> words", "Bold words", "Bold words"},
        {"Config", Qt::PlainText, "{\n  \"url\": 1\n}", "Config", "{\n  \"url\": 1\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QLabel label(QString::fromUtf8(c.text));
        label.setTextFormat(c.format);
        // An empty string counts as no name, which is what sends the second and third cases back
        // to the label's text.
        label.setAccessibleName(QString::fromUtf8(c.name));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&label);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::StaticText);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.readName));
        QAccessibleTextInterface* text = iface->textInterface();
        ASSERT_NE(text, nullptr);
        // The count is of characters shown: for "<b>Bold</b> words" the range is 0 to 10, not the
        // 17 characters of the source.
        EXPECT_EQ(text->text(0, text->characterCount()), QString::fromUtf8(c.readText));
    }
}

} // namespace
} // namespace tarnwick
