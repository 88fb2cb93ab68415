/*
 * Makes the two pickers of a chat, one for its model and one for how commands run, and the start
 * screen with its ready-made prompts. In both pickers refresh() joins what would show into one
 * string and rebuilds the bar button only when that differs; a tap opens a menu, and a coroutine
 * passes the choice on to the chat controller or the app state. Models travel as ids: "custom",
 * "builtin:" for the first one listed, or "builtin:" and a name. The pickers can be destroyed
 * while a menu is open, so their coroutines go through guarded pointers. The start screen only
 * hands a prompt to its callback.
 */
#include "ai_composer_controls.h"

#include "ai/ai_controller.h"
#include "ai/ai_exec_mode.h"
#include "ai/ai_review_status.h"
#include "l10n/localization.h"
#include "platform/asset_paths.h"
#include "state/app_state.h"
#include "state/run_reporting.h"
#include "sync/sign_in_dialog.h"
#include "sync/sync_controller.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_menu.h"
#include "widgets/app_tag.h"
#include "widgets/app_tone.h"
#include "widgets/elided_label.h"
#include "widgets/flow_layout.h"
#include "widgets/glyph_view.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwick {

namespace {

// Drawn wherever no brand mark can be. The chevron below it serves both the bar buttons and the
// start screen's More chip.
constexpr AppIcon kGenericModel {0xE412};
constexpr AppIcon kChevron {0xE06D};

// Asked for anew at each use rather than stored, as tx() picks the language.
// AiModelButton::refresh compares a label with it to tell that no model name is known.
QString genericName()
{
    return tx(u"Provided by Tarnwick", u"Tarnwick 提供");
}

} // namespace

// Model functions.

QString multiplierText(double x)
{
    // Rounds to a tenth and drops a zero after the point: 1.25 gives "1.3" and 2 gives "2". The
    // 'f' format with one digit always writes a decimal, so the test for ".0" is enough.
    QString text = QString::number(std::round(x * 10) / 10, 'f', 1);
    if (text.endsWith(QStringLiteral(".0")))
        text.chop(2);
    return text;
}

// Empty while signed out or before the usage has arrived. Callers therefore take an empty list as
// "not known", not as "no models".
std::vector<AiModelEntry> builtinModelOptions(AppState& state)
{
    std::vector<AiModelEntry> out;
    auto& sync = state.sync();
    if (sync.state() == protocol::SyncState::signedOut || !sync.aiUsage())
        return out;
    const auto& models = sync.aiUsage()->models;
    for (size_t i = 0; i < models.size(); ++i) {
        AiModelEntry e;
        const QString id = QString::fromStdString(models[i].id);
        // The first model goes by the bare prefix, so a chat that picked it follows whichever
        // model is listed first. Models a and b get the ids "builtin:" and "builtin:b".
        e.id = i == 0 ? QStringLiteral("builtin:") : QStringLiteral("builtin:") + id;
        e.label = id;
        e.multiplier = models[i].multiplier;
        e.isDefault = i == 0;
        e.hint = e.multiplier == 1
            ? tx(u"Usage counted as is", u"用量按实际计算")
            : tx(u"Usage counted %1×", u"用量按 %1 倍计算").arg(multiplierText(e.multiplier));
        out.push_back(std::move(e));
    }
    return out;
}

// aiSettings() is dereferenced without a test, so aiCustomReady() may be true only while settings
// are held.
std::optional<AiModelEntry> customModelOption(AppState& state)
{
    if (!state.aiCustomReady())
        return std::nullopt;
    AiModelEntry e;
    e.id = QStringLiteral("custom");
    e.label = QString::fromStdString(state.aiSettings()->model);
    e.hint = tx(u"Your own endpoint from the AI settings; doesn't count toward Tarnwick usage",
        u"你在 AI 设置里填写的接口,不计入 Tarnwick 的用量");
    return e;
}

// Turns the id a chat holds into the one to show and tick in the menu. It stores nothing, so a
// chat's own id stays as it is even when another one is shown for it.
QString effectiveModel(AppState& state, const QString& id)
{
    // An empty id means the chat made no choice of its own, and the settings decide. Without
    // settings the answer is "custom".
    if (id.isEmpty()) {
        const auto& settings = state.aiSettings();
        if (!settings || !state.aiUsesBuiltin(id))
            return QStringLiteral("custom");
        return QStringLiteral("builtin:") + QString::fromStdString(settings->builtinModel);
    }
    // Neither needs a look at the list: "custom" is never in it, and the bare prefix stands for
    // its first model, whichever that is.
    if (id == u"custom" || id == u"builtin:")
        return id;
    const auto options = builtinModelOptions(state);
    const bool offered
        = std::any_of(options.begin(), options.end(), [&](const auto& e) { return e.id == id; });
    // With models a and b listed, "builtin:b" stays, while "builtin:c" falls back to the first
    // model. "builtin:a" also becomes "builtin:", the id under which a is listed. An empty list
    // proves nothing, so the id is then kept.
    if (!offered && !options.empty())
        return QStringLiteral("builtin:");
    return id;
}

// Expects an id in the forms effectiveModel returns. For "custom" without settings the name is
// empty.
QString modelName(AppState& state, const QString& id)
{
    if (id == u"custom")
        return state.aiSettings() ? QString::fromStdString(state.aiSettings()->model) : QString();
    for (const auto& e : builtinModelOptions(state))
        if (e.id == id)
            return e.label;
    // "builtin:" has 8 characters, so "builtin:b" still yields "b" when the list is not there to
    // ask. The bare prefix leaves nothing, and the generic name stands in.
    const QString rest = id.mid(8);
    return rest.isEmpty() ? genericName() : rest;
}

// Provider marks.

std::optional<QString> ProviderIcon::ofModel(const QString& name)
{
    // Matched against the start of the name in lower case: "GPT-x" finds openai, "my-gpt" finds
    // nothing. No prefix here begins another, so their order does not matter. The second text is
    // also the name of the mark's file.
    static const std::pair<const char*, const char*> kPrefixes[]
        = {{"deepseek", "deepseek"}, {"gpt", "openai"}, {"o1", "openai"}, {"o3", "openai"},
            {"o4", "openai"}, {"claude", "anthropic"}, {"qwen", "qwen"}, {"kimi", "moonshot"},
            {"moonshot", "moonshot"}, {"glm", "zhipu"}};
    const QString lower = name.toLower();
    for (const auto& [prefix, brand] : kPrefixes)
        if (lower.startsWith(QLatin1String(prefix)))
            return QString::fromLatin1(brand);
    return std::nullopt;
}

// Lets the mouse through, so that a click on the icon reaches the button or menu row around it.
ProviderIcon::ProviderIcon(std::optional<QString> brand, int size, QWidget* parent)
    : QWidget(parent)
    , m_brand(std::move(brand))
    , m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Needs a brand, one from the list, and its file. The file is looked for last, so only names from
// the list are put into a path. "openrouter" and "ollama" come from no prefix in ofModel; they can
// arrive only through the constructor.
bool ProviderIcon::drawsBrand() const
{
    static const QStringList kBrands = {QStringLiteral("deepseek"), QStringLiteral("openai"),
        QStringLiteral("anthropic"), QStringLiteral("qwen"), QStringLiteral("moonshot"),
        QStringLiteral("zhipu"), QStringLiteral("openrouter"), QStringLiteral("ollama")};
    return m_brand && kBrands.contains(*m_brand)
        && findAsset(QStringLiteral("assets/brands/%1.svg").arg(*m_brand));
}

void ProviderIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = kitPalette();
    if (drawsBrand()) {
        // drawsBrand() has just found this asset, which is why the optional is dereferenced
        // without a test.
        QFile file(*findAsset(QStringLiteral("assets/brands/%1.svg").arg(*m_brand)));
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray svg = file.readAll();
            // Fills in the theme's text colour, as #rrggbb, before the renderer parses the file.
            // As this happens at each paint, the mark follows a change of theme; colours the file
            // sets itself stay.
            svg.replace("currentColor", palette.text().name().toLatin1());
            QSvgRenderer renderer(svg);
            renderer.render(&p, QRectF(0, 0, m_size, m_size));
            return;
        }
    }
    // Reached without a brand, with one that has no mark, or when the mark's file could not be
    // opened.
    QFont font(kGenericModel.familyName());
    font.setPixelSize(m_size);
    p.setFont(font);
    p.setPen(palette.textSecondary());
    p.drawText(rect(), Qt::AlignCenter, kGenericModel.glyph());
}

// The bar button.

AiBarButton::AiBarButton(const QString& key, QWidget* parent)
    : QWidget(parent)
    , m_leadingSlot(new QWidget(this))
    , m_label(new ElidedLabel(this))
{
    setObjectName(key);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 4, 3);
    row->setSpacing(5);
    auto* slot = new QHBoxLayout(m_leadingSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_leadingSlot);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setMaximumWidth(kLabelLimit);
    row->addWidget(m_label);
    // The colour is looked up when the glyph asks for it, so it follows what set() last stored in
    // m_color; null means the secondary text colour.
    m_chevron = new GlyphView(kChevron, 14,
        [this] { return m_color ? (kitPalette().*m_color)() : kitPalette().textSecondary(); });
    row->addWidget(m_chevron);
    // Has to come after all children are in place: each lets the mouse through, so that hover and
    // clicks belong to the button as a whole. The icon arrives later and gets the same attribute
    // in set().
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Replaces everything the button shows and takes over `leading`; null leaves the slot empty. The
// caller must not keep a pointer to the icon, as the next call deletes it.
void AiBarButton::set(QWidget* leading, const QString& label, const QString& tooltip, bool enabled,
    bool mono, PaletteInk color)
{
    // Deleted at once rather than later, so that the old icon has left the layout before the new
    // one enters it.
    for (QWidget* old : m_leadingSlot->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete old;
    if (leading) {
        leading->setParent(m_leadingSlot);
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_leadingSlot->layout()->addWidget(leading);
        // Giving a widget a new parent hides it, so it has to be shown again.
        leading->show();
    }
    m_enabled = enabled;
    m_color = color;
    m_label->setFont(mono ? kitMonoFont(12) : kitFont(12));
    m_label->setText(label);
    // Keeps the whole text apart from the label, which may show it shortened; label() reads it
    // from here.
    m_label->setProperty("fullText", label);
    updateGeometry();
    // Being disabled wins over a given colour: the text is then muted. Otherwise the given colour
    // applies, or the normal text colour when it is null.
    followPalette(m_label, [=](QPalette& pal, const AppPalette& theme) {
        pal.setColor(QPalette::WindowText,
            enabled ? (color ? (theme.*color)() : theme.text()) : theme.textMuted());
    });
    setToolTip(tooltip);
    setAccessibleName(label);
    setAccessibleDescription(tooltip);
    // Qt's own enabled flag is not touched. Focus and cursor are switched here, and
    // accessiblePress() turns presses away.
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

// QWIDGETSIZE_MAX is Qt's value for "no maximum", so the label may then grow to its full text.
void AiBarButton::setLabelLimited(bool limited)
{
    m_label->setMaximumWidth(limited ? kLabelLimit : QWIDGETSIZE_MAX);
    updateGeometry();
}

QString AiBarButton::label() const
{
    return m_label->property("fullText").toString();
}

// Keys and mouse both end up here too, so this is the one place that tests for a disabled button
// or a missing handler.
void AiBarButton::accessiblePress()
{
    if (m_enabled && onTap)
        onTap(this);
}

// Space and the two Enter keys are used up even when the press has no effect. Other keys go to
// QWidget, which leaves them to the parent.
void AiBarButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
        || event->key() == Qt::Key_Enter) {
        accessiblePress();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Acts on release and only inside the button, so a press can be taken back by dragging off it.
void AiBarButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        accessiblePress();
}

void AiBarButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void AiBarButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void AiBarButton::paintEvent(QPaintEvent*)
{
    // Hovering is still noted while the button is disabled; if it is enabled again under the
    // pointer, the fill shows without a new move.
    if (!m_enabled || (!m_hovered && !hasFocus()))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kitPalette().hover());
    p.drawRoundedRect(QRectF(rect()), 4, 4);
}

// The model button.

AiModelButton::AiModelButton(
    AppState& state, AiController& controller, std::function<void()> onSettings, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_controller(controller)
    , m_onSettings(std::move(onSettings))
    , m_button(new AiBarButton(QStringLiteral("ai.model"), this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    m_button->onTap = [this](QWidget*) { openMenu(); };
    refresh();
}

// Reads everything afresh from the state and the controller, so it may be called after any change.
// While the chat is busy the button is disabled and the model cannot be switched.
void AiModelButton::refresh()
{
    const QString current = effectiveModel(m_state, m_controller.model());
    const QString label = modelName(m_state, current);
    // With only the generic name to show, the button takes the generic icon and the interface's
    // face; a real model name is set in mono.
    const bool generic = label == genericName();
    const QString tooltip = tx(u"Model for this chat", u"这段对话用的模型");
    const bool enabled = !m_controller.busy();
    // Called on every change of the chat: the button is built again only when it would differ.
    const QString shown = QStringList {label, tooltip, QString::number(enabled),
        kitPalette().text().name(QColor::HexArgb), kitPalette().textMuted().name(QColor::HexArgb)}
                              .join(QLatin1Char('\n'));
    // The two palette colours are in the string so that a change of theme counts as a difference.
    // Whatever else comes to affect the button's look has to go into it as well, or the button
    // would stay stale.
    if (shown == m_shown)
        return;
    m_shown = shown;
    auto* icon = new ProviderIcon(generic ? std::nullopt : ProviderIcon::ofModel(label), 16);
    m_button->set(icon, label, tooltip, enabled, !generic);
}

void AiModelButton::openMenu()
{
    const QString current = effectiveModel(m_state, m_controller.model());
    // The leading null character keeps this value apart from the model ids in the menu, which
    // start with "custom" or "builtin:".
    const QString kAdd = QString(QChar(0)) + QStringLiteral("add");
    std::vector<AppMenuEntry<QString>> entries;
    entries.push_back(AppMenuHeader {genericName()});
    // Refers to locals of this function, so it may only be used in here. The factories it stores
    // for icons and tags run later and therefore hold copies.
    const auto choiceOf = [&](const AiModelEntry& e) {
        AppMenuChoice<QString> c;
        c.value = e.id;
        c.title = e.label;
        c.subtitle = e.hint;
        c.mono = true;
        c.checked = e.id == current;
        c.key = QStringLiteral("ai.model.") + e.id;
        const auto brand = ProviderIcon::ofModel(e.label);
        c.leading = [brand] { return new ProviderIcon(brand, 16); };
        // The default tag comes before the multiplier's: a first model counted twice shows
        // "Default" and not "×2", and its subtitle still tells the rate.
        if (e.isDefault)
            c.tag = [] { return new AppTag(tx(u"Default", u"默认"), AppTone::neutral); };
        else if (e.multiplier != 1) {
            const QString times = QStringLiteral("×") + multiplierText(e.multiplier);
            c.tag = [times] { return new AppTag(times, AppTone::warning); };
        }
        return c;
    };
    const auto builtin = builtinModelOptions(m_state);
    if (builtin.empty()) {
        AppMenuChoice<QString> c;
        // An empty list has three causes, told apart below: no online service, nobody signed in,
        // or signed in with no usage received yet.
        const bool signedOut = m_state.sync().state() == protocol::SyncState::signedOut;
        if (!serviceConfigured()) {
            // No account to sign in to: a sign-in could only fail.
            c.title = tx(u"Not available in this build", u"此版本无法使用");
            c.subtitle = tx(u"This build has no online service, so the models Tarnwick provides "
                            u"are not available",
                u"此版本没有配置在线服务,无法使用 Tarnwick 提供的模型");
        } else if (signedOut) {
            c.title = tx(u"Sign in to use", u"登录后可用");
            c.subtitle = tx(u"Sign in to use the models Tarnwick provides",
                u"登录账号就能用 Tarnwick 提供的模型");
        } else {
            c.title = genericName();
            c.subtitle = tx(u"Works as soon as you sign in, with nothing to fill in. Usage counts "
                            u"against your plan's allowance.",
                u"登录账号后直接可用,无需填写接口。用量按套餐的额度计算。");
        }
        // The row carries no value, so it must not be selectable.
        c.enabled = false;
        c.leading = [] { return new ProviderIcon(std::nullopt, 16); };
        entries.push_back(c);
    } else {
        for (const auto& e : builtin)
            entries.push_back(choiceOf(e));
    }
    // The custom endpoint gets its heading and row only once it is ready for use; until then "Add
    // a model" leads to the settings.
    if (const auto custom = customModelOption(m_state)) {
        entries.push_back(AppMenuHeader {tx(u"Custom endpoint", u"自定义接口")});
        entries.push_back(choiceOf(*custom));
    }
    entries.push_back(AppMenuDivider {});
    AppMenuItem<QString> add;
    add.value = kAdd;
    add.label = tx(u"Add a model", u"添加模型");
    add.icon = AppIcons::add;
    add.key = QStringLiteral("ai.model.add");
    entries.push_back(add);
    run(QPointer<AiModelButton>(this), std::move(entries), kAdd);
}

// Takes the button as a guarded pointer, which the coroutine keeps, in place of relying on `this`
// after a wait.
QCoro::Task<void> AiModelButton::run(
    QPointer<AiModelButton> self, std::vector<AppMenuEntry<QString>> entries, QString addValue)
{
    // The pointer is used untested here because nothing has been waited for yet; the caller passes
    // a live button.
    const auto chosen = co_await showMenuAbove<QString>(self->m_button, std::move(entries));
    if (!self || !chosen)
        co_return;
    if (*chosen == addValue) {
        if (self->m_onSettings)
            self->m_onSettings();
        co_return;
    }
    QPointer<AiController> controller(&self->m_controller);
    // The name goes along with the id, which may not contain it: for "builtin:" with models a and
    // b the label is "a".
    QString label = modelName(self->m_state, *chosen);
    QString id = *chosen;
    if (!controller)
        co_return;
    // A model the chat could not store goes back; the user is told here.
    QCoro::Task<void> choosing = controller->chooseModel(std::move(id), std::move(label));
    co_await runReporting(self.data(), std::move(choosing));
}

// The execution-mode button.

namespace {

// Both languages are kept and tx() chooses when the menu opens, so the table can be constant.
struct ModeRow {
    protocol::AiExecMode mode;
    const char16_t* en;
    const char16_t* zh;
    const char16_t* subEn;
    const char16_t* subZh;
    AppIcon icon;
};

// The order of the rows is the order in the menu, and the first row's icon is the fallback in
// refresh(). A mode without a row could not be chosen here.
const ModeRow kModes[] = {
    {protocol::AiExecMode::ask, u"Request approval", u"请求批准",
        u"Ask you before every command and file operation", u"每一条命令和文件操作都请你批准",
        AppIcon {0xE1D7}},
    {protocol::AiExecMode::review, u"Approve for me", u"帮我批准",
        u"AI reviews operations within your task; asks you when risky or uncertain",
        u"AI 审核任务范围内的操作;危险或不明确时请你批准", AppIcon {0xE412}},
    {protocol::AiExecMode::allowlist, u"Safe allowlist", u"安全白名单",
        u"Allowlisted commands run; others, and ones that read secrets, ask you",
        u"白名单里的直接执行;其他命令和会读到密钥的命令需要你确认", AppIcon {0xE1FF}},
    {protocol::AiExecMode::all, u"Run everything (high risk)", u"运行所有(高风险)",
        u"Run everything in scope, including destructive operations and reading secrets",
        u"授权范围内全部直接执行,包括危险操作和敏感内容读取", AppIcon {0xE193}},
};

} // namespace

AiExecButton::AiExecButton(AppState& state, std::function<void()> onSettings, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_onSettings(std::move(onSettings))
    , m_button(new AiBarButton(QStringLiteral("ai.exec"), this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    // The mode and the review's state are read whole ("Approve for me · You approve for now").
    m_button->setLabelLimited(false);
    // The menu always opens, as refresh() never disables this button, unlike the model button.
    m_button->onTap = [this](QWidget*) { openMenu(); };
    refresh();
}

// The flow layout lets the second picker wrap under the first when the width runs short. The
// returned box has no parent, so the caller has to place it.
QWidget* composerPickers(QWidget* model, QWidget* exec)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("ai.pickers"));
    auto* flow = new FlowLayout(box, 2, 2);
    flow->addWidget(model);
    flow->addWidget(exec);
    return box;
}

// Shows the mode and, in review, how the reviewer stands. It runs again whenever the review status
// changes, so each step has to bear being repeated.
void AiExecButton::refresh()
{
    const auto& settings = m_state.aiSettings();
    // Until settings are held the button reads as the allowlist mode; openMenu() makes the same
    // assumption, so the tick in the menu agrees with it.
    const auto mode = settings ? settings->execMode : protocol::AiExecMode::allowlist;
    const bool review = settings && mode == protocol::AiExecMode::review;
    const std::shared_ptr<const void> key = m_state.aiSettingsKey();
    if (review && !m_review) {
        m_review = new AiReviewStatusBuilder(key, nullptr, {}, {}, this);
        // Serves here only as the source of the status, so it takes up no space. Its statusChanged
        // signal leads back into refresh().
        m_review->setFixedSize(0, 0);
        connect(m_review, &AiReviewStatusBuilder::statusChanged, this, &AiExecButton::refresh);
        m_review->show();
    } else if (!review && m_review) {
        // Outside review no status is followed. The pointer is cleared so that a return to review
        // makes a new one.
        delete m_review;
        m_review = nullptr;
    }
    std::optional<protocol::AiReviewStatus> status;
    if (m_review) {
        // Passed on at every refresh, so that settings loaded anew also lead to a new look at the
        // review's status.
        m_review->setReloadKey(key);
        status = m_review->status();
    }
    // Warning colours go to "all" at any time, and to review while its status is missing or still
    // being checked. A review whose check has finished gets the normal colours.
    const bool attention = mode == protocol::AiExecMode::all
        || (mode == protocol::AiExecMode::review && (!status || status->checking));
    const auto& palette = kitPalette();
    AppIcon icon = kModes[0].icon;
    for (const auto& row : kModes)
        if (row.mode == mode)
            icon = row.icon;
    const QColor iconColor = attention ? palette.warningText() : palette.textSecondary();
    QString label;
    if (mode == protocol::AiExecMode::review)
        label = reviewModeLabel(status);
    else if (mode == protocol::AiExecMode::all)
        label = tx(u"Run everything", u"运行所有");
    else
        label = execModeName(mode);
    QString tooltip;
    if (mode == protocol::AiExecMode::review)
        tooltip = status ? QString::fromStdString(status->message)
                         : tx(u"Checking AI review status; it is not shown as active until "
                              u"availability is confirmed.",
                             u"正在检查 AI 审核是否可用;确认可用之前不会显示为已生效。");
    else
        tooltip = tx(u"How the AI runs commands", u"AI 执行命令的方式");
    // Called on every change of the chat: the button is built again only when it would differ.
    const QString shown = QStringList {QString::number(uint(icon.codePoint)),
        iconColor.name(QColor::HexArgb), label, tooltip, palette.text().name(QColor::HexArgb)}
                              .join(QLatin1Char('\n'));
    // Here too the text colour is in the string only to notice a change of theme. An equal string
    // returns before an icon is made, so none is left without an owner.
    if (shown == m_shown)
        return;
    m_shown = shown;
    // Captures the decision, not the colour, so the glyph asks the current palette each time.
    auto* leading = new GlyphView(icon, 16, [attention] {
        return attention ? kitPalette().warningText() : kitPalette().textSecondary();
    });
    m_button->set(
        leading, label, tooltip, true, false, attention ? &AppPalette::warningText : nullptr);
}

// Builds the menu from the same table as the button's icon. The row of the review mode shows the
// status message once there is one, in place of its fixed description.
void AiExecButton::openMenu()
{
    const auto& settings = m_state.aiSettings();
    const auto mode = settings ? settings->execMode : protocol::AiExecMode::allowlist;
    std::optional<protocol::AiReviewStatus> status;
    if (m_review)
        status = m_review->status();
    std::vector<AppMenuEntry<QString>> entries;
    entries.push_back(AppMenuHeader {tx(u"Running commands", u"执行方式")});
    for (const auto& row : kModes) {
        AppMenuChoice<QString> c;
        // run() compares the chosen value with the same enumName() texts, so no second table is
        // needed.
        c.value = QString::fromLatin1(protocol::enumName(row.mode).data());
        c.title = tx(row.en, row.zh);
        c.subtitle = row.mode == protocol::AiExecMode::review && status
            ? QString::fromStdString(status->message)
            : tx(row.subEn, row.subZh);
        c.checked = row.mode == mode;
        c.key = QStringLiteral("ai.exec.") + c.value;
        const bool warn = row.mode == protocol::AiExecMode::all;
        if (warn)
            c.titleColor = kitPalette().warningText();
        const AppIcon icon = row.icon;
        c.leading = [icon, warn] {
            return new GlyphView(icon, 16, [warn] {
                return warn ? kitPalette().warningText() : kitPalette().textSecondary();
            });
        };
        entries.push_back(c);
    }
    entries.push_back(AppMenuDivider {});
    AppMenuItem<QString> manage;
    // Shares its value space with the names of the modes and is tested first in run(), so no mode
    // may be called "manage".
    manage.value = QStringLiteral("manage");
    manage.label = tx(u"Manage the allowlist", u"管理白名单");
    manage.icon = AppIcons::settings;
    manage.key = QStringLiteral("ai.exec.manage");
    entries.push_back(manage);
    // Passes on the mode the menu showed as ticked, and run() measures the choice against that
    // one.
    run(QPointer<AiExecButton>(this), std::move(entries), mode);
}

// Goes from the menu to the settings page, or from a chosen mode through the confirmation to the
// app state. Each wait is followed by a test of the button before it is used again.
QCoro::Task<void> AiExecButton::run(QPointer<AiExecButton> self,
    std::vector<AppMenuEntry<QString>> entries, protocol::AiExecMode current)
{
    const auto chosen = co_await showMenuAbove<QString>(self->m_button, std::move(entries));
    if (!self || !chosen)
        co_return;
    if (*chosen == u"manage") {
        if (self->m_onSettings)
            self->m_onSettings();
        co_return;
    }
    std::optional<protocol::AiExecMode> mode;
    for (const auto& row : kModes)
        if (QString::fromLatin1(protocol::enumName(row.mode).data()) == *chosen)
            mode = row.mode;
    // Picking the ticked row ends here, so "all" is not confirmed a second time while it is
    // already on.
    if (!mode || *mode == current)
        co_return;
    if (*mode == protocol::AiExecMode::all) {
        // The dialog is given the whole window and not the small button.
        const bool yes = co_await confirmRunAll(self->window());
        if (!self || !yes)
            co_return;
    }
    // Guarded separately, as the app state is another object than the button tested above.
    QPointer<AppState> state(&self->m_state);
    if (state)
        co_await state->updateAiSettings(mode);
}

// The start screen.

namespace {

// The prompt is what the callback receives; the label is only what the chip or menu row says.
struct Task {
    const char16_t* en;
    const char16_t* zh;
    AppTone tone;
    AppIcon icon;
    const char16_t* promptEn;
    const char16_t* promptZh;
};

// The position of a task becomes part of its chip's object name, "ai.task.0" onwards, so inserting
// one renames those after it. The first prompt ends in a colon and is meant to be completed by the
// user.
const Task kTasks[] = {
    {u"Deploy", u"部署配置", AppTone::accent, AppIcon {0xE286},
        u"Deploy and configure this on the server: ", u"帮我在这台服务器上部署并配置:"},
    {u"Diagnose", u"运维诊断", AppTone::success, AppIcon {0xE038},
        u"Check how this server is doing: CPU, memory, disk, network and recent errors. Find "
        u"anything wrong and why.",
        u"检查一下这台服务器现在的状况:CPU、内存、磁盘、网络和最近的报错,找出异常和原因。"},
    {u"Harden", u"安全加固", AppTone::warning, AppIcon {0xE158},
        u"Check this server's security: SSH config, open ports, recent logins, pending security "
        u"updates. Suggest fixes first and ask before changing anything.",
        u"检查这台服务器的安全状况:SSH 配置、开放的端口、最近的登录记录、待装的安全更新。先给出加固"
        u"建议,改动之前问我。"},
    {u"Back up", u"数据备份", AppTone::accent, AppIcon {0xE0AD},
        u"Back up the data on this server: first find what needs backing up (databases, site "
        u"files, config), then tell me how to schedule it.",
        u"帮我给这台服务器上的数据做一次备份:先看看有哪些要备份(数据库、网站文件、配置),再告诉我"
        u"怎么定时备份。"},
};

// Listed in the menu behind the More chip. The menu rows take the label, icon and prompt from
// here; their keys are numbered by position as well.
const Task kMore[] = {
    {u"Read logs", u"查看日志", AppTone::neutral, AppIcon {0xE45F},
        u"Look through this server's recent system and service logs for errors or anything "
        u"unusual.",
        u"看一下这台服务器最近的系统日志和服务日志,有没有报错或异常。"},
    {u"Resource usage", u"资源占用", AppTone::neutral, AppIcon {0xE1BF},
        u"Which processes on this server use the most CPU, memory and disk?",
        u"这台服务器上哪些进程占用的 CPU、内存和磁盘最多?"},
    {u"Renew certificates", u"证书续期", AppTone::neutral, AppIcon {0xE241},
        u"Check when the HTTPS certificates on this server expire, and renew the ones that are "
        u"close.",
        u"检查这台服务器上的 HTTPS 证书什么时候到期,快到期的帮我续期。"},
    {u"Docker cleanup", u"Docker 清理", AppTone::neutral, AppIcon {0xE061},
        u"See how much space Docker uses on this server and list the images, containers and "
        u"volumes that could go. Ask before removing anything.",
        u"看看 Docker 在这台服务器上占了多少空间,列出可以清理的镜像、容器和卷,清理之前问我。"},
    {u"Update packages", u"更新系统", AppTone::neutral, AppIcon {0xE129},
        u"List the packages on this server that can be updated. Ask before updating.",
        u"看看这台服务器有哪些可以更新的软件包,先列出来,更新之前问我。"},
};

// A pill-shaped chip: icon and label inside a border.
class Chip final : public QWidget, public AccessibleControl {
public:
    // Needs a callable onTap: pressing calls it without a test, and an empty std::function would
    // throw.
    Chip(const QString& key, AppIcon icon, std::function<QColor()> iconColor, const QString& label,
        std::function<void(QWidget*)> onTap, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
        , m_label(label)
    {
        setObjectName(key);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 12, 5);
        row->setSpacing(6);
        row->addWidget(new GlyphView(icon, 14, std::move(iconColor)));
        row->addWidget(kitLabel(label, kitFont(13), InkRole::text));
        // Without this the icon and label would take the mouse for themselves. It comes after both
        // have been added, as only existing children are found.
        for (QWidget* child : findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    QString accessibleLabel() const override { return m_label; }
    bool canPress() const override { return true; }
    void accessiblePress() override { m_onTap(this); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& palette = kitPalette();
        p.setPen(QPen(hasFocus() ? palette.accent() : palette.border(), 1));
        p.setBrush(m_hovered ? palette.hover() : QColor(Qt::transparent));
        // Moved in by half a pixel on each side, so that the border, one pixel wide, lies on whole
        // pixels and is not cut off at the edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A radius of half the height makes the ends full half circles.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    void enterEvent(QEnterEvent*) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hovered = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            m_onTap(this);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            m_onTap(this);
        else
            QWidget::keyPressEvent(e);
    }

private:
    std::function<void(QWidget*)> m_onTap;
    QString m_label;
    bool m_hovered = false;
};

// Lays its children out in rows, centred, wrapping at the width.
class FlowRow final : public QWidget {
public:
    using QWidget::QWidget;
    // Takes over the widget but does not place it: that happens at the next resize. All items are
    // therefore added before the row is shown.
    void add(QWidget* w)
    {
        w->setParent(this);
        m_items.push_back(w);
    }
    int heightForWidth(int width) const override { return place(width, false); }
    bool hasHeightForWidth() const override { return true; }
    // Has to name some width, as the height depends on it; 320 is assumed and the height worked
    // out for that.
    QSize sizeHint() const override { return {320, place(320, false)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    // Measures and places in one loop, so the reported height and the real rows cannot disagree.
    // At width 300, items 100, 100 and 120 wide and 30 high give a first row of 208 starting at x
    // 46; the third would reach 336, so it starts a row at y 38, x 90. The height returned is 68.
    int place(int width, bool apply) const
    {
        const int gap = 8;
        int y = 0;
        size_t start = 0;
        while (start < m_items.size()) {
            int rowWidth = 0;
            int rowHeight = 0;
            size_t end = start;
            while (end < m_items.size()) {
                const QSize s = m_items[end]->sizeHint();
                const int next = rowWidth + (end > start ? gap : 0) + s.width();
                // The first item of a row is taken even when it is too wide. Otherwise the row
                // would stay empty and the outer loop would never end.
                if (end > start && next > width)
                    break;
                rowWidth = next;
                rowHeight = std::max(rowHeight, s.height());
                ++end;
            }
            if (apply) {
                // An item wider than the row starts at the left edge instead of at a negative
                // position.
                int x = std::max(0, (width - rowWidth) / 2);
                for (size_t i = start; i < end; ++i) {
                    const QSize s = m_items[i]->sizeHint();
                    m_items[i]->setGeometry(x, y, s.width(), s.height());
                    x += s.width() + gap;
                }
            }
            y += rowHeight + gap;
            start = end;
        }
        // Takes off the gap counted after the last row; with no items that would give -8, hence
        // the lower bound of 0.
        return std::max(0, y - gap);
    }
    std::vector<QWidget*> m_items;
};

// Shows the further tasks under the chip that was pressed. The anchor must be alive at the call;
// after the wait only the coroutine's own copy of onPick is used.
QCoro::Task<void> pickMore(QPointer<QWidget> anchor, std::function<void(const QString&)> onPick)
{
    std::vector<AppMenuEntry<QString>> entries;
    for (size_t i = 0; i < std::size(kMore); ++i) {
        AppMenuItem<QString> item;
        // The prompt itself is the value of the row, so the choice can be passed on without
        // looking it up again.
        item.value = tx(kMore[i].promptEn, kMore[i].promptZh);
        item.label = tx(kMore[i].en, kMore[i].zh);
        item.icon = kMore[i].icon;
        item.key = QStringLiteral("ai.task.more.%1").arg(i);
        entries.push_back(item);
    }
    // Four pixels below the anchor's lower left corner, in the coordinates of its window.
    const QPoint at = anchor->mapTo(anchor->window(), QPoint(0, anchor->height() + 4));
    const auto chosen = co_await showAppMenu<QString>(anchor, at, std::move(entries));
    if (chosen && onPick)
        onPick(*chosen);
}

} // namespace

// The two flags only choose the text and are not kept, so a change of server or mode needs a new
// start screen.
AiStarter::AiStarter(bool hasServer, bool runsEverything,
    std::function<void(const QString& prompt)> onPick, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 24, 20, 24);
    column->setSpacing(12);
    // Together with the stretch of 2 at the end, this puts one part of the spare height above the
    // content and two below, so it sits somewhat above the middle.
    column->addStretch(1);
    auto* title = static_cast<QLabel*>(
        kitLabel(tx(u"What do you want to do on your servers?", u"说说你想在服务器上做什么"),
            kitMediumTitleFont(), InkRole::text));
    title->setObjectName(QStringLiteral("ai.start.title"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    // Without a server the mode makes no difference to the text, as both flags have to hold for
    // the first one.
    const QString line = hasServer && runsEverything
        ? tx(u"Describe the problem or what you want to do.\nIn Run everything mode, commands "
             u"within the scope run right away without asking you.",
            u"描述你遇到的问题或想做的事。\n现在是运行所有模式,范围内的命令直接执行,不会先征求你"
            u"的同意。")
        : hasServer
        ? tx(u"Describe the problem or what you want to do.\nCommands that change the system "
             u"always ask you first.",
            u"描述你遇到的问题或想做的事。\n会修改系统的命令,执行前都会先征求你的同意。")
        : tx(u"No server is open. Ask anything, or check servers or This computer in the "
             u"execution scope above to let the AI run commands there.",
            u"现在没有打开服务器。可以直接提问,也可以在上面的执行范围里勾上服务器或本机,让 AI "
            u"在那里执行命令。");
    auto* text = static_cast<QLabel*>(kitLabel(line, kitSmallBodyFont(), InkRole::textSecondary));
    text->setObjectName(QStringLiteral("ai.start.line"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* chips = new FlowRow(this);
    for (size_t i = 0; i < std::size(kTasks); ++i) {
        const Task& t = kTasks[i];
        const AppTone tone = t.tone;
        // Resolved here and copied into the chip's callback, so a chip keeps the language it was
        // made in.
        const QString prompt = tx(t.promptEn, t.promptZh);
        chips->add(new Chip(
            QStringLiteral("ai.task.%1").arg(i), t.icon,
            [tone] { return AppToneColors::mark(tone, kitPalette()); }, tx(t.en, t.zh),
            [onPick, prompt](QWidget*) {
                if (onPick)
                    onPick(prompt);
            }));
    }
    // Hands itself to pickMore as the anchor. The callback is copied into the coroutine, so it is
    // still there when the menu closes, even if the start screen is not.
    chips->add(new Chip(
        QStringLiteral("ai.task.more"), kChevron, [] { return kitPalette().textSecondary(); },
        tx(u"More", u"更多"),
        [onPick](QWidget* self) { pickMore(QPointer<QWidget>(self), onPick); }));
    column->addWidget(chips);
    column->addStretch(2);
}

} // namespace tarnwick
