/*
 * Connects the bridge's remote-desktop operations to DesktopHandle. A connect first resolves the
 * server id in the current directory and passes the resulting target on; the other operations
 * forward to one method of the handle they receive. The only object kept here is the registration
 * at the end, which hands the function that binds all of this to the module registry.
 */
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "rdp/desktop_handle.h"

namespace tarnwick::core {

namespace {

// Maps a failed lookup to the kinds a connect can report, so that a locked vault and a missing
// credential stay distinguishable. A server that is not found has no kind of its own here and
// becomes `other`, with the exception's text as the message.
protocol::ConnectFailure directoryFailure(const DirectoryFailure& e)
{
    protocol::ConnectFailure f;
    switch (e.kind()) {
    case DirectoryFailure::Kind::VaultLocked:
        f.kind = protocol::ConnectFailureKind::credentialsLocked;
        break;
    case DirectoryFailure::Kind::CredentialMissing:
        f.kind = protocol::ConnectFailureKind::credentialMissing;
        break;
    case DirectoryFailure::Kind::NotFound:
        f.kind = protocol::ConnectFailureKind::other;
        break;
    }
    f.message = e.what();
    return f;
}

std::shared_ptr<DesktopHandle> connectDesktop(
    int64_t serverId, uint16_t width, uint16_t height, uint32_t scalePercent)
{
    const auto directory = ServerDirectory::current();
    ConnectTarget target;
    try {
        target = directory->resolve(serverId);
    } catch (const DirectoryFailure& e) {
        // Rethrown as the failure type that DesktopHandle::connect also throws, so callers handle
        // one type for both stages. The connect itself stays outside the try block and its
        // failures pass through unchanged.
        throw TypedFailure<protocol::ConnectFailure>(directoryFailure(e), textOf(e));
    }
    // The directory goes along because the certificate is checked against its trusted keys.
    return DesktopHandle::connect(target, {width, height, scalePercent}, *directory);
}

void registerDesktopOperations(Dispatcher& d)
{
    d.implement<ops::RdpConnectDesktop>(&connectDesktop);
    d.implement<ops::DesktopHandleEvents>(
        [](const std::shared_ptr<DesktopHandle>& h, Sink<protocol::DesktopEvent> sink) {
            h->listen(sink);
        });
    d.implement<ops::DesktopHandleSend>(
        [](const std::shared_ptr<DesktopHandle>& h, std::vector<protocol::DesktopInput> inputs) {
            h->send(std::move(inputs));
        });
    d.implement<ops::DesktopHandleSetClipboard>(
        [](const std::shared_ptr<DesktopHandle>& h, std::string text) {
            h->setClipboard(std::move(text));
        });
    d.implement<ops::DesktopHandleResize>(
        [](const std::shared_ptr<DesktopHandle>& h, uint16_t w, uint16_t ht, uint32_t scale) {
            h->resize(w, ht, scale);
        });
    d.implement<ops::DesktopHandleWidth>(
        [](const std::shared_ptr<DesktopHandle>& h) { return h->width(); });
    d.implement<ops::DesktopHandleHeight>(
        [](const std::shared_ptr<DesktopHandle>& h) { return h->height(); });
    d.implement<ops::DesktopHandleClose>(
        [](const std::shared_ptr<DesktopHandle>& h) { h->close(); });
}

// Nothing in this file calls registerDesktopOperations; its address reaches the registry through
// this constructor. The unnamed namespace lets other modules use the same object name.
const ModuleRegistration kRegistration(&registerDesktopOperations);

} // namespace

} // namespace tarnwick::core
