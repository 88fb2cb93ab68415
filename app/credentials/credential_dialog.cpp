/*
 * Builds the credential form, opens it in a dialog and hands the stored record back to the
 * awaiting caller. showCredentialDialog creates the form and its widgets first, then the dialog
 * that takes them over, and waits until the dialog closes. Widget signals change the form's kind
 * and place and then call refresh, which derives visibility, hints and enabled states from those
 * fields. The key reading, file picking and saving steps are coroutines, so each looks again at
 * guarded pointers after a wait, because the dialog may be gone by then. Collaborators come in
 * through CredentialDialogDeps, which credentialDialogDeps fills from an AppState.
 */
#include "credentials/credential_dialog.h"

#include "backend/core_backend.h"
#include "bindings/errors.h"
#include "credentials/credential_form.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "state/credential_store.h"
#include "state/run_reporting.h"
#include "sync/sync_controller.h"
#include "theme/app_icons.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/form_row.h"
#include "widgets/into_view.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/modal_route.h"
#include "widgets/password_field.h"
#include "widgets/radio_dot.h"
#include "widgets/radio_options.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::CredentialKind;
using protocol::CredentialPlace;
using protocol::SavedCredential;

namespace {

constexpr AppIcon kFileIcon {0xE0C0};

// The colour is a palette accessor, not a fixed value: the callback calls it on the theme it is
// given, so a label keeps its role when the theme differs. The label has no parent until a layout
// takes it.
QLabel* noteLabel(const QString& text, PaletteInk colour)
{
    auto* label = new QLabel(text);
    // Some of these labels show file errors and key comments; plain text keeps markup characters
    // in them literal.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // A wrapped label's own minimum is a whole sentence wide; let the form decide the width.
    label->setMinimumWidth(40);
    label->setFont(kitSmallBodyFont());
    followPalette(label, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, (theme.*colour)());
    });
    return label;
}

// An absent text and an empty one both hide the label, so the layout gives it no room.
void setNote(QLabel* label, const std::optional<QString>& text)
{
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value() && !text->isEmpty());
}

// One place a credential can be kept: a card with a radio dot, a title and a description.
// To assistive technology it is one radio button named by its title and described by its
// description; the dot and texts inside only draw it.
class PlaceCard final : public QAbstractButton, public AccessibleControl {
public:
    PlaceCard(const QString& key, const QString& title, const QString& description,
        QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setObjectName(key);
        setAccessibleName(title);
        setAccessibleDescription(description);
        setCheckable(true);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The description wraps, so a narrower card needs more height; without this flag the
        // layout would not ask for the height that fits the width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);
        m_dot = new RadioDot(false);
        row->addWidget(m_dot, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        m_title = new QLabel(title);
        m_title->setFont(kitFont(14, 600));
        // Lets the card shrink below the width of its title when two cards share a row.
        m_title->setMinimumWidth(20);
        column->addWidget(m_title);
        auto* desc = noteLabel(description, &AppPalette::textSecondary);
        column->addWidget(desc);
        row->addLayout(column, 1);
        column->addStretch(1);
    }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::RadioButton;
    }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        state.checkable = true;
        state.checked = isChecked();
        return state;
    }
    [[nodiscard]] bool canPress() const override { return true; }
    // click() takes the same path as the mouse, so the form's clicked handler runs; on a disabled
    // card it does nothing.
    void accessiblePress() override { click(); }
    // Stops the dot and labels from being offered as separate elements beside the radio button.
    [[nodiscard]] bool accessibleLeaf() const override { return true; }

    // Puts the card in the state the form has decided on. The form calls it for both cards on each
    // refresh, which is what makes them exclusive: the buttons themselves are independent and know
    // nothing of each other.
    void setState(bool selected, bool enabled)
    {
        // Compared before setChecked below, as afterwards the old state would be lost and no
        // change could be noticed.
        if (selected != isChecked()) {
            QAccessible::State what;
            what.checked = true;
            notifyAccessibleState(this, what);
        }
        // A click on a checkable button toggles it by itself, so clicking the card already chosen
        // unchecks it; this line checks it again.
        setChecked(selected);
        setEnabled(enabled);
        m_dot->setSelected(selected);
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The callback holds the enabled value of this call, so it has to be set up again whenever
        // that may have changed.
        followPalette(m_title, [=](QPalette& p, const AppPalette& theme) {
            p.setColor(QPalette::WindowText, enabled ? theme.text() : theme.textMuted());
        });
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& palette = kitPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards on each side centres a one pixel outline on the pixel grid. A 200
        // by 60 card gives a 199 by 59 rectangle starting at 0.5, 0.5.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (!isEnabled()) {
            QPainterPath path;
            path.addRoundedRect(r, 4, 4);
            p.fillPath(path, palette.field());
        }
        // Focus and selection share the accent colour and differ by width: 2 with focus, 1 when
        // checked without it. A card with neither gets a 1 wide outline in the raised colour.
        const bool focusRing = hasFocus();
        p.setPen(QPen(
            isChecked() || focusRing ? palette.accent() : palette.raised(), focusRing ? 2 : 1));
        p.drawRoundedRect(r, 4, 4);
    }

private:
    RadioDot* m_dot;
    QLabel* m_title;
};

// The dialog's state and rows; a child of the dialog.
class CredentialForm final : public QObject {
public:
    // With an existing record the form starts on its kind and place; a new one keeps the member
    // defaults, password and local. This must happen before build, which reads m_kind for the type
    // selector.
    CredentialForm(
        CredentialDialogDeps deps, std::optional<SavedCredential> existing, QObject* parent)
        : QObject(parent)
        , m_deps(std::move(deps))
        , m_existing(std::move(existing))
    {
        if (m_existing) {
            m_kind = m_existing->kind;
            m_place = m_existing->place;
        }
    }

    QWidget* build();
    QCoro::Task<void> submit();
    QCoro::Task<std::optional<protocol::KeyInfo>> readKeyInfo();
    QCoro::Task<void> pickKey();
    void refresh();

    // True while an empty secret field means "keep the stored one". It follows the type selector:
    // editing a password record and switching to Key makes it false, since no key is stored, and
    // switching back makes it true again.
    [[nodiscard]] bool keeps() const { return m_existing && m_existing->kind == m_kind; }
    // A missing callback counts as not ready, which leaves the cloud card disabled.
    [[nodiscard]] bool cloudReady() const { return m_deps.cloudReady && m_deps.cloudReady(); }

    // Set after build, so refresh has to cope with null. Later, null tells a resumed coroutine
    // that the dialog was destroyed.
    QPointer<AppDialog> dialog;
    AppButton* save = nullptr;
    // Filled just before the dialog is accepted and read by showCredentialDialog after it closes.
    std::optional<SavedCredential> result;

    CredentialDialogDeps m_deps;
    std::optional<SavedCredential> m_existing;
    CredentialKind m_kind = CredentialKind::password;
    CredentialPlace m_place = CredentialPlace::local;
    // Description of the current key text, empty when the text is not a key or could not be read.
    std::optional<protocol::KeyInfo> m_keyInfo;
    // Number of the latest readKeyInfo call. A slower, older call sees a different number and
    // leaves m_keyInfo alone.
    uint64_t m_keyInfoSequence = 0;
    // Set from the start of submit until an error ends it. After a success it stays set, so
    // nothing can be submitted again while the dialog closes.
    bool m_saving = false;

    AppTextField* m_name = nullptr;
    RadioOptions* m_type = nullptr;
    AppTextField* m_user = nullptr;
    FormRow* m_passwordRow = nullptr;
    PasswordField* m_password = nullptr;
    FormRow* m_keyRow = nullptr;
    QPlainTextEdit* m_key = nullptr;
    QLabel* m_keyError = nullptr;
    QLabel* m_keyLine = nullptr;
    FormRow* m_passphraseRow = nullptr;
    PasswordField* m_passphrase = nullptr;
    QLabel* m_passphraseError = nullptr;
    PlaceCard* m_local = nullptr;
    PlaceCard* m_cloud = nullptr;
    QBoxLayout* m_places = nullptr;
    QLabel* m_placeNote = nullptr;
    QLabel* m_saveError = nullptr;
};

// Creates the rows and connects them, then calls refresh once. The returned widget has no parent;
// the caller must give it to a dialog. The handlers capture this and use the form as context, so
// they are disconnected when the form is destroyed.
QWidget* CredentialForm::build()
{
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    m_name = new AppTextField(QStringLiteral("credential.name"),
        tx(u"e.g. Production deploy key", u"例如 生产环境的部署密钥"));
    if (m_existing)
        m_name->edit()->setText(QString::fromStdString(m_existing->name));
    auto* nameRow = new FormRow(tx(u"Name", u"名称"), m_name);
    m_name->edit()->setAccessibleName(tx(u"Name", u"名称"));
    layout->addWidget(nameRow);
    // textEdited reports typing by the user and not setText, so filling in the stored name does
    // not pass through here.
    connect(m_name->edit(), &QLineEdit::textEdited, this, [this] { m_name->setError({}); });

    m_type = new RadioOptions(int(m_kind),
        {{int(CredentialKind::password), tx(u"Password", u"密码")},
            {int(CredentialKind::key), tx(u"Key", u"密钥")}});
    m_type->setObjectName(QStringLiteral("credential.kind"));
    m_type->setAccessibleName(tx(u"Type", u"类型"));
    layout->addWidget(new FormRow(tx(u"Type", u"类型"), m_type));
    // The new kind must be in m_kind before refresh runs, since the visible rows and the result of
    // keeps() depend on it. A key error from before the switch is dropped.
    connect(m_type, &RadioOptions::changed, this, [this](const QVariant& v) {
        m_kind = CredentialKind(v.toInt());
        m_type->setValue(v);
        showErrorLine(m_keyError, std::nullopt);
        refresh();
    });

    m_user = new AppTextField(
        QStringLiteral("credential.username"), tx(u"For example: root", u"例如 root"));
    m_user->edit()->setAccessibleName(tx(u"Username", u"用户名"));
    if (m_existing)
        m_user->edit()->setText(QString::fromStdString(m_existing->username));
    layout->addWidget(new FormRow(tx(u"Username", u"用户名"), m_user));

    PasswordFieldOptions pw;
    pw.key = QStringLiteral("credential.password");
    // Submitting from the field goes past the disabled Save button, which is why submit checks
    // m_saving itself.
    pw.onSubmitted = [this] { submit(); };
    m_password = new PasswordField(pw);
    m_password->edit()->setAccessibleName(tx(u"Password", u"密码"));
    m_passwordRow = new FormRow(tx(u"Password", u"密码"), m_password);
    layout->addWidget(m_passwordRow);

    auto* keyBox = new QWidget;
    auto* keyColumn = new QVBoxLayout(keyBox);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(4);
    m_key = new QPlainTextEdit;
    m_key->setObjectName(QStringLiteral("credential.key"));
    m_key->setAccessibleName(tx(u"Key", u"密钥"));
    m_key->setFont(kitMonoFont(12));
    // Otherwise Tab would insert a tab character into the key and keyboard users could not move on
    // to the next field.
    m_key->setTabChangesFocus(true);
    m_key->setFrameShape(QFrame::NoFrame);
    // Three lines of text plus 16 pixels: with a line spacing of 15 the editor is 61 high. Longer
    // keys scroll inside it.
    m_key->setFixedHeight(QFontMetrics(m_key->font()).lineSpacing() * 3 + 16);
    {
        followPalette(m_key, [=](QPalette& p, const AppPalette& theme) {
            p.setColor(QPalette::Base, theme.field());
            p.setColor(QPalette::Text, theme.text());
        });
    }
    keyColumn->addWidget(m_key);
    // A small link: the accent label after a file icon.
    auto* choose
        = new AppButton(AppButton::Kind::text, kFileIcon, tx(u"Choose key file", u"选择密钥文件"));
    choose->setObjectName(QStringLiteral("credential.key.choose"));
    choose->setInk(AppButton::Ink::accent);
    keyColumn->addWidget(choose, 0, Qt::AlignLeft);
    m_keyError = noteLabel({}, &AppPalette::dangerText);
    m_keyError->setObjectName(QStringLiteral("credential.keyError"));
    m_keyError->hide();
    keyColumn->addWidget(m_keyError);
    m_keyLine = noteLabel({}, &AppPalette::textSecondary);
    m_keyLine->setObjectName(QStringLiteral("credential.key.info"));
    m_keyLine->hide();
    keyColumn->addWidget(m_keyLine);
    m_keyRow = new FormRow(tx(u"Key", u"密钥"), keyBox);
    layout->addWidget(m_keyRow);
    connect(choose, &QAbstractButton::clicked, this, [this] { pickKey(); });
    // Fires for typing, pasting and setPlainText alike. readKeyInfo ends in refresh, which uses
    // rows created further down, so the key text must not be set before build is done.
    connect(m_key, &QPlainTextEdit::textChanged, this, [this] {
        showErrorLine(m_keyError, std::nullopt);
        showErrorLine(m_passphraseError, std::nullopt);
        readKeyInfo();
    });

    auto* passBox = new QWidget;
    auto* passColumn = new QVBoxLayout(passBox);
    passColumn->setContentsMargins(0, 0, 0, 0);
    passColumn->setSpacing(4);
    PasswordFieldOptions pp;
    pp.key = QStringLiteral("credential.passphrase");
    pp.hint = tx(u"Leave empty if the key has no passphrase", u"密钥没有口令则留空");
    pp.onSubmitted = [this] { submit(); };
    m_passphrase = new PasswordField(pp);
    m_passphrase->edit()->setAccessibleName(tx(u"Passphrase", u"口令"));
    passColumn->addWidget(m_passphrase);
    m_passphraseError = noteLabel({}, &AppPalette::dangerText);
    m_passphraseError->setObjectName(QStringLiteral("credential.passphrase.error"));
    m_passphraseError->hide();
    passColumn->addWidget(m_passphraseError);
    m_passphraseRow = new FormRow(tx(u"Passphrase", u"口令"), passBox);
    layout->addWidget(m_passphraseRow);
    // Either way a passphrase error can arise is settled by changing this field, so the message
    // goes as soon as the text changes.
    connect(m_passphrase->edit(), &QLineEdit::textChanged, this,
        [this] { showErrorLine(m_passphraseError, std::nullopt); });

    auto* placeBox = new QWidget;
    auto* placeColumn = new QVBoxLayout(placeBox);
    placeColumn->setContentsMargins(0, 0, 0, 0);
    placeColumn->setSpacing(8);
    m_places = new QBoxLayout(QBoxLayout::LeftToRight);
    m_places->setSpacing(8);
    m_local = new PlaceCard(QStringLiteral("credential.place.local"), tx(u"This device", u"本机"),
        tx(u"Stored encrypted on this device only.", u"只加密保存在这台设备上。"));
    m_cloud = new PlaceCard(QStringLiteral("credential.place.cloud"), tx(u"Cloud", u"云端"),
        tx(u"Encrypted with your master password and uploaded, so other devices can use it.",
            u"用主密码加密后上传,其他设备也能使用。"));
    m_places->addWidget(m_local, 1);
    m_places->addWidget(m_cloud, 1);
    placeColumn->addLayout(m_places);
    m_placeNote = noteLabel({}, &AppPalette::textMuted);
    m_placeNote->setObjectName(QStringLiteral("credential.place.note"));
    placeColumn->addWidget(m_placeNote);
    layout->addWidget(new FormRow(tx(u"Location", u"位置"), placeBox));
    connect(m_local, &QAbstractButton::clicked, this, [this] {
        m_place = CredentialPlace::local;
        refresh();
    });
    // Readiness is asked again at the click because it may have changed since the last refresh
    // enabled the card.
    connect(m_cloud, &QAbstractButton::clicked, this, [this] {
        if (!cloudReady())
            return;
        m_place = CredentialPlace::cloud;
        refresh();
    });

    m_saveError = noteLabel({}, &AppPalette::dangerText);
    m_saveError->setObjectName(QStringLiteral("credential.error"));
    m_saveError->hide();
    layout->addWidget(m_saveError);
    layout->addStretch(1);
    // Has to come after all rows exist, because refresh uses them without null checks. Dialog and
    // save are still null here and are skipped.
    refresh();
    return body;
}

// Redraws the form from m_kind, m_place, m_keyInfo, m_saving and cloudReady(). It changes none of
// them, so it can be called after any change and more than once.
void CredentialForm::refresh()
{
    const bool key = m_kind == CredentialKind::key;
    m_passwordRow->setVisible(!key);
    m_keyRow->setVisible(key);
    m_passphraseRow->setVisible(key);
    m_password->edit()->setPlaceholderText(keeps()
            ? tx(u"A password is saved. Leave empty to keep it", u"已保存密码,留空则保持不变")
            : tx(u"Enter the password", u"请输入密码"));
    m_key->setPlaceholderText(keeps()
            ? tx(u"A key is saved. Leave empty to keep it", u"已保存密钥,留空则保持不变")
            : tx(u"Paste the key", u"粘贴密钥的内容"));
    // An error takes the place of the key description, so the two are not shown together. Callers
    // therefore set or clear m_keyError before they call refresh.
    if (!m_keyError->isVisible() && m_keyInfo)
        setNote(m_keyLine, keyInfoLine(*m_keyInfo));
    else
        setNote(m_keyLine, std::nullopt);
    const bool ready = cloudReady();
    // The local card is always selectable. A cloud record opened while the cloud is not ready
    // shows the cloud card selected but disabled, and m_place stays cloud until the user picks the
    // local one.
    m_local->setState(m_place != CredentialPlace::cloud, true);
    m_cloud->setState(m_place == CredentialPlace::cloud, ready);
    m_placeNote->setText(ready
            ? tx(u"The service cannot read cloud credentials. You can change the location later.",
                u"云端的凭据 Tarnwick 看不到内容。保存后还可以修改位置。")
            : tx(u"You are not signed in with a master password yet, so credentials can only stay "
                 u"on this device. You can move them to the cloud afterwards.",
                u"还没有登录并设置主密码,凭据只能保存在本机。设置后可以改为云端。"));
    followPalette(m_placeNote, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, ready ? theme.textMuted() : theme.warningText());
    });
    // In the sheet form the two cards go below each other, as side by side their descriptions
    // would get too little width.
    if (dialog) {
        const bool narrow = dialog->isSheetForm();
        m_places->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    }
    if (save)
        save->setEnabled(!m_saving);
}

// Describes the key in the editor, stores the result for the info line and also returns it. Text
// changes start it without waiting for the result; submit awaits it to learn whether the key is
// encrypted.
QCoro::Task<std::optional<protocol::KeyInfo>> CredentialForm::readKeyInfo()
{
    // Taken before the first wait: afterwards the form may be deleted, and members may be reached
    // through this pointer after checking it.
    QPointer<CredentialForm> self(this);
    const QString text = m_key->toPlainText().trimmed();
    // Counted up even for text that is not a key, so a read still under way for the earlier text
    // cannot bring its description back.
    const uint64_t sequence = ++m_keyInfoSequence;
    std::optional<protocol::KeyInfo> info;
    if (looksLikePrivateKey(text) && m_deps.readKeyInfo) {
        try {
            // A failed read counts as no description. The info line is then hidden, and submit
            // skips the passphrase check instead of blocking the save.
            info = co_await m_deps.readKeyInfo(text.toStdString());
        } catch (...) {
            info.reset();
        }
    }
    // If A is read as number 1 and B as number 2, and A finishes last, 1 differs from 2 and A's
    // result is not stored. The caller still gets the result for its own text.
    if (self && self->m_keyInfoSequence == sequence) {
        self->m_keyInfo = info;
        self->refresh();
    }
    co_return info;
}

// Lets the user choose a key file and puts its content into the editor. A failed read is shown as
// the key error; a pick without a file leaves the field as it was.
QCoro::Task<void> CredentialForm::pickKey()
{
    QPointer<CredentialForm> self(this);
    if (!m_deps.pickKeyFile)
        co_return;
    QWidget* parentView = dialog;
    std::optional<PickedKeyFile> picked;
    try {
        picked = co_await m_deps.pickKeyFile(parentView);
    } catch (const std::exception& e) {
        if (self && self->dialog)
            showErrorLine(self->m_keyError,
                tx(u"Could not read the file: ", u"无法读取文件:") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self || !self->dialog || !picked)
        co_return;
    // This triggers textChanged, which clears both errors and starts readKeyInfo. The check of the
    // content has to follow it, or its error would be wiped at once.
    m_key->setPlainText(picked->content);
    showErrorLine(m_passphraseError, std::nullopt);
    // The keeps argument is false because the file was chosen to supply a key, whatever is stored.
    if (!looksLikePrivateKey(picked->content))
        showErrorLine(m_keyError, credentialKeyError(picked->content, false));
    refresh();
}

// Checks the fields, builds the record and its secrets, and saves them. A failed check or save
// leaves the dialog open with its messages; a success accepts the dialog, which resumes
// showCredentialDialog.
QCoro::Task<void> CredentialForm::submit()
{
    // Both secret fields and the Save button lead here, so a second Enter during a save must not
    // create a second record.
    if (m_saving)
        co_return;
    QPointer<CredentialForm> self(this);
    m_saving = true;
    refresh();
    const bool isKey = m_kind == CredentialKind::key;
    const QString keyText = m_key->toPlainText().trimmed();
    std::optional<QString> keyError;
    std::optional<QString> passError;
    if (isKey) {
        // When a stored key is kept, an empty field gives no error and there is nothing to
        // describe, so the passphrase check is skipped too.
        keyError = credentialKeyError(keyText, keeps());
        if (!keyError && !keyText.isEmpty()) {
            const auto info = co_await readKeyInfo();
            // The wait may have outlasted the dialog; touching the labels below would then use
            // deleted widgets.
            if (!self || !self->dialog)
                co_return;
            if (info)
                passError = passphraseError(info->encrypted, m_passphrase->edit()->text());
        }
    }
    // An absent error clears the line, so messages from an earlier attempt disappear once their
    // cause is gone.
    showErrorLine(m_keyError, keyError);
    showErrorLine(m_passphraseError, passError);
    const QString name = m_name->edit()->text().trimmed();
    if (name.isEmpty())
        m_name->setError(tx(u"Enter a name", u"请填写名称"));
    // Decided after all checks so that the user sees a missing name and a key problem together.
    // m_saving must be released here or Save would stay disabled.
    if (name.isEmpty() || keyError || passError) {
        m_saving = false;
        refresh();
        bringErrorsIntoView(dialog);
        co_return;
    }
    showErrorLine(m_saveError, std::nullopt);
    SavedCredential record;
    // A new record goes to the store with id and creation time 0; an edited one carries its own
    // values on.
    record.id = m_existing ? m_existing->id : 0;
    record.name = name.toStdString();
    record.kind = m_kind;
    record.username = m_user->edit()->text().trimmed().toStdString();
    record.place = m_place;
    record.createdAt = m_existing ? m_existing->createdAt : 0;
    // The members are filled by position, and password, key and passphrase are all strings:
    // swapping two would compile and send the wrong secret.
    const auto secrets = credentialSecrets({m_kind, keeps(), m_password->edit()->text(),
        m_key->toPlainText(), m_passphrase->edit()->text()});
    // The copy lives in the coroutine, so markChanged can still be called after the save even if
    // the form and its m_deps are gone.
    auto deps = m_deps;
    // The store is a guarded pointer and becomes null when its profile is deleted; the entered
    // values stay in the dialog.
    if (!deps.store) {
        m_saving = false;
        showErrorLine(m_saveError,
            tx(u"Not saved: the account changed while this dialog was open.",
                u"未保存:打开这个对话框之后切换了账号。"));
        refresh();
        co_return;
    }
    try {
        auto stored = co_await deps.store->save(std::move(record), secrets);
        // Comes before the dialog check: the record is stored whether or not the dialog is still
        // open, and the change has to be reported in both cases.
        if (deps.markChanged)
            deps.markChanged();
        if (self && self->dialog) {
            // The result must be in place before accept, since closing the dialog lets the waiting
            // caller read it.
            self->result = std::move(stored);
            self->dialog->accept();
        }
    } catch (...) {
        const auto error = std::current_exception();
        if (self && self->dialog) {
            self->m_saving = false;
            showErrorLine(
                self->m_saveError, failureNotice(error, tx(u"Could not save: ", u"保存失败:")));
            self->refresh();
        }
    }
}

} // namespace

// The dialog may outlive the AppState, so the callbacks hold a guarded pointer: once the state is
// gone, cloudReady gives false and markChanged does nothing.
CredentialDialogDeps credentialDialogDeps(AppState& state)
{
    QPointer<AppState> guard(&state);
    CredentialDialogDeps deps;
    deps.store = &state.credentials();
    deps.cloudReady
        = [guard] { return guard && guard->sync().state() == protocol::SyncState::ready; };
    deps.markChanged = [guard] {
        if (guard)
            guard->sync().markChanged();
    };
    deps.pickKeyFile = [](QWidget* parent) {
        // tx returns the text of the current language, so the comparison tells the picker whether
        // that is English.
        return pickPrivateKeyFile(parent, tx(u"en", u"zh") == QLatin1String("en"));
    };
    deps.readKeyInfo
        = [](std::string key) { return CoreBackend::instance().readKeyInfo(std::move(key)); };
    return deps;
}

QCoro::Task<std::optional<SavedCredential>> showCredentialDialog(
    QWidget* context, AppState& state, std::optional<SavedCredential> existing)
{
    return showCredentialDialog(context, credentialDialogDeps(state), std::move(existing));
}

QCoro::Task<std::optional<SavedCredential>> showCredentialDialog(
    QWidget* context, CredentialDialogDeps deps, std::optional<SavedCredential> existing)
{
    // Without a parent widget or a store no dialog is opened, and the caller gets the same empty
    // result as for a cancel.
    if (!context || !deps.store)
        co_return std::nullopt;
    // Read before existing is moved into the form below.
    const bool editing = existing.has_value();
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("credential.cancel"));
    auto* save = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
    save->setObjectName(QStringLiteral("credential.save"));
    // Created without a parent because its body has to exist before the dialog; setParent below
    // ties its lifetime to the dialog.
    auto* form = new CredentialForm(std::move(deps), std::move(existing), nullptr);
    QWidget* body = form->build();
    AppDialog::Options frame;
    frame.actions = {cancel, save};
    frame.width = 460;
    frame.scrollable = true;
    QPointer<AppDialog> dialog = new AppDialog(context,
        editing ? tx(u"Edit credential", u"编辑凭据") : tx(u"New credential", u"新建凭据"), body,
        frame);
    dialog->setObjectName(QStringLiteral("credential.dialog"));
    form->setParent(dialog);
    form->dialog = dialog;
    form->save = save;
    // A new credential starts in the name field. When editing, the dialog's own choice of focus is
    // left alone.
    if (!editing)
        dialog->setInitialFocus(form->m_name->edit());
    QPointer<CredentialForm> formGuard(form);
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(save, &QAbstractButton::clicked, form, [form] { form->submit(); });
    dialog->open();
    // Runs again now that the form knows its dialog and Save button: the direction of the place
    // cards depends on the opened dialog.
    form->refresh();
    const int code = co_await RouteResult(dialog);
    std::optional<SavedCredential> result;
    // The dialog may have been destroyed during the wait and the form with it, so the result is
    // read through the guard and before deleteLater.
    if (code == QDialog::Accepted && formGuard)
        result = formGuard->result;
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

} // namespace tarnwick
