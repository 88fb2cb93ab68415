/*
 * A press copies the text and sets a flag that picks both the icon and the tooltip wording; a
 * single-shot timer, tied to this widget so that it cannot fire after its deletion, clears the
 * flag again.
 */
#include "widgets/copy_button.h"

#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "widgets/app_icon_button.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {
constexpr AppIcon kCopyIcon {0xE09E};
} // namespace

CopyButton::CopyButton(QString text, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_button(new AppIconButton(
          kCopyIcon, 14,
          [this] { return m_copied ? tx(u"Copied", u"已复制") : tx(u"Copy", u"复制"); }, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    m_button->setColor(color);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(m_text);
        setCopied(true);
        // Each press waits on its own: the mark of two quick presses clears 2 s after the first.
        QTimer::singleShot(kConfirmTime, this, [this] { setCopied(false); });
    });
}

// The flag changes first because the tooltip function handed to the button in the constructor
// reads it when asked for the wording.
void CopyButton::setCopied(bool copied)
{
    m_copied = copied;
    m_button->setIcon(copied ? AppIcons::check : kCopyIcon);
    m_button->refreshTooltip();
}

} // namespace tarnwick
