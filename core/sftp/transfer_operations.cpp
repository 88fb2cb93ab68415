#include "bridge/dispatcher.h"
#include "modules.h"
#include "sftp/transfer_cancel.h"

namespace tarnwick::core {

void registerTransferOperations(Dispatcher& d)
{
    d.implement<ops::TransferCancelCreate>([] { return std::make_shared<TransferCancel>(); });
    d.implement<ops::TransferCancelCancel>(
        [](const std::shared_ptr<TransferCancel>& c) { c->cancel(); });
}

}  // namespace tarnwick::core
