/*
 * Runs the add and edit dialog for a server, from its widgets to the result handed back to the
 * caller. showServerDialog() builds a ServerForm, wraps its body in an AppDialog and waits for
 * that dialog to close. The form keeps what was chosen in its own fields; handlers change those
 * fields and then call refresh(), which brings the widgets in line. Saving goes through submit(),
 * which checks the input, assembles the result, awaits the save callback if there is one, and then
 * accepts the dialog. Several flows are coroutines that can outlast the form, so they look at a
 * guarded pointer after waiting.
 */
#include "servers/server_dialog.h"

#include "credentials/credential_picker.h"
#include "l10n/localization.h"
#include "servers/key_card.h"
#include "state/run_reporting.h"
#include "theme/app_icons.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_menu.h"
#include "widgets/app_switch.h"
#include "widgets/app_tabs.h"
#include "widgets/app_text_field.h"
#include "widgets/dialogs.h"
#include "widgets/field_box.h"
#include "widgets/form_group.h"
#include "widgets/form_row.h"
#include "widgets/into_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/modal_route.h"
#include "widgets/password_field.h"
#include "widgets/proxy_fields.h"
#include "widgets/proxy_form_controller.h"
#include "widgets/radio_options.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::AuthMethod;
using protocol::CredentialKind;
using protocol::KeyInfo;
using protocol::KeyLabel;
using protocol::KeySource;
using protocol::RdpAudio;
using protocol::RdpClipboard;
using protocol::SavedCredential;
using protocol::Server;

namespace {

constexpr AppIcon kChevronDown {0xE06D};

// A private key that was picked, pasted or generated but not yet saved. It exists only in the form
// until submit() copies `text` into the secrets, so Undo or closing the dialog drops it. `info`
// stays empty when the key could not be read, which is not an error: such a key can still be
// saved.
struct NewKey {
    QString text;
    std::optional<KeyInfo> info;
    KeyLabel label;
    std::optional<QString> publicKey;
};

// Builds a hidden error line that takes up no room until a message is set. `key` becomes the
// object name. Plain text format matters because some messages include text from exceptions, which
// must not be interpreted as markup.
QLabel* messageLabel(const QString& key)
{
    auto* label = new QLabel;
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(kitFont(12));
    followPalette(label, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, theme.dangerText());
    });
    label->hide();
    return label;
}

// Passing nullopt is how callers take a message away again, so a check can hand over its outcome
// directly, whether it failed or passed.
void setMessage(QLabel* label, const std::optional<QString>& text)
{
    showErrorLine(label, text);
}

// Puts a field and its message line into one new box. Adding them to the layout makes the box
// their parent, so a widget that has to outlive the box must be taken out before the box is
// deleted; refresh() does that for the jump widgets and rebuildKeyCard() for the passphrase
// message.
QWidget* stacked(QWidget* top, QWidget* below)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(top);
    column->addWidget(below);
    return box;
}

// The jump-host field: the chosen server's name and a chevron, in the field colour.
class JumpField final : public QAbstractButton {
public:
    JumpField()
    {
        setObjectName(QStringLiteral("server.jump"));
        setToolTip(tx(u"Jump host", u"跳板机"));
        // Read as the chosen server (its text, there from the start, so the row's caption
        // never renames it); what it chooses is its description.
        setText(tx(u"Choose a server", u"选择服务器"));
        setAccessibleDescription(tx(u"Jump host", u"跳板机"));
        setFixedHeight(30);
        setCursor(Qt::PointingHandCursor);
    }
    // Affects the ink only: normal text for a chosen server, muted for the prompt. The caption is
    // set separately, and as this is a plain field, whoever changes it must also call update().
    bool chosen = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& palette = kitPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintFieldBox(p, QRectF(rect()), hasFocus());
        p.setFont(kitFont(13));
        p.setPen(chosen ? palette.text() : palette.textMuted());
        // The text starts at 12 and stops 36 short of the right edge, clear of the chevron. In a
        // field 300 wide the text spans 12 to 264 and the icon 272 to 288, leaving a gap of 8
        // between them and 12 after the icon.
        paintElidedText(
            p, QRectF(12, 0, width() - 48, height()), text(), Qt::AlignVCenter | Qt::AlignLeft);
        AppIcons::paint(p, QRectF(width() - 28, height() / 2.0 - 8, 16, 16), kChevronDown,
            palette.textSecondary());
    }
};

// The state and logic behind the dialog. It is a QObject rather than a widget: build() returns the
// widget tree, and showServerDialog() makes the dialog the parent of this object so that both go
// together. Its members are public because makeJumpSlot() and showServerDialog() use them
// directly.
class ServerForm final : public QObject {
public:
    // The proxy controller is built from `m_in`, not from `input`, which has been moved from by
    // then. This depends on m_in being declared before m_proxy, since members are initialised in
    // declaration order.
    ServerForm(ServerDialogInput input)
        : m_in(std::move(input))
        , m_proxy(m_in.proxy, m_in.jumpId.has_value())
    {
        const auto& s = m_in.server;
        m_editing = s.has_value();
        m_auth = s ? s->auth : AuthMethod::password;
        m_desktop = s && s->rdp.has_value();
        if (s && s->rdp) {
            // A fixed size needs both numbers above zero. Otherwise m_resolution stays empty,
            // which means "Fit window"; submit() writes that back as 0 by 0, so the two sides must
            // keep the same convention.
            if (s->rdp->width > 0 && s->rdp->height > 0)
                m_resolution = std::pair<int, int>(s->rdp->width, s->rdp->height);
            m_hidpi = s->rdp->hidpi;
            m_clipboard = s->rdp->clipboard;
            m_audio = s->rdp->audio;
        }
        m_credentials = m_in.credentials;
        // The stored credential is taken over only if it is still in the list. If it is not,
        // nothing is selected, and submit() asks for a credential instead of returning an id the
        // picker cannot show.
        if (m_in.credentialId)
            for (const auto& c : m_credentials)
                if (c.id == *m_in.credentialId)
                    m_credentialId = c.id;
        m_jumpId = m_in.jumpId;
    }
    // The jump widgets have no parent while the form is in remote desktop mode, so nobody else
    // would delete them. Those sitting in a jump slot have a parent and are left to it. The
    // members are QPointers, so a widget that went earlier reads as null here.
    ~ServerForm() override
    {
        for (QWidget* w : {static_cast<QWidget*>(m_jumpField), static_cast<QWidget*>(m_jumpMessage),
                 static_cast<QWidget*>(m_route)})
            if (w && !w->parent())
                delete w;
    }

    QWidget* build();
    void refresh();
    QCoro::Task<void> submit();
    QCoro::Task<void> pickKey();
    QCoro::Task<void> pasteKey();
    QCoro::Task<void> generateKey();
    QCoro::Task<void> useKey(
        QString text, KeySource source, QString name, std::optional<QString> publicKey);
    QCoro::Task<void> newCredential();
    QCoro::Task<void> chooseJump();
    QCoro::Task<void> keyMenu();
    void undoKey();
    // Shows `text` under the key card, in view.
    void showKeyError(const QString& text);
    void setDesktop(bool desktop);
    void setTab(int tab);
    void rebuildKeyCard();

    [[nodiscard]] bool hasSavedKey() const { return m_in.keyInfo.has_value(); }
    // The result points into m_credentials, or is null when nothing is chosen or the id is not in
    // the list. Do not keep it across a wait: newCredential() appends to that vector, which can
    // move its elements.
    [[nodiscard]] const SavedCredential* chosenCredential() const
    {
        if (!m_credentialId)
            return nullptr;
        for (const auto& c : m_credentials)
            if (c.id == *m_credentialId)
                return &c;
        return nullptr;
    }
    // Remote desktop signs in with a password, so credentials of other kinds are left out there.
    // setDesktop() follows the same rule when it drops a chosen credential on switching over.
    [[nodiscard]] std::vector<SavedCredential> offeredCredentials() const
    {
        if (!m_desktop)
            return m_credentials;
        std::vector<SavedCredential> out;
        for (const auto& c : m_credentials)
            if (c.kind == CredentialKind::password)
                out.push_back(c);
        return out;
    }
    // With credential sign-in, a blank username is accepted when the credential brings its own.
    // With no credential chosen this also returns false, so submit() reports the missing
    // credential and not a missing username on top of it.
    [[nodiscard]] bool needsUsername() const
    {
        if (m_auth != AuthMethod::credential)
            return true;
        const auto* c = chosenCredential();
        return c && c->username.empty();
    }
    // A new key hides the passphrase row only when it was read and found unencrypted; if it could
    // not be read, the row is shown because the key might need one. A saved key shows the row only
    // when it is known to be encrypted. submit() passes the same answer on, so what is sent
    // matches what was on screen.
    [[nodiscard]] bool showsPassphrase() const
    {
        if (m_newKey)
            return !(m_newKey->info && !m_newKey->info->encrypted);
        return m_in.keyInfo && m_in.keyInfo->encrypted;
    }
    // Empty while a server is being added. The jump checks take it in that form, as a new server
    // has no id that could appear in the saved jump routes.
    [[nodiscard]] std::optional<int64_t> editedId() const
    {
        return m_in.server ? std::optional(m_in.server->id) : std::nullopt;
    }
    // Looks the name up among the SSH servers handed in. An id that is not there, such as a jump
    // host removed since, is shown as "(deleted)" so the route stays readable.
    [[nodiscard]] QString serverName(int64_t id) const
    {
        for (const auto& s : m_in.sshServers)
            if (s.id == id)
                return QString::fromStdString(s.name);
        return tx(u"(deleted)", u"(已删除)");
    }

    ServerDialogInput m_in;
    ProxyFormController m_proxy;
    bool m_editing = false;
    AuthMethod m_auth;
    bool m_desktop = false;
    std::optional<std::pair<int, int>> m_resolution;
    bool m_hidpi = false;
    RdpClipboard m_clipboard = RdpClipboard::both;
    RdpAudio m_audio = RdpAudio::local;
    // The form's own copy of the list, so a credential created from within the dialog can be added
    // and selected at once.
    std::vector<SavedCredential> m_credentials;
    std::optional<int64_t> m_credentialId;
    std::optional<int64_t> m_jumpId;
    std::optional<NewKey> m_newKey;
    // The credential and key errors are kept as state because refresh() rewrites both message
    // lines on each run. Text set straight on those labels would be gone at the next refresh.
    std::optional<QString> m_credentialError;
    std::optional<QString> m_keyError;
    int m_tab = 0;
    // True while submit() is waiting for the confirmation or the save. Each way out that leaves
    // the dialog open has to clear it, or Save would stop responding.
    bool m_submitting = false;

    // Null until showServerDialog() sets it after build(), and null again once the dialog is
    // destroyed. The coroutines test it along with the form before showing anything.
    QPointer<AppDialog> dialog;
    // Filled by submit() just before it accepts the dialog, and read by showServerDialog()
    // afterwards. It stays empty when the dialog is cancelled.
    std::optional<ServerDialogResult> result;

    AppTabs* m_tabs = nullptr;
    QStackedLayout* m_pages = nullptr;
    RadioOptions* m_type = nullptr;
    AppTextField* m_host = nullptr;
    AppTextField* m_port = nullptr;
    AppTextField* m_name = nullptr;
    AppTextField* m_group = nullptr;
    RadioOptions* m_authChoice = nullptr;
    FormRow* m_credentialRow = nullptr;
    CredentialPicker* m_picker = nullptr;
    QLabel* m_credentialMessage = nullptr;
    AppTextField* m_user = nullptr;
    FormRow* m_domainRow = nullptr;
    AppTextField* m_domain = nullptr;
    FormRow* m_passwordRow = nullptr;
    PasswordField* m_password = nullptr;
    FormRow* m_keyRow = nullptr;
    QVBoxLayout* m_keyHolder = nullptr;
    QWidget* m_keyCard = nullptr;
    QLabel* m_keyMessage = nullptr;
    FormRow* m_passphraseRow = nullptr;
    PasswordField* m_passphrase = nullptr;
    QLabel* m_passphraseMessage = nullptr;
    QVBoxLayout* m_groupHolder = nullptr;
    // The sign-in rows live in one widget so that refresh() can move them between groups as a
    // whole, keeping the fields and what was typed into them.
    QWidget* m_signInRows = nullptr;
    FormGroup* m_signInGroup = nullptr;
    QWidget* m_desktopRows = nullptr;
    RadioOptions* m_resolutionChoice = nullptr;
    AppSwitch* m_hidpiSwitch = nullptr;
    QLabel* m_hidpiHint = nullptr;
    QVBoxLayout* m_proxyHolder = nullptr;
    ProxyFields* m_proxyFields = nullptr;
    // Owned by the form while an RDP server is edited (no jump slot shows them), else by the
    // proxy fields' jump slot.
    QPointer<JumpField> m_jumpField;
    QPointer<QLabel> m_jumpMessage;
    QPointer<QLabel> m_route;
    QLabel* m_saveMessage = nullptr;
};

QString authLabel(AuthMethod m)
{
    switch (m) {
    case AuthMethod::password:
        return tx(u"Password", u"密码验证");
    case AuthMethod::key:
        return tx(u"Private key", u"密钥验证");
    case AuthMethod::credential:
        return tx(u"Credential", u"使用凭据");
    case AuthMethod::interactive:
        return tx(u"Ask every time", u"每次询问");
    }
    return {};
}

// Creates the widgets of both tabs once and returns the body, which has no parent yet. Much of it
// is only a skeleton: the sign-in choices, the key card, the passphrase field and the proxy fields
// are filled in by rebuildKeyCard() and refresh() at the end. To be called once, before the dialog
// is created around the body.
QWidget* ServerForm::build()
{
    const auto& palette = kitPalette();
    const auto& s = m_in.server;
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    m_tabs = new AppTabs({tx(u"Basic", u"基础配置"), tx(u"Advanced", u"高级配置")}, 0);
    m_tabs->setObjectName(QStringLiteral("server.tabs"));
    layout->addWidget(m_tabs);
    connect(m_tabs, &AppTabs::changed, this, [this](int i) { setTab(i); });
    // Both pages exist from the start and only their visibility changes, so submit() can read and
    // check the fields of either tab whichever one is showing.
    m_pages = new QStackedLayout;
    layout->addLayout(m_pages);

    // Basic tab.
    auto* basic = new QWidget;
    basic->setObjectName(QStringLiteral("server.basic"));
    auto* b = new QVBoxLayout(basic);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(12);
    // The type can be chosen only for a new server. When one is edited it is shown as plain text,
    // and m_type stays null in that case.
    if (m_in.allowDesktop && !m_editing) {
        m_type = new RadioOptions(m_desktop,
            {{false, QStringLiteral("SSH")}, {true, tx(u"Remote desktop", u"远程桌面")}});
        m_type->setObjectName(QStringLiteral("server.type"));
        m_type->setAccessibleName(tx(u"Type", u"类型"));
        connect(m_type, &RadioOptions::changed, this,
            [this](const QVariant& v) { setDesktop(v.toBool()); });
        b->addWidget(new FormRow(tx(u"Type", u"类型"), m_type));
    } else if (m_in.allowDesktop) {
        auto* value
            = kitLabel(m_desktop ? tx(u"Remote desktop", u"远程桌面") : QStringLiteral("SSH"),
                kitFont(14), InkRole::text);
        value->setObjectName(QStringLiteral("server.type.value"));
        b->addWidget(new FormRow(tx(u"Type", u"类型"), value));
    }
    // Appends the row straight to the Basic column, so the order of the calls below is the order
    // on screen.
    auto field
        = [&](const QString& key, const QString& label, const QString& hint, const QString& value) {
              auto* f = new AppTextField(key, hint);
              f->edit()->setText(value);
              f->edit()->setAccessibleName(label);
              b->addWidget(new FormRow(label, f));
              return f;
          };
    m_host = field(QStringLiteral("server.host"), tx(u"Host", u"主机"),
        tx(u"IP address or domain name", u"IP 地址或域名"),
        s ? QString::fromStdString(s->host) : QString());
    m_port = new AppTextField(QStringLiteral("server.port"), {});
    m_port->edit()->setText(s ? QString::number(s->port) : QStringLiteral("22"));
    // Keeps anything but digits from being typed. Whether the number is usable as a port is left
    // to validatePort() in submit().
    m_port->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_port));
    m_port->edit()->setAccessibleName(tx(u"Port", u"端口"));
    m_port->setFixedWidth(120);
    auto* portBox = new QWidget;
    auto* portRow = new QHBoxLayout(portBox);
    portRow->setContentsMargins(0, 0, 0, 0);
    portRow->addWidget(m_port);
    portRow->addStretch(1);
    b->addWidget(new FormRow(tx(u"Port", u"端口"), portBox));
    m_name = field(QStringLiteral("server.name"), tx(u"Name", u"名称"),
        tx(u"Defaults to the host", u"不填则使用主机地址"),
        s ? QString::fromStdString(s->name) : QString());
    m_group = field(QStringLiteral("server.group"), tx(u"Group", u"分组"),
        tx(u"For example: Production", u"例如 生产环境"),
        s ? QString::fromStdString(s->group) : m_in.group);
    // Starts with no options on purpose. The refresh() at the end of build() compares 0 options
    // with the 4 for SSH or 2 for remote desktop and swaps in a filled control. For that swap this
    // one must already sit in its row, as refresh() finds the layout through its parent.
    m_authChoice = new RadioOptions(int(m_auth), {});
    m_authChoice->setObjectName(QStringLiteral("server.auth"));
    m_authChoice->setAccessibleName(tx(u"Sign in with", u"验证方式"));
    connect(m_authChoice, &RadioOptions::changed, this, [this](const QVariant& v) {
        m_auth = AuthMethod(v.toInt());
        refresh();
    });
    m_groupHolder = new QVBoxLayout;
    // The sign-in group stands under the field column.
    m_groupHolder->setContentsMargins(FormRow::labelWidth(), 0, 0, 0);
    // Added to the column now to reserve the place above the sign-in group, although its row is
    // only added further down.
    auto* authHolder = new QVBoxLayout;
    authHolder->setContentsMargins(0, 0, 0, 0);
    b->addLayout(authHolder);
    b->addLayout(m_groupHolder);
    b->addStretch(1);

    // Sign-in rows (placed into the group by refresh()).
    m_picker = new CredentialPicker(QStringLiteral("server.credential"));
    m_picker->setAccessibleName(tx(u"Credential", u"凭据"));
    m_picker->onSelected = [this](int64_t id) {
        m_credentialId = id;
        m_credentialError.reset();
        refresh();
    };
    // The returned task is dropped. QCoro tasks start at once and run on by themselves, so this is
    // enough to launch the flow; the same goes for the other handlers that call a coroutine
    // without awaiting it.
    m_picker->onCreate = [this] { newCredential(); };
    m_credentialMessage = messageLabel(QStringLiteral("server.credentialError"));
    m_credentialRow
        = new FormRow(tx(u"Credential", u"凭据"), stacked(m_picker, m_credentialMessage));
    m_user = new AppTextField(QStringLiteral("server.username"), {});
    m_user->edit()->setText(s ? QString::fromStdString(s->username) : QString());
    m_user->edit()->setAccessibleName(tx(u"Username", u"用户名"));
    auto* userRow = new FormRow(tx(u"Username", u"用户名"), m_user);
    // textEdited fires for typing but not for setText(), so the error disappears as soon as the
    // user starts to correct the name.
    connect(m_user->edit(), &QLineEdit::textEdited, this, [this] { m_user->setError({}); });
    m_domain = new AppTextField(QStringLiteral("server.domain"),
        tx(u"Optional. Leave empty for a local account", u"可选,本地账号留空"));
    m_domain->edit()->setAccessibleName(tx(u"Domain", u"域"));
    if (s && s->rdp)
        m_domain->edit()->setText(QString::fromStdString(s->rdp->domain));
    m_domainRow = new FormRow(tx(u"Domain", u"域"), m_domain);
    PasswordFieldOptions pw;
    pw.key = QStringLiteral("server.password");
    pw.hint = m_editing ? tx(u"Leave empty to keep the current one", u"留空则保持不变")
                        : tx(u"Enter the password", u"请输入密码");
    pw.onSubmitted = [this] { submit(); };
    // Only an existing server can have a saved password to reveal. The callback is captured by
    // value, so the loader does not reach back into the form.
    if (m_editing && m_in.revealSecret) {
        auto reveal = m_in.revealSecret;
        pw.loadSaved = [reveal] { return reveal(protocol::SavedSecretKind::password); };
    }
    m_password = new PasswordField(pw);
    m_password->edit()->setAccessibleName(tx(u"Password", u"密码"));
    m_passwordRow = new FormRow(tx(u"Password", u"密码"), m_password);
    auto* keyBox = new QWidget;
    m_keyHolder = new QVBoxLayout(keyBox);
    m_keyHolder->setContentsMargins(0, 0, 0, 0);
    m_keyHolder->setSpacing(4);
    m_keyMessage = messageLabel(QStringLiteral("server.keyError"));
    m_keyHolder->addWidget(m_keyMessage);
    m_keyRow = new FormRow(tx(u"Private key", u"密钥"), keyBox);
    m_passphraseMessage = messageLabel(QStringLiteral("server.passphraseError"));
    // The empty widget only fills the slot. rebuildKeyCard() puts the real passphrase field in,
    // since its hint and its loader depend on the current key.
    m_passphraseRow = new FormRow(tx(u"Passphrase", u"口令"), new QWidget);
    m_signInGroup = nullptr;
    auto* signInRows = new QWidget;
    m_signInRows = signInRows;
    auto* rows = new QVBoxLayout(signInRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    for (QWidget* w : {static_cast<QWidget*>(m_credentialRow), static_cast<QWidget*>(userRow),
             static_cast<QWidget*>(m_domainRow), static_cast<QWidget*>(m_passwordRow),
             static_cast<QWidget*>(m_keyRow), static_cast<QWidget*>(m_passphraseRow)})
        rows->addWidget(w);
    m_signInGroup = new FormGroup({signInRows}, {});
    m_groupHolder->addWidget(m_signInGroup);
    m_pages->addWidget(basic);
    // The auth row is rebuilt by refresh(); keep its holder.
    authHolder->addWidget(new FormRow(tx(u"Sign in with", u"验证方式"), m_authChoice));

    // Advanced tab.
    auto* advanced = new QWidget;
    advanced->setObjectName(QStringLiteral("server.advanced"));
    auto* a = new QVBoxLayout(advanced);
    a->setContentsMargins(0, 0, 0, 0);
    a->setSpacing(12);
    m_desktopRows = new QWidget;
    auto* d = new QVBoxLayout(m_desktopRows);
    d->setContentsMargins(0, 0, 0, 0);
    d->setSpacing(12);
    QList<RadioOptions::Option> sizes {{QStringLiteral("fit"), tx(u"Fit window", u"适应窗口")}};
    const std::pair<int, int> common[]
        = {{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    // Makes sure a stored size that is not among the common ones still has an option. With 1366 by
    // 768 stored, no entry matches, so "1366x768" is appended and can be selected. With "Fit
    // window" this starts out true, which also keeps the append below from reading an empty
    // m_resolution.
    bool storedListed = !m_resolution;
    for (const auto& [w, h] : common) {
        sizes.append(
            {QStringLiteral("%1x%2").arg(w).arg(h), QStringLiteral("%1 × %2").arg(w).arg(h)});
        if (m_resolution && m_resolution->first == w && m_resolution->second == h)
            storedListed = true;
    }
    if (!storedListed)
        sizes.append({QStringLiteral("%1x%2").arg(m_resolution->first).arg(m_resolution->second),
            QStringLiteral("%1 × %2").arg(m_resolution->first).arg(m_resolution->second)});
    m_resolutionChoice = new RadioOptions(m_resolution
            ? QStringLiteral("%1x%2").arg(m_resolution->first).arg(m_resolution->second)
            : QStringLiteral("fit"),
        sizes);
    m_resolutionChoice->setObjectName(QStringLiteral("server.resolution"));
    m_resolutionChoice->setAccessibleName(tx(u"Resolution", u"分辨率"));
    // The option values double as the storage format: "fit" clears the size, and "1920x1080" is
    // split at the "x" into 1920 and 1080. The visible labels use a different sign, so it is the
    // value that has to be parsed.
    connect(m_resolutionChoice, &RadioOptions::changed, this, [this](const QVariant& v) {
        const QString text = v.toString();
        if (text == QLatin1String("fit"))
            m_resolution.reset();
        else
            m_resolution = std::pair<int, int>(
                text.section('x', 0, 0).toInt(), text.section('x', 1, 1).toInt());
        m_resolutionChoice->setValue(v);
        refresh();
    });
    d->addWidget(new FormRow(tx(u"Resolution", u"分辨率"), m_resolutionChoice));
    m_hidpiSwitch = new AppSwitch(m_hidpi);
    m_hidpiSwitch->setObjectName(QStringLiteral("server.hidpi"));
    m_hidpiSwitch->setAccessibleName(tx(u"Optimize for HiDPI", u"高分屏优化"));
    // Ignored while a fixed size is chosen, because the switch then shows off whatever m_hidpi
    // holds. Taking that over would lose the earlier choice, which comes back when "Fit window" is
    // selected again.
    connect(m_hidpiSwitch, &AppSwitch::changed, this, [this](bool on) {
        if (m_resolution)
            return;
        m_hidpi = on;
        refresh();
    });
    m_hidpiHint = static_cast<QLabel*>(kitLabel({}, kitSmallBodyFont(), InkRole::textSecondary));
    m_hidpiHint->setWordWrap(true);
    auto* hidpiBox = new QWidget;
    auto* hidpiColumn = new QVBoxLayout(hidpiBox);
    hidpiColumn->setContentsMargins(0, 0, 0, 0);
    hidpiColumn->addWidget(m_hidpiSwitch, 0, Qt::AlignLeft);
    hidpiColumn->addWidget(m_hidpiHint);
    d->addWidget(new FormRow(tx(u"Optimize for HiDPI", u"高分屏优化"), hidpiBox));
    auto* clipboard = new RadioOptions(int(m_clipboard),
        {{int(RdpClipboard::both), tx(u"Both ways", u"双向")},
            {int(RdpClipboard::localToRemote), tx(u"Local to remote only", u"仅本机到远程")},
            {int(RdpClipboard::remoteToLocal), tx(u"Remote to local only", u"仅远程到本机")},
            {int(RdpClipboard::disabled), tx(u"Disabled", u"禁用")}});
    clipboard->setObjectName(QStringLiteral("server.clipboard"));
    clipboard->setAccessibleName(tx(u"Clipboard", u"剪贴板"));
    connect(clipboard, &RadioOptions::changed, this, [this, clipboard](const QVariant& v) {
        m_clipboard = RdpClipboard(v.toInt());
        clipboard->setValue(v);
    });
    d->addWidget(new FormRow(tx(u"Clipboard", u"剪贴板"), clipboard));
    auto* audio = new RadioOptions(int(m_audio),
        {{int(RdpAudio::local), tx(u"On this device", u"在本机")},
            {int(RdpAudio::remote), tx(u"On the remote computer", u"在远程电脑")},
            {int(RdpAudio::never), tx(u"Never", u"不播放")}});
    audio->setObjectName(QStringLiteral("server.audio"));
    audio->setAccessibleName(tx(u"Play sound", u"播放声音"));
    connect(audio, &RadioOptions::changed, this, [this, audio](const QVariant& v) {
        m_audio = RdpAudio(v.toInt());
        audio->setValue(v);
    });
    d->addWidget(new FormRow(tx(u"Play sound", u"播放声音"), audio));
    a->addWidget(m_desktopRows);
    m_proxyHolder = new QVBoxLayout;
    m_proxyHolder->setContentsMargins(0, 0, 0, 0);
    a->addLayout(m_proxyHolder);
    a->addStretch(1);
    m_pages->addWidget(advanced);
    m_saveMessage = messageLabel(QStringLiteral("server.saveError"));
    layout->addWidget(m_saveMessage);

    // The jump picker, handed to the proxy fields for SSH servers.
    m_jumpField = new JumpField;
    connect(m_jumpField.data(), &QAbstractButton::clicked, this, [this] { chooseJump(); });
    m_jumpMessage = messageLabel(QStringLiteral("server.jumpError"));
    m_route = static_cast<QLabel*>(kitLabel({}, kitFont(12), InkRole::text));
    m_route->setObjectName(QStringLiteral("server.jumpRoute"));
    m_route->setWordWrap(true);
    (void)palette;
    // Both calls need the widgets above to be in place. refresh() uses the jump field, its message
    // and the route label without testing for null, and places them into the proxy fields when the
    // server is an SSH one.
    rebuildKeyCard();
    refresh();
    return body;
}

void ServerForm::setTab(int tab)
{
    m_tab = tab;
    m_tabs->setIndex(tab);
    m_pages->setCurrentIndex(tab);
}

// Switches a new server between SSH and remote desktop. It first replaces the choices that the new
// type does not offer and refreshes last, so the widgets are never rebuilt from a mixed state. It
// uses m_type without a check and so may only be called when the type choice exists; its one
// caller is that control's own signal.
void ServerForm::setDesktop(bool desktop)
{
    m_desktop = desktop;
    m_type->setValue(desktop);
    m_port->edit()->setText(portAfterTypeSwitch(m_port->edit()->text(), desktop));
    if (desktop) {
        // Remote desktop offers only password and credential. A server set to a private key or to
        // asking every time falls back to password, as refresh() would otherwise select a method
        // that is not in the list.
        if (m_auth != AuthMethod::password && m_auth != AuthMethod::credential)
            m_auth = AuthMethod::password;
        if (const auto* c = chosenCredential(); c && c->kind != CredentialKind::password)
            m_credentialId.reset();
        // Only the route is switched off. m_jumpId keeps its value, so after going back to SSH the
        // host picked earlier is still in the field once the jump route is turned on again.
        m_proxy.viaJump = false;
    }
    refresh();
}

// Builds the jump part of the proxy fields around the form's long-lived widgets. Field, message
// and route label become children of the new slot, so they must have been detached from an earlier
// one that is about to be deleted.
QWidget* makeJumpSlot(ServerForm* form)
{
    auto* slot = new QWidget;
    auto* column = new QVBoxLayout(slot);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        new FormRow(tx(u"Jump host", u"跳板机"), stacked(form->m_jumpField, form->m_jumpMessage)));
    auto* indent = new QWidget;
    auto* indented = new QVBoxLayout(indent);
    indented->setContentsMargins(FormRow::labelWidth(), 0, 0, 0);
    indented->setSpacing(6);
    indented->addWidget(form->m_route);
    auto* note = kitLabel(tx(u"Connects to the chosen server first and reaches this one through "
                             u"it. Only saved servers can be chosen. If the jump host has a jump "
                             u"host of its own, the connection goes through each in turn.",
                              u"先连接选中的服务器,再经过它连接这台。只能从已保存的服务器里选;"
                              u"跳板机本身也设了跳板机的,会逐层连接。"),
        kitSmallBodyFont(), InkRole::textSecondary);
    static_cast<QLabel*>(note)->setWordWrap(true);
    indented->addWidget(note);
    column->addWidget(indent);
    return slot;
}

// Brings the widgets in line with the form's fields. Handlers change a field first and then call
// this, and it can be run as often as needed: text typed by the user is left alone, and controls
// are replaced only when their set of choices, their note or their jump slot no longer fits.
void ServerForm::refresh()
{
    // Sign-in choices.
    QList<RadioOptions::Option> auths;
    const QList<AuthMethod> methods = m_desktop
        ? QList<AuthMethod> {AuthMethod::password, AuthMethod::credential}
        : QList<AuthMethod> {
            AuthMethod::password, AuthMethod::key, AuthMethod::credential, AuthMethod::interactive};
    for (const AuthMethod m : methods)
        auths.append({int(m), authLabel(m)});
    // Comparing the counts is enough, as the two lists differ in length: 4 methods for SSH and 2
    // for remote desktop. If they ever became equally long, this test would have to compare the
    // methods themselves.
    if (m_authChoice->optionViews().size() != auths.size()) {
        auto* fresh = new RadioOptions(int(m_auth), auths);
        fresh->setObjectName(QStringLiteral("server.auth"));
        fresh->setAccessibleName(tx(u"Sign in with", u"验证方式"));
        connect(fresh, &RadioOptions::changed, this, [this](const QVariant& v) {
            m_auth = AuthMethod(v.toInt());
            refresh();
        });
        auto* row = m_authChoice->parentWidget();
        delete row->layout()->replaceWidget(m_authChoice, fresh); // The old item is ours.
        m_authChoice->hide();
        // The old control lives on until the event loop deletes it. Without its name, a search for
        // "server.auth" finds only the new one.
        m_authChoice->setObjectName({});
        m_authChoice->deleteLater();
        m_authChoice = fresh;
    }
    m_authChoice->setValue(int(m_auth));

    const bool credential = m_auth == AuthMethod::credential;
    m_credentialRow->setVisible(credential);
    m_picker->setCredentials(offeredCredentials());
    m_picker->setSelected(m_credentialId);
    setMessage(m_credentialMessage, m_credentialError);
    const auto* chosen = chosenCredential();
    if (chosen && !chosen->username.empty())
        m_user->edit()->setPlaceholderText(tx(u"Empty uses ", u"空着用凭据里的 ")
            + QString::fromStdString(chosen->username) + tx(u" from the credential", u""));
    else
        m_user->edit()->setPlaceholderText(m_desktop
                ? tx(u"For example Administrator", u"例如 Administrator")
                : tx(u"For example: root", u"例如 root"));
    m_domainRow->setVisible(m_desktop);
    m_passwordRow->setVisible(m_auth == AuthMethod::password);
    m_keyRow->setVisible(m_auth == AuthMethod::key);
    setMessage(m_keyMessage, m_keyError);
    // Two conditions have to hold: key sign-in is chosen, and the current key has or may have a
    // passphrase. Switching to another method hides the row but keeps its text.
    m_passphraseRow->setVisible(m_auth == AuthMethod::key && showsPassphrase());

    QString note;
    if (m_desktop)
        note = tx(u"Connects to a Windows remote desktop (RDP). Remote Desktop and Network Level "
                  u"Authentication must be turned on there.",
            u"连接 Windows 的远程桌面(RDP)。对方需要开启远程桌面和网络级别身份验证。");
    else if (credential)
        note = tx(u"The password and key come from the credential. Leave the username empty to use "
                  u"the credential's; a username entered here takes priority. Change the "
                  u"credential once and every server using it follows.",
            u"密码和密钥由凭据提供。用户名空着就用凭据里的,填了的优先。在凭据里修改一次,"
            u"使用它的服务器都会跟着更新。");
    else if (m_auth == AuthMethod::interactive)
        note = tx(u"No password is saved. Each time you connect, you answer whatever the server "
                  u"asks, such as a password or a verification code.",
            u"不保存密码。每次连接时,按服务器的要求当场输入,比如密码和验证码。");
    else
        note = tx(u"Passwords, keys and passphrases are stored encrypted. With sync on, they are "
                  u"encrypted with your master password and synced to your other devices.",
            u"密码、密钥和口令加密保存;开启同步后,用主密码加密后同步到你的其他设备。");
    // The note in use is remembered as a dynamic property on the group. The group made in build()
    // has none, so the first run replaces it; later runs do so only when the text changes, which
    // avoids rebuilding on each click.
    if (m_signInGroup->property("note").toString() != note) {
        // The group's note is fixed at construction: move the rows into a new group.
        auto* group = new FormGroup({m_signInRows}, note);
        group->setProperty("note", note);
        delete m_groupHolder->replaceWidget(m_signInGroup, group); // The old item is ours.
        m_signInGroup->hide();
        m_signInGroup->deleteLater();
        m_signInGroup = group;
    }

    // Advanced.
    m_desktopRows->setVisible(m_desktop);
    // Shows the switch as off and dimmed for a fixed size without changing m_hidpi. The effect is
    // created once and then reused; the switch owns it.
    m_hidpiSwitch->setValue(m_hidpi && !m_resolution);
    m_hidpiSwitch->setEnabled(!m_resolution);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_hidpiSwitch->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_hidpiSwitch);
        m_hidpiSwitch->setGraphicsEffect(effect);
    }
    effect->setOpacity(m_resolution ? 0.4 : 1.0);
    m_hidpiHint->setText(m_resolution
            ? tx(u"Available only when the resolution is “Fit window”.",
                u"仅在分辨率为“适应窗口”时可用。")
            : tx(u"Sharper picture, but several times more data to transfer, so it is slower. "
                 u"Takes effect on the next connection.",
                u"画面更清晰,但要传输的数据是原来的数倍,速度较慢。修改后重新连接生效。"));
    const bool wantsJumpSlot = !m_desktop;
    // The "jump" property records whether the current proxy fields were built with a jump slot.
    // They are made anew only when that differs from what the type needs, which happens on the
    // first run and after a switch of type.
    const bool hasJumpSlot = m_proxyFields && m_proxyFields->property("jump").toBool();
    if (!m_proxyFields || wantsJumpSlot != hasJumpSlot) {
        if (m_proxyFields) {
            // Keep the jump widgets: take them out before the old view goes.
            m_jumpField->setParent(nullptr);
            m_jumpMessage->setParent(nullptr);
            m_route->setParent(nullptr);
            m_proxyFields->hide();
            m_proxyFields->deleteLater();
        }
        // The values shown come from m_proxy, which the form owns, so replacing this view does not
        // replace the controller. Without a slot, as for remote desktop, the three jump widgets
        // stay parentless.
        m_proxyFields = new ProxyFields(&m_proxy, QStringLiteral("server"),
            tx(u"Connect to this server directly.", u"直接连接这台服务器。"),
            wantsJumpSlot ? makeJumpSlot(this) : nullptr);
        m_proxyFields->setProperty("jump", wantsJumpSlot);
        m_proxyHolder->addWidget(m_proxyFields);
    }
    m_jumpField->chosen = m_jumpId.has_value();
    m_jumpField->setText(m_jumpId ? serverName(*m_jumpId) : tx(u"Choose a server", u"选择服务器"));
    m_jumpField->update();
    QString route;
    if (m_jumpId) {
        if (const auto hops = jumpHops(*m_jumpId, editedId(), m_in.jumps)) {
            QStringList names;
            // The hops are walked backwards so that the text follows the order of connecting. Hops
            // of A then B are shown as "Route: B → A → this server". If jumpHops() returns
            // nothing, the route stays empty and the label is hidden.
            for (auto it = hops->rbegin(); it != hops->rend(); ++it)
                names << serverName(*it);
            names << tx(u"this server", u"这台服务器");
            route = tx(u"Route: ", u"连接顺序:") + names.join(QStringLiteral(" → "));
        }
    }
    m_route->setText(route);
    m_route->setVisible(!route.isEmpty());
}

// Shows the card for the key in use: a new key first, then the saved one, and otherwise the empty
// card offering the three ways to add one. It must be called after each change of m_newKey. The
// passphrase field is created anew as well, so a passphrase typed for the previous key does not
// carry over to the next.
void ServerForm::rebuildKeyCard()
{
    if (m_keyCard) {
        m_keyHolder->removeWidget(m_keyCard);
        m_keyCard->hide();
        // Deleted later rather than at once: Undo sits on the card and its click leads here
        // through undoKey(), so the button is still in the middle of its signal.
        m_keyCard->deleteLater();
        m_keyCard = nullptr;
    }
    if (m_newKey) {
        KeyCardModel model;
        model.label = m_newKey->label;
        model.info = m_newKey->info;
        model.isNew = true;
        model.badge = hasSavedKey() ? tx(u"Replaced on save", u"保存后替换")
                                    : tx(u"Applies on save", u"保存后生效");
        // The public key is offered only for a generated key, which the user has yet to install on
        // the server.
        if (m_newKey->label.source == KeySource::generated)
            model.publicKey = m_newKey->publicKey;
        if (hasSavedKey())
            model.replaces
                = keyTitle(m_in.server ? m_in.server->keyLabel : std::nullopt, m_in.keyInfo);
        auto* undo = new AppButton(AppButton::Kind::outlined, tx(u"Undo", u"撤销"));
        undo->setObjectName(QStringLiteral("server.undoKey"));
        connect(undo, &QAbstractButton::clicked, this, [this] { undoKey(); });
        m_keyCard = makeKeyCard(model, undo, QStringLiteral("server.keyCard.new"));
    } else if (hasSavedKey()) {
        KeyCardModel model;
        model.label = m_in.server ? m_in.server->keyLabel : std::nullopt;
        model.info = m_in.keyInfo;
        auto* change = new AppButton(AppButton::Kind::text, kChevronDown, tx(u"Change", u"更换"));
        change->setObjectName(QStringLiteral("server.changeKey"));
        change->setToolTip(tx(u"Change", u"更换"));
        change->setIconAfterLabel(true);
        change->setIconInk(AppButton::Ink::accent);
        connect(change, &QAbstractButton::clicked, this, [this] { keyMenu(); });
        m_keyCard = makeKeyCard(model, change, QStringLiteral("server.keyCard"));
    } else {
        const auto& label = m_in.server ? m_in.server->keyLabel : std::nullopt;
        m_keyCard = makeEmptyKeyCard(label ? QString::fromStdString(label->name) : QString(),
            {[this] { pickKey(); }, [this] { pasteKey(); }, [this] { generateKey(); }});
    }
    // Position 0 keeps the card above the error line, which is a permanent member of the same
    // column.
    m_keyHolder->insertWidget(0, m_keyCard);

    // The passphrase row follows the key.
    PasswordFieldOptions pp;
    pp.key = QStringLiteral("server.passphrase");
    pp.onSubmitted = [this] { submit(); };
    // For a new key the hint depends on whether it is known to be encrypted. Revealing the stored
    // passphrase is left to the other branch, because that passphrase belongs to the saved key and
    // would be wrong for a new one.
    if (m_newKey)
        pp.hint = m_newKey->info && m_newKey->info->encrypted
            ? tx(u"This key has a passphrase. Enter it", u"这把密钥有口令,请输入")
            : tx(u"Leave empty if the key has none", u"密钥没有口令则留空");
    else {
        pp.hint = tx(u"Leave empty to keep the current one", u"留空则保持不变");
        if (m_in.revealSecret) {
            auto reveal = m_in.revealSecret;
            pp.loadSaved = [reveal] { return reveal(protocol::SavedSecretKind::passphrase); };
        }
    }
    m_passphrase = new PasswordField(pp);
    m_passphrase->edit()->setAccessibleName(tx(u"Passphrase", u"口令"));
    // Taken out of its old box before the row gets a new field, since a label still inside that
    // box would be deleted along with it.
    m_passphraseMessage->setParent(nullptr);
    m_passphraseRow->replaceField(stacked(m_passphrase, m_passphraseMessage));
}

// The common end of picking, pasting and generating: reads the key's details, then makes it the
// pending key. The arguments are taken by value so that they live in the coroutine and stay valid
// while it waits. A pending key from before is replaced without asking.
QCoro::Task<void> ServerForm::useKey(
    QString text, KeySource source, QString name, std::optional<QString> publicKey)
{
    QPointer<ServerForm> self(this);
    std::optional<KeyInfo> info;
    if (m_in.readKeyInfo) {
        // The callback is copied into the coroutine, so it stays alive if the form goes while the
        // key is being read. The callbacks in the other flows are copied for the same reason.
        auto read = m_in.readKeyInfo;
        try {
            info = co_await read(text);
        } catch (...) {
            // A failed read only means that nothing is known about the key. It is still accepted,
            // and showsPassphrase() then offers the passphrase row as a precaution.
            info.reset();
        }
    }
    // The dialog may have been closed during the wait. `self` has to be tested before anything
    // that goes through `this`.
    if (!self || !self->dialog)
        co_return;
    NewKey key;
    key.text = text;
    key.info = info;
    // The given name wins, then the comment inside the key, then an empty name. A file picked as
    // "id_ed25519" keeps that name whatever its comment says, while a pasted key, which comes
    // without a name, takes the comment.
    key.label.name = (!name.isEmpty() ? name
            : info                    ? QString::fromStdString(info->comment)
                                      : QString())
                         .toStdString();
    key.label.source = source;
    key.label.addedAt = QDateTime::currentMSecsSinceEpoch();
    // A public key read from the private key is preferred over the one passed in, which serves as
    // the fallback when the details could not be read.
    if (info && !info->publicKey.empty())
        key.publicKey = QString::fromStdString(info->publicKey);
    else
        key.publicKey = publicKey;
    m_newKey = std::move(key);
    m_keyError.reset();
    rebuildKeyCard();
    refresh();
}

// The refresh comes first because it makes the message visible; a hidden label has no place to
// scroll to.
void ServerForm::showKeyError(const QString& text)
{
    m_keyError = text;
    refresh();
    bringIntoView(m_keyMessage);
}

// Goes back to the saved key, or to the empty card if there is none. An error from the abandoned
// key goes with it.
void ServerForm::undoKey()
{
    m_newKey.reset();
    m_keyError.reset();
    rebuildKeyCard();
    refresh();
}

// Asks for a file and takes it over as the new key. Cancelling the choice changes nothing. Content
// that does not look like a private key is refused with a message, and the key that was there
// before stays in use.
QCoro::Task<void> ServerForm::pickKey()
{
    QPointer<ServerForm> self(this);
    if (!m_in.pickKeyFile)
        co_return;
    auto pick = m_in.pickKeyFile;
    QWidget* parentView = dialog;
    try {
        const auto picked = co_await pick(parentView);
        if (!self || !self->dialog || !picked)
            co_return;
        if (!looksLikePrivateKey(picked->content)) {
            showKeyError(tx(u"This is not a private key (the public key is the one ending in .pub)",
                u"这个文件不是私钥(需要私钥,不是以 .pub 结尾的公钥)"));
            co_return;
        }
        const QString path = picked->path;
        // Cuts at the last separator of either style. For "C:\keys\id_rsa" the positions are -1
        // and 7, so the name starts at 8 and is "id_rsa". A path without separators gives -1 and
        // is used whole.
        const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
        co_await useKey(picked->content, KeySource::file, path.mid(cut + 1), std::nullopt);
    } catch (const std::exception& e) {
        if (self && self->dialog)
            self->showKeyError(
                tx(u"Could not read the file: ", u"无法读取文件:") + QString::fromUtf8(e.what()));
    }
}

// Takes the key from the clipboard, through the supplied reader if there is one. An empty
// clipboard and one holding something else get the same message.
QCoro::Task<void> ServerForm::pasteKey()
{
    const QString text
        = m_in.clipboardText ? m_in.clipboardText() : QApplication::clipboard()->text();
    if (!dialog)
        co_return;
    if (!text.isEmpty() && looksLikePrivateKey(text)) {
        co_await useKey(text, KeySource::paste, {}, std::nullopt);
        co_return;
    }
    showKeyError(
        tx(u"The clipboard does not hold a private key (a private key starts with -----BEGIN)",
            u"剪贴板里的内容不是私钥(私钥以 -----BEGIN 开头)"));
}

QCoro::Task<void> ServerForm::generateKey()
{
    QPointer<ServerForm> self(this);
    if (!m_in.generateKeyPair)
        co_return;
    auto generate = m_in.generateKeyPair;
    protocol::GeneratedKeyPair pair;
    try {
        pair = co_await generate();
    } catch (const std::exception& e) {
        if (self && self->dialog)
            self->showKeyError(
                tx(u"Could not read the file: ", u"无法读取文件:") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self || !self->dialog)
        co_return;
    // The device name becomes the key's label, which shows later where the key was made. The
    // public key is passed along so the card can show it even if reading the details fails.
    co_await useKey(QString::fromStdString(pair.privateKey), KeySource::generated, m_in.deviceName,
        QString::fromStdString(pair.publicKey));
}

QCoro::Task<void> ServerForm::keyMenu()
{
    QPointer<ServerForm> self(this);
    std::vector<AppMenuEntry<int>> entries {
        AppMenuItem<int> {.value = 0, .label = tx(u"Choose key file…", u"选择密钥文件…")},
        AppMenuItem<int> {.value = 1, .label = tx(u"Paste private key", u"粘贴私钥")},
        AppMenuItem<int> {.value = 2, .label = tx(u"Generate key", u"生成新密钥")},
    };
    QWidget* anchor = m_keyCard;
    // The menu is 200 wide and starts 200 left of the card's right edge, so the right edges line
    // up. On a card 320 wide it covers 120 to 320, starting 40 below the top.
    const QPoint below = anchor->mapTo(anchor->window(), QPoint(anchor->width() - 200, 40));
    const auto chosen
        = co_await menu_detail::run<int>(anchor->window(), std::move(entries), below, 200);
    if (!self || !chosen)
        co_return;
    if (*chosen == 0)
        co_await pickKey();
    else if (*chosen == 1)
        co_await pasteKey();
    else
        co_await generateKey();
}

// Opens the creation flow over the dialog and selects what it returns. Cancelling leaves the
// current selection as it was. The new entry is added to the list before the refresh, since the
// picker is filled from that list.
QCoro::Task<void> ServerForm::newCredential()
{
    QPointer<ServerForm> self(this);
    if (!m_in.createCredential)
        co_return;
    auto create = m_in.createCredential;
    QWidget* parentView = dialog;
    const auto created = co_await create(parentView);
    if (!self || !self->dialog || !created)
        co_return;
    m_credentials.push_back(*created);
    m_credentialId = created->id;
    m_credentialError.reset();
    refresh();
}

// Offers the servers this one may be reached through. The edited server itself is left out, and so
// is any candidate for which jumpHops() finds no route. If nothing remains, the click has no
// effect.
QCoro::Task<void> ServerForm::chooseJump()
{
    QPointer<ServerForm> self(this);
    std::vector<AppMenuEntry<int64_t>> entries;
    for (const auto& s : m_in.sshServers) {
        if (editedId() && s.id == *editedId())
            continue;
        if (!jumpHops(s.id, editedId(), m_in.jumps))
            continue;
        entries.push_back(AppMenuItem<int64_t> {.value = s.id,
            .label = QString::fromStdString(s.name) + QStringLiteral("  ·  ")
                + QString::fromStdString(s.host)});
    }
    if (entries.empty())
        co_return;
    const QPoint below
        = m_jumpField->mapTo(m_jumpField->window(), QPoint(0, m_jumpField->height() + 4));
    const auto chosen = co_await menu_detail::run<int64_t>(
        m_jumpField->window(), std::move(entries), below, m_jumpField->width());
    if (!self || !chosen)
        co_return;
    m_jumpId = *chosen;
    // The complaint from the last save attempt no longer applies to the new choice; the next
    // submit() checks it again.
    setMessage(m_jumpMessage, std::nullopt);
    refresh();
}

// Runs when Save is pressed or a password field is submitted. All checks run before the first
// exit, so the user sees the problems together. Then come the question about replacing a key, the
// assembly of the result and the save. The dialog closes only at the very end, so a refusal or
// failure leaves the input in place.
QCoro::Task<void> ServerForm::submit()
{
    if (m_submitting)
        co_return;
    QPointer<ServerForm> self(this);
    ServerFormProblems problems;
    const bool key = m_auth == AuthMethod::key;
    if (key && !m_newKey && !hasSavedKey()) {
        m_keyError = tx(
            u"Choose a private key file or paste a private key", u"请选择密钥文件,或者粘贴私钥");
        problems.keyMissing = true;
    }
    // Blocks only when the key is known to be encrypted. If its details could not be read, an
    // empty passphrase is let through, in line with the hint in the field.
    problems.passphraseMissing = key && m_newKey && m_newKey->info && m_newKey->info->encrypted
        && m_passphrase->edit()->text().isEmpty();
    setMessage(m_passphraseMessage,
        problems.passphraseMissing
            ? std::optional(tx(u"Enter the passphrase for this key", u"请输入这把密钥的口令"))
            : std::nullopt);
    if (m_auth == AuthMethod::credential && !m_credentialId) {
        m_credentialError
            = tx(u"Choose a credential or create one", u"请选择一条凭据,或者新建一条");
        problems.credentialMissing = true;
    }
    if (m_keyError && key && !m_newKey && !hasSavedKey())
        problems.keyMissing = true;
    problems.hostBlank = m_host->edit()->text().trimmed().isEmpty();
    m_host->setError(problems.hostBlank ? tx(u"Required", u"必填") : QString());
    const auto portError = validatePort(m_port->edit()->text());
    problems.portInvalid = portError.has_value();
    m_port->setError(portError.value_or(QString()));
    problems.usernameBlank = needsUsername() && m_user->edit()->text().trimmed().isEmpty();
    m_user->setError(problems.usernameBlank ? tx(u"Required", u"必填") : QString());
    // The jump host counts only for SSH with the proxy on and the jump route selected. m_jumpId
    // may still hold an earlier choice otherwise, which is then neither checked nor saved.
    const bool jumpMode = !m_desktop && m_proxy.enabled && m_proxy.viaJump;
    std::optional<QString> jumpProblem;
    if (jumpMode)
        jumpProblem = jumpError(m_jumpId, editedId(), m_in.jumps);
    setMessage(m_jumpMessage, jumpProblem);
    // Called even if the jump host already has a problem, so that the proxy fields show their own
    // errors in the same pass.
    const bool proxyOk = m_proxyFields->validate();
    problems.advanced = jumpProblem.has_value() || !proxyOk;
    // Needed to bring the key and credential errors set above onto the screen, as those go through
    // fields; the other messages were set directly.
    refresh();
    if (anyProblem(problems)) {
        // The tab is switched first, because an error line on the hidden page could not be brought
        // into view.
        setTab(tabForProblems(problems));
        // Also when the lines say what they said at the last press.
        bringErrorsIntoView(dialog);
        co_return;
    }
    // Set before the question opens, so pressing Save again cannot open a second one.
    m_submitting = true;
    // Asks only when a freshly generated key would replace a saved one, since the server may not
    // know that key yet. Keys picked from a file or pasted are saved without this question, as is
    // the first key of a server.
    if (m_newKey && m_newKey->label.source == KeySource::generated && hasSavedKey()) {
        ConfirmDialogOptions ask;
        ask.title = tx(u"Switch to the new key?", u"换成新生成的密钥?");
        ask.message = tx(
            u"Once saved, this server's current key is replaced and only the new key can sign in. "
            u"Make sure the public key is already in ~/.ssh/authorized_keys on the server, or you "
            u"will not be able to sign in.",
            u"保存后,这台服务器原来的密钥会被换掉,只能用新密钥登录。请先确认公钥已经加到服务器的 "
            u"~/.ssh/authorized_keys 里,不然会登不上。");
        ask.confirmLabel = tx(u"Replace", u"替换");
        QWidget* context = dialog;
        const bool yes = co_await showConfirmDialog(context, std::move(ask));
        if (!self || !self->dialog)
            co_return;
        m_submitting = false;
        if (!yes)
            co_return;
    }
    m_submitting = false;

    Server server;
    // A new server is returned with id 0.
    server.id = m_in.server ? m_in.server->id : 0;
    const QString host = m_host->edit()->text().trimmed();
    const QString name = m_name->edit()->text().trimmed();
    server.name = (name.isEmpty() ? host : name).toStdString();
    server.group = m_group->edit()->text().trimmed().toStdString();
    server.host = host.toStdString();
    // The cast would turn 65536 into 0, so it depends on the validatePort() check above having let
    // the text through.
    server.port = uint16_t(m_port->edit()->text().trimmed().toUInt());
    server.username = m_user->edit()->text().trimmed().toStdString();
    server.auth = m_auth;
    // Without a new key the saved label is passed through unchanged, so editing the host, for
    // instance, keeps the key's name and date. Other sign-in methods leave the label unset.
    if (key)
        server.keyLabel = m_newKey ? std::optional(m_newKey->label)
                                   : (m_in.server ? m_in.server->keyLabel : std::nullopt);
    // Setting `rdp` is what marks the server as a remote desktop one; the constructor reads it the
    // same way. For SSH it stays empty.
    if (m_desktop) {
        protocol::RdpOptions rdp;
        rdp.domain = m_domain->edit()->text().trimmed().toStdString();
        rdp.width = uint16_t(m_resolution ? m_resolution->first : 0);
        rdp.height = uint16_t(m_resolution ? m_resolution->second : 0);
        rdp.hidpi = m_hidpi;
        rdp.clipboard = m_clipboard;
        rdp.audio = m_audio;
        server.rdp = rdp;
    }
    // The fields are read whether or not they are visible, so a password typed before switching to
    // another method is still among them. The method, the editing flag and the passphrase
    // visibility go along so that serverSecrets() can decide what to send; whatever it leaves
    // unset stays unset in the result.
    ServerSecretInput secrets;
    secrets.auth = m_auth;
    secrets.editing = m_editing;
    secrets.password = m_password->edit()->text();
    secrets.hasNewKey = m_newKey.has_value();
    secrets.newKey = m_newKey ? m_newKey->text : QString();
    secrets.passphrase = m_passphrase->edit()->text();
    secrets.passphraseShown = showsPassphrase();
    const auto sent = serverSecrets(secrets);
    ServerDialogResult out;
    out.server = std::move(server);
    if (m_auth == AuthMethod::credential)
        out.credentialId = m_credentialId;
    if (jumpMode)
        out.jumpId = m_jumpId;
    if (sent.password)
        out.password = QString::fromStdString(*sent.password);
    if (sent.privateKey)
        out.privateKey = QString::fromStdString(*sent.privateKey);
    if (sent.passphrase)
        out.passphrase = QString::fromStdString(*sent.passphrase);
    out.proxy = m_proxy.endpoint();
    out.proxyPassword = m_proxy.passwordChange();
    // The save happens while the dialog is still open, so a failure can be shown in it and tried
    // again. Without a callback the result is simply handed back to the caller. `out` belongs to
    // this coroutine and stays valid during the wait.
    if (m_in.save) {
        auto save = m_in.save;
        m_submitting = true;
        setMessage(m_saveMessage, std::nullopt);
        try {
            co_await save(out);
        } catch (...) {
            // The text is made from the exception first and needs nothing from the form. Only then
            // is the form tested, as it may have gone during the save.
            const QString text = failureNotice(std::current_exception());
            if (self && self->dialog) {
                self->m_submitting = false;
                showErrorLine(self->m_saveMessage, text);
            }
            co_return;
        }
        if (!self || !self->dialog)
            co_return;
        m_submitting = false;
    }
    // Stored before accept(), because closing the dialog is what lets showServerDialog() go on and
    // read it.
    result = std::move(out);
    dialog->accept();
}

} // namespace

// Returns the result of a saved dialog, or nothing if there is no context, the dialog is
// cancelled, or its window goes away first. With a save callback in the input, a returned result
// has already been saved.
QCoro::Task<std::optional<ServerDialogResult>> showServerDialog(
    QWidget* context, ServerDialogInput input)
{
    if (!context)
        co_return std::nullopt;
    // Has to be read before the input is moved into the form on the next line.
    const bool editing = input.server.has_value();
    auto* form = new ServerForm(std::move(input));
    QWidget* body = form->build();
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("server.cancel"));
    auto* save = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
    save->setObjectName(QStringLiteral("server.save"));
    AppDialog::Options frame;
    frame.actions = {cancel, save};
    frame.width = 460;
    frame.scrollable = true;
    QPointer<AppDialog> dialog = new AppDialog(context,
        editing ? tx(u"Edit server", u"编辑服务器") : tx(u"Add server", u"添加服务器"), body,
        frame);
    dialog->setObjectName(QStringLiteral("server.dialog"));
    // Ties the form's life to the dialog. From here on it is deleted with the dialog, which is why
    // the result is read through a guard after the wait.
    form->setParent(dialog);
    form->dialog = dialog;
    QPointer<ServerForm> guard(form);
    if (!editing)
        dialog->setInitialFocus(form->m_host->edit());
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    // Using the form as the context object ends the connection when the form is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(save, &QAbstractButton::clicked, form, [form] { form->submit(); });
    dialog->open();
    const int code = co_await RouteResult(dialog);
    std::optional<ServerDialogResult> result;
    // The result is copied out before the dialog is scheduled for deletion, as the form holding it
    // goes with the dialog.
    if (code == QDialog::Accepted && guard)
        result = guard->result;
    if (dialog) { // Gone with its window before the answer.
        dialog->hide();
        dialog->deleteLater();
    }
    co_return result;
}

} // namespace tarnwick
