/*
 * Signs the user in by a mailed code or with Apple, in one form that moves between an email, a
 * code and a choice step. The step is not stored: step() derives it from m_sentTo, m_choice and
 * m_linking, and rebuild() shows it, so handlers change those members and then call rebuild().
 * Requests go through m_working, which reports busy and errors, and each handler that waits checks
 * that the form still exists before touching it. An Apple ID without an account leads to the
 * choice step, from which the user creates an account or links an existing one through the same
 * email and code steps. showSignInDialog wraps the form in a dialog and returns true when it was
 * accepted.
 */
#include "sync/sign_in_dialog.h"

#include "l10n/localization.h"
#include "platform/asset_paths.h"
#include "sync/account_views.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/kit_theme.h"
#include "widgets/divider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// How long Resend stays disabled after a code was sent, counted down by tick().
constexpr int kResendSeconds = 60;
constexpr AppIcon kMailIcon {0xE10F};
constexpr int kWideHeight = 520;

// Plain text matters because some labels show an email address, which must not be read as markup.
// The cast relies on kitLabel building a QLabel. An empty key leaves the object name unset.
QLabel* plainLabel(const QString& text, const QFont& font, InkRole role, const QString& key = {})
{
    auto* label = static_cast<QLabel*>(kitLabel(text, font, role));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

// The program's icon, drawn from its SVG.
class LogoView final : public QWidget {
public:
    LogoView(int size, QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(size, size);
        // When the asset is not found the renderer stays invalid, and paintEvent then draws
        // nothing while the widget keeps its size.
        if (const auto path = findAsset(QStringLiteral("assets/icon/io.tarnwick.Tarnwick.svg")))
            m_logo.load(*path);
        setAccessibleName(QStringLiteral("Tarnwick"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_logo.isValid())
            m_logo.render(&p, QRectF(rect()));
    }

private:
    QSvgRenderer m_logo;
};

// A picture of the program's terminal, the one in the language in force, framed: scaled to the
// panel's width and, where it is taller than the room left, cut at the bottom.
class HeroShot final : public QWidget {
public:
    explicit HeroShot(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("sync.signInHero.shot"));
        // The language is read once, at construction, so the picture belongs to the language in
        // force when the form was made.
        const QString name = currentLocalizations().isZh()
            ? QStringLiteral("assets/login/terminal-zh.png")
            : QStringLiteral("assets/login/terminal-en.png");
        if (const auto path = findAsset(name))
            m_shot.load(*path);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        setMinimumHeight(kMinimumHeight);
    }

    [[nodiscard]] const QImage& shot() const { return m_shot; }

    // It takes the height the form beside it leaves, and asks for none of its own.
    [[nodiscard]] QSize sizeHint() const override { return {332, kMinimumHeight}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = kitPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Half a pixel in on each side puts the centre of the one-pixel border on pixel centres,
        // so it is drawn sharp and stays inside the widget.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath clip;
        clip.addRoundedRect(frame, kRadius, kRadius);
        // The fill shows when no picture was loaded, and below a picture that is shorter than the
        // widget.
        p.fillPath(clip, palette.panel());
        if (!m_shot.isNull()) {
            p.save();
            p.setClipPath(clip);
            // Only the width sets the scale, so the proportions hold. For example, a picture 664
            // wide and 800 high in a widget 332 wide gets scale 0.5 and is drawn 400 high; if the
            // widget is 250 high, the lower 150 fall away.
            const double scale = double(width()) / m_shot.width();
            p.drawImage(QRectF(0, 0, width(), m_shot.height() * scale), m_shot);
            // Lifts the clip before the border is drawn. The border is centred on the same path,
            // so the clip would cut off its outer half.
            p.restore();
        }
        p.setPen(QPen(palette.border(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(clip);
    }

private:
    static constexpr int kMinimumHeight = 60;
    static constexpr qreal kRadius = 6;
    QImage m_shot;
};

// A rule on each side of a small centred word.
QWidget* orDivider(const QString& word)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    // Makes a new divider at each call, as one widget cannot stand in two places of a layout.
    auto line = [] { return new Divider(Qt::Horizontal); };
    layout->addWidget(line(), 1);
    layout->addWidget(plainLabel(word, kitFont(11), InkRole::textMuted));
    layout->addWidget(line(), 1);
    return row;
}

// Builds the left panel of the wide form. Its fixed width of 380 less the margins of 24 on each
// side leaves 332 for the picture, the width HeroShot gives as its hint.
QWidget* makeHero()
{
    auto* hero = new QWidget;
    hero->setObjectName(QStringLiteral("sync.signInHero"));
    hero->setFixedWidth(380);
    auto* layout = new QVBoxLayout(hero);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* brand = new QHBoxLayout;
    brand->addWidget(new LogoView(40));
    brand->addWidget(plainLabel(QStringLiteral("Tarnwick"), kitFont(20, 600), InkRole::text));
    brand->addStretch();
    layout->addLayout(brand);
    layout->addWidget(
        plainLabel(tx(u"The server manager for your desktop", u"桌面上的服务器管理工具"),
            kitMediumTitleFont(), InkRole::text));
    layout->addWidget(plainLabel(
        tx(u"Terminal, files, monitoring, containers and an AI "
           u"assistant. Sign in to sync your files, notes and scripts "
           u"across your devices.",
            u"终端、文件、监控、容器和 AI 助手。登录后,文件、笔记和脚本在你的各台设备之间同步。"),
        kitSmallBodyFont(), InkRole::textSecondary));
    layout->addSpacing(4);
    // The picture is the only item with a stretch, so it takes the height the texts above leave
    // over.
    layout->addWidget(new HeroShot, 1);
    return hero;
}

// Carries the Apple result out through a shared optional, because the runner in runApple takes a
// task that returns nothing. Shared ownership keeps the slot alive for whichever side finishes
// last. The slot stays empty when the controller is gone or the request throws.
QCoro::Task<void> signInWithAppleInto(
    QPointer<SyncController> sync, std::shared_ptr<std::optional<AppleSignInResult>> result)
{
    if (sync)
        *result = co_await sync->signInWithApple();
}

} // namespace

// A variable that is set in the environment wins over the built-in address even when it is blank.
// Set to two spaces, it gives false although an address was built in; only an unset variable,
// which qgetenv returns as null, falls through to the built-in one.
bool serviceConfigured()
{
    const QByteArray fromEnvironment = qgetenv("TARNWICK_SERVICE_URL");
    if (!fromEnvironment.isNull())
        return !fromEnvironment.trimmed().isEmpty();
    return !QByteArray(TARNWICK_APP_SERVICE_URL).trimmed().isEmpty();
}

// The code boxes

CodeField::CodeField(QWidget* parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("sync.code"));
    setAccessibleName(tx(u"Code", u"验证码"));
    setMaxLength(6);
    setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), this));
    setInputMethodHints(Qt::ImhDigitsOnly);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFixedSize(sizeHint());
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The boxes are painted from the whole text, so each change repaints the whole field.
        update();
        if (text.size() == 6 && text != m_lastText) {
            // Stored before the signal because a receiver may change the text at once, which runs
            // this handler again inside the emit. The return then keeps the older text from
            // overwriting what the inner run stored. Deleting a digit stores the shorter text, so
            // typing the same code again, 123456 to 12345 and back, emits once more.
            m_lastText = text;
            emit completed();
            return;
        }
        m_lastText = text;
    });
}

// Replaces the line edit's own painting, so no cursor or selection is drawn; the accent border
// marks the place instead. Boxes are 52 apart and 44 wide with their border, so six need 5 * 52 +
// 44 = 304 pixels in width and 44 in height.
void CodeField::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QString digits = text();
    // The box the next digit goes into: with three digits typed it is index 3, the fourth box.
    // With all six typed the cap at 5 keeps the mark on the last box.
    const int next = std::min<int>(int(digits.size()), 5);
    p.setFont(kitMonoFont(20));
    for (int i = 0; i < 6; ++i) {
        const QRectF box(i * 52 + 0.5, 0.5, 43, 43);
        p.setBrush(palette.field());
        const bool current = hasFocus() && i == next;
        p.setPen(QPen(current ? palette.accent() : palette.border(), current ? 2 : 1));
        p.drawRoundedRect(box, 6, 6);
        if (i < digits.size()) {
            p.setPen(palette.text());
            p.drawText(box, Qt::AlignCenter, digits.mid(i, 1));
        }
    }
}

// The form

SignInForm::SignInForm(SyncController* sync, bool wide, QWidget* parent)
    : QWidget(parent)
    , m_sync(sync)
{
    setObjectName(QStringLiteral("sync.signInForm"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (wide) {
        outer->addWidget(makeHero());
        // The wide form is 520 high with the dialog's title bar and margins (100 together),
        // whichever step it shows; the picture takes what the hero's texts leave.
        setMinimumHeight(kWideHeight - 100);
    }
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(wide ? 24 : 0, 0, 0, 0);
    layout->setSpacing(12);
    outer->addWidget(form, 1);

    // Back stands above the steps because two of them share it: the choice step, and the email
    // step while linking.
    m_back = new AppButton(AppButton::Kind::text, tx(u"Back", u"返回"));
    m_back->setObjectName(QStringLiteral("sync.apple.back"));
    layout->addWidget(m_back, 0, Qt::AlignLeft);
    auto* logo = new LogoView(56);
    logo->setObjectName(QStringLiteral("sync.signInLogo"));
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    m_title = plainLabel({}, kitFont(20, 600), InkRole::text, QStringLiteral("sync.signInTitle"));
    m_title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_title);
    m_subtitle = plainLabel({}, kitFont(13), InkRole::textSecondary);
    m_subtitle->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_subtitle);

    // E-mail step.
    m_emailStep = new QWidget;
    auto* emailLayout = new QVBoxLayout(m_emailStep);
    emailLayout->setContentsMargins(0, 0, 0, 0);
    emailLayout->setSpacing(10);
    m_email = new AppTextField(QStringLiteral("sync.email"), QStringLiteral("you@example.com"));
    m_email->edit()->setAccessibleName(tx(u"Email", u"邮箱"));
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText);
    m_email->setLeadingIcon(kMailIcon);
    emailLayout->addWidget(m_email);
    m_sendCode = new AppButton(AppButton::Kind::filled, tx(u"Send code", u"发送验证码"));
    m_sendCode->setObjectName(QStringLiteral("sync.sendCode"));
    emailLayout->addWidget(m_sendCode);
    // Holds the divider and the Apple button together, so that rebuild() can hide both at once.
    m_appleRow = new QWidget;
    auto* appleLayout = new QVBoxLayout(m_appleRow);
    appleLayout->setContentsMargins(0, 0, 0, 0);
    appleLayout->addWidget(orDivider(tx(u"or", u"或")));
    m_apple
        = new AppButton(AppButton::Kind::outlined, tx(u"Sign in with Apple", u"通过 Apple 登录"));
    m_apple->setObjectName(QStringLiteral("sync.apple"));
    appleLayout->addWidget(m_apple);
    emailLayout->addWidget(m_appleRow);
    m_newHere = plainLabel(tx(u"New here? Your account is created the first time you sign in.",
                               u"没有账号?第一次登录时会自动创建。"),
        kitSmallBodyFont(), InkRole::textMuted);
    m_newHere->setAlignment(Qt::AlignHCenter);
    emailLayout->addWidget(m_newHere);
    layout->addWidget(m_emailStep);

    // Code step.
    m_codeStep = new QWidget;
    auto* codeLayout = new QVBoxLayout(m_codeStep);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->setSpacing(10);
    m_code = new CodeField;
    codeLayout->addWidget(m_code, 0, Qt::AlignHCenter);
    m_login = new AppButton(AppButton::Kind::filled, tx(u"Sign in", u"登录"));
    m_login->setObjectName(QStringLiteral("sync.login"));
    codeLayout->addWidget(m_login);
    auto* codeButtons = new QHBoxLayout;
    auto* changeEmail
        = new AppButton(AppButton::Kind::text, tx(u"Use a different email", u"换一个邮箱"));
    changeEmail->setObjectName(QStringLiteral("sync.changeEmail"));
    // Starts without text; rebuild() writes either the countdown or the resend wording.
    m_resend = new AppButton(AppButton::Kind::text, {});
    m_resend->setObjectName(QStringLiteral("sync.resend"));
    codeButtons->addWidget(changeEmail);
    codeButtons->addStretch();
    codeButtons->addWidget(m_resend);
    codeLayout->addLayout(codeButtons);
    layout->addWidget(m_codeStep);

    // Choice step.
    m_choiceStep = new QWidget;
    auto* choiceLayout = new QVBoxLayout(m_choiceStep);
    choiceLayout->setContentsMargins(0, 0, 0, 0);
    choiceLayout->setSpacing(10);
    m_private = plainLabel(tx(u"This is an Apple relay address. Mail sent to it is forwarded to "
                              u"your Apple ID email.",
                               u"这是 Apple 的转发地址,发到这里的邮件会转到你 Apple ID 的邮箱。"),
        kitSmallBodyFont(), InkRole::textSecondary, QStringLiteral("sync.apple.private"));
    choiceLayout->addWidget(m_private);
    m_cannotCreate = plainLabel(
        {}, kitSmallBodyFont(), InkRole::textMuted, QStringLiteral("sync.apple.cannotCreate"));
    m_cannotCreate->setAlignment(Qt::AlignHCenter);
    choiceLayout->addWidget(m_cannotCreate);
    layout->addWidget(m_choiceStep);

    m_error = new AccountErrorLine;
    layout->addWidget(m_error);
    layout->addStretch();
    // Has to exist before placeChoiceButtons(), which registers its buttons here, and before
    // rebuild(), which asks it for the busy state.
    m_working = new AccountWorking(m_error, this);
    // The resend button is left out because it also depends on the countdown, so rebuild() sets
    // its state. The two choice buttons are registered where they are made.
    for (QWidget* b : {static_cast<QWidget*>(m_back), static_cast<QWidget*>(m_sendCode),
             static_cast<QWidget*>(m_apple), static_cast<QWidget*>(m_login)})
        m_working->addButton(b);
    placeChoiceButtons(true);
    // rebuild() reads the busy state for the resend and create buttons, so it has to run again
    // whenever that state changes.
    connect(m_working, &AccountWorking::busyChanged, this, [this] { rebuild(); });

    connect(m_sendCode, &QAbstractButton::clicked, this, [this] { send(); });
    connect(m_email->edit(), &QLineEdit::returnPressed, this, [this] { send(); });
    connect(m_resend, &QAbstractButton::clicked, this, [this] { send(); });
    connect(m_login, &QAbstractButton::clicked, this, [this] { login(); });
    connect(m_code, &CodeField::completed, this, [this] { login(); });
    connect(m_code, &QLineEdit::returnPressed, this, [this] { login(); });
    // Forgetting the address is what leads back to the email step. m_linking is kept, so someone
    // linking an account returns to the linking version of that step.
    connect(changeEmail, &QAbstractButton::clicked, this, [this] {
        m_sentTo.reset();
        m_code->clear();
        m_working->setError({});
        rebuild();
        m_email->edit()->setFocus();
    });
    connect(m_apple, &QAbstractButton::clicked, this, [this] { appleSignIn(); });
    connect(m_back, &QAbstractButton::clicked, this, [this] { back(); });
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, [this] { tick(); });
    // A change in the controller can alter appleUnavailable(), which decides whether the Apple row
    // is shown.
    if (sync)
        connect(sync, &SyncController::changed, this, [this] { rebuild(); });
    rebuild();
}

// Called after construction because the dialog needs the finished form as its body. Until then
// m_dialog is null and a finished Apple sign-in has nothing to accept.
void SignInForm::setDialog(AppDialog* dialog)
{
    m_dialog = dialog;
}

bool SignInForm::busy() const
{
    return m_working->busy();
}

// The order of the tests matters. An address that was sent a code wins, even while linking; a
// pending Apple choice comes next, unless the user chose to link, which needs the email step
// first. Linking therefore goes choice, email, code, with m_choice set all along.
SignInForm::Step SignInForm::step() const
{
    if (m_sentTo)
        return Step::code;
    if (!m_choice || m_linking)
        return Step::email;
    return Step::choice;
}

// Brings the widgets in line with the current state. It changes none of the members that step()
// reads and leaves the error line alone, so it can run at any moment, such as on each tick of the
// countdown.
void SignInForm::rebuild()
{
    const Step s = step();
    const bool busy = m_working->busy();
    m_emailStep->setVisible(s == Step::email);
    m_codeStep->setVisible(s == Step::code);
    m_choiceStep->setVisible(s == Step::choice);
    switch (s) {
    case Step::email:
        m_title->setText(m_linking ? tx(u"Link existing account", u"绑定已有账号")
                                   : tx(u"Sign in", u"欢迎登录"));
        m_subtitle->setText(m_linking
                ? tx(u"Enter that account's email. Once you confirm the code, this Apple ID is "
                     u"linked to it and you can sign in with Apple from then on.",
                    u"填写那个账号的邮箱,用验证码确认后,这个 Apple ID 就会绑定到它,以后可以直接用 "
                    u"Apple 登录。")
                : tx(u"We'll email you a code. No password needed.",
                    u"用邮箱收验证码登录,不用设密码。"));
        // Hidden while linking, when an Apple ID is already at hand, and when no service is
        // configured or the controller reports Apple sign-in as unavailable.
        m_appleRow->setVisible(
            !m_linking && serviceConfigured() && !(m_sync && m_sync->appleUnavailable()));
        m_newHere->setVisible(!m_linking);
        m_back->setVisible(m_linking);
        m_back->setText(tx(u"Back", u"返回"));
        break;
    case Step::code:
        m_title->setText(tx(u"Check your email", u"查看邮箱"));
        // step() gives the code step only while m_sentTo is set, so it can be read without a test.
        m_subtitle->setText(tx(u"A code was sent to ", u"验证码已发到 ") + *m_sentTo
            + tx(u". It is valid for 10 minutes.", u",10 分钟内有效。"));
        m_back->setVisible(false);
        // The number stands at a different place in each language, hence the empty Chinese prefix:
        // 45 gives "Resend in 45s" or "45 秒后可重发".
        m_resend->setText(m_countdown > 0
                ? tx(u"Resend in ", u"") + QString::number(m_countdown) + tx(u"s", u" 秒后可重发")
                : tx(u"Resend code", u"重新发送验证码"));
        m_resend->setEnabled(!busy && m_countdown == 0);
        break;
    case Step::choice: {
        const AppleNeedsChoice& c = *m_choice;
        // A new account needs an email that has none yet. With an address that already has an
        // account, or with no address at all, linking is the only way on, and the text set below
        // tells which of the two it is.
        const bool canCreate = c.email && !c.accountExists;
        m_title->setText(tx(u"First time with Apple", u"第一次用 Apple 登录"));
        m_subtitle->setText(c.email
                ? tx(u"Apple shared ", u"Apple 提供的邮箱是 ") + *c.email
                    + tx(u". Link this Apple ID to an existing account, or create a new one?",
                        u"。要把这个 Apple ID 绑定到已有账号,还是创建新账号?")
                : tx(u"Apple didn't share an email, so this Apple ID can only be linked to an "
                     u"existing account.",
                    u"Apple 没有提供邮箱,这个 Apple ID 只能绑定到已有账号。"));
        m_private->setVisible(c.email && c.privateEmail);
        placeChoiceButtons(canCreate);
        m_create->setEnabled(canCreate && !busy);
        m_cannotCreate->setVisible(!canCreate);
        m_cannotCreate->setText(!c.email
                ? tx(u"Apple didn't share an email, so a new account can't be created.",
                    u"Apple 没有提供邮箱,不能创建新账号。")
                : tx(u"This email already has an account. Link it instead.",
                    u"这个邮箱已经有账号了,请选择绑定它。"));
        m_back->setVisible(true);
        m_back->setText(tx(u"Back", u"返回"));
        break;
    }
    }
}

// Makes the two choice buttons in the order and style that fit canCreate. The kind is given when a
// button is constructed, so a change of order replaces both buttons.
void SignInForm::placeChoiceButtons(bool canCreate)
{
    // rebuild() calls this often, so buttons that already fit are kept, along with their focus.
    // The test of m_create lets the very first call through.
    if (m_create && m_choiceCanCreate == canCreate)
        return;
    m_choiceCanCreate = canCreate;
    auto* choiceLayout = static_cast<QVBoxLayout*>(m_choiceStep->layout());
    for (AppButton* old : {m_create, m_link}) {
        if (!old)
            continue;
        choiceLayout->removeWidget(old);
        // deleteLater() leaves the old button in place until the event loop runs, so it is hidden
        // now to keep it from showing beside its successor.
        old->hide();
        old->deleteLater();
    }
    // The possible answer is the filled one on top; the other is the secondary one below it.
    const auto kind = [](bool primary) {
        return primary ? AppButton::Kind::filled : AppButton::Kind::outlined;
    };
    m_create = new AppButton(kind(canCreate), tx(u"Create new account", u"创建新账号"));
    m_create->setObjectName(QStringLiteral("sync.apple.create"));
    m_link = new AppButton(kind(!canCreate), tx(u"Link existing account", u"绑定已有账号"));
    m_link->setObjectName(QStringLiteral("sync.apple.link"));
    // Index 0 is the relay-address note, so the buttons take places 1 and 2 and the line on why no
    // account can be created stays below them.
    choiceLayout->insertWidget(1, canCreate ? m_create : m_link);
    choiceLayout->insertWidget(2, canCreate ? m_link : m_create);
    m_working->addButton(m_create);
    m_working->addButton(m_link);
    connect(m_create, &QAbstractButton::clicked, this, [this] { appleCreate(); });
    connect(m_link, &QAbstractButton::clicked, this, [this] { startLinking(); });
}

// Counts down one second. At 1 the ticker stops and the count becomes 0, which enables Resend; the
// lower bound keeps a further tick from going below 0.
void SignInForm::tick()
{
    if (m_countdown <= 1)
        m_ticker.stop();
    m_countdown = std::max(0, m_countdown - 1);
    rebuild();
}

// Serves Send code, Return in the email field, and Resend. Resend works because the email field
// keeps its text while the code step hides it.
void SignInForm::send()
{
    const QString email = m_email->edit()->text().trimmed();
    if (email.isEmpty() || !m_sync)
        return;
    runSend(email);
}

// Moves to the code step only after the request went through, so a failure leaves the form on the
// step it was on. The address is taken by value because it is needed again after the wait.
QCoro::Task<void> SignInForm::runSend(QString email)
{
    QPointer<SignInForm> self(this);
    QPointer<SyncController> sync = m_sync;
    // Named, not a temporary of the co_await expression.
    const std::function<QCoro::Task<void>()> request
        = [sync, email] { return sync->requestLoginCode(email); };
    const bool ok = co_await m_working->attempt(request);
    // The form can be destroyed while the request is under way, so no member may be touched until
    // self has been tested.
    if (!ok || !self)
        co_return;
    m_sentTo = email;
    m_code->clear();
    // Each sent code starts the full wait again, also after a resend; start() restarts a ticker
    // that is still running.
    m_countdown = kResendSeconds;
    m_ticker.start();
    rebuild();
    // Comes after rebuild(), which makes the code step visible.
    m_code->setFocus();
}

void SignInForm::login()
{
    // The sixth digit, Return and the button all lead here, so the busy test keeps a Return
    // pressed right after the last digit from sending a second request. The length is not checked:
    // a shorter code is sent as typed.
    if (!m_sentTo || m_code->text().trimmed().isEmpty() || !m_sync || m_working->busy())
        return;
    // The action may run on after the form is gone, so it captures copies and not the form itself.
    QPointer<SyncController> sync = m_sync;
    const QString to = *m_sentTo;
    const QString code = m_code->text();
    std::function<QCoro::Task<void>()> action;
    // While linking, the same email and code confirm the existing account, and the pending value
    // from Apple's answer ties the Apple ID to it. Otherwise this is a plain login.
    if (m_linking && m_choice) {
        const QString pending = m_choice->pending;
        action = [sync, pending, to, code] { return sync->appleLink(pending, to, code); };
    } else {
        action = [sync, to, code] { return sync->login(to, code); };
    }
    acceptWhenDone(m_dialog.data(), m_working, std::move(action));
}

void SignInForm::appleSignIn()
{
    if (m_working->busy() || !m_sync)
        return;
    runApple();
}

// Runs Apple sign-in and acts on its answer: a finished sign-in accepts the dialog, and an Apple
// ID without an account opens the choice step.
QCoro::Task<void> SignInForm::runApple()
{
    QPointer<SignInForm> self(this);
    QPointer<SyncController> sync = m_sync;
    auto result = std::make_shared<std::optional<AppleSignInResult>>();
    // A named function, as in runSend, so that it lives until the awaited attempt has ended.
    const std::function<QCoro::Task<void>()> run
        = [sync, result] { return signInWithAppleInto(sync, result); };
    const bool ok = co_await m_working->attempt(run);
    // The last test covers a controller that went away before the request began: the attempt then
    // ends without an error and without a result.
    if (!ok || !self || !*result)
        co_return;
    if (std::holds_alternative<AppleSignedIn>(**result)) {
        if (m_dialog)
            m_dialog->accept();
    } else if (const auto* choice = std::get_if<AppleNeedsChoice>(&**result)) {
        showChoice(*choice);
    }
}

// Clears m_linking so that a new answer starts at the choice itself and not in the middle of
// linking.
void SignInForm::showChoice(AppleNeedsChoice choice)
{
    m_choice = std::move(choice);
    m_linking = false;
    rebuild();
}

// Enters the code step without sending anything. The address also goes into the email field,
// because Resend reads it from there.
void SignInForm::showCodeStepFor(const QString& email)
{
    m_email->edit()->setText(email);
    m_sentTo = email;
    m_countdown = kResendSeconds;
    rebuild();
}

// Needs only the pending value of the choice, copied so that the request does not depend on the
// form.
void SignInForm::appleCreate()
{
    if (!m_choice || !m_sync)
        return;
    QPointer<SyncController> sync = m_sync;
    const QString pending = m_choice->pending;
    acceptWhenDone(
        m_dialog.data(), m_working, [sync, pending] { return sync->appleCreate(pending); });
}

// m_choice is kept, since login() needs its pending value to link. The email is filled in only
// when Apple's address already has an account; otherwise the field keeps what it held, as the
// account to link is under some other address.
void SignInForm::startLinking()
{
    m_linking = true;
    m_working->setError({});
    if (m_choice && m_choice->accountExists && m_choice->email)
        m_email->edit()->setText(*m_choice->email);
    rebuild();
    m_email->edit()->setFocus();
}

// Goes back one level at a time: from linking to the choice, and from the choice to the first
// email step, which drops Apple's pending answer. An error from the step being left is cleared.
void SignInForm::back()
{
    if (m_linking)
        m_linking = false;
    else
        m_choice.reset();
    m_working->setError({});
    rebuild();
}

// Returns false at once without a context or controller, and also when the dialog closes without
// being accepted.
QCoro::Task<bool> showSignInDialog(QWidget* context, SyncController* sync)
{
    if (!context || !sync)
        co_return false;
    QWidget* window = context->window();
    // The wide form needs its own 800 pixels and 32 to spare: a window 832 wide gets it, one of
    // 831 gets the narrow form of 420. This is decided once, when the dialog opens.
    const bool wide = window && window->width() >= 800 + 32;
    auto* form = new SignInForm(sync, wide);
    AppDialog::Options frame;
    frame.width = wide ? 800 : 420;
    frame.scrollable = true;
    QPointer<AppDialog> dialog = new AppDialog(context, tx(u"Sign in", u"登录"), form, frame);
    dialog->setObjectName(QStringLiteral("sync.signInDialog"));
    // Looked up by object name because the code field is a line edit in the same form too.
    dialog->setInitialFocus(form->findChild<QLineEdit*>(QStringLiteral("sync.email")));
    form->setDialog(dialog);
    dialog->open();
    // The result is kept in a local variable, so the answer does not depend on the dialog, which
    // may be destroyed by the time this resumes.
    const int code = co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

} // namespace tarnwick
