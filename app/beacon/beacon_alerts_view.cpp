/*
 * Shows an account's alert rules, firing alerts and alert history, and lets the user edit the
 * rules and save them together. Data enters through setInputs, which picks one of three pages
 * (spinner, error banner or rules) and either rebuilds the page or refreshes parts of it. Edits
 * live in two places: the switches write to m_edited at once, while typed numbers stay in the line
 * edits until readRules parses them. Saving combines both, hands the result to the caller's save
 * action and then reports in the status label or a dialog. The line edits belong to the view
 * rather than to a page, so they must be moved out of a page or rules block before it is
 * discarded.
 */
#include "beacon/beacon_alerts_view.h"

#include "beacon/beacon_detail_cards.h"
#include "beacon/beacon_format.h"
#include "beacon/beacon_parts.h"
#include "beacon/beacon_status.h"
#include "beacon/beacon_view_parts.h"
#include "l10n/localization.h"
#include "monitor/metric_format.h"
#include "theme/app_icons.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_switch.h"
#include "widgets/app_tag.h"
#include "widgets/dialogs.h"
#include "widgets/flow_layout.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/retire_later.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

QString kindName(BeaconAlertKind kind)
{
    return beaconAlertKindName(kind);
}

// A missing value reads as 0 here, whereas percent shows a dash for one.
QString number(const std::optional<double>& v)
{
    return formatAxisNumber(v.value_or(0));
}

QString percent(const std::optional<double>& v)
{
    return v ? formatAxisNumber(*v) + u'%' : QStringLiteral("—");
}

// Compares position by position, so the same rules in another order count as different. setInputs
// uses this to tell a repeat of known rules from a real change.
bool sameRules(const std::vector<BeaconRule>& a, const std::vector<BeaconRule>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].enabled != b[i].enabled
            || a[i].threshold != b[i].threshold || a[i].minutes != b[i].minutes)
            return false;
    }
    return true;
}

// Rows on the palette's block, full width, a divider between neighbours.
class Block final : public QWidget {
public:
    explicit Block(const QList<QWidget*>& rows)
    {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        for (int i = 0; i < rows.size(); ++i) {
            // The divider widget only reserves one pixel of height between two rows. The visible
            // line is drawn by paintEvent, which needs the widget's position, hence the list.
            if (i > 0) {
                auto* divider = new QWidget;
                divider->setFixedHeight(1);
                m_dividers << divider;
                col->addWidget(divider);
            }
            col->addWidget(rows[i]);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& pal = kitPalette();
        pal.block().paint(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        // Each line is inset by 12 pixels on both sides, in step with the rows' own margins: in a
        // block 300 wide it starts at x = 12 and is 276 wide.
        for (QWidget* d : m_dividers)
            p.fillRect(QRect(12, d->y(), width() - 24, 1), pal.border());
    }

private:
    QList<QWidget*> m_dividers;
};

QWidget* heading(const QString& text)
{
    return kitLabel(text, kitSmallTitleFont(), InkRole::text);
}

// Builds one line of the firing or history block: time, probe name, state tag and detail. The
// fixed widths of the first two keep the columns aligned across rows, and the detail takes the
// remaining width.
QWidget* eventRow(const BeaconEvent& event)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("beacon.event.") + event.id);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(12, 8, 12, 8);
    l->setSpacing(10);
    QFont mono = kitPalette().mono().font;
    mono.setPixelSize(12);
    auto* when = new BeaconText(beaconDateTime(event.startedAt), mono, InkRole::textMuted);
    when->setFixedWidth(92);
    l->addWidget(when);
    auto* name = new BeaconText(event.probeName, kitSmallBodyFont(), InkRole::text);
    name->setFixedWidth(140);
    l->addWidget(name);
    // A restart has no resolved state, so its tag stays neutral. Other kinds are a warning until
    // resolvedAt is set, then success.
    AppTone tone = AppTone::neutral;
    if (event.kind != BeaconAlertKind::reboot)
        tone = event.resolvedAt ? AppTone::success : AppTone::warning;
    l->addWidget(new AppTag(beaconEventStateText(event), tone));
    QString detail = beaconKindLabel(kindName(event.kind));
    if (const QString value = beaconEventValueText(event); !value.isEmpty())
        detail += QStringLiteral(" · ") + value;
    auto* detailText = new BeaconText(detail, kitSmallBodyFont(), InkRole::textSecondary);
    detailText->setObjectName(
        QStringLiteral("beacon.event.") + event.id + QStringLiteral(".detail"));
    l->addWidget(detailText, 1);
    // The icon appears only on events that were not emailed. It has no text of its own, so the
    // explanation serves both as tooltip and as accessible name.
    if (!event.notified) {
        auto* mark = new GlyphView(AppIcon {0xE368}, 14, [] { return kitPalette().textMuted(); });
        const QString tip = tx(u"Not emailed: the limit of 20 an hour was reached",
            u"未发送邮件:一小时内已发满 20 封");
        mark->setObjectName(QStringLiteral("beacon.event.") + event.id + QStringLiteral(".unsent"));
        mark->setToolTip(tip);
        mark->setAccessibleName(tip);
        l->addWidget(mark);
    }
    return row;
}

} // namespace

// Joins the parts by hand because each kind has its own wording: an offline event with value 5
// reads "No report for 5 min", and a load threshold gets a "× " in front because it is a multiple
// of the CPU cores.
QString beaconEventValueText(const BeaconEvent& e)
{
    switch (e.kind) {
    case BeaconAlertKind::offline:
        return tx(u"No report for ", u"") + number(e.value) + tx(u" min", u" 分钟没有上报");
    case BeaconAlertKind::reboot:
        return {};
    case BeaconAlertKind::load:
        return number(e.value) + tx(u", threshold ", u",阈值 ") + QStringLiteral("× ")
            + number(e.threshold);
    case BeaconAlertKind::disk:
    case BeaconAlertKind::inode:
        return e.mount.value_or(QString()) + tx(u": ", u":") + percent(e.value)
            + tx(u", threshold ", u",阈值 ") + percent(e.threshold);
    case BeaconAlertKind::cpu:
    case BeaconAlertKind::memory:
        return percent(e.value) + tx(u", threshold ", u",阈值 ") + percent(e.threshold);
    }
    // Reached only for a value outside the listed kinds. The switch has no default case, so a
    // compiler can warn when a new kind is not handled.
    return {};
}

QString beaconEventStateText(const BeaconEvent& e)
{
    // Tested before resolvedAt, so a restart reads the same whether or not that time is set.
    if (e.kind == BeaconAlertKind::reboot)
        return tx(u"Restart", u"重启");
    return e.resolvedAt ? tx(u"Resolved", u"恢复") : tx(u"Fired", u"触发");
}

// The layout stays empty until the first setInputs. As m_shape holds no value before then, that
// call builds a page whatever the inputs are.
BeaconAlertsView::BeaconAlertsView(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
}

// Null when no field was ever made for the kind. Fields come into being in takeOver, for the kinds
// found in the rules, so callers have to check.
QLineEdit* BeaconAlertsView::thresholdField(BeaconAlertKind kind) const
{
    const auto it = m_thresholds.find(kind);
    return it == m_thresholds.end() ? nullptr : it->second;
}

QLineEdit* BeaconAlertsView::minutesField(BeaconAlertKind kind) const
{
    const auto it = m_minutes.find(kind);
    return it == m_minutes.end() ? nullptr : it->second;
}

// Thresholds and minutes here are those last taken over, not what is typed in the fields;
// readRules gives the typed ones.
std::vector<BeaconRule> BeaconAlertsView::editedRules() const
{
    return m_edited;
}

void BeaconAlertsView::setInputs(BeaconAlertsInputs inputs)
{
    m_inputs = std::move(inputs);
    Shape shape = Shape::rules;
    // Loaded rules win over an error: the error page appears only when there are no rules to show.
    if (!m_inputs.rules)
        shape = m_inputs.error ? Shape::failed : Shape::loading;
    // Only rules that differ from the last ones taken over replace the user's edits, so a refresh
    // bringing the same rules leaves half-typed numbers alone. m_taken also survives a spell on
    // the error page, so edits return with the rules page if the rules are unchanged. This runs
    // before m_shape is updated, so on a change of page the rows are built once, by rebuild.
    if (shape == Shape::rules && (!m_taken || !sameRules(*m_taken, *m_inputs.rules)))
        takeOver(*m_inputs.rules);
    // The error page is rebuilt on every call because its text may have changed. A repeated
    // loading state matches neither branch and keeps its spinner.
    if (shape != m_shape || shape == Shape::failed) {
        m_shape = shape;
        rebuild();
    } else if (shape == Shape::rules) {
        fillEvents();
    }
}

QLineEdit* BeaconAlertsView::field(
    std::map<BeaconAlertKind, QLineEdit*>& fields, BeaconAlertKind kind, const QString& name)
{
    // One field per kind and purpose is made and then reused, which keeps its text and its signal
    // connection through every rebuild.
    if (auto it = fields.find(kind); it != fields.end())
        return it->second;
    // Starts as a hidden child of the view; ruleRow moves it into a row and shows it when the kind
    // needs it.
    auto* edit = new QLineEdit(this);
    edit->hide();
    edit->setObjectName(QStringLiteral("beacon.rule.") + kindName(kind) + u'.' + name);
    edit->setFixedWidth(56);
    edit->setAlignment(Qt::AlignCenter);
    QFont mono = kitPalette().mono().font;
    mono.setPixelSize(13);
    edit->setFont(mono);
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    edit->setAccessibleName(beaconKindLabel(kindName(kind)) + u' '
        + (name == QLatin1String("threshold") ? tx(u"threshold", u"阈值")
                                              : tx(u"minutes", u"分钟")));
    // textEdited fires for typing but not for setText, so takeOver can fill the fields without
    // clearing the status. Typing removes an outdated "Saved".
    connect(edit, &QLineEdit::textEdited, this, [this] { setStatus({}); });
    fields[kind] = edit;
    return edit;
}

// Makes the given rules the new starting point and drops unsaved edits in both the switches and
// the fields.
void BeaconAlertsView::takeOver(const std::vector<BeaconRule>& rules)
{
    m_taken = rules;
    m_edited.clear();
    for (const BeaconRule& r : rules) {
        // Keeps one rule per kind: a later duplicate overwrites the earlier one in its place. Disk
        // 80, cpu 90, disk 85 becomes disk 85, cpu 90. The field loop below also runs in order, so
        // the disk field ends on 85 as well.
        auto same = std::find_if(m_edited.begin(), m_edited.end(),
            [&](const BeaconRule& e) { return e.kind == r.kind; });
        if (same != m_edited.end())
            *same = r;
        else
            m_edited.push_back(r);
    }
    for (const BeaconRule& r : rules) {
        QLineEdit* threshold = field(m_thresholds, r.kind, QStringLiteral("threshold"));
        QLineEdit* minutes = field(m_minutes, r.kind, QStringLiteral("minutes"));
        threshold->setText(r.threshold ? beaconRuleNumberText(*r.threshold) : QString());
        minutes->setText(r.minutes ? QString::number(*r.minutes) : QString());
    }
    // On another page there are no rows to refresh; rebuild makes them from m_edited when the
    // rules page comes up.
    if (m_shape == Shape::rules)
        refreshRules();
}

// Starts from each rule in m_edited, which carries the switch state, and overwrites its numbers
// with the parsed field texts. Rules that are switched off are checked too. The first bad number
// ends the reading with a message naming its kind and no rules, so a partial set is never
// returned.
BeaconAlertsView::Reading BeaconAlertsView::readRules() const
{
    Reading out;
    for (const BeaconRule& rule : m_edited) {
        BeaconRule next = rule;
        bool valid = true;
        // Offline rules have only minutes and restart rules have no numbers, so fields they don't
        // show are not checked.
        if (rule.kind != BeaconAlertKind::offline && rule.kind != BeaconAlertKind::reboot) {
            const QLineEdit* f = thresholdField(rule.kind);
            const auto v = beaconReadThreshold(f ? f->text() : QString());
            valid = valid && v.has_value();
            if (v)
                next.threshold = *v;
        }
        // Minutes are skipped once the threshold has failed, since one complaint per rule is
        // enough to stop.
        if (valid && rule.kind != BeaconAlertKind::reboot) {
            const QLineEdit* f = minutesField(rule.kind);
            const auto v = beaconReadMinutes(f ? f->text() : QString());
            valid = v.has_value();
            if (v)
                next.minutes = *v;
        }
        if (!valid) {
            out.problem = beaconKindLabel(kindName(rule.kind))
                + tx(u": enter a valid number", u":请填写有效的数字");
            out.rules.clear();
            return out;
        }
        out.rules.push_back(next);
    }
    return out;
}

QCoro::Task<void> BeaconAlertsView::save()
{
    if (m_saving)
        co_return;
    // The view may be destroyed while the coroutine waits; this pointer then turns null, and
    // members must not be touched after the wait until it is checked.
    QPointer<BeaconAlertsView> self(this);
    Reading reading = readRules();
    if (reading.problem) {
        co_await showMessageDialog(this, tx(u"Rules", u"规则"), *reading.problem);
        co_return;
    }
    // Set before setStatus, which derives the button's enabled state from it: this pair clears the
    // old status and disables Save for the duration.
    m_saving = true;
    setStatus({});
    // A copy held by the coroutine, so the function object outlives the wait even if the view and
    // m_actions do not.
    auto save = m_actions.save;
    std::optional<QString> failure;
    if (save)
        failure = co_await save(std::move(reading.rules));
    if (!self)
        co_return;
    m_saving = false;
    // The button may have been replaced or removed by a rebuild during the wait, hence the check.
    if (m_saveButton)
        m_saveButton->setEnabled(true);
    if (!failure) {
        // The fields show what the service kept.
        if (m_inputs.rules)
            takeOver(*m_inputs.rules);
        setStatus(tx(u"Saved", u"已保存"));
    } else {
        // After a failure m_edited and the fields are left as they are, so the user can try again
        // without retyping.
        co_await showMessageDialog(this, tx(u"Rules", u"规则"), *failure);
    }
}

// The text is also kept in m_status, because the label may not exist now and a later rebuild
// creates it with this text.
void BeaconAlertsView::setStatus(const QString& status)
{
    m_status = status;
    if (m_statusLabel)
        static_cast<QLabel*>(m_statusLabel.data())->setText(status);
    if (m_saveButton)
        m_saveButton->setEnabled(!m_saving);
}

void BeaconAlertsView::rebuild()
{
    // The fields outlive every build.
    for (auto* fields : {&m_thresholds, &m_minutes})
        for (auto& [kind, edit] : *fields) {
            // Must come before the old body is discarded: a field still inside it would be deleted
            // with it, leaving dangling pointers in the maps.
            edit->hide();
            edit->setParent(this);
        }
    // These are plain pointers to widgets inside the old body, so they are dropped along with it.
    m_ruleViews.clear();
    if (m_body) {
        m_body->hide();
        m_body->setParent(nullptr);
        // Deletion waits for the event loop because the rebuild can be reached from a click on a
        // button inside this body, such as Retry, whose signal is still being delivered.
        m_body->deleteLater();
    }
    m_eventsKey.clear();
    QWidget* next = nullptr;
    if (m_shape == Shape::loading) {
        next = beaconCentredSpinner(QStringLiteral("beacon.alerts.loading"));
    } else if (m_shape == Shape::failed) {
        auto* retry = new AppButton(AppButton::Kind::text, tx(u"Retry", u"重试"));
        retry->setObjectName(QStringLiteral("beacon.alerts.retry"));
        connect(retry, &AppButton::clicked, this, [this] {
            if (m_actions.retry)
                m_actions.retry();
        });
        auto* banner = new AppBanner(tx(u"Could not load agent data: ", u"探针数据加载失败:")
                + m_inputs.error.value_or(QString()),
            AppTone::danger, AppIcons::alert, retry);
        banner->setObjectName(QStringLiteral("beacon.alerts.error"));
        banner->setMaximumWidth(560);
        next = new QWidget;
        auto* grid = new QGridLayout(next);
        grid->addWidget(banner, 0, 0, Qt::AlignCenter);
    } else {
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("beacon.alerts"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        makeTransparent(scroll);
        auto* column = new QWidget;
        auto* col = new QVBoxLayout(column);
        col->setContentsMargins(20, 16, 20, 20);
        col->setSpacing(10);
        col->addWidget(kitLabel(tx(u"Alerts", u"告警"), kitFont(20, 600), InkRole::text));
        auto* intro = static_cast<QLabel*>(
            kitLabel(tx(u"These rules apply to every agent. Alerts are emailed to your account: "
                        u"one when an alert fires and one when it resolves, at most 20 an hour.",
                         u"下面的规则对所有探针生效。告警发到账号的邮箱:触发和恢复各发一封,"
                         u"一小时最多 20 封。"),
                kitSmallBodyFont(), InkRole::textSecondary));
        intro->setWordWrap(true);
        col->addWidget(intro);
        m_firing = new QWidget;
        col->addWidget(m_firing);
        col->addWidget(heading(tx(u"Rules", u"规则")));
        m_rulesBlock = new QWidget;
        // refreshRules fetches this layout and adds the rows to it, so it has to exist first.
        m_rulesBlock->setLayout(new QVBoxLayout);
        m_rulesBlock->layout()->setContentsMargins(0, 0, 0, 0);
        col->addWidget(m_rulesBlock);
        auto* saveLine = new QHBoxLayout;
        saveLine->addStretch(1);
        m_statusLabel = kitLabel(m_status, kitSmallBodyFont(), InkRole::textSecondary);
        m_statusLabel->setObjectName(QStringLiteral("beacon.rules.status"));
        saveLine->addWidget(m_statusLabel);
        m_saveButton = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
        m_saveButton->setObjectName(QStringLiteral("beacon.rules.save"));
        m_saveButton->setEnabled(!m_saving);
        // The returned task is dropped on purpose of the connection's form: a QCoro task starts at
        // once and runs on without its handle.
        connect(m_saveButton, &AppButton::clicked, this, [this] { save(); });
        saveLine->addWidget(m_saveButton);
        col->addLayout(saveLine);
        col->addWidget(heading(tx(u"History", u"记录")));
        m_history = new QWidget;
        col->addWidget(m_history);
        col->addStretch(1);
        scroll->setWidget(column);
        next = scroll;
        // Both fill the containers assigned above, so they come after those assignments.
        refreshRules();
        fillEvents();
    }
    m_body = next;
    layout()->addWidget(next);
}

// Brings a row in line with its rule's switch: muted words and a disabled editor when off. The
// numbers stay in the fields. A kind without a row or a rule is ignored.
void BeaconAlertsView::applyEnabled(BeaconAlertKind kind)
{
    const auto views = m_ruleViews.find(kind);
    const auto rule = std::find_if(
        m_edited.begin(), m_edited.end(), [&](const BeaconRule& r) { return r.kind == kind; });
    if (views == m_ruleViews.end() || rule == m_edited.end())
        return;
    const bool on = rule->enabled;
    views->second.toggle->setValue(on);
    views->second.label->setRole(on ? InkRole::text : InkRole::textMuted);
    for (BeaconText* word : views->second.words)
        word->setRole(on ? InkRole::textSecondary : InkRole::textMuted);
    views->second.editor->setEnabled(on);
}

QWidget* BeaconAlertsView::ruleRow(const BeaconRule& rule)
{
    const BeaconAlertKind kind = rule.kind;
    const QString label = beaconKindLabel(kindName(kind));
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("beacon.rule.") + kindName(kind));
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(12, 8, 12, 8);
    l->setSpacing(10);
    auto* toggle = new AppSwitch(rule.enabled);
    toggle->setObjectName(
        QStringLiteral("beacon.rule.") + kindName(kind) + QStringLiteral(".enabled"));
    toggle->setAccessibleName(label);
    // Captures the kind rather than the rule, since takeOver rebuilds m_edited and a reference
    // into it would not last.
    connect(toggle, &AppSwitch::changed, this, [this, kind](bool on) {
        for (BeaconRule& r : m_edited) {
            if (r.kind == kind)
                r = r.copyWith(on, std::nullopt, std::nullopt);
        }
        applyEnabled(kind);
        setStatus({});
    });
    QLineEdit* threshold = field(m_thresholds, kind, QStringLiteral("threshold"));
    QLineEdit* minutes = field(m_minutes, kind, QStringLiteral("minutes"));
    // Every line of the row is as high as a field, and the switch and the label keep to the
    // first one while the editor wraps.
    const int lineHeight = std::max(minutes->sizeHint().height(), toggle->sizeHint().height());
    auto* toggleBox = new QWidget;
    toggleBox->setFixedHeight(lineHeight);
    auto* tl = new QVBoxLayout(toggleBox);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(toggle, 0, Qt::AlignVCenter);
    l->addWidget(toggleBox, 0, Qt::AlignTop);
    auto* name = new BeaconText(label, kitFont(13), InkRole::text);
    name->setObjectName(QStringLiteral("beacon.rule.") + kindName(kind) + QStringLiteral(".label"));
    name->setFixedSize(180, lineHeight);
    l->addWidget(name, 0, Qt::AlignTop);

    // The words and fields wrap onto further lines in a narrow page, so that the whole row, and
    // Save below the rules, stays within the page's width.
    auto* editor = new QWidget;
    editor->setObjectName(
        QStringLiteral("beacon.rule.") + kindName(kind) + QStringLiteral(".editor"));
    QSizePolicy editorPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The editor's height depends on how many lines its words wrap onto, so the layouts around it
    // must ask for the height at a given width.
    editorPolicy.setHeightForWidth(true);
    editor->setSizePolicy(editorPolicy);
    auto* el = new FlowLayout(editor, 6, 6);
    el->setContentsMargins(0, 0, 0, 0);
    QList<BeaconText*> words;
    auto word = [&](const QString& text) {
        auto* w = new BeaconText(text, kitSmallBodyFont(), InkRole::textSecondary);
        w->setFixedSize(w->sizeHint().width(), lineHeight);
        words << w;
        el->addWidget(w);
    };
    auto put = [&](QLineEdit* edit) {
        edit->setParent(editor);
        // Qt hides a widget when its parent changes, so the field has to be shown again
        // explicitly.
        edit->show();
        el->addWidget(edit);
    };
    switch (kind) {
    case BeaconAlertKind::offline:
        word(tx(u"After", u"超过"));
        put(minutes);
        word(tx(u"min without a report", u"分钟没有上报"));
        break;
    case BeaconAlertKind::load:
        word(tx(u"Above", u"高于 CPU 核数的"));
        put(threshold);
        word(tx(u"× CPU cores", u"倍"));
        word(tx(u"for", u"持续"));
        put(minutes);
        word(tx(u"min", u"分钟"));
        break;
    case BeaconAlertKind::reboot:
        word(tx(u"Notify when the server restarts", u"服务器重启时通知"));
        break;
    // Covers disk, inode, cpu and memory, whose thresholds are percentages.
    default:
        word(tx(u"Above", u"高于"));
        put(threshold);
        word(QStringLiteral("%"));
        word(tx(u"for", u"持续"));
        put(minutes);
        word(tx(u"min", u"分钟"));
        break;
    }
    l->addWidget(editor, 1);
    m_ruleViews[kind] = RuleViews {toggle, name, editor, words};
    return row;
}

void BeaconAlertsView::refreshRules()
{
    if (!m_rulesBlock)
        return;
    for (auto* fields : {&m_thresholds, &m_minutes})
        for (auto& [kind, edit] : *fields) {
            // Same rescue as in rebuild: the fields sit in the rows about to be cleared and have
            // to leave them first.
            edit->hide();
            edit->setParent(this);
        }
    m_ruleViews.clear();
    auto* box = m_rulesBlock->layout();
    clearLayoutLater(box);
    QList<QWidget*> rows;
    // Rows follow the order of kBeaconAlertKinds, not that of the rules. A kind without a rule
    // gets no row.
    for (BeaconAlertKind kind : kBeaconAlertKinds) {
        for (const BeaconRule& r : m_edited) {
            if (r.kind == kind) {
                rows << ruleRow(r);
                break;
            }
        }
    }
    box->addWidget(new Block(rows));
    // Runs once all rows are registered in m_ruleViews, because applyEnabled looks them up there.
    for (const auto& [kind, views] : m_ruleViews)
        applyEnabled(kind);
}

void BeaconAlertsView::fillEvents()
{
    if (!m_firing || !m_history)
        return;
    const std::vector<BeaconEvent> none;
    const std::vector<BeaconEvent>& events = m_inputs.events ? *m_inputs.events : none;
    QStringList keyParts;
    // The key holds each event's id and its two flags: a resolved, emailed event "a" followed by a
    // firing, emailed "b" gives "a/rn,b/n". An equal key skips the rebuilding of the rows.
    for (const BeaconEvent& e : events)
        keyParts << e.id + u'/' + (e.resolvedAt ? QStringLiteral("r") : QString())
                + (e.notified ? QStringLiteral("n") : QString());
    const QString key = keyParts.join(u',');
    // An empty history also has an empty key, equal to the cleared m_eventsKey after a rebuild.
    // The layout check makes sure the first fill still happens then.
    if (key == m_eventsKey && m_firing->layout())
        return;
    m_eventsKey = key;
    auto reset = [](QWidget* box) {
        // A widget accepts a new layout only once the old one is gone. Deleting a layout leaves
        // its widgets alive, so they are hidden at once and deleted later.
        delete box->layout();
        for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            child->hide();
            child->deleteLater();
        }
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        return l;
    };
    QVBoxLayout* firing = reset(m_firing);
    QList<QWidget*> firingRows;
    for (const BeaconEvent& e : events) {
        // Restarts never resolve, so they would otherwise count as firing for good. Firing events
        // appear in the history below as well.
        if (!e.resolvedAt && e.kind != BeaconAlertKind::reboot)
            firingRows << eventRow(e);
    }
    if (!firingRows.isEmpty()) {
        firing->addWidget(heading(tx(u"Firing", u"正在触发")));
        auto* block = new Block(firingRows);
        block->setObjectName(QStringLiteral("beacon.firing"));
        firing->addWidget(block);
    }
    // A hidden widget takes no room in the column, so no gap is left above the rules when nothing
    // is firing.
    m_firing->setVisible(!firingRows.isEmpty());
    QVBoxLayout* history = reset(m_history);
    if (events.empty()) {
        auto* none = kitLabel(
            tx(u"No alerts yet.", u"还没有告警记录。"), kitSmallBodyFont(), InkRole::textMuted);
        none->setObjectName(QStringLiteral("beacon.history.empty"));
        history->addWidget(none);
    } else {
        QList<QWidget*> rows;
        for (const BeaconEvent& e : events)
            rows << eventRow(e);
        auto* block = new Block(rows);
        block->setObjectName(QStringLiteral("beacon.history"));
        history->addWidget(block);
    }
}

} // namespace tarnwick
