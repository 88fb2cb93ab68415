// An interactive shell on a server: output events in, keystrokes out.
#pragma once

#include "bindings/stream.h"
#include "protocol_types.h"

#include <QCoro/QCoroTask>

namespace tarnwick {

class RemoteShell {
public:
    virtual ~RemoteShell() = default;

    // Output and the end of the shell; read once.
    virtual bindings::Stream<protocol::ShellEvent> events() = 0;
    virtual QCoro::Task<void> write(wire::Bytes input) = 0;
    virtual QCoro::Task<void> resize(uint32_t columns, uint32_t rows) = 0;
    virtual QCoro::Task<void> close() = 0;
};

}  // namespace tarnwick
