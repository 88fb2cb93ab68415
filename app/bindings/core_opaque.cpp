/*
 * Ties each handle to one backend reference: construction finds the type's counting entries,
 * `shareForCall` adds a reference per call, and `dispose` or the destructor drops the handle's
 * own.
 */
#include "core_opaque.h"

#include "core_lib.h"

namespace tarnwick::bindings {

const CoreArcStaticData& CoreArcStaticData::of(protocol::HandleType type)
{
    return CoreLib::instance().ready().wire.arcData(type);
}

CoreOpaque::CoreOpaque(protocol::HandleType type, uint64_t address, int32_t externalSize)
    : m_type(type)
{
    m_arc.staticData = &CoreArcStaticData::of(type);
    m_arc.address = address;
    m_arc.externalSize = externalSize;
}

CoreOpaque::~CoreOpaque()
{
    dispose();
}

void CoreOpaque::dispose()
{
    // The address is emptied before the drop, so a later `dispose` finds nothing to release.
    if (const auto address = std::exchange(m_arc.address, std::nullopt))
        m_arc.staticData->decrement(static_cast<uintptr_t>(*address));
}

uint64_t CoreOpaque::shareForCall() const
{
    if (!m_arc.address)
        throw HandleDisposedError();
    m_arc.staticData->increment(static_cast<uintptr_t>(*m_arc.address));
    return *m_arc.address;
}

}  // namespace tarnwick::bindings
