// Feeds arbitrary reply bytes to the app's reply decoding for the result type of every
// operation (status byte, payload, error records).
#include "bindings/call_support.h"
#include "bindings/core_lib_api.h"
#include "core_operations.h"

#include <cstddef>
#include <cstdint>

using namespace tarnwick;
using namespace tarnwick::bindings;

namespace {

// Tells results held by shared_ptr from plain values, since their replies are read as two bare
// numbers instead of through decodeReply.
template <class T>
struct IsPointer : std::false_type {};
template <class T>
struct IsPointer<std::shared_ptr<T>> : std::true_type {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Two bytes, low one first, wrapped into 0 to kMaxOperationId: 2 and 1 give 258 before the
    // remainder.
    const int32_t id = (data[0] | data[1] << 8) % (protocol::kMaxOperationId + 1);
    data += 2;
    size -= 2;
    // Every operation is visited, but only one with the chosen id decodes; an id that none has
    // does nothing.
    core::ops::forEachOperation([&]<class Op>() {
        if (Op::kId != id)
            return;
        using R = typename Op::Result;
        // Malformed bytes may be refused by an exception; crashes still reach the fuzzer.
        try {
            if constexpr (IsPointer<R>::value) {
                wire::Reader r(data, size);
                (void)r.u64();
                (void)r.i32();
            } else if constexpr (Op::kError == protocol::ErrorDecoder::Typed) {
                (void)decodeReply<R>(data, size, &decodeValue<R>,
                                     &throwTypedError<typename Op::TypedError>);
            } else {
                (void)decodeReply<R>(data, size, &decodeValue<R>, &throwBackendError);
            }
        } catch (const std::exception&) {
        }
    });
    return 0;
}
