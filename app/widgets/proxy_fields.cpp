/*
 * Binds a proxy form to a controller that holds its state. User input is written to the controller
 * first and then announced through `edited`; changes of the switch or type also run `refresh`,
 * which works out from the controller which rows to show. The constructor builds the rows without
 * labels, and `retranslate` fills in their texts there and again on each language change.
 * `validate` reads the controller rather than the widgets, and puts its errors on the host and
 * port fields.
 */
#include "widgets/proxy_fields.h"

#include "l10n/localization.h"
#include "widgets/app_switch.h"
#include "widgets/app_text_field.h"
#include "widgets/form_row.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"
#include "widgets/proxy_form_controller.h"
#include "widgets/radio_options.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// These numbers are the values of the radio options. `retranslate` names the jump option by the
// literal 2, so `jump` must stay 2 and remain the third option.
enum class ProxyMode { socks5, http, jump };

QString optionalHint()
{
    return tx(u"Optional; leave empty without authentication", u"选填,无认证时留空");
}

} // namespace

// " 443 " passes. "0" and "70000" are numbers out of range; an empty text, or one too large for an
// int, fails the conversion. All four of these get the same answer, which needs no translation.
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
    : QWidget(parent)
    , m_controller(controller)
    , m_keyPrefix(keyPrefix)
    , m_jumpFields(jumpFields)
{
    const ProxyFormController& c = *m_controller;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* switchBox = new QWidget;
    switchBox->setFixedHeight(30);
    auto* switchLine = new QHBoxLayout(switchBox);
    switchLine->setContentsMargins(0, 0, 0, 0);
    m_switch = new AppSwitch(c.enabled, switchBox);
    m_switch->setObjectName(key("proxyOn"));
    switchLine->addWidget(m_switch, 0, Qt::AlignLeft | Qt::AlignVCenter);
    switchLine->addStretch(1);
    // The controller is updated before `refresh` reads it and before listeners of `edited` look at
    // it.
    connect(m_switch, &AppSwitch::changed, this, [this](bool on) {
        m_controller->enabled = on;
        m_switch->setValue(on);
        refresh();
        emit edited();
    });
    m_switchRow = new FormRow(QString(), switchBox);
    column->addWidget(m_switchRow);

    auto* hint
        = static_cast<QLabel*>(kitLabel(offHint, kitSmallBodyFont(), InkRole::textSecondary));
    hint->setObjectName(key("proxyOffHint"));
    hint->setWordWrap(true);
    m_offHint = hint;
    column->addWidget(m_offHint);

    QList<RadioOptions::Option> options {{int(ProxyMode::socks5), QStringLiteral("SOCKS5")},
        {int(ProxyMode::http), QStringLiteral("HTTP")}};
    if (m_jumpFields)
        options.append({int(ProxyMode::jump), QString()});
    // Starts without a value; the `refresh` at the end of the constructor selects the one that
    // matches the controller.
    m_type = new RadioOptions(QVariant(), options);
    m_type->setObjectName(key("proxyType"));
    connect(m_type, &RadioOptions::changed, this, [this](const QVariant& value) {
        const auto chosen = ProxyMode(value.toInt());
        // Choosing the jump host leaves `kind` as it was, so the controller still knows the last
        // direct proxy type.
        m_controller->viaJump = chosen == ProxyMode::jump;
        if (chosen == ProxyMode::socks5)
            m_controller->kind = ProxyFormController::Kind::socks5;
        else if (chosen == ProxyMode::http)
            m_controller->kind = ProxyFormController::Kind::http;
        refresh();
        emit edited();
    });
    m_typeRow = new FormRow(QString(), m_type);
    column->addWidget(m_typeRow);
    if (m_jumpFields)
        column->addWidget(m_jumpFields);

    auto* address = new QWidget;
    auto* addressLine = new QHBoxLayout(address);
    addressLine->setContentsMargins(0, 0, 0, 0);
    addressLine->setSpacing(12);
    m_host = new AppTextField(key("proxyHost"), QString());
    // Here and in the fields below, the stored text is set before the signal is connected, so
    // filling the form neither writes back to the controller nor emits `edited`.
    m_host->edit()->setText(c.hostText);
    m_host->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText);
    connect(m_host->edit(), &QLineEdit::textChanged, this, [this](const QString& t) {
        m_controller->hostText = t;
        // An error goes away at the first change of the text and returns only with the next
        // `validate`.
        m_host->setError(QString());
        emit edited();
    });
    m_port = new AppTextField(key("proxyPort"), QString());
    m_port->setFixedWidth(100);
    m_port->edit()->setText(c.portText);
    m_port->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // Limits typing to digits but not to the port range: 99999 can be typed and is refused by
    // `validatePort`.
    m_port->edit()->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]*")), m_port->edit()));
    connect(m_port->edit(), &QLineEdit::textChanged, this, [this](const QString& t) {
        m_controller->portText = t;
        m_port->setError(QString());
        emit edited();
    });
    addressLine->addWidget(m_host, 1, Qt::AlignTop);
    addressLine->addWidget(m_port, 0, Qt::AlignTop);
    m_addressRow = new FormRow(QString(), address);
    column->addWidget(m_addressRow);

    m_user = new AppTextField(key("proxyUser"), QString());
    m_user->edit()->setText(c.userText);
    m_user->edit()->setInputMethodHints(Qt::ImhNoPredictiveText);
    connect(m_user->edit(), &QLineEdit::textChanged, this, [this](const QString& t) {
        m_controller->userText = t;
        emit edited();
    });
    m_userRow = new FormRow(QString(), m_user);
    column->addWidget(m_userRow);

    // No loader is given, so this field has a Show button but no reveal button.
    m_password = new PasswordField({.key = key("proxyPassword")});
    m_password->edit()->setText(c.passwordText);
    connect(m_password->edit(), &QLineEdit::textChanged, this, [this](const QString& t) {
        m_controller->passwordText = t;
        emit edited();
    });
    m_passwordRow = new FormRow(QString(), m_password);
    column->addWidget(m_passwordRow);

    // Both calls use the row pointers, so they must come after the last row is built.
    retranslate();
    refresh();
}

QString ProxyFields::key(const char* part) const
{
    return m_keyPrefix + u'.' + QLatin1String(part);
}

void ProxyFields::setOffHint(const QString& offHint)
{
    static_cast<QLabel*>(m_offHint)->setText(offHint);
}

void ProxyFields::retranslate()
{
    m_switchRow->setLabel(tx(u"Proxy", u"代理"));
    m_typeRow->setLabel(tx(u"Type", u"代理方式"));
    if (m_jumpFields)
        m_type->setOptionLabel(2, tx(u"Jump host", u"跳板机"));
    m_addressRow->setLabel(tx(u"Address", u"代理地址"));
    m_host->setHint(tx(u"For example: 127.0.0.1", u"例如 127.0.0.1"));
    m_port->setHint(tx(u"Port", u"端口"));
    m_userRow->setLabel(tx(u"Username", u"用户名"));
    m_user->setHint(optionalHint());
    m_passwordRow->setLabel(tx(u"Password", u"密码"));
    m_password->setHint(m_controller->hasSaved()
            ? tx(u"Leave empty to keep the current one", u"留空则保持不变")
            : optionalHint());
    // The off hint starts where the fields start.
    m_offHint->setContentsMargins(FormRow::labelWidth(), 0, 0, 0);
    // The only error `validate` gives the host is "Required", so an error on show can simply be
    // set anew in the current language. The port's error is the same in both languages.
    if (!m_host->error().isEmpty())
        m_host->setError(tx(u"Required", u"必填"));
}

// Hiding a row keeps its text, so switching the proxy off and on loses no input. When off, only
// the switch and the off hint show. When on with type HTTP, the type, address, user and password
// rows show; with the jump type, the type row and the jump view do.
void ProxyFields::refresh()
{
    const ProxyFormController& c = *m_controller;
    // `viaJump` counts here only when a jump view was given; without one, the mode shown follows
    // `kind`.
    const ProxyMode mode = m_jumpFields && c.viaJump
        ? ProxyMode::jump
        : (c.kind == ProxyFormController::Kind::http ? ProxyMode::http : ProxyMode::socks5);
    m_switch->setValue(c.enabled);
    m_type->setValue(int(mode));
    const bool fields = c.enabled && mode != ProxyMode::jump;
    m_offHint->setVisible(!c.enabled);
    m_typeRow->setVisible(c.enabled);
    if (m_jumpFields)
        m_jumpFields->setVisible(c.enabled && mode == ProxyMode::jump);
    m_addressRow->setVisible(fields);
    m_userRow->setVisible(fields);
    m_passwordRow->setVisible(fields);
}

void ProxyFields::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

bool ProxyFields::validate()
{
    if (!m_controller->enabled || m_controller->viaJump)
        return true;
    // Both checks run even if the first fails, so an empty host and a bad port are marked
    // together.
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

} // namespace tarnwick
