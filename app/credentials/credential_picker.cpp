/*
 * Draws a field-like button that shows the selected credential and opens a menu to choose another
 * or create one. The owner supplies the list and the selected id; a choice is reported through
 * onSelected or onCreate and does not change the selection here, so the owner has to call
 * setSelected. Painting and the accessible name both look up the record through shown.
 */
#include "credentials/credential_picker.h"

#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "widgets/app_menu.h"
#include "widgets/kit_theme.h"
#include "widgets/field_box.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace tarnwick {

using protocol::CredentialKind;
using protocol::SavedCredential;

namespace {
constexpr AppIcon kKeyIcon {0xE0FD};
constexpr AppIcon kPasswordIcon {0xE10B};
constexpr AppIcon kChevronDown {0xE06D};
constexpr int kHeight = 30;

AppIcon kindIcon(CredentialKind kind)
{
    return kind == CredentialKind::key ? kKeyIcon : kPasswordIcon;
}
} // namespace

CredentialPicker::CredentialPicker(const QString& key, QWidget* parent)
    : QAbstractButton(parent)
{
    // Mouse clicks and the space key arrive here as clicked; Enter and Down are handled in
    // keyPressEvent.
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
    setObjectName(key);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
    setMinimumWidth(120);
    refreshName();
}

void CredentialPicker::setCredentials(std::vector<SavedCredential> credentials)
{
    m_credentials = std::move(credentials);
    refreshName();
    update();
}

void CredentialPicker::setSelected(std::optional<int64_t> id)
{
    m_selected = id;
    refreshName();
    update();
}

// Gives a menu text such as "Deploy · root · This device"; an empty username is left out with its
// separator.
QString CredentialPicker::label(const SavedCredential& c)
{
    QStringList parts {QString::fromStdString(c.name)};
    if (!c.username.empty())
        parts << QString::fromStdString(c.username);
    parts << (c.place == protocol::CredentialPlace::cloud ? tx(u"Cloud", u"云端")
                                                          : tx(u"This device", u"本机"));
    return parts.join(QStringLiteral(" · "));
}

// Null when nothing is selected or the id is not in the list, for example after a deletion; both
// show the placeholder. The pointer goes into m_credentials, so setCredentials invalidates it.
const SavedCredential* CredentialPicker::shown() const
{
    if (!m_selected)
        return nullptr;
    for (const auto& c : m_credentials)
        if (c.id == *m_selected)
            return &c;
    return nullptr;
}

void CredentialPicker::refreshName()
{
    const auto* c = shown();
    setAccessibleName(
        c ? QString::fromStdString(c->name) : tx(u"Choose a credential", u"选择一条凭据"));
}

QSize CredentialPicker::sizeHint() const
{
    return {240, kHeight};
}

void CredentialPicker::paintEvent(QPaintEvent*)
{
    const auto& palette = kitPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintFieldBox(p, QRectF(rect()), hasFocus() && focusPolicy() != Qt::NoFocus);
    qreal x = 12;
    const qreal right = width() - 12;
    const qreal mid = height() / 2.0;
    const auto* c = shown();
    if (c) {
        AppIcons::paint(p, QRectF(x, mid - 8, 16, 16), kindIcon(c->kind), palette.accent());
        x += 16 + 8;
    }
    p.setFont(kitFont(12));
    p.setPen(c ? palette.text() : palette.textMuted());
    const QString text
        = c ? QString::fromStdString(c->name) : tx(u"Choose a credential", u"选择一条凭据");
    // The text ends 8 pixels before the chevron. At width 240, right is 228 and x is 36 after the
    // icon, which leaves 228 - 24 - 36 = 168; a longer name is elided.
    paintElidedText(
        p, QRectF(x, 0, right - 16 - 8 - x, height()), text, Qt::AlignVCenter | Qt::AlignLeft);
    AppIcons::paint(p, QRectF(right - 16, mid - 8, 16, 16), kChevronDown, palette.textSecondary());
}

void CredentialPicker::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        openMenu();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

QCoro::Task<void> CredentialPicker::openMenu()
{
    std::vector<AppMenuEntry<int64_t>> entries;
    for (const auto& c : m_credentials)
        entries.push_back(
            AppMenuItem<int64_t> {.value = c.id, .label = label(c), .icon = kindIcon(c.kind)});
    // With no credentials the menu holds just the create entry, so a divider would separate
    // nothing.
    if (!m_credentials.empty())
        entries.push_back(AppMenuDivider {});
    entries.push_back(AppMenuItem<int64_t> {.value = kCreateValue,
        .label = tx(u"New credential…", u"新建凭据…"),
        .icon = AppIcons::add});
    // The picker can be destroyed while the menu is open; the callbacks are members and may not be
    // touched then.
    QPointer self(this);
    const QPoint below = mapTo(window(), QPoint(0, height() + 4));
    const auto chosen
        = co_await menu_detail::run<int64_t>(window(), std::move(entries), below, width());
    if (!self || !chosen)
        co_return;
    // kCreateValue shares the number range of the ids, so it must not equal the id of a stored
    // credential.
    if (*chosen == kCreateValue) {
        if (onCreate)
            onCreate();
    } else if (onSelected) {
        onSelected(*chosen);
    }
}

} // namespace tarnwick
