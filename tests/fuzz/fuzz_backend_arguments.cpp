// Feeds arbitrary argument buffers to the backend's decoder of every operation. Only the
// decoding runs, never an operation, so fuzzing has no side effects.
#include "bridge/dispatcher.h"

#include <cstddef>
#include <cstdint>

using namespace tarnwick;
using namespace tarnwick::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int32_t id = (data[0] | data[1] << 8) % (protocol::kMaxOperationId + 1);
    data += 2;
    size -= 2;
    ops::forEachOperation([&]<class Op>() {
        if (Op::kId != id)
            return;
        wire::Reader r(data, size);
        try {
            auto args = ArgsReader<typename Op::Args>::read(r);
            (void)args;
            if constexpr (Op::kMode == Mode::Stream)
                (void)readSinkPort(r);
        } catch (const std::exception&) {
        }
    });
    (void)findTrailingSinkPort(data, size);
    return 0;
}
