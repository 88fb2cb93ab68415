#include "snippets/quick_command_state.h"

namespace tarnwick {

QuickCommandState::QuickCommandState(QObject* parent)
    : QObject(parent)
{
}

void QuickCommandState::setTarget(Target target)
{
    m_target = target;
    emit changed();
}

void QuickCommandState::setText(const QString& text)
{
    m_text = text;
    emit changed();
}

void QuickCommandState::fill(const QString& command)
{
    m_text = command;
    m_shown = true;
    ++m_fillCount;
    emit changed();
}

void QuickCommandState::toggle()
{
    m_shown = !m_shown;
    emit changed();
}

} // namespace tarnwick
