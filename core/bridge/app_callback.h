// App functions that operations call while they run. An invocation posts the inputs to the
// app's handler port and blocks the calling backend thread until the app delivers its answer,
// so it must never run on a thread the app waits for.
#pragma once

#include "core_error.h"
#include "posting.h"
#include "wire.h"

#include <cstdint>
#include <memory>

namespace tarnwick::core {

class AppCallbackBase {
public:
    AppCallbackBase(uint64_t address, int64_t handlerPort);
    virtual ~AppCallbackBase();  // Tells the app the backend is done with the function.
    AppCallbackBase(const AppCallbackBase&) = delete;
    AppCallbackBase& operator=(const AppCallbackBase&) = delete;

    [[nodiscard]] uint64_t address() const { return m_address; }

protected:
    // Posts [2, address, call id, inputs...] and waits for the answer's payload after its
    // status byte. Status 1 throws CoreError with the app's message.
    wire::Bytes invoke(PostedValue::List inputs);

private:
    uint64_t m_address;
    int64_t m_port;
};

template <class Answer, class... Inputs>
class AppCallback final : public AppCallbackBase {
public:
    using AppCallbackBase::AppCallbackBase;

    Answer call(const Inputs&... inputs)
    {
        const wire::Bytes payload = invoke(PostedValue::List{Posted<Inputs>::make(inputs)...});
        wire::Reader r(payload.data(), payload.size());
        return wire::read<Answer>(r);
    }
};

// Resolves a registered app object address to its handler port; throws CoreError when unknown.
int64_t appObjectPort(uint64_t address);

// Called by core_deliver_callback_output; takes ownership of the buffer.
void deliverCallbackOutput(int32_t callId, uint8_t* buffer, int32_t length);

// Wakes every waiting invocation with an error (the process is ending).
void abandonCallbacks();

}  // namespace tarnwick::core
