/*
 * Wraps a text field whose echo mode switches between hidden and plain, and fetches a saved secret
 * on request. The Show button and a successful fetch both go through `setVisibleText`, which keeps
 * the flag, echo mode, icon and tooltip in step. The fetch is a coroutine that may outlive the
 * widget, so it works from its own copy of the loader and checks that the widget still exists
 * before touching it again.
 */
#include "widgets/password_field.h"

#include "l10n/localization.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_text_field.h"

#include <QLineEdit>
#include <QLoggingCategory>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

Q_LOGGING_CATEGORY(lcWidgets, "tarnwick.widgets")

constexpr AppIcon kRevealIcon {0xE4A3};
constexpr AppIcon kEyeOpen {0xE0BA};
constexpr AppIcon kEyeClosed {0xE0BB};

} // namespace

// `options` is moved from first, so `m_field` reads `m_options`; that member must stay declared
// before `m_field`.
PasswordField::PasswordField(PasswordFieldOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_field(new AppTextField(m_options.key, m_options.hint, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    if (m_options.loadSaved) {
        m_reveal = new AppIconButton(kRevealIcon, 16, [] {
            return tx(
                u"Show the saved one (needs system authentication)", u"查看已保存的(需要系统验证)");
        });
        m_reveal->setObjectName(m_options.key + QStringLiteral(".reveal"));
        m_field->addTrailing(m_reveal);
        connect(m_reveal, &QAbstractButton::clicked, this, [this] { revealSaved(); });
    }
    m_show = new AppIconButton(
        kEyeClosed, 16, [this] { return m_visible ? tx(u"Hide", u"隐藏") : tx(u"Show", u"显示"); });
    m_show->setObjectName(m_options.key + QStringLiteral(".show"));
    m_field->addTrailing(m_show);
    connect(m_show, &QAbstractButton::clicked, this, [this] { setVisibleText(!m_visible); });
    // Needs `m_show` to exist, as it sets the button's icon as well as the hidden echo mode.
    setVisibleText(false);
    QLineEdit* line = m_field->edit();
    // `textEdited` reports the user's edits only, so an error stays when code calls `setText`.
    connect(line, &QLineEdit::textEdited, this, [this] {
        if (!error().isEmpty())
            setError(QString());
    });
    connect(line, &QLineEdit::returnPressed, this, [this] {
        if (m_options.onSubmitted)
            m_options.onSubmitted();
    });
}

QLineEdit* PasswordField::edit() const
{
    return m_field->edit();
}

QString PasswordField::error() const
{
    return m_field->error();
}

void PasswordField::setError(const QString& error)
{
    m_field->setError(error);
}

void PasswordField::setHint(const QString& hint)
{
    m_field->setHint(hint);
}

// Takes the focus at every show, not just the first.
void PasswordField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_options.autofocus)
        edit()->setFocus(Qt::OtherFocusReason);
}

// The flag changes first because the tooltip's text function reads it. The icon shows the present
// state, while the tooltip names what a click will do.
void PasswordField::setVisibleText(bool visible)
{
    m_visible = visible;
    edit()->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    m_show->setIcon(visible ? kEyeOpen : kEyeClosed);
    m_show->refreshTooltip();
}

QCoro::Task<void> PasswordField::revealSaved()
{
    // Passing this check also means that `m_reveal` exists, since the constructor creates it only
    // with a loader. A second call during a fetch returns at once.
    if (!m_options.loadSaved || m_loading)
        co_return;
    m_loading = true;
    m_reveal->setEnabled(false);
    setError(QString());
    QPointer<PasswordField> self(this);
    // Called through this frame's copy: the field, and the loader it holds, may be deleted
    // while the loader waits for system authentication.
    const SavedSecretLoader load = m_options.loadSaved;
    std::optional<SavedSecret> secret;
    try {
        secret = co_await load();
    } catch (const std::exception& e) {
        // The failure's text may not hold the secret, but keep the log to the kind of failure.
        qCWarning(lcWidgets) << "saved-secret loader failed:" << typeid(e).name();
    } catch (...) {
        qCWarning(lcWidgets) << "saved-secret loader failed";
    }
    // Members are out of reach from here if the widget was deleted during the wait.
    if (!self)
        co_return;
    m_loading = false;
    m_reveal->setEnabled(true);
    // Still none when the loader threw: the button works again and the text is left as it was.
    if (!secret)
        co_return;
    // A value wins over an error when both are set; with neither, nothing changes.
    if (secret->value) {
        edit()->setText(*secret->value);
        edit()->deselect();
        setVisibleText(true);
    } else if (secret->error) {
        setError(*secret->error);
    }
}

} // namespace tarnwick
