// The command cards of the assistant's settings: the execution mode, the user's allowlist and
// the host-key trust of first connections.
#include "ai/ai_exec_mode.h"
#include "ai/ai_review_status.h"
#include "ai/ai_settings_section.h"
#include "ai/ai_settings_views.h"
#include "backend/core_settings_store.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "state/run_reporting.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_switch.h"
#include "widgets/app_text_field.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"
#include "widgets/setting_card.h"

#include "app_api.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::AiExecMode;

namespace {

// Holds "1" while the trust is on. For off, setTrustNewHosts passes an empty optional to the
// store, not a "0".
const QString kTrustKey = QStringLiteral("ai.trust_new_hosts");
// Tested before an entry is added: with 199 held one more goes in, with 200 it is refused. The
// message in addAllowEntry spells the number out, so the two have to change together.
constexpr size_t kAllowlistLimit = 200;
// The order here is the order of the menu's entries. The same table turns a chosen entry back into
// its mode, so a mode left out could be neither offered nor picked.
constexpr AiExecMode kModes[]
    = {AiExecMode::ask, AiExecMode::review, AiExecMode::allowlist, AiExecMode::all};

// Gives the value of a menu entry, which onChosen compares with again; the texts only have to
// differ from each other for that. There is no default label, so a compiler that checks enum
// switches can point at a mode added later.
const char* modeKey(AiExecMode mode)
{
    switch (mode) {
    case AiExecMode::ask:
        return "ask";
    case AiExecMode::review:
        return "review";
    case AiExecMode::allowlist:
        return "allowlist";
    case AiExecMode::all:
        return "all";
    }
    return "";
}

// One built-in entry: mono text on a light fill of the text colour.
class BuiltinEntry final : public QLabel {
public:
    explicit BuiltinEntry(const QString& text)
        : QLabel(text)
    {
        setTextFormat(Qt::PlainText);
        setFont(kitMonoFont(12));
        setContentsMargins(6, 2, 6, 2);
    }

protected:
    // The fill goes down first and QLabel draws its text over it; the other way round the fill
    // would tint the letters.
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = kitPalette().text();
        fill.setAlphaF(0.07);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
        QLabel::paintEvent(event);
    }
};

// Returns a widget without a parent. The caption and the flow box become its children through the
// layout, so whoever places the group owns all of it.
QWidget* builtinGroup(const QString& caption, const std::vector<std::string>& entries)
{
    auto* group = new QWidget;
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* label = static_cast<QLabel*>(kitLabel(caption, kitFont(12), InkRole::textSecondary));
    label->setWordWrap(true);
    column->addWidget(label);
    auto* flow = new FlowBox(8);
    for (const auto& entry : entries)
        flow->addWidget(new BuiltinEntry(QString::fromStdString(entry)));
    column->addWidget(flow);
    return group;
}

} // namespace

// Lays out the cards and connects them, but fills in no current values. refreshExec and
// refreshAllowlist do that later, and they use the members set here without null checks, so this
// has to run before either of them.
void AiSettingsSection::buildCommandCards()
{
    // 5. Execution mode.
    auto* modeButton = new SelectButton(QStringLiteral("ai.execMode"),
        QStringLiteral("ai.execModeName"), tx(u"Running commands", u"执行方式"));
    modeButton->setMinimumWidth(200);
    std::vector<SelectButton::Entry> modes;
    for (AiExecMode mode : kModes)
        modes.push_back({QString::fromLatin1(modeKey(mode)), execModeName(mode), {}});
    modeButton->setEntries(std::move(modes));
    // The keys differ, so at most one mode matches. The task that chooseExecMode returns is
    // dropped: a QCoro task starts at once and carries on by itself.
    modeButton->onChosen = [this](const QString& value) {
        for (AiExecMode mode : kModes)
            if (value == QLatin1String(modeKey(mode)))
                chooseExecMode(mode);
    };
    m_execButton = modeButton;
    // Stays in the card for good, with an empty layout, so that refreshExec can put the review
    // notice in and take it out without rebuilding the card.
    m_reviewHolder = new QWidget;
    new QVBoxLayout(m_reviewHolder);
    m_reviewHolder->layout()->setContentsMargins(0, 0, 0, 0);
    SettingCard::Options execOptions;
    execOptions.trailing = modeButton;
    execOptions.body = m_reviewHolder;
    execOptions.descriptionKey = QStringLiteral("ai.execModeHint");
    // The single space is a placeholder: refreshExec writes the hint of the current mode into the
    // card's description view.
    m_execCard
        = new SettingCard(tx(u"Running commands", u"执行方式"), QStringLiteral(" "), execOptions);
    m_execCard->setObjectName(QStringLiteral("ai.exec"));
    m_column->addWidget(m_execCard);

    // 6. Allowlist.
    auto* allowBody = new QWidget;
    auto* allowColumn = new QVBoxLayout(allowBody);
    allowColumn->setContentsMargins(0, 0, 0, 0);
    allowColumn->setSpacing(8);
    m_allowInput = new AppTextField(QStringLiteral("ai.allowInput"),
        tx(u"Type how the command starts, then press Enter", u"输入命令的开头,按回车添加"));
    // Commands are typed in the terminal's face; the hint reads in the interface's, which is
    // narrower, so that it fits the field in the smallest window.
    m_allowInput->edit()->setFont(kitFont(12));
    // textChanged also fires for changes made by code, so the clear() at the end of addAllowEntry
    // brings the hint's face back too.
    connect(m_allowInput->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        m_allowInput->edit()->setFont(text.isEmpty() ? kitFont(12) : kitMonoFont(13));
    });
    m_allowInput->edit()->setAccessibleName(tx(u"Command allowlist", u"命令白名单"));
    // textEdited fires only for the user's own typing. The first edit after an error takes the
    // message away; testing for one first spares a changed() on every further keystroke.
    connect(m_allowInput->edit(), &QLineEdit::textEdited, this, [this] {
        if (m_allowError) {
            m_allowError.reset();
            changed();
        }
    });
    connect(m_allowInput->edit(), &QLineEdit::returnPressed, this, [this] { addAllowEntry(); });
    allowColumn->addWidget(m_allowInput);
    m_chipsHolder = new QWidget;
    m_chipsHolder->setObjectName(QStringLiteral("ai.allowlist"));
    new QVBoxLayout(m_chipsHolder);
    m_chipsHolder->layout()->setContentsMargins(0, 0, 0, 0);
    allowColumn->addWidget(m_chipsHolder);
    auto* noteRow = new QHBoxLayout;
    auto* note = static_cast<QLabel*>(kitLabel(
        tx(u"Commands that only look, such as ls, cat, df and ps, are built in and always on the "
           u"list.",
            u"ls、cat、df、ps 这类只查看的命令是内置的,一直在名单里。"),
        kitFont(12), InkRole::textSecondary));
    note->setWordWrap(true);
    noteRow->addWidget(note, 1);
    auto* showBuiltin = new AppButton(AppButton::Kind::text, tx(u"Show built-in", u"查看内置的"));
    showBuiltin->setObjectName(QStringLiteral("ai.allowBuiltin"));
    connect(showBuiltin, &QAbstractButton::clicked, this, [this] { showBuiltinAllowlist(); });
    noteRow->addWidget(showBuiltin);
    allowColumn->addLayout(noteRow);
    SettingCard::Options allowOptions;
    allowOptions.body = allowBody;
    auto* allowCard = new SettingCard(tx(u"Command allowlist", u"命令白名单"),
        tx(u"With \"%1\" selected, commands on this list run right away. Matching is by how a "
           u"command starts: adding docker ps lets only commands starting with docker ps run; "
           u"adding docker lets every docker command run.",
            u"执行方式是“%1”时,名单里的命令直接执行。按命令的开头匹配:加了 docker ps,只有 "
            u"docker ps 开头的命令直接执行;加了 docker,所有 docker 命令都直接执行。")
            .arg(execModeName(AiExecMode::allowlist)),
        allowOptions);
    allowCard->setObjectName(QStringLiteral("ai.allow"));
    m_column->addWidget(allowCard);

    // 7. Host-key trust.
    m_trustSwitch = new AppSwitch(false);
    m_trustSwitch->setObjectName(QStringLiteral("ai.trustNewHosts"));
    connect(m_trustSwitch, &AppSwitch::changed, this, [this](bool on) { setTrustNewHosts(on); });
    SettingCard::Options trustOptions;
    trustOptions.trailing = m_trustSwitch;
    auto* trustCard = new SettingCard(
        tx(u"Trust host keys on first connection", u"首次连接时自动信任主机密钥"),
        tx(u"When the AI assistant connects to a server for the first time, its host key is "
           u"trusted without asking. You are still asked when a host key has changed.",
            u"AI 助手连接从未连接过的服务器时,自动信任其主机密钥,不再询问。主机密钥发生变化时仍会"
            u"询问。"),
        trustOptions);
    trustCard->setObjectName(QStringLiteral("ai.trustHosts"));
    m_column->addWidget(trustCard);
}

// Can run any number of times: it brings the button, the hint and the review notice in line with
// the mode held now.
void AiSettingsSection::refreshExec()
{
    const AiExecMode mode = execMode();
    auto* button = static_cast<SelectButton*>(m_execButton);
    button->setCurrent(execModeName(mode));
    QLabel* hint = m_execCard->descriptionView();
    hint->setText(execModeHint(mode));
    // The lambda keeps its own copy of the mode, so the colour has to be set up anew whenever the
    // mode may have changed.
    followPalette(hint, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::WindowText,
            mode == AiExecMode::all ? theme.dangerText() : theme.textSecondary());
    });
    const bool review = mode == AiExecMode::review;
    // Keyed by the held settings, so that each reload of them reloads the review status.
    const std::shared_ptr<const void> key = m_state.aiSettingsKey();
    // Going from ask to review finds no notice and makes one. A later refresh in review finds it
    // and only hands it the new key, so the widget stays. Any other mode empties the holder.
    auto* notice
        = m_reviewHolder->findChild<AiReviewStatusBuilder*>(QString(), Qt::FindDirectChildrenOnly);
    if (review && !notice)
        m_reviewHolder->layout()->addWidget(makeAiReviewStatusNotice(key));
    else if (review)
        notice->setReloadKey(key);
    else
        qDeleteAll(m_reviewHolder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    m_reviewHolder->setVisible(review);
}

// The error is set before the chips are compared, because the early return below would otherwise
// skip a message that changed while the list did not.
void AiSettingsSection::refreshAllowlist()
{
    m_allowInput->setError(m_allowError.value_or(QString()));
    const std::vector<std::string> entries = allowlist();
    // A null character ends each entry, so that different lists cannot run together: "ab", "c" and
    // "a", "bc" would both read "abc" without it.
    QString signature;
    for (const auto& entry : entries)
        signature += QString::fromStdString(entry) + QChar(0);
    m_chipsHolder->setVisible(!entries.empty());
    if (signature == m_chipsShown)
        return;
    m_chipsShown = signature;
    qDeleteAll(m_chipsHolder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    auto* flow = new FlowBox(8);
    // Each chip's callback holds a copy of its entry, since the local list is gone by the time the
    // chip is pressed.
    for (const auto& entry : entries)
        flow->addWidget(new AllowChip(
            QString::fromStdString(entry), [this, entry] { removeAllowEntry(entry); }));
    m_chipsHolder->layout()->addWidget(flow);
}

// Choosing the current mode does nothing. Only "all" asks first, and a refusal returns before
// apply(), so the held mode stays as it was.
QCoro::Task<void> AiSettingsSection::chooseExecMode(AiExecMode mode)
{
    if (mode == execMode())
        co_return;
    // The section can be destroyed while the dialog is open; the pointer is tested after that
    // wait, before any member is used again.
    QPointer self(this);
    if (mode == AiExecMode::all) {
        const bool confirmed = co_await confirmRunAll(this);
        if (!self || !confirmed)
            co_return;
    }
    co_await apply(mode, std::nullopt, std::nullopt, std::nullopt);
}

// Takes the typed text through normalizing, the duplicate test, the limit and the save. The field
// is cleared only when the entry is on the list in the end; every refusal leaves the text there to
// be corrected.
QCoro::Task<void> AiSettingsSection::addAllowEntry()
{
    const QString typed = m_allowInput->edit()->text();
    // White space alone is passed over without an error. Anything else goes to the normalizer
    // untrimmed.
    if (typed.trimmed().isEmpty())
        co_return;
    QPointer self(this);
    const auto normalized = co_await bindings::api::ai::aiNormalizeAllowEntry(typed.toStdString());
    if (!self)
        co_return;
    if (!normalized) {
        m_allowError = tx(
            u"Enter just the start of one command, without pipes, quotes, variables or similar "
            u"symbols",
            u"只能填一条命令的开头,不能带管道、引号、变量这类符号");
        changed();
        co_return;
    }
    // Read only after the wait, so that an entry added or removed in the meantime is not undone by
    // an older copy of the list.
    std::vector<std::string> entries = allowlist();
    // The normalized form is compared, not the typed one. A duplicate skips the limit and the save
    // and ends like a success, with the field cleared, even when the list is full.
    if (std::find(entries.begin(), entries.end(), *normalized) == entries.end()) {
        if (entries.size() >= kAllowlistLimit) {
            m_allowError = tx(u"The allowlist holds at most 200 entries", u"白名单最多 200 条");
            changed();
            co_return;
        }
        entries.push_back(*normalized);
        co_await apply(std::nullopt, std::move(entries), std::nullopt, std::nullopt);
        if (!self)
            co_return;
        // A failed save shows its banner; unlike the other errors the typed entry stays, so
        // that it is not lost.
        if (m_applyError) {
            changed();
            co_return;
        }
    }
    // Clearing by code does not fire textEdited, so the error has to be reset by hand.
    m_allowInput->edit()->clear();
    m_allowError.reset();
    changed();
}

// Takes the entry by value: the coroutine then owns its text, whatever happens to the chip that
// asked while the save is under way.
QCoro::Task<void> AiSettingsSection::removeAllowEntry(std::string entry)
{
    std::vector<std::string> entries = allowlist();
    std::erase(entries, entry);
    co_await apply(std::nullopt, std::move(entries), std::nullopt, std::nullopt);
}

// The lists are fetched before any widget is made, so a section that went away in the meantime
// leaves nothing behind.
QCoro::Task<void> AiSettingsSection::showBuiltinAllowlist()
{
    QPointer self(this);
    const protocol::AiBuiltinAllowlist lists = co_await bindings::api::ai::aiBuiltinAllowlist();
    if (!self)
        co_return;
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("ai.allowBuiltinList"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(
        builtinGroup(tx(u"Always run right away", u"任何写法都直接执行"), lists.always));
    column->addWidget(builtinGroup(
        tx(u"Run right away only in their read-only forms (one example each; options that change "
           u"the system need approval)",
            u"只读的写法才直接执行(各举一例;带上会修改系统的选项时需要确认)"),
        lists.readOnly));
    auto* close = new AppButton(AppButton::Kind::filled, tx(u"Close", u"关闭"));
    AppDialog::Options frame;
    frame.actions = {close};
    frame.width = 520;
    frame.scrollable = true;
    // The dialog is a child of the section and can go with it while it is open. Hence the guarded
    // pointer, which is tested before deleteLater(); the section itself is not used after the
    // wait.
    QPointer<AppDialog> dialog
        = new AppDialog(this, tx(u"Built-in allowlist", u"内置的白名单"), body, frame);
    dialog->setObjectName(QStringLiteral("ai.allowBuiltinDialog"));
    connect(close, &QAbstractButton::clicked, dialog, &AppDialog::accept);
    dialog->open();
    co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
}

// Shows the new value at once and saves it afterwards. If the write fails, the value from before
// comes back together with a message; both outcomes end in changed().
QCoro::Task<void> AiSettingsSection::setTrustNewHosts(bool on)
{
    QPointer self(this);
    const bool before = m_trustNewHosts;
    m_trustNewHosts = on;
    changed();
    // This copy of the shared pointer keeps the store alive until the write has finished, even if
    // the app state lets go of it.
    std::shared_ptr<CoreSettingsStore> store = m_state.settings();
    try {
        // Thrown inside the try, so that a missing store takes the same way back as a failed
        // write.
        if (!store)
            throw bindings::StateError("no settings store");
        co_await store->set(kTrustKey, on ? std::optional(QStringLiteral("1")) : std::nullopt);
        if (!self)
            co_return;
        // A save that lands takes an earlier failure's message away.
        m_applyError.reset();
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        // The switch shows what is stored: a failed write puts it back.
        m_trustNewHosts = before;
        m_applyError = failureWords(
            std::current_exception(), WordedText::words(u"Could not save: ", u"保存失败:"));
    }
    changed();
}

} // namespace tarnwick
