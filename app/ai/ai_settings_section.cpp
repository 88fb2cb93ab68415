/*
 * Builds the assistant's settings page, loads what it shows and writes the user's choices back.
 * Clicks start coroutines that await the backend or AppState, store the outcome in members such as
 * m_usage, m_probe or m_applyError, and end in changed(), which redraws the page from those
 * members and emits stateChanged. The coroutines run on their own after the call that started them
 * returns, so they hold a QPointer to the section and check it after an await before touching a
 * member. The page shows either the built-in models or the endpoint form, as showsBuiltin()
 * decides. The free functions at the top check and compare endpoint addresses and shorten token
 * counts.
 */
#include "ai/ai_settings_section.h"

#include "ai/ai_composer_controls.h"
#include "ai/ai_settings_views.h"
#include "backend/core_backend.h"
#include "backend/core_settings_store.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "state/run_reporting.h"
#include "sync/sign_in_dialog.h"
#include "sync/sync_controller.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_switch.h"
#include "widgets/app_text_field.h"
#include "widgets/form_row.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"
#include "widgets/proxy_fields.h"
#include "widgets/proxy_form_controller.h"
#include "widgets/setting_card.h"

#include "app_api.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QUrl>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::AiExecMode;

namespace {

const QString kTrustKey = QStringLiteral("ai.trust_new_hosts");

QString normalUrl(QString text)
{
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// The thin usage bar.
class UsageBar final : public QWidget {
public:
    UsageBar()
    {
        setObjectName(QStringLiteral("ai.usageBar"));
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Usage can exceed the allowance: 150 of 100 gives 1.5, which is clamped to a full bar instead
    // of painting past the edge. The caller must rule out a limit of zero before dividing.
    void set(double fraction, bool trouble)
    {
        m_fraction = std::clamp(fraction, 0.0, 1.0);
        m_trouble = trouble;
        update();
    }
    [[nodiscard]] double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.field());
        painter.drawRoundedRect(QRectF(rect()), 2, 2);
        painter.setBrush(m_trouble ? p.warning() : p.accent());
        painter.drawRoundedRect(QRectF(0, 0, width() * m_fraction, height()), 2, 2);
    }

private:
    double m_fraction = 0;
    bool m_trouble = false;
};

// One decimal, dropped when it is zero: 1.54 gives "1.5" and 2.04 gives "2". QString::number
// ignores the user's locale, so the separator is a point and the ".0" test holds everywhere.
QString oneDecimal(double value)
{
    QString text = QString::number(value, 'f', 1);
    if (text.endsWith(QStringLiteral(".0")))
        text.chop(2);
    return text;
}

} // namespace

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    return address.isLoopback();
}

// Returns the message to show, or nullopt when there is nothing to object to. Empty text passes
// too, so a form without an address can be saved.
std::optional<QString> validateEndpointUrl(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString invalid
        = tx(u"Must start with http:// or https://", u"应以 http:// 或 https:// 开头");
    // Strict mode rejects malformed text instead of repairing it, so what was checked is what gets
    // saved.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return invalid;
    // In clear text the key and every prompt would cross the network.
    if (scheme == u"http" && !isLoopbackHost(url.host()))
        return tx(u"Use https, unless the endpoint runs on this computer.",
            u"除非接口运行在本机,否则请使用 https。");
    return std::nullopt;
}

QString endpointOrigin(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return {};
    // The scheme's default port is filled in, so an address with ":443" written out and the same
    // https address without it compare equal.
    const int port = url.port(scheme == u"https" ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':')
        + QString::number(port);
}

// Shortens a count with the units of the interface language. Chinese groups by ten thousand and by
// a hundred million, so 12000 reads "1.2 万"; other languages use thousands and millions, so 1500
// reads "1.5K" and 2000000 reads "2M".
QString tokenCountText(int64_t count)
{
    if (currentLocalizations().localeName().startsWith(QStringLiteral("zh"))) {
        if (count < 10000)
            return QString::number(count);
        if (count < 100000000)
            return oneDecimal(double(count) / 10000) + QStringLiteral(" 万");
        return oneDecimal(double(count) / 100000000) + QStringLiteral(" 亿");
    }
    if (count < 1000)
        return QString::number(count);
    if (count < 1000000)
        return oneDecimal(double(count) / 1000) + QLatin1Char('K');
    return oneDecimal(double(count) / 1000000) + QLatin1Char('M');
}

// Builds the widgets first, then connects the signals, starts the loads and draws. The order
// matters: a load runs at once up to its first suspension and may end in refresh(), which uses
// widgets of all the cards.
AiSettingsSection::AiSettingsSection(AppState& state, std::function<void()> onOpenAccount,
    std::function<void()> onSignIn, QWidget* parent)
    : SettingsSection(parent)
    , m_state(state)
    , m_onOpenAccount(std::move(onOpenAccount))
    , m_onSignIn(std::move(onSignIn))
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);

    // 1. Usage.
    m_accountCenter = new AppButton(AppButton::Kind::text, tx(u"Account center", u"账号中心"));
    m_accountCenter->setObjectName(QStringLiteral("ai.accountCenter"));
    m_signIn = new AppButton(AppButton::Kind::text, tx(u"Sign in", u"登录"));
    m_signIn->setObjectName(QStringLiteral("ai.signIn"));
    connect(m_accountCenter, &QAbstractButton::clicked, this, [this] {
        if (m_onOpenAccount)
            m_onOpenAccount();
    });
    connect(m_signIn, &QAbstractButton::clicked, this, [this] {
        if (m_onSignIn)
            m_onSignIn();
    });
    auto* usageButtons = new QWidget;
    auto* usageButtonRow = new QHBoxLayout(usageButtons);
    usageButtonRow->setContentsMargins(0, 0, 0, 0);
    usageButtonRow->addWidget(m_accountCenter);
    usageButtonRow->addWidget(m_signIn);
    m_usageBar = new UsageBar;
    SettingCard::Options usageOptions;
    usageOptions.body = m_usageBar;
    usageOptions.trailing = usageButtons;
    usageOptions.titleNote = tx(u"AI provided by Tarnwick", u"Tarnwick 提供的 AI");
    usageOptions.descriptionKey = QStringLiteral("ai.builtinStatus");
    // The blank description is replaced by refreshUsage, which writes builtinStatus() into the
    // same label.
    m_usageCard
        = new SettingCard(tx(u"Usage this month", u"本月用量"), QStringLiteral(" "), usageOptions);
    m_usageCard->setObjectName(QStringLiteral("ai.usage"));
    m_column->addWidget(m_usageCard);

    // 2. Service.
    // Side by side while each tile keeps a readable width, one under the other when narrower.
    auto* tiles = new AdaptiveRow([] { return 2 * 220 + 10; }, 10);
    // Index 0 is the built-in service and 1 the custom endpoint; refreshService relies on this
    // order when it marks the selected tile.
    for (int i = 0; i < 2; ++i) {
        const bool value = i == 0;
        ChoiceTileOptions options;
        options.title = value ? tx(u"Provided by Tarnwick", u"Tarnwick 提供")
                              : tx(u"Custom endpoint", u"自定义接口");
        // A build without an online service has no account to sign in to: say so here, before
        // the Sign in that could only fail.
        const QString builtinHint = serviceConfigured()
            ? tx(u"Works as soon as you sign in, with nothing to fill in. Usage counts against "
                 u"your plan's allowance.",
                u"登录账号后直接可用,无需填写接口。用量按套餐的额度计算。")
            : tx(u"Not available in this build: it has no online service.",
                u"此版本没有配置在线服务,无法使用。");
        options.hint = value ? builtinHint
                             : tx(u"Use your own API key with DeepSeek, OpenAI, Anthropic and "
                                  u"other providers.",
                                 u"用自己的 API 密钥连接 DeepSeek、OpenAI、Anthropic 等供应商。");
        // Compares with what the page shows, not with the stored choice, because the two can
        // differ. If the custom service is stored but the built-in one is shown, tapping the
        // custom tile sets m_fillingCustom and opens the form, and nothing is saved because the
        // stored value is already false. If the built-in service is stored, the same tap also
        // calls apply() with false.
        options.onTap = [this, value] {
            if (value == showsBuiltin())
                return;
            m_probe.reset();
            m_error.reset();
            m_justSaved = false;
            m_fillingCustom = !value;
            if (value != builtin())
                apply(std::nullopt, std::nullopt, value, std::nullopt);
            changed();
        };
        auto* tile = new ChoiceTile(std::move(options));
        tile->setObjectName(
            value ? QStringLiteral("ai.service.builtin") : QStringLiteral("ai.service.custom"));
        m_serviceTiles[i] = tile;
        tiles->addPart(tile, 1);
    }
    SettingCard::Options serviceOptions;
    serviceOptions.body = tiles;
    auto* serviceCard = new SettingCard(tx(u"Service", u"服务"),
        tx(u"Where the AI assistant gets its model. Takes effect right away.",
            u"AI 助手使用哪里的模型。切换后立即生效。"),
        serviceOptions);
    serviceCard->setObjectName(QStringLiteral("ai.service"));
    m_column->addWidget(serviceCard);

    // 3. The apply error, 4. the models or the endpoint.
    m_applyErrorHolder = new QWidget;
    new QVBoxLayout(m_applyErrorHolder);
    m_applyErrorHolder->layout()->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_applyErrorHolder);
    m_modelHolder = new QWidget;
    new QVBoxLayout(m_modelHolder);
    m_modelHolder->layout()->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_modelHolder);

    buildCommandCards();

    connect(&m_state, &AppState::changed, this, [this] { refresh(); });
    connect(&m_state.sync(), &SyncController::changed, this, [this] { onSync(); });
    loadTrustNewHosts();
    if (signedIn())
        loadUsage();
    loadProviders();
    refresh();
}

AiSettingsSection::~AiSettingsSection()
{
    *m_alive = false;
}

std::optional<QString> AiSettingsSection::applyError() const
{
    return textOf(m_applyError);
}

std::optional<QString> AiSettingsSection::endpointError() const
{
    return textOf(m_error);
}

// The stored choice; with no settings held, the built-in service counts as chosen. See
// showsBuiltin() for what the page displays.
bool AiSettingsSection::builtin() const
{
    return m_state.aiSettings() ? m_state.aiSettings()->builtin : true;
}

// Decides which half of the page is visible. m_fillingCustom keeps the endpoint form open while
// the user fills it in, even if AppState would still answer with the built-in service; it counts
// only while the stored choice is the custom one.
bool AiSettingsSection::showsBuiltin() const
{
    if (!m_state.aiSettings())
        return true;
    if (m_fillingCustom && !builtin())
        return false;
    return m_state.aiUsesBuiltin(QString());
}

std::string AiSettingsSection::builtinModel() const
{
    return m_state.aiSettings() ? m_state.aiSettings()->builtinModel : std::string();
}

bool AiSettingsSection::hasKey() const
{
    return m_state.aiSettings() && m_state.aiSettings()->hasKey;
}

AiExecMode AiSettingsSection::execMode() const
{
    return m_state.aiSettings() ? m_state.aiSettings()->execMode : AiExecMode::allowlist;
}

std::vector<std::string> AiSettingsSection::allowlist() const
{
    return m_state.aiSettings() ? m_state.aiSettings()->allowlist : std::vector<std::string> {};
}

// Every sync state but signedOut counts as signed in, whatever the sync itself is doing.
bool AiSettingsSection::signedIn() const
{
    return m_state.sync().state() != protocol::SyncState::signedOut;
}

// Colours the usage card as a warning. Usage that is not known yet is no trouble, but a used-up
// allowance is: 100 of 100 already counts, and so does a limit of zero.
bool AiSettingsSection::builtinTrouble() const
{
    if (!signedIn())
        return true;
    if (!m_usage)
        return false;
    return !(m_usage->available && m_usage->used < m_usage->limit);
}

// Picks the first sentence that applies, from the most basic obstacle to the plain usage figures.
// The order carries meaning: m_usage may be read only after the check that it is there, and an
// empty model list is reported as a matter of region before availability is looked at.
QString AiSettingsSection::builtinStatus() const
{
    if (!serviceConfigured())
        return tx(
            u"This build has no online service, so the AI Tarnwick provides is not available. "
            u"You can use a custom endpoint",
            u"此版本没有配置在线服务,无法使用 Tarnwick 提供的 AI,可以使用自定义接口");
    if (!signedIn())
        return tx(u"Sign in to your account first", u"需要先登录账号");
    if (!m_usage)
        return m_usageFailed ? tx(u"Usage is unavailable right now", u"暂时无法查询用量")
                             : tx(u"Checking usage…", u"正在查询用量…");
    if (m_usage->models.empty())
        return tx(u"Not available in your region yet. You can use a custom endpoint",
            u"在你所在的地区暂未开放,可以使用自定义接口");
    if (!m_usage->available)
        return tx(u"Unavailable right now. You can use a custom endpoint in the meantime",
            u"暂时不可用,可以先使用自定义接口");
    const QString used = tokenCountText(m_usage->used);
    const QString allowed = tokenCountText(m_usage->limit);
    QString date;
    if (m_usage->resetsAt) {
        // The reset time is converted to local time before it is cut to month and day, so midnight
        // UTC on the first can show as the last day of the month before. Text that does not parse
        // leaves the date empty, and the sentence without a date is used.
        const QDateTime at
            = QDateTime::fromString(QString::fromStdString(*m_usage->resetsAt), Qt::ISODate);
        if (at.isValid())
            date = at.toLocalTime().toString(QStringLiteral("MM-dd"));
    }
    if (!date.isEmpty())
        return tx(
            u"%1 of %2 tokens used this month, resets on %3", u"本月已用 %1 / %2 token,%3 清零")
            .arg(used, allowed, date);
    return tx(u"%1 of %2 tokens used this month", u"本月已用 %1 / %2 token").arg(used, allowed);
}

// Looks the chosen id up in m_providers. The pointer leads into that vector and dies when
// loadProviders replaces it, so it must not be kept across a co_await.
const protocol::AiProviderPreset* AiSettingsSection::provider() const
{
    if (!m_providerId)
        return nullptr;
    for (const auto& preset : m_providers)
        if (preset.id == *m_providerId)
            return &preset;
    return nullptr;
}

// The address as the user sees it: the field once the form exists, before that the seed, and
// otherwise the stored value. The field wins even when it is empty.
QString AiSettingsSection::baseUrlText() const
{
    if (m_baseUrl)
        return m_baseUrl->text();
    if (m_baseUrlSeed)
        return *m_baseUrlSeed;
    return m_state.aiSettings() ? QString::fromStdString(m_state.aiSettings()->baseUrl) : QString();
}

bool AiSettingsSection::keyKept() const
{
    // The stored key belongs to the origin it was given for: at another address there is none.
    if (!hasKey())
        return false;
    // Only the origins are compared: going from /v1 to /v2 on the same host keeps the key, while
    // another host, port or scheme drops it.
    return endpointOrigin(baseUrlText())
        == endpointOrigin(QString::fromStdString(m_state.aiSettings()->baseUrl));
}

std::optional<std::string> AiSettingsSection::apiKeyChange() const
{
    // A pasted key often brings a line end along; it would become part of the key.
    const QString typed = m_apiKey ? m_apiKey->edit()->text().trimmed() : QString();
    // nullopt leaves the stored key alone and is returned just when that key still belongs to the
    // address. With a new origin and an empty field the result is an empty string, so the old key
    // is not carried over to the new address.
    if (keyKept() && typed.isEmpty())
        return std::nullopt;
    return typed.toStdString();
}

// The common end of user actions and background loads: set the members first, then call this once
// to redraw and to tell listeners.
void AiSettingsSection::changed()
{
    refresh();
    emit stateChanged();
}

QCoro::Task<void> AiSettingsSection::loadUsage()
{
    // onSync can fire several times before the first answer arrives; the flag keeps that to one
    // request at a time.
    if (m_loadingUsage)
        co_return;
    QPointer self(this);
    m_loadingUsage = true;
    try {
        auto usage = co_await bindings::api::ai::aiUsage();
        if (!self)
            co_return;
        m_usage = std::move(usage);
    } catch (const std::exception&) {
        if (!self)
            co_return;
        // Besides changing the status text, this stops onSync from asking again on each sync
        // notification. Signing out clears it.
        m_usageFailed = true;
    }
    m_loadingUsage = false;
    changed();
}

// Fetches the presets and finds the one the current address belongs to. A failure is not shown:
// the form still works with "Other" and a typed address.
QCoro::Task<void> AiSettingsSection::loadProviders()
{
    QPointer self(this);
    try {
        auto providers = co_await bindings::api::ai::aiProviders();
        if (!self)
            co_return;
        m_providers = std::move(providers);
        // Without a form there is no field to hold the address, so it is fixed here;
        // buildEndpointCard later puts this same text into the field, and the preset found below
        // fits it.
        if (!m_baseUrl)
            m_baseUrlSeed = baseUrlText();
        // The match is made once, when the presets arrive.
        const QString url = normalUrl(baseUrlText());
        // Starts from no preset, so an address that matches none ends as "Other". The first match
        // wins if two presets share an address.
        m_providerId.reset();
        if (!url.isEmpty())
            for (const auto& preset : m_providers)
                if (normalUrl(QString::fromStdString(preset.baseUrl)) == url) {
                    m_providerId = preset.id;
                    break;
                }
    } catch (const std::exception&) {
        if (!self)
            co_return;
    }
    m_providersLoaded = true;
    if (m_endpointCard)
        rebuildVendor();
    changed();
}

QCoro::Task<void> AiSettingsSection::loadTrustNewHosts()
{
    QPointer self(this);
    // A copy of the shared pointer keeps the store alive while the read is suspended, even if
    // AppState lets go of it.
    std::shared_ptr<CoreSettingsStore> store = m_state.settings();
    if (!store)
        co_return;
    try {
        const auto value = co_await store->get(kTrustKey);
        if (!self)
            co_return;
        // A missing entry or any value but "1" leaves the switch off.
        m_trustNewHosts = value && *value == u"1";
    } catch (const std::exception&) {
        if (!self)
            co_return;
    }
    changed();
}

// Follows sign-in and sign-out. Usage is fetched once after signing in and forgotten on signing
// out, so the next account does not see the previous one's figures.
void AiSettingsSection::onSync()
{
    if (signedIn() && !m_usage && !m_usageFailed) {
        loadUsage();
    } else if (!signedIn() && (m_usage || m_usageFailed)) {
        m_usage.reset();
        m_usageFailed = false;
    }
    changed();
}

// Saves single settings; nullopt for an argument means it is left as it is. The arguments are
// taken by value because they must live in the coroutine after the tap handler that passed them
// has returned. A success also removes the banner of an earlier failure.
QCoro::Task<void> AiSettingsSection::apply(std::optional<AiExecMode> execMode,
    std::optional<std::vector<std::string>> allowlist, std::optional<bool> builtin,
    std::optional<std::string> builtinModel)
{
    QPointer self(this);
    try {
        co_await m_state.updateAiSettings(
            execMode, std::move(allowlist), builtin, std::move(builtinModel));
        if (!self)
            co_return;
        m_applyError.reset();
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        m_applyError = failureWords(
            std::current_exception(), WordedText::words(u"Could not save: ", u"保存失败:"));
    }
    changed();
}

bool AiSettingsSection::validateForm()
{
    bool ok = true;
    const auto urlError = validateEndpointUrl(m_baseUrl->text());
    m_baseUrl->setError(urlError.value_or(QString()));
    ok = ok && !urlError;
    // validate() stands on the left so that it runs even when the address is already wrong; with
    // the operands swapped, && would skip it and the proxy fields would not show their own errors.
    ok = m_proxyFields->validate() && ok;
    return ok;
}

// Stores the whole form after validation. What the form does not show, such as the execution mode
// and the allowlist, is copied from the held settings, because the values are handed over as one
// set and would otherwise fall back to defaults.
QCoro::Task<void> AiSettingsSection::saveEndpoint()
{
    if (!m_endpointCard || !validateForm())
        co_return;
    QPointer self(this);
    const auto& held = m_state.aiSettings();
    AiSettingsValues values;
    values.baseUrl = m_baseUrl->text().trimmed().toStdString();
    values.model = m_model->text().trimmed().toStdString();
    bool ok = false;
    const uint maxTokens = m_maxTokens->text().trimmed().toUInt(&ok);
    // An empty field does not convert, and 0 is then stored as no limit.
    values.maxTokens = ok ? maxTokens : 0;
    values.execMode = held ? held->execMode : AiExecMode::allowlist;
    values.allowlist = held ? held->allowlist : std::vector<std::string> {};
    values.builtin = held ? held->builtin : false;
    values.builtinModel = held ? held->builtinModel : std::string();
    ProxyChange proxy;
    proxy.endpoint = m_proxy->endpoint();
    if (const auto password = m_proxy->passwordChange())
        proxy.secret = password->toStdString();
    try {
        // apiKeyChange() has to be evaluated before the new settings take effect, since it
        // compares the typed address with the one still stored.
        co_await m_state.setAiSettings(std::move(values), apiKeyChange(), std::move(proxy));
        if (!self)
            co_return;
        // The key is stored now; clearing the field lets the hint say so and keeps the next save
        // from sending it again.
        m_apiKey->edit()->clear();
        m_error.reset();
        m_justSaved = true;
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        m_justSaved = false;
        m_error = failureWords(
            std::current_exception(), WordedText::words(u"Could not save: ", u"保存失败:"));
    }
    changed();
}

// Tries the endpoint with what is in the fields at this moment, saved or not. The outcome of an
// earlier test or save is cleared first, so the page does not show an old result beside a running
// test.
QCoro::Task<void> AiSettingsSection::test()
{
    if (!m_endpointCard || !validateForm())
        co_return;
    QPointer self(this);
    m_testing = true;
    m_probe.reset();
    m_error.reset();
    m_justSaved = false;
    changed();
    ProxyChange proxy;
    proxy.endpoint = m_proxy->endpoint();
    if (const auto password = m_proxy->passwordChange())
        proxy.secret = password->toStdString();
    try {
        auto probe = co_await CoreBackend::instance().testAiSettings(apiKeyChange(),
            m_baseUrl->text().trimmed().toStdString(), m_model->text().trimmed().toStdString(),
            std::move(proxy));
        if (!self)
            co_return;
        m_probe = std::move(probe);
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        m_error = WordedText::words(u"Test failed: ", u"测试失败:") + WordedText::of(error);
    }
    // Reached after success and after failure alike; otherwise the test button would stay
    // disabled.
    m_testing = false;
    changed();
}

// Switches to a preset, or with nullopt to "Other", which leaves address and model as they are and
// just makes the address editable again.
void AiSettingsSection::chooseProvider(std::optional<std::string> id)
{
    m_providerId = std::move(id);
    m_probe.reset();
    m_error.reset();
    m_justSaved = false;
    if (const protocol::AiProviderPreset* preset = provider(); preset && m_baseUrl) {
        m_baseUrl->edit()->setText(QString::fromStdString(preset->baseUrl));
        const std::string typed = m_model->text().trimmed().toStdString();
        // A model the preset also offers is kept. Otherwise the preset's first one is taken: with
        // "a" typed and a preset of "b" and "c", the field becomes "b". A preset without models
        // leaves the text alone.
        if (!preset->models.empty()
            && std::find(preset->models.begin(), preset->models.end(), typed)
                == preset->models.end())
            m_model->edit()->setText(QString::fromStdString(preset->models.front()));
    }
    if (m_endpointCard)
        rebuildVendor();
    changed();
}

// Redraws the whole page from the current state and emits nothing, so it can be called repeatedly,
// also straight from AppState::changed.
void AiSettingsSection::refresh()
{
    refreshUsage();
    refreshService();

    // The apply error.
    const QString applyError = m_applyError ? m_applyError->text() : QString();
    auto* bannerLayout = m_applyErrorHolder->layout();
    auto* current
        = m_applyErrorHolder->findChild<AppBanner*>(QString(), Qt::FindDirectChildrenOnly);
    // The banner is rebuilt only when its text changes; the text is kept as a property for this
    // comparison. Without an error the text is empty, so a banner still standing is deleted here.
    if (!current || current->property("text").toString() != applyError) {
        delete current;
        if (m_applyError) {
            auto* banner = new AppBanner(applyError, AppTone::danger);
            banner->setObjectName(QStringLiteral("ai.applyError"));
            banner->setProperty("text", applyError);
            banner->setAccessibleName(applyError);
            bannerLayout->addWidget(banner);
        }
    }
    m_applyErrorHolder->setVisible(m_applyError.has_value());

    if (showsBuiltin()) {
        refreshModels();
        if (m_endpointCard)
            m_endpointCard->hide();
    } else {
        m_modelHolder->hide();
        // Created the first time it is needed and afterwards only hidden, which preserves unsaved
        // input.
        if (!m_endpointCard)
            buildEndpointCard();
        m_endpointCard->show();
        refreshEndpoint();
    }
    refreshExec();
    refreshAllowlist();
    m_trustSwitch->setValue(m_trustNewHosts);
}

void AiSettingsSection::refreshUsage()
{
    const bool trouble = builtinTrouble();
    QLabel* description = m_usageCard->descriptionView();
    description->setText(builtinStatus());
    followPalette(description, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(
            QPalette::WindowText, trouble ? theme.warningText() : theme.textSecondary());
    });
    m_accountCenter->setVisible(signedIn());
    m_signIn->setVisible(!signedIn() && serviceConfigured());
    // The bar needs real figures to draw. The check for a limit of at least 1 also guards the
    // division below: 30 of 120 gives 0.25.
    const bool bar = signedIn() && m_usage && m_usage->available && !m_usage->models.empty()
        && m_usage->limit >= 1;
    m_usageBar->setVisible(bar);
    if (bar)
        static_cast<UsageBar*>(m_usageBar)
            ->set(double(m_usage->used) / double(m_usage->limit), trouble);
}

void AiSettingsSection::refreshService()
{
    for (int i = 0; i < 2; ++i)
        static_cast<ChoiceTile*>(m_serviceTiles[i])->setSelected((i == 0) == showsBuiltin());
}

// Shows the built-in models as tiles. With fewer than two, or before usage has arrived, there is
// nothing to choose and the holder stays hidden.
void AiSettingsSection::refreshModels()
{
    const bool show = m_usage && m_usage->models.size() >= 2;
    m_modelHolder->setVisible(show);
    if (!show)
        return;
    // The first model is the default. It stays selected when no model is saved or when the saved
    // one is no longer offered.
    std::string selected = m_usage->models.front().id;
    for (const auto& option : m_usage->models)
        if (option.id == builtinModel()) {
            selected = option.id;
            break;
        }
    // Sums up what the tiles depend on: "a" selected from a at 1 and b at 2.5 gives "a|a1|b2.5".
    // As long as it stays the same, the frequent refreshes leave the existing tiles in place.
    QString signature = QString::fromStdString(selected);
    for (const auto& option : m_usage->models)
        signature += QLatin1Char('|') + QString::fromStdString(option.id)
            + QString::number(option.multiplier);
    if (signature == m_modelsShown)
        return;
    m_modelsShown = signature;
    qDeleteAll(m_modelHolder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));

    auto* body = new FlowBox(8);
    for (size_t i = 0; i < m_usage->models.size(); ++i) {
        const protocol::AiModelOption option = m_usage->models[i];
        ChoiceTileOptions options;
        options.title = QString::fromStdString(option.id);
        options.mono = true;
        options.selected = option.id == selected;
        options.tag = i == 0 ? tx(u"Default", u"默认") : QString();
        options.leading
            = new ProviderIcon(ProviderIcon::ofModel(QString::fromStdString(option.id)), 20);
        options.hint = option.multiplier == 1.0
            ? tx(u"Usage counted as is", u"用量按实际计算")
            : tx(u"Usage counted %1×", u"用量按 %1 倍计算").arg(oneDecimal(option.multiplier));
        // The default is saved as an empty string and not by its id, so the choice follows
        // whichever model comes first later on. For a list of a and b, tapping a saves "" and
        // tapping b saves "b".
        const std::string value = i == 0 ? std::string() : option.id;
        options.onTap = [this, value] { apply(std::nullopt, std::nullopt, std::nullopt, value); };
        auto* tile = new ChoiceTile(std::move(options));
        tile->setObjectName(QStringLiteral("ai.builtinModel.") + QString::fromStdString(option.id));
        tile->setFixedWidth(260);
        body->addWidget(tile);
    }
    SettingCard::Options cardOptions;
    cardOptions.body = body;
    auto* card = new SettingCard(tx(u"Model", u"模型"),
        tx(u"Usage of the pricier models is multiplied.", u"价格较高的模型按倍数计算用量。"),
        cardOptions);
    card->setObjectName(QStringLiteral("ai.models"));
    m_modelHolder->layout()->addWidget(card);
}

} // namespace tarnwick
