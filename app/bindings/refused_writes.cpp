#include "refused_writes.h"

#include "errors.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

namespace tarnwick::bindings {

RefusedWrite::~RefusedWrite()
{
    // The last copy of an error may end while its exception is being cleaned up: the signal
    // waits for the event loop, where listeners may show things.
    if (told || !QCoreApplication::instance())
        return;
    RefusedWrites* refusals = &RefusedWrites::instance();
    QMetaObject::invokeMethod(
        refusals, [refusals, kind = kind] { emit refusals->untold(kind); }, Qt::QueuedConnection);
}

RefusedWrites& RefusedWrites::instance()
{
    static auto* refusals = new RefusedWrites; // Lives until the process ends, like the bridge.
    return *refusals;
}

void RefusedWrites::watch(BackendError& error, int32_t op)
{
    if (!protocol::isRefusedWrite(error.kind()) || error.refusal())
        return;
    error.setRefusal(std::make_shared<RefusedWrite>(error.kind()));
    m_refusedOps.insert(op);
}

void RefusedWrites::noteDone(int32_t op)
{
    if (!m_refusedOps.contains(op))
        return;
    m_refusedOps.clear();
    emit landed();
}

void RefusedWrites::markTold(const std::exception& error)
{
    if (const auto* backend = dynamic_cast<const BackendError*>(&error))
        if (const auto& refusal = backend->refusal())
            refusal->told = true;
}

void RefusedWrites::markTold(const std::exception_ptr& error)
{
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        markTold(e);
    } catch (...) {
    }
}

} // namespace tarnwick::bindings
