#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "sftp/transfer_cancel.h"

namespace tarnwick::core {

namespace {

void registerTransferOperations(Dispatcher& d)
{
    d.implement<ops::TransferCancelCreate>([] { return std::make_shared<TransferCancel>(); });
    d.implement<ops::TransferCancelCancel>(
        [](const std::shared_ptr<TransferCancel>& c) { c->cancel(); });
}

const ModuleRegistration kRegistration(&registerTransferOperations);

}  // namespace

}  // namespace tarnwick::core
