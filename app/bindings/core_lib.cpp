/*
 * Connects the app to the native backend library: opens it, moves encoded calls across, and routes
 * the backend's calls to app functions. init has to set the state first, since ready throws until
 * then. Arguments go into a Writer whose buffer comes from the backend, and release hands that
 * buffer to a dispatch function. In the other direction messages arrive at ports: CallbackHost
 * reads release and invoke messages and runs the matching adapter, and deliver sends the answer
 * back. EncodeScope tracks handle references taken while encoding, so an abandoned encoding gives
 * them back.
 */
#include "core_lib.h"

#include "app_api.h"
#include "call_support.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tarnwick::bindings {

Q_LOGGING_CATEGORY(lcBridge, "tarnwick.bridge")

namespace {

// The innermost scope of this thread; scopes form a stack linked through m_outer, so they have to
// end in reverse order of their creation.
thread_local EncodeScope* t_encodeScope = nullptr;

// Tells the backend when the process ends (the app's run time shuts down).
struct ShutdownWatcher {
    CoreShutdownFn fn = nullptr;
    ~ShutdownWatcher()
    {
        if (fn)
            fn(nullptr);
    }
};

ShutdownWatcher& shutdownWatcher()
{
    // A static local is destroyed at process exit, and its destructor then makes the shutdown call
    // unless shutdown() has already taken fn.
    static ShutdownWatcher watcher;
    return watcher;
}

} // namespace

// --- EncodeScope ------------------------------------------------------------------------------

EncodeScope::EncodeScope()
    : m_outer(t_encodeScope)
{
    t_encodeScope = this;
}

EncodeScope::~EncodeScope()
{
    t_encodeScope = m_outer;
    if (!m_committed) {
        // Without a commit the call never took over these references, so each is given back here;
        // after a commit they are left to the call.
        for (auto [decrement, address] : m_shared)
            decrement(static_cast<uintptr_t>(address));
    }
}

void EncodeScope::noteShared(void (*decrement)(uintptr_t), uint64_t address)
{
    if (t_encodeScope)
        t_encodeScope->m_shared.emplace_back(decrement, address);
}

// --- reply helpers ----------------------------------------------------------------------------

void throwUnsupportedReply(int status)
{
    throw GenericException("Unsupported message (action=" + std::to_string(status) + ")");
}

void throwErrorWithoutDecoder(const uint8_t* data, size_t size)
{
    std::string raw = "[";
    for (size_t i = 0; i < size; ++i)
        raw += (i ? ", " : "") + std::to_string(data[i]);
    raw += "]";
    throw GenericException(
        "Received an error reply, but the operation has no error decoder: " + raw);
}

void rethrowWireError(const std::exception& e)
{
    // Only a wire format error keeps its kind; every other exception passed in turns into a
    // RangeError with the same text.
    if (dynamic_cast<const wire::FormatError*>(&e))
        throw FormatError(e.what());
    throw RangeError(e.what());
}

void throwBackendError(wire::Reader& r)
{
    throw BackendError(r.string());
}

void encodeOpaque(wire::Writer& w, const CoreOpaque* handle)
{
    // encodeHandle passes null for an empty pointer and for an object that is not a CoreOpaque, so
    // both end here, before a reference is taken.
    if (!handle)
        throw ArgumentError("A handle argument is not a backend handle");
    const uint64_t address = handle->shareForCall();
    // Noted right after the share, so that an exception while a later argument is encoded still
    // returns this reference.
    EncodeScope::noteShared(CoreArcStaticData::of(handle->handleType()).decrement, address);
    w.u64(address);
}

const PortValue::List& expectList(const PortValue& value, size_t length)
{
    const auto* items = std::get_if<PortValue::List>(&value.value);
    if (!items)
        throwPostedMismatch("List", value);
    expectLength(*items, length);
    return *items;
}

void expectLength(const PortValue::List& items, size_t length)
{
    if (items.size() != length)
        throw GenericException("unexpected arr length: expect " + std::to_string(length)
            + " but see " + std::to_string(items.size()));
}

void throwPostedMismatch(const char* expected, const PortValue& value)
{
    throw GenericException(std::string("unexpected posted value: expect ") + expected + " but see "
        + value.debugText());
}

// --- callbacks --------------------------------------------------------------------------------

void CallbackAdapter::deliver(
    int32_t callId, bool ok, const std::function<void(wire::Writer&)>& payload)
{
    auto& wire = coreApi().wire();
    wire::Writer w(&CoreLibApiImpl::growBuffer);
    w.u8(ok ? 0 : 1);
    payload(w);
    const auto b = w.release();
    wire.deliverCallbackOutput(callId, b.data, b.capacity, b.length);
}

CallbackHost::CallbackHost(const CoreLibWire& wire)
    : m_wire(wire)
{
}

CallbackHost::~CallbackHost()
{
    // The port's handler captures this, so the port is closed before the host goes away.
    if (m_port)
        PortRegistry::instance().close(m_port);
}

uint64_t CallbackHost::add(std::shared_ptr<CallbackAdapter> adapter)
{
    if (!m_port)
        m_port
            = PortRegistry::instance().open([this](PortValue&& m) { handle(std::move(m)); }, false);
    // The backend gets a bare pointer; the map entry holds the shared ownership that keeps it
    // valid until a release message arrives. The returned address, not the pointer, is the key
    // that later messages carry.
    const uint64_t address = m_wire.appObjectRegister(adapter.get(), m_port);
    m_adapters[address] = std::move(adapter);
    return address;
}

void CallbackHost::handle(PortValue&& message)
{
    const auto* items = std::get_if<PortValue::List>(&message.value);
    // A non-null kind implies that items is a non-empty list, so the branches below read items
    // after testing kind alone.
    const auto* kind
        = items && !items->empty() ? std::get_if<int64_t>(&items->front().value) : nullptr;
    if (kind && *kind == CORE_CALLBACK_RELEASE && items->size() >= 2) {
        if (const auto* address = std::get_if<int64_t>(&(*items)[1].value)) {
            m_wire.appObjectRelease(static_cast<uintptr_t>(*address));
            m_adapters.erase(static_cast<uint64_t>(*address));
        }
        return;
    }
    if (kind && *kind == CORE_CALLBACK_INVOKE) {
        const auto* address
            = items->size() >= 3 ? std::get_if<int64_t>(&(*items)[1].value) : nullptr;
        const auto* callId
            = items->size() >= 3 ? std::get_if<int64_t>(&(*items)[2].value) : nullptr;
        if (!address || !callId) {
            qCWarning(lcBridge) << "Pattern matching error:" << message.debugText().c_str();
            return;
        }
        auto* object = m_wire.appObjectLookup(static_cast<uintptr_t>(*address));
        auto it = m_adapters.find(static_cast<uint64_t>(*address));
        // Both sides must agree: the backend still knows the address, the map still has it, and
        // the two name the same adapter. A message that arrives after the release is dropped here.
        if (!object || it == m_adapters.end() || it->second.get() != object) {
            qCWarning(lcBridge) << "Callback invoked after its release";
            return;
        }
        // Items 0 to 2 are the kind, address and call id; the rest are inputs, so a list of five
        // carries two.
        PortValue::List inputs(
            std::make_move_iterator(items->begin() + 3), std::make_move_iterator(items->end()));
        // The running call keeps its adapter alive even if the backend releases it meanwhile.
        [](std::shared_ptr<CallbackAdapter> adapter, int32_t id,
            PortValue::List in) -> QCoro::Task<void> {
            co_await adapter->run(id, std::move(in));
        }(it->second, static_cast<int32_t>(*callId), std::move(inputs));
        return;
    }
    qCWarning(lcBridge) << "Unsupported message:" << message.debugText().c_str();
}

void encodeCallback(wire::Writer& w, std::unique_ptr<CallbackAdapter> adapter)
{
    w.i64(static_cast<int64_t>(coreApi().callbacks().add(std::move(adapter))));
}

// --- CoreLibApiImpl ---------------------------------------------------------------------------

CoreLibApiImpl::CoreLibApiImpl(const CoreLibWire& wire)
    : m_wire(wire)
    , m_callbacks(std::make_unique<CallbackHost>(wire))
{
}

CoreLibApiImpl::~CoreLibApiImpl() = default;

uint8_t* CoreLibApiImpl::growBuffer(uint8_t* buffer, int32_t oldCapacity, int32_t newCapacity)
{
    // There is no object to work on here, so the wire is reached through the global library, whose
    // ready throws before init has set the state.
    const auto& wire = CoreLib::instance().ready().wire;
    if (!buffer)
        return wire.bufferNew(newCapacity);
    return wire.bufferResize(buffer, oldCapacity, newCapacity);
}

void CoreLibApiImpl::dispatchAsync(int32_t op, int64_t port, wire::Writer& w)
{
    const auto b = w.release();
    m_wire.dispatchAsync(op, port, b.data, b.capacity, b.length);
}

CoreSyncReply CoreLibApiImpl::dispatchSync(int32_t op, wire::Writer& w)
{
    const auto b = w.release();
    return m_wire.dispatchSync(op, b.data, b.capacity, b.length);
}

void CoreLibApiImpl::reportConsumed(int64_t port, size_t bytes) const
{
    if (m_wire.portConsumed)
        m_wire.portConsumed(port, static_cast<int64_t>(bytes));
}

void CoreLibApiImpl::freeSync(CoreSyncReply reply)
{
    m_wire.freeSyncResult(reply);
}

int64_t CoreLibApiImpl::openCallReplyPort(int32_t op)
{
    // Nobody awaits a stream call's own reply; a failure of it is only logged.
    return PortRegistry::instance().open(
        [op](PortValue&& message) {
            const auto* bytes = std::get_if<wire::Bytes>(&message.value);
            // A first byte of 0 marks success and ends here undecoded. An empty or non-zero reply
            // goes on to decodeReply, so that a failure surfaces as an exception the catch can
            // log; the unit decoder only fills the place of a value nobody wants.
            if (bytes && !bytes->empty() && (*bytes)[0] == 0)
                return;
            try {
                if (!bytes)
                    throw UnimplementedError("Reply is not a byte string");
                decodeReply<protocol::Unit>(
                    bytes->data(), bytes->size(), +[](wire::Reader&) { return protocol::Unit {}; },
                    &throwBackendError);
            } catch (const std::exception& e) {
                qCWarning(lcBridge)
                    << "Stream operation" << op << "failed:" << errorText(e).c_str();
            }
        },
        true);
}

// --- CoreLib ----------------------------------------------------------------------------------

CoreLib::State::State(NativeBinding b)
    : binding(std::move(b))
    , wire(binding)
    , api(wire)
{
}

CoreLib& CoreLib::instance()
{
    static CoreLib* lib = new CoreLib; // Lives until the process ends, like the library.
    return *lib;
}

CoreLib::State& CoreLib::ready()
{
    if (!m_state)
        throw StateError(
            "The bridge to the backend has not been initialised. Did you forget to await "
            "CoreLib::init()?");
    return *m_state;
}

void CoreLib::shutdown()
{
    // The exchange empties the slot first, so a second call, or the watcher at process exit, does
    // not signal the backend again.
    if (auto fn = std::exchange(shutdownWatcher().fn, nullptr))
        fn(nullptr);
}

QCoro::Task<void> CoreLib::init()
{
    auto& self = instance();
    if (self.m_state)
        throw StateError("Should not initialise the bridge to the backend twice");
    NativeBinding binding = NativeBinding::open();
    const auto contentHash = reinterpret_cast<int32_t (*)()>(binding.lookup("core_content_hash"));
    const int32_t reported = contentHash();
    // Compared before the state is built or an operation runs, so an app and a library that do not
    // match stop here with a clear message.
    if (reported != protocol::kContentHash)
        throw StateError("Content hash mismatch: the app expects "
            + std::to_string(protocol::kContentHash) + " but the backend reports "
            + std::to_string(reported)
            + ". The app and the backend are out of sync; rebuild the backend.");
    // CallbackHost refers to the wire inside State, so State lives on the heap, where moving the
    // unique_ptr leaves that address unchanged.
    auto state = std::make_unique<State>(std::move(binding));
    (void)PortRegistry::instance();
    state->wire.storePostMessage(&PortRegistry::post);
    CoreRuntimeApi runtime {CORE_RUNTIME_API_VERSION};
    state->wire.initRuntimeApi(&runtime);
    if (!shutdownWatcher().fn)
        shutdownWatcher().fn = state->wire.createShutdownCallback();
    // Set before the first operation: growBuffer goes through ready, which throws while m_state is
    // null. A failure above leaves it null, so a later init passes the check at the top.
    self.m_state = std::move(state);
    co_await api::app::initApp();
}

} // namespace tarnwick::bindings
