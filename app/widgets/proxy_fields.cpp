#include "widgets/proxy_fields.h"

#include "l10n/localization.h"
#include "widgets/app_switch.h"
#include "widgets/app_text_field.h"
#include "widgets/form_row.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"
#include "widgets/proxy_form_controller.h"
#include "widgets/radio_options.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tarnwick {

namespace {
enum class ProxyMode { socks5, http, jump };
}  // namespace

std::optional<QString> validatePort(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (ok && port >= 1 && port <= 65535)
        return std::nullopt;
    return QStringLiteral("1–65535");
}

ProxyFields::ProxyFields(ProxyFormController* controller, const QString& keyPrefix,
                         const QString& offHint, QWidget* jumpFields, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_keyPrefix(keyPrefix), m_offHint(offHint),
      m_jumpFields(jumpFields), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    if (m_jumpFields) {
        m_jumpFields->setParent(this);
        m_jumpFields->hide();
    }
    rebuild();
}

QString ProxyFields::key(const char* part) const
{
    return m_keyPrefix + u'.' + QLatin1String(part);
}

void ProxyFields::rebuild()
{
    QWidget* focused = focusWidget();
    const QString focusedKey = focused ? focused->objectName() : QString();
    if (m_jumpFields) {
        m_jumpFields->setParent(this);
        m_jumpFields->hide();
    }
    delete m_content;
    m_host = nullptr;
    m_port = nullptr;
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    ProxyFormController& c = *m_controller;

    auto* switchBox = new QWidget;
    switchBox->setFixedHeight(30);
    auto* switchRow = new QHBoxLayout(switchBox);
    switchRow->setContentsMargins(0, 0, 0, 0);
    auto* toggle = new AppSwitch(c.enabled, switchBox);
    toggle->setObjectName(key("proxyOn"));
    switchRow->addWidget(toggle, 0, Qt::AlignLeft | Qt::AlignVCenter);
    switchRow->addStretch(1);
    connect(toggle, &AppSwitch::changed, this, [this](bool on) {
        m_controller->enabled = on;
        rebuild();
        emit edited();
    });
    column->addWidget(new FormRow(tx(u"Proxy", u"代理"), switchBox));

    if (!c.enabled) {
        auto* hint = static_cast<QLabel*>(
            kitLabel(m_offHint, kitSmallBodyFont(), InkRole::textSecondary));
        hint->setObjectName(key("proxyOffHint"));
        hint->setContentsMargins(FormRow::labelWidth(), 0, 0, 0);
        hint->setWordWrap(true);
        column->addWidget(hint);
    } else {
        const ProxyMode mode = m_jumpFields && c.viaJump
                                   ? ProxyMode::jump
                                   : (c.kind == ProxyFormController::Kind::http ? ProxyMode::http
                                                                                : ProxyMode::socks5);
        QList<RadioOptions::Option> options{{int(ProxyMode::socks5), QStringLiteral("SOCKS5")},
                                            {int(ProxyMode::http), QStringLiteral("HTTP")}};
        if (m_jumpFields)
            options.append({int(ProxyMode::jump), tx(u"Jump host", u"跳板机")});
        auto* type = new RadioOptions(int(mode), options);
        type->setObjectName(key("proxyType"));
        connect(type, &RadioOptions::changed, this, [this](const QVariant& value) {
            const auto chosen = ProxyMode(value.toInt());
            m_controller->viaJump = chosen == ProxyMode::jump;
            if (chosen == ProxyMode::socks5)
                m_controller->kind = ProxyFormController::Kind::socks5;
            else if (chosen == ProxyMode::http)
                m_controller->kind = ProxyFormController::Kind::http;
            rebuild();
            emit edited();
        });
        column->addWidget(new FormRow(tx(u"Type", u"代理方式"), type));
        if (mode == ProxyMode::jump) {
            column->addWidget(m_jumpFields);
            m_jumpFields->show();
        } else {
            auto* address = new QWidget;
            auto* addressRow = new QHBoxLayout(address);
            addressRow->setContentsMargins(0, 0, 0, 0);
            addressRow->setSpacing(12);
            m_host = new AppTextField(key("proxyHost"),
                                      tx(u"For example: 127.0.0.1", u"例如 127.0.0.1"));
            m_host->edit()->setText(c.hostText);
            m_host->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText);
            connect(m_host->edit(), &QLineEdit::textChanged, this, [this](const QString& t) {
                m_controller->hostText = t;
                m_host->setError(QString());
                emit edited();
            });
            m_port = new AppTextField(key("proxyPort"), tx(u"Port", u"端口"));
            m_port->setFixedWidth(100);
            m_port->edit()->setText(c.portText);
            m_port->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
            m_port->edit()->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]*")), m_port->edit()));
            connect(m_port->edit(), &QLineEdit::textChanged, this, [this](const QString& t) {
                m_controller->portText = t;
                m_port->setError(QString());
                emit edited();
            });
            addressRow->addWidget(m_host, 1, Qt::AlignTop);
            addressRow->addWidget(m_port, 0, Qt::AlignTop);
            column->addWidget(new FormRow(tx(u"Address", u"代理地址"), address));

            const QString optional =
                tx(u"Optional; leave empty without authentication", u"选填,无认证时留空");
            auto* user = new AppTextField(key("proxyUser"), optional);
            user->edit()->setText(c.userText);
            user->edit()->setInputMethodHints(Qt::ImhNoPredictiveText);
            connect(user->edit(), &QLineEdit::textChanged, this, [this](const QString& t) {
                m_controller->userText = t;
                emit edited();
            });
            column->addWidget(new FormRow(tx(u"Username", u"用户名"), user));

            PasswordFieldOptions passwordOptions;
            passwordOptions.key = key("proxyPassword");
            passwordOptions.hint = c.hasSaved()
                                       ? tx(u"Leave empty to keep the current one", u"留空则保持不变")
                                       : optional;
            auto* password = new PasswordField(passwordOptions);
            password->edit()->setText(c.passwordText);
            connect(password->edit(), &QLineEdit::textChanged, this, [this](const QString& t) {
                m_controller->passwordText = t;
                emit edited();
            });
            column->addWidget(new FormRow(tx(u"Password", u"密码"), password));
        }
    }
    m_layout->addWidget(m_content);
    if (!focusedKey.isEmpty()) {
        if (QWidget* again = m_content->findChild<QWidget*>(focusedKey))
            again->setFocus(Qt::OtherFocusReason);
    }
}

bool ProxyFields::validate()
{
    if (!m_controller->enabled || m_controller->viaJump || !m_host || !m_port)
        return true;
    bool ok = true;
    if (m_controller->hostText.trimmed().isEmpty()) {
        m_host->setError(tx(u"Required", u"必填"));
        ok = false;
    }
    if (const auto error = validatePort(m_controller->portText)) {
        m_port->setError(*error);
        ok = false;
    }
    return ok;
}

}  // namespace tarnwick
