// The endpoint card of the assistant's settings: provider, address, key, model, reply limit,
// proxy, the connection test and saving.
#include "ai/ai_composer_controls.h"
#include "ai/ai_settings_section.h"
#include "ai/ai_settings_views.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_text_field.h"
#include "widgets/form_row.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"
#include "widgets/proxy_fields.h"
#include "widgets/proxy_form_controller.h"
#include "widgets/setting_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tarnwick {

// Builds the custom endpoint's form on demand: refresh() calls it when the form has to show and no
// card exists yet, and from then on hides and shows that same card, so typed text outlives a
// switch of service. Parts that depend on the current state, such as the probe result, the error
// line and the saved notice, get their content from refreshEndpoint, which refresh() runs right
// after this.
void AiSettingsSection::buildEndpointCard()
{
    // May hold nothing; the text fields then start empty and the proxy form starts without a
    // proxy.
    const auto& held = m_state.aiSettings();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // 1. Provider.
    auto* vendor = new SelectButton(
        QStringLiteral("ai.vendor"), QStringLiteral("ai.vendorName"), tx(u"Provider", u"供应商"));
    // The entry "-" from rebuildVendor means no preset, so it becomes nullopt; any other value is
    // a preset's id. A preset with the id "-" could therefore not be chosen.
    vendor->onChosen = [this](const QString& value) {
        chooseProvider(value == u"-" ? std::nullopt : std::optional(value.toStdString()));
    };
    // 200 wide where there is room, narrower in a narrow window.
    vendor->setMinimumWidth(120);
    vendor->setMaximumWidth(200);
    m_vendorButton = vendor;
    auto* vendorRow = new QWidget;
    auto* vendorLayout = new QHBoxLayout(vendorRow);
    vendorLayout->setContentsMargins(0, 0, 0, 0);
    vendorLayout->addWidget(vendor, 1);
    vendorLayout->addStretch(0);
    column->addWidget(new FormRow(tx(u"Provider", u"供应商"), vendorRow));

    // 2. The relay warning.
    m_relayWarning = new AppBanner(
        tx(u"Whoever runs this endpoint can see everything you send to the model, including "
           u"commands, terminal output and server details. Relay services of unknown origin may "
           u"log or leak it. Only use a service you trust.",
            u"接口的提供方能看到你发给模型的全部内容,包括命令、终端输出和服务器信息。来路不明的"
            u"中转站可能记录或泄露这些内容,请只使用你信任的服务。"),
        AppTone::warning);
    m_relayWarning->setObjectName(QStringLiteral("ai.relayWarning"));
    column->addWidget(m_relayWarning);

    // 3. Endpoint.
    m_baseUrl = new AppTextField(QStringLiteral("ai.baseUrl"),
        tx(u"e.g. ", u"例如 ") + QStringLiteral("https://api.example.com/v1"));
    // The seed is the address loadProviders matched the presets against while this field did not
    // exist yet. It is used once and then dropped, because baseUrlText() reads the field itself
    // from here on.
    m_baseUrl->edit()->setText(
        m_baseUrlSeed.value_or(held ? QString::fromStdString(held->baseUrl) : QString()));
    m_baseUrlSeed.reset();
    // textEdited reports the user's typing and not setText, so the address filled in by
    // chooseProvider does not pass through here. The refresh is needed on each keystroke because
    // the key hint depends on the origin of the typed address.
    connect(m_baseUrl->edit(), &QLineEdit::textEdited, this, [this] {
        m_baseUrl->setError({});
        refreshEndpoint();
    });
    column->addWidget(new FormRow(tx(u"Endpoint", u"接口地址"), m_baseUrl));

    // 4. API key.
    PasswordFieldOptions keyOptions;
    keyOptions.key = QStringLiteral("ai.apiKey");
    keyOptions.hint = QStringLiteral("API Key");
    // Stays empty even when a key is stored; the hint set by refreshEndpoint tells the user that
    // one is kept.
    m_apiKey = new PasswordField(keyOptions);
    column->addWidget(new FormRow(tx(u"API key", u"API 密钥"), m_apiKey));

    // 5. Model, with the preset's models to pick from.
    m_model = new AppTextField(QStringLiteral("ai.model"),
        tx(u"Model name offered by the endpoint", u"接口提供的模型名称"));
    m_model->edit()->setText(held ? QString::fromStdString(held->model) : QString());
    auto* pick = new SelectButton(QStringLiteral("ai.modelPick"),
        QStringLiteral("ai.modelPick.label"), tx(u"Choose", u"选择"));
    pick->setCurrent(tx(u"Choose", u"选择"));
    // Goes through changed() because setText on the model field triggers nothing else in this
    // form.
    pick->onChosen = [this](const QString& value) {
        m_model->edit()->setText(value);
        changed();
    };
    auto* modelRow = new QWidget;
    auto* modelLayout = new QHBoxLayout(modelRow);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->setSpacing(8);
    modelLayout->addWidget(m_model, 1);
    modelLayout->addWidget(pick, 0, Qt::AlignTop);
    // Marks this button for refreshEndpoint, which searches the card for SelectButtons and would
    // otherwise also hit the provider button.
    pick->setProperty("modelPick", true);
    column->addWidget(new FormRow(tx(u"Model", u"模型"), modelRow));

    // 6. Reply limit: digits only, at most 7.
    m_maxTokens = new AppTextField(QStringLiteral("ai.maxTokens"),
        tx(u"Max tokens per reply; leave empty to let the endpoint decide",
            u"单次回复最多的 token 数,不填则由接口决定"));
    // At most seven digits keep the number at 9999999 or below, so toUInt in saveEndpoint cannot
    // overflow. An empty field is allowed and is saved as 0.
    m_maxTokens->edit()->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,7}")), m_maxTokens->edit()));
    m_maxTokens->edit()->setMaxLength(7);
    m_maxTokens->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // 0 stands for no limit and is shown as an empty field, the reverse of what saveEndpoint does
    // with one.
    if (held && held->maxTokens >= 1)
        m_maxTokens->edit()->setText(QString::number(held->maxTokens));
    column->addWidget(new FormRow(tx(u"Reply limit", u"回复上限"), m_maxTokens));

    // 7. Proxy (SOCKS5 and HTTP; no jump host).
    m_proxy = std::make_unique<ProxyFormController>(held ? held->proxy : std::nullopt);
    m_proxyFields = new ProxyFields(m_proxy.get(), QStringLiteral("ai"),
        tx(u"Reach the AI endpoint directly.", u"直接访问 AI 接口。"));
    column->addWidget(m_proxyFields);

    // 8. Probe, 9. error line.
    m_probeHolder = new QWidget;
    // The constructor installs the layout on the holder, which is why no pointer is kept;
    // refreshEndpoint reaches it through layout().
    new QVBoxLayout(m_probeHolder);
    m_probeHolder->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_probeHolder);
    m_errorLine = static_cast<QLabel*>(kitLabel({}, kitFont(12), InkRole::dangerText));
    m_errorLine->setObjectName(QStringLiteral("ai.settingsError"));
    m_errorLine->setWordWrap(true);
    column->addWidget(m_errorLine);

    // 10. Test and save.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_testButton = new AppButton(AppButton::Kind::outlined, tx(u"Test connection", u"测试连接"));
    m_testButton->setObjectName(QStringLiteral("ai.testEndpoint"));
    connect(m_testButton, &QAbstractButton::clicked, this, [this] { test(); });
    auto* save = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
    save->setObjectName(QStringLiteral("ai.saveEndpoint"));
    connect(save, &QAbstractButton::clicked, this, [this] { saveEndpoint(); });
    m_savedNotice = new QWidget;
    m_savedNotice->setObjectName(QStringLiteral("ai.savedNotice"));
    auto* savedRow = new QHBoxLayout(m_savedNotice);
    savedRow->setContentsMargins(4, 0, 0, 0);
    savedRow->setSpacing(4);
    savedRow->addWidget(new GlyphView(AppIcons::check, 14, [] { return kitPalette().success(); }));
    savedRow->addWidget(kitLabel(tx(u"Saved", u"已保存"), kitFont(12), InkRole::textSecondary));
    buttons->addWidget(m_testButton);
    buttons->addWidget(save);
    buttons->addWidget(m_savedNotice);
    buttons->addStretch(1);
    column->addLayout(buttons);

    SettingCard::Options options;
    options.body = body;
    m_endpointCard = new SettingCard(tx(u"Endpoint", u"接口"), endpointDescription(), options);
    m_endpointCard->setObjectName(QStringLiteral("ai.endpoint"));
    // The card is created late, when the column is already filled, so it is inserted by position.
    // With usage, service, the error holder and the model holder at 0 to 3, it lands at 4, the
    // place right below the built-in models that it replaces on screen.
    m_column->insertWidget(m_column->indexOf(m_modelHolder) + 1, m_endpointCard);
    // The presets may have arrived before this card existed; loadProviders skips the provider
    // button in that case, so its entries are filled here. If they are still on their way, the
    // list has just "Other" for now.
    rebuildVendor();
}

// Fills the provider button from m_providers and shows the current choice. It needs the button
// made by buildEndpointCard, so callers outside that method check m_endpointCard first.
void AiSettingsSection::rebuildVendor()
{
    auto* vendor = static_cast<SelectButton*>(m_vendorButton);
    std::vector<SelectButton::Entry> entries;
    for (const auto& preset : m_providers) {
        const QString id = QString::fromStdString(preset.id);
        // The id is captured by value because the icon is made by a callback, which must not
        // depend on the loop's variables.
        entries.push_back(
            {id, QString::fromStdString(preset.name), [id] { return new ProviderIcon(id, 16); }});
    }
    entries.push_back({QStringLiteral("-"), tx(u"Other", u"其他"),
        [] { return new ProviderIcon(std::nullopt, 16); }});
    vendor->setEntries(std::move(entries));
    // Null both when no preset is chosen and when the chosen id is not in the list; the button
    // reads "Other" in either case.
    const protocol::AiProviderPreset* preset = provider();
    vendor->setCurrent(preset ? QString::fromStdString(preset->name) : tx(u"Other", u"其他"),
        new ProviderIcon(
            m_providerId ? std::optional(QString::fromStdString(*m_providerId)) : std::nullopt,
            16));
}

QString AiSettingsSection::endpointDescription() const
{
    // Until the form is complete, a signed-in account's built-in models answer (as the backend
    // routes a chat), and a signed-out profile gets simulated replies.
    return signedIn()
        ? tx(u"The endpoint must be compatible with OpenAI's /chat/completions and support tool "
             u"calls. The API key is stored encrypted on this device. Until all three fields are "
             u"filled in, the AI provided by Tarnwick answers.",
            u"接口需要兼容 OpenAI 的 /chat/completions,并支持工具调用。API 密钥加密保存在本机。三项"
            u"没有填全时,由 Tarnwick 提供的 AI 回复。")
        : tx(u"The endpoint must be compatible with OpenAI's /chat/completions and support tool "
             u"calls. The API key is stored encrypted on this device. Until all three fields are "
             u"filled in, the assistant gives simulated replies.",
            u"接口需要兼容 OpenAI 的 /chat/completions,并支持工具调用。API 密钥加密保存在本机。三项"
            u"没有填全时,AI 助手使用模拟回复。");
}

// Brings the card in line with the current state without writing to any input's text, so it can
// run on each keystroke and after each background result without losing what the user typed. The
// card must have been built.
void AiSettingsSection::refreshEndpoint()
{
    m_endpointCard->descriptionView()->setText(endpointDescription());
    const protocol::AiProviderPreset* preset = provider();
    // A preset's address is known, so the warning appears just for an address the user enters.
    m_relayWarning->setVisible(!preset);
    // With a preset the address comes from chooseProvider and cannot be edited; choosing "Other"
    // unlocks it with the same text. The paler text colour below shows the difference.
    m_baseUrl->edit()->setReadOnly(preset != nullptr);
    const bool fixed = preset != nullptr;
    followPalette(m_baseUrl->edit(), [fixed](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::Text, fixed ? theme.textSecondary() : theme.text());
    });
    // Recomputed here because editing the address can change the answer: at another origin the
    // stored key no longer counts and the field asks for one again.
    m_apiKey->setHint(keyKept() ? tx(u"Saved. Leave empty to keep it", u"已保存,留空则保持不变")
                                : QStringLiteral("API Key"));
    for (auto* pick : m_endpointCard->findChildren<SelectButton*>()) {
        if (!pick->property("modelPick").toBool())
            continue;
        std::vector<SelectButton::Entry> entries;
        // Without a preset the list stays empty, which hides the button and leaves the model to be
        // typed.
        if (preset)
            for (const auto& model : preset->models)
                entries.push_back(
                    {QString::fromStdString(model), QString::fromStdString(model), {}});
        // Has to come before setEntries, since the vector is moved away there and its emptiness
        // would no longer tell anything.
        pick->setVisible(!entries.empty());
        pick->setEntries(std::move(entries));
    }
    // Direct children only: deleting a widget deletes its descendants too, so a recursive list
    // would free them twice. The layout is not a widget and stays for the next result.
    qDeleteAll(m_probeHolder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    if (m_probe)
        m_probeHolder->layout()->addWidget(makeProbeResult(*m_probe));
    m_probeHolder->setVisible(m_probe.has_value());
    m_errorLine->setText(m_error ? m_error->text() : QString());
    m_errorLine->setVisible(m_error.has_value());
    // Disabling the button while a test runs is what prevents a second one; test() does not check
    // m_testing itself.
    m_testButton->setEnabled(!m_testing);
    m_testButton->setText(
        m_testing ? tx(u"Testing…", u"测试中…") : tx(u"Test connection", u"测试连接"));
    m_savedNotice->setVisible(m_justSaved);
}

} // namespace tarnwick
