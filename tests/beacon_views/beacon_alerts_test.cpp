// The alert rules and history offscreen: what Save reads from the fields, what blocks it, the
// fields after a save, and the firing and history blocks.
#include "beacon/beacon_alerts_view.h"
#include "beacon/beacon_detail_cards.h"
#include "beacon_views/beacon_fixtures.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "shell/shell_widths.h"
#include "widgets/app_button.h"
#include "widgets/app_switch.h"
#include "widgets/modal_route.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

BeaconRule rule(BeaconAlertKind kind, bool enabled, std::optional<double> threshold,
    std::optional<int64_t> minutes)
{
    BeaconRule r;
    r.kind = kind;
    r.enabled = enabled;
    r.threshold = threshold;
    r.minutes = minutes;
    return r;
}

// The tests lean on these values. Memory and inode are the two rules that are off. The offline
// threshold of 90 and the restart's 3 and 7 have no visible field, so a save can only send them by
// carrying them over from here.
std::vector<BeaconRule> storedRules()
{
    return {rule(BeaconAlertKind::offline, true, 90, 5), rule(BeaconAlertKind::cpu, true, 80, 5),
        rule(BeaconAlertKind::memory, false, 90, 10), rule(BeaconAlertKind::disk, true, 90, 5),
        rule(BeaconAlertKind::load, true, 1.5, 10), rule(BeaconAlertKind::inode, false, 90, 5),
        rule(BeaconAlertKind::reboot, true, 3, 7)};
}

// A store standing in for the agent service's answer: it keeps what it is sent, as the
// session's answer would after a save, or refuses.
struct Store {
    // The last list accepted. A refused save leaves it as it was.
    std::vector<BeaconRule> sent;
    std::optional<QString> refusal;
    // Counts refused saves too, so a save the view blocked itself (0) can be told from one that
    // was sent and refused (1).
    int saves = 0;
};

// Nothing is awaited in the body, so it runs to its end once started, and the tests can check the
// outcome straight after save() without running an event loop. The store and view are held by
// pointer and must outlive the task; the rules are taken by value.
QCoro::Task<std::optional<QString>> store(
    Store* s, BeaconAlertsView* view, std::vector<BeaconRule> rules)
{
    ++s->saves;
    // Leaves before setInputs, so a refusal hands the view no new rules that could replace the
    // edits.
    if (s->refusal)
        co_return s->refusal;
    // A copy, not a move, because the same list goes back to the view below.
    s->sent = rules;
    // The session notifies with the stored rules before the save completes.
    BeaconAlertsInputs in;
    in.rules = rules;
    in.events = std::vector<BeaconEvent> {};
    view->setInputs(std::move(in));
    co_return std::nullopt;
}

// The save action captures this and takes the addresses of both members when it is called, so an
// Alerts must stay where it was built. The store is declared before the view and so is destroyed
// after it.
struct Alerts {
    Store backing;
    BeaconAlertsView view {BeaconAlertsView::Actions {
        [] {},
        [this](std::vector<BeaconRule> rules) { return store(&backing, &view, std::move(rules)); },
    }};

    Alerts(std::vector<BeaconEvent> events = {})
    {
        useLocalizations(AppLocalizationsEn());
        view.resize(900, 900);
        // A child widget counts as visible only once its window is shown, and the tests check
        // isVisible() on fields and dialogs.
        view.show();
        BeaconAlertsInputs in;
        in.rules = storedRules();
        in.events = std::move(events);
        view.setInputs(std::move(in));
    }
    QLineEdit* threshold(BeaconAlertKind k) { return view.thresholdField(k); }
    QLineEdit* minutes(BeaconAlertKind k) { return view.minutesField(k); }
    // Closes the message dialog a blocked or failed save opened; false when there was none.
    bool closeMessage()
    {
        bool closed = false;
        // The view has no parent, so it is its own window, and the search covers the dialogs
        // parented anywhere under it.
        for (auto* route : view.window()->findChildren<ModalRoute*>()) {
            if (route->isVisible()) {
                route->reject();
                closed = true;
            }
        }
        findKey(view, "x");
        return closed;
    }
    // The reference points into the last accepted list and holds only until the next save replaces
    // it. When the kind is missing, the test is marked failed but goes on with a default rule,
    // since a function that returns a value cannot use a fatal assertion.
    const BeaconRule& sentRule(BeaconAlertKind k)
    {
        for (const BeaconRule& r : backing.sent)
            if (r.kind == k)
                return r;
        static BeaconRule none;
        ADD_FAILURE() << "no rule of that kind sent";
        return none;
    }
};

} // namespace

// At the narrowest page and a wide one, English and Chinese: every rule row, its words and fields
// wrapped where the page is narrow, and Save stand within the page, with nothing to scroll
// sideways to; a switched-off rule dims its words along with its fields.
TEST(BeaconAlerts, RulesAndSaveStayWithinThePageAndAnOffRuleIsDimmed)
{
    for (const bool zh : {false, true}) {
        for (const int width : {ShellSizes::kWorkspaceMin, 980}) {
            Alerts a;
            if (zh)
                useLocalizations(AppLocalizationsZh());
            // The constructor has already set English and filled the view, so the language is
            // changed after it and the rules are given again, starting from empty inputs.
            a.view.setInputs({});
            BeaconAlertsInputs in;
            in.rules = storedRules();
            in.events = std::vector<BeaconEvent> {};
            a.view.setInputs(std::move(in));
            a.view.resize(width, 1100);
            auto* scroll = findKey<QScrollArea>(a.view, "beacon.alerts");
            ASSERT_NE(scroll, nullptr);
            const std::string what = std::to_string(width) + (zh ? " zh" : " en");
            QWidget* page = scroll->viewport();
            // Checks height as well as width, in the viewport's coordinates, so the page must be
            // tall enough for all the rows and Save to stand in it without scrolling.
            const auto within = [&](QWidget* w) {
                return page->rect().contains(QRect(w->mapTo(page, QPoint()), w->size()));
            };
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << what;
            auto* save = findKey(a.view, "beacon.rules.save");
            ASSERT_NE(save, nullptr);
            EXPECT_TRUE(within(save)) << what;
            // Gathered over all the rules: one wrapped row is enough at the narrow width, while at
            // the wide one no row may wrap.
            bool wrapped = false;
            for (const BeaconAlertKind kind : kBeaconAlertKinds) {
                const QString name = QStringLiteral("beacon.rule.") + beaconAlertKindName(kind);
                auto* editor = findKey(a.view, name + QStringLiteral(".editor"));
                ASSERT_NE(editor, nullptr) << name.toStdString();
                int top = -1;
                for (QWidget* part : editor->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                    // Fields a rule does not use are hidden, and their positions would say nothing
                    // about wrapping.
                    if (!part->isVisible())
                        continue;
                    EXPECT_TRUE(within(part)) << what << " " << name.toStdString();
                    // The first visible part sets the row's top, and a later part at another
                    // height means a wrap. Parts at y 0, 0 and 36 give top 0, then wrapped at the
                    // third.
                    wrapped = wrapped || (top >= 0 && part->y() != top);
                    top = top < 0 ? part->y() : top;
                }
                // Must match the rules that storedRules() switches off.
                const bool on = kind != BeaconAlertKind::memory && kind != BeaconAlertKind::inode;
                for (auto* word : editor->findChildren<BeaconText*>())
                    EXPECT_EQ(word->role(), on ? InkRole::textSecondary : InkRole::textMuted)
                        << what << " " << word->text().toStdString();
                EXPECT_EQ(editor->isEnabled(), on) << name.toStdString();
            }
            EXPECT_EQ(wrapped, width == ShellSizes::kWorkspaceMin) << what;
            // Puts English back so that Chinese does not carry over into what runs next.
            useLocalizations(AppLocalizationsEn());
        }
    }
}

TEST(BeaconAlerts, FieldsShowTheStoredRules)
{
    Alerts a;
    // A whole threshold shows no decimals, while the load rule's 1.5 keeps its fraction.
    EXPECT_EQ(a.threshold(BeaconAlertKind::cpu)->text(), QStringLiteral("80"));
    EXPECT_EQ(a.threshold(BeaconAlertKind::load)->text(), QStringLiteral("1.5"));
    EXPECT_EQ(a.minutes(BeaconAlertKind::memory)->text(), QStringLiteral("10"));
    // A switched-off rule's fields cannot be edited until it is switched on.
    EXPECT_FALSE(a.minutes(BeaconAlertKind::memory)->isEnabled());
    EXPECT_TRUE(a.minutes(BeaconAlertKind::cpu)->isEnabled());
    // The fields follow the switch at once, with no save in between.
    findKey<AppSwitch>(a.view, "beacon.rule.memory.enabled")->click();
    EXPECT_TRUE(a.minutes(BeaconAlertKind::memory)->isEnabled());
    // Offline shows minutes only; restart neither.
    EXPECT_FALSE(a.threshold(BeaconAlertKind::offline)->isVisible());
    EXPECT_TRUE(a.minutes(BeaconAlertKind::offline)->isVisible());
    EXPECT_FALSE(a.minutes(BeaconAlertKind::reboot)->isVisible());
}

TEST(BeaconAlerts, SaveReadsTrimmedNumbersAndShowsWhatWasStored)
{
    Alerts a;
    a.threshold(BeaconAlertKind::cpu)->setText(QStringLiteral("85 "));
    a.threshold(BeaconAlertKind::disk)->setText(QStringLiteral("80.50"));
    a.view.save();
    EXPECT_FALSE(a.closeMessage());
    ASSERT_EQ(a.backing.saves, 1);
    // The threshold is optional, and an empty one never equals a number, so this also checks that
    // a value was sent.
    EXPECT_EQ(a.sentRule(BeaconAlertKind::cpu).threshold, 85.0);
    EXPECT_EQ(a.sentRule(BeaconAlertKind::disk).threshold, 80.5);
    // The offline rule keeps its stored threshold, restart its threshold and minutes.
    EXPECT_EQ(a.sentRule(BeaconAlertKind::offline).threshold, 90.0);
    EXPECT_EQ(a.sentRule(BeaconAlertKind::reboot).threshold, 3.0);
    EXPECT_EQ(a.sentRule(BeaconAlertKind::reboot).minutes, 7);
    // The fields show the stored values, and the status says so.
    EXPECT_EQ(a.threshold(BeaconAlertKind::disk)->text(), QStringLiteral("80.5"));
    // The field held "85 " with a space, so reading "85" shows that it was filled again from the
    // stored rule and not left as typed.
    EXPECT_EQ(a.threshold(BeaconAlertKind::cpu)->text(), QStringLiteral("85"));
    EXPECT_EQ(a.view.statusText(), QStringLiteral("Saved"));
    EXPECT_FALSE(a.view.saving());
    // Any edit clears it.
    a.threshold(BeaconAlertKind::cpu)->setFocus();
    // A real key press, because QLineEdit emits textEdited for typing but not for setText().
    QTest::keyClick(a.threshold(BeaconAlertKind::cpu), Qt::Key_1);
    EXPECT_EQ(a.view.statusText(), QString());
}

TEST(BeaconAlerts, ANumberThatIsNotOneBlocksTheSave)
{
    struct Case {
        BeaconAlertKind kind;
        bool threshold;
        const char* text;
        const char* problem;
    } cases[] = {
        {BeaconAlertKind::cpu, true, "85%", "CPU usage: enter a valid number"},
        {BeaconAlertKind::cpu, true, "", "CPU usage: enter a valid number"},
        // Switched off and empty still blocks.
        {BeaconAlertKind::memory, false, "", "Memory usage: enter a valid number"},
        {BeaconAlertKind::offline, false, "5.5", "Offline: enter a valid number"},
    };
    for (const Case& c : cases) {
        Alerts a;
        QLineEdit* f = c.threshold ? a.threshold(c.kind) : a.minutes(c.kind);
        f->setText(QString::fromUtf8(c.text));
        // The reading is checked directly first, then save() is checked to act on it: a message
        // opens and nothing reaches the store.
        const auto reading = a.view.readRules();
        EXPECT_EQ(reading.problem, QString::fromUtf8(c.problem)) << c.text;
        a.view.save();
        EXPECT_TRUE(a.closeMessage()) << c.text;
        EXPECT_EQ(a.backing.saves, 0) << c.text;
        EXPECT_FALSE(a.view.saving());
        // The edit stays.
        EXPECT_EQ(f->text(), QString::fromUtf8(c.text));
    }
    // The first invalid rule in order is the one named.
    Alerts a;
    // Inode is spoiled before CPU on purpose: if the order of editing decided, inode would be
    // named.
    a.threshold(BeaconAlertKind::inode)->setText(QStringLiteral("x"));
    a.threshold(BeaconAlertKind::cpu)->setText(QStringLiteral("y"));
    EXPECT_EQ(a.view.readRules().problem, QStringLiteral("CPU usage: enter a valid number"));
}

TEST(BeaconAlerts, AFailedSaveKeepsTheEdits)
{
    Alerts a;
    a.backing.refusal = QStringLiteral("threshold out of range");
    // 850 is a valid number, so the view sends it, and the refusal comes from the store. That is
    // why one save is counted here and none for text that is not a number.
    a.threshold(BeaconAlertKind::cpu)->setText(QStringLiteral("850"));
    a.view.save();
    EXPECT_TRUE(a.closeMessage());
    EXPECT_EQ(a.backing.saves, 1);
    EXPECT_EQ(a.threshold(BeaconAlertKind::cpu)->text(), QStringLiteral("850"));
    EXPECT_EQ(a.view.statusText(), QString());
    EXPECT_FALSE(a.view.saving());
}

TEST(BeaconAlerts, FiringAndHistory)
{
    {
        Alerts empty;
        EXPECT_NE(findKey(empty.view, "beacon.history.empty"), nullptr);
        EXPECT_EQ(findKey(empty.view, "beacon.firing"), nullptr);
    }
    // Each event gets the same value, threshold and mount, whatever its kind, so the detail texts
    // show which kinds use them. The id becomes part of the widget keys looked up below.
    auto event = [](const char* id, BeaconAlertKind kind, bool resolved, bool notified) {
        BeaconEvent e;
        e.id = QString::fromUtf8(id);
        e.probeName = QStringLiteral("web-1");
        e.kind = kind;
        e.startedAt = beaconNow().addSecs(-600);
        // Without an end time the event is still open, which is what can put it among the firing
        // ones.
        if (resolved)
            e.resolvedAt = beaconNow();
        e.notified = notified;
        e.value = 91.5;
        e.threshold = 90;
        e.mount = QStringLiteral("/data");
        return e;
    };
    Alerts a({event("disk", BeaconAlertKind::disk, false, false),
        event("boot", BeaconAlertKind::reboot, false, true),
        event("old", BeaconAlertKind::cpu, true, true)});
    QWidget* firing = findKey(a.view, "beacon.firing");
    ASSERT_NE(firing, nullptr);
    EXPECT_NE(firing->findChild<QWidget*>("beacon.event.disk"), nullptr);
    // The restart has no end time either, yet it is not listed as firing; it appears in the
    // history alone.
    EXPECT_EQ(firing->findChild<QWidget*>("beacon.event.boot"), nullptr);
    EXPECT_EQ(firing->findChild<QWidget*>("beacon.event.old"), nullptr);
    QWidget* history = findKey(a.view, "beacon.history");
    ASSERT_NE(history, nullptr);
    // Searched from the history block because the firing block has widgets for the same event.
    // 91.5 keeps its decimal and 90 shows none.
    EXPECT_EQ(history->findChild<BeaconText*>("beacon.event.disk.detail")->text(),
        QStringLiteral("Disk space (any mount) · /data: 91.5%, threshold 90%"));
    // The event carries 91.5, 90 and /data as well, but a restart's text leaves them all out.
    EXPECT_EQ(history->findChild<BeaconText*>("beacon.event.boot.detail")->text(),
        QStringLiteral("Server restart"));
    // The mark comes from notified being false, which only the disk event has.
    auto* unsent = history->findChild<QWidget*>("beacon.event.disk.unsent");
    ASSERT_NE(unsent, nullptr);
    EXPECT_EQ(
        unsent->toolTip(), QStringLiteral("Not emailed: the limit of 20 an hour was reached"));
    EXPECT_EQ(history->findChild<QWidget*>("beacon.event.old.unsent"), nullptr);
}

} // namespace tarnwick::test
