/*
 * Changes the quick-command box's state and announces it through changed. show() and setTarget()
 * stay silent when nothing would change, while toggle() and fill() signal on every call.
 */
#include "snippets/quick_command_state.h"

#include "l10n/localization.h"

namespace tarnwick {

QString quickTargetLabel(QuickTarget target)
{
    switch (target) {
    case QuickTarget::current:
        return tx(u"This terminal", u"当前终端");
    case QuickTarget::server:
        return tx(u"All terminals on this server", u"当前服务器的所有终端");
    case QuickTarget::all:
        return tx(u"All terminals", u"所有终端");
    }
    return {};
}

QuickCommandState::QuickCommandState(QObject* parent)
    : QObject(parent)
{
}

void QuickCommandState::show()
{
    if (m_visible)
        return;
    m_visible = true;
    emit changed();
}

void QuickCommandState::toggle()
{
    m_visible = !m_visible;
    emit changed();
}

void QuickCommandState::setTarget(QuickTarget target)
{
    if (m_target == target)
        return;
    m_target = target;
    emit changed();
}

void QuickCommandState::fill(const QString& text)
{
    m_command = text;
    // Grows even when the text is the same, so an open box is refilled over the user's edits.
    ++m_fillCount;
    m_visible = true;
    emit changed();
}

} // namespace tarnwick
