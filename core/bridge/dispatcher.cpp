/*
 * Routes a call from the app by its operation number to the runner in its table entry, and turns
 * failures into reply text. The table is built on first use: the constructor installs the runners,
 * then the registration function adds implementations. Synchronous calls return their reply as a
 * heap block, asynchronous ones post it to a port. A number without a runner of the right mode
 * gets status 3.
 */
#include "dispatcher.h"

#include "app/core_language.h"
#include "failure_kind.h"

#include <cstdlib>
#include <cstring>

namespace tarnwick::core {

uint8_t* heapGrow(uint8_t* buffer, int32_t, int32_t newCapacity)
{
    // Freed here because realloc with size zero is not portable; a null buffer makes realloc below
    // allocate afresh.
    if (newCapacity == 0) {
        std::free(buffer);
        return nullptr;
    }
    return static_cast<uint8_t*>(std::realloc(buffer, static_cast<size_t>(newCapacity)));
}

ConnectFailure failureFromMessage(std::type_identity<ConnectFailure>, const std::string& message)
{
    ConnectFailure f;
    f.kind = ConnectFailureKind::other;
    f.message = message;
    return f;
}

namespace {

std::string withWords(const CoreError& e)
{
    return sentText(e, e.what());
}

} // namespace

// The derived errors must be caught before CoreError, or they would lose the mark that tells the
// app their kind.
std::string failureMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProfileUnwritableError& e) {
        return protocol::markedFailure(protocol::FailureKind::profileUnwritable, withWords(e));
    } catch (const DiskFullError& e) {
        return protocol::markedFailure(protocol::FailureKind::diskFull, withWords(e));
    } catch (const EndUnconfirmedError& e) {
        return protocol::markedFailure(protocol::FailureKind::endUnconfirmed, withWords(e));
    } catch (const CoreError& e) {
        return withWords(e);
    } catch (const wire::RangeError& e) {
        const CoreText text = CoreLanguage::pick("参数无效: ", "Invalid arguments: ") + e.what();
        return sentText(text, text.str());
    } catch (const wire::FormatError& e) {
        const CoreText text = CoreLanguage::pick("参数无效: ", "Invalid arguments: ") + e.what();
        return sentText(text, text.str());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

int64_t readSinkPort(wire::Reader& r)
{
    const std::string text = r.string();
    int64_t port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw CoreError("Invalid stream sink: " + text);
    return port;
}

std::optional<int64_t> findTrailingSinkPort(const uint8_t* data, size_t size)
{
    // Tries each text length until the four bytes before it, little-endian, state that same
    // length. For a buffer ending in 04 00 00 00 "4660", lengths 1 to 3 do not match, 4 does, and
    // the port is 4660. The bound on size keeps the prefix inside the buffer.
    for (size_t digits = 1; digits <= 19 && digits + 4 <= size; ++digits) {
        const uint8_t* text = data + size - digits;
        const uint8_t* prefix = text - 4;
        const uint32_t length = uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8
            | uint32_t(prefix[2]) << 16 | uint32_t(prefix[3]) << 24;
        if (length != digits)
            continue;
        int64_t port = 0;
        const auto [end, ec] = std::from_chars(reinterpret_cast<const char*>(text),
            reinterpret_cast<const char*>(text) + digits, port);
        if (ec == std::errc() && end == reinterpret_cast<const char*>(text) + digits)
            return port;
    }
    return std::nullopt;
}

Dispatcher& Dispatcher::instance()
{
    // Registration runs inside this initialiser, so it must use the reference it is given: calling
    // instance() from there would re-enter it.
    static auto* dispatcher = [] {
        auto* d = new Dispatcher;
        registerOperations(*d);
        return d;
    }();
    return *dispatcher;
}

Dispatcher::Dispatcher()
{
    ops::forEachOperation([this]<class Op>() { install<Op>(); });
}

bool Dispatcher::isImplemented(int32_t op) const
{
    return op >= 0 && op <= kMaxOperationId && m_entries[op].implemented;
}

CoreSyncReply Dispatcher::dispatchSync(int32_t op, const uint8_t* args, int32_t length)
{
    wire::Writer w(&heapGrow, 64);
    wire::Reader r(args, static_cast<size_t>(std::max(length, 0)));
    // An asynchronous operation has no sync runner, so calling it this way ends here too.
    if (op < 0 || op > kMaxOperationId || !m_entries[op].sync) {
        w.u8(3);
        w.string("Unknown synchronous operation " + std::to_string(op));
    } else {
        m_entries[op].sync(r, w);
    }
    // The caller now owns the block and must release it with std::free, which matches heapGrow.
    const auto b = w.release();
    return CoreSyncReply {b.data, b.length, 0};
}

void Dispatcher::dispatchAsync(int32_t op, int64_t port, const uint8_t* args, int32_t length)
{
    if (op < 0 || op > kMaxOperationId || !m_entries[op].async) {
        wire::Writer w(&heapGrow, 64);
        w.u8(3);
        w.string("Unknown operation " + std::to_string(op));
        postRaw(port, w.data(), static_cast<size_t>(w.length()));
        return;
    }
    // The runner decodes the arguments before it queues work, because the entry point frees this
    // buffer on return.
    m_entries[op].async(args, static_cast<size_t>(std::max(length, 0)), port);
}

} // namespace tarnwick::core
