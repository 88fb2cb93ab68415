// A shell on this computer.
#pragma once

#include "bindings/stream.h"
#include "protocol_types.h"

#include <QCoro/QCoroTask>

namespace tarnwick {

class LocalShell {
public:
    virtual ~LocalShell() = default;

    virtual bindings::Stream<protocol::ShellEvent> events() = 0;
    virtual QCoro::Task<void> write(wire::Bytes input) = 0;
    virtual QCoro::Task<void> resize(uint16_t columns, uint16_t rows) = 0;
    virtual QCoro::Task<void> close() = 0;
    // True while a program still runs in the terminal (closing it then deserves a question).
    [[nodiscard]] virtual bool busy() = 0;
};

}  // namespace tarnwick
