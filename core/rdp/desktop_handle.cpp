/*
 * Runs a remote desktop session on FreeRDP, with a thread of its own that connects, waits for
 * events and owns the screen buffer. DesktopHandle's calls mostly queue commands, which that
 * thread runs between two rounds of FreeRDP work; screen changes, sizes, clipboard text and the
 * end travel back as events to the current listener. connect blocks until the thread reports
 * success or failure, and events are dropped until listen has been called. State shared with
 * callers and FreeRDP's channel threads sits behind the session's mutex or in atomics. Closing is
 * only a request: the thread winds down in its own time.
 */
#include "rdp/desktop_handle.h"

#include "app/core_language.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"
#include "rdp/clipboard_text.h"
#include "rdp/desktop_input.h"
#include "rdp/rdp_certificate.h"
#include "ssh/connect_failures.h"
#include "ssh/socket_dialer.h"

#include <freerdp/channels/channels.h>
#include <freerdp/client.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/client/disp.h>
#include <freerdp/error.h>
#include <freerdp/event.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/input.h>
#include <freerdp/settings.h>
#include <winpr/synch.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::core {

using protocol::ConnectFailure;
using protocol::ConnectFailureKind;
using protocol::DesktopEvent;
using protocol::DesktopEventKind;
using protocol::RdpClipboard;

namespace {

// Used as a pair when neither the request nor the saved server gives a full size.
constexpr uint16_t kDefaultWidth = 1024;
constexpr uint16_t kDefaultHeight = 768;
constexpr uint32_t kConnectTimeoutMs = 15000;
// How long the second look at an address that FreeRDP could not reach may take.
constexpr std::chrono::milliseconds kReachTimeout(5000);
constexpr uint32_t kUnicodeText = 13; // CF_UNICODETEXT

// The FreeRDP context of one session: the client context first, then our back pointer.
struct SessionContext {
    // Has to stay the first member: FreeRDP hands out a pointer to the start of the block, and
    // sessionOf casts that to the whole struct.
    rdpClientContext common;
    DesktopHandle::Session* session;
};

// Usable only once run has stored the session pointer. clientNew is called while the context is
// still being made, so it must not use this.
DesktopHandle::Session* sessionOf(rdpContext* context)
{
    return reinterpret_cast<SessionContext*>(context)->session;
}

// Sorts FreeRDP's codes into the kinds the app tells apart. run relies on `unreachable` to decide
// whether to try the address again, and pump to word a lost connection, so moving a code between
// groups changes both.
ConnectFailureKind failureKind(UINT32 error)
{
    switch (error) {
    case FREERDP_ERROR_AUTHENTICATION_FAILED:
    case FREERDP_ERROR_CONNECT_LOGON_FAILURE:
    case FREERDP_ERROR_CONNECT_WRONG_PASSWORD:
    case FREERDP_ERROR_CONNECT_PASSWORD_EXPIRED:
    case FREERDP_ERROR_CONNECT_PASSWORD_MUST_CHANGE:
    case FREERDP_ERROR_CONNECT_PASSWORD_CERTAINLY_EXPIRED:
    case FREERDP_ERROR_CONNECT_ACCOUNT_DISABLED:
    case FREERDP_ERROR_CONNECT_ACCOUNT_RESTRICTION:
    case FREERDP_ERROR_CONNECT_ACCOUNT_LOCKED_OUT:
    case FREERDP_ERROR_CONNECT_ACCOUNT_EXPIRED:
    case FREERDP_ERROR_CONNECT_LOGON_TYPE_NOT_GRANTED:
        return ConnectFailureKind::authFailed;
    case FREERDP_ERROR_DNS_ERROR:
    case FREERDP_ERROR_DNS_NAME_NOT_FOUND:
    case FREERDP_ERROR_CONNECT_FAILED:
    case FREERDP_ERROR_CONNECT_TRANSPORT_FAILED:
        return ConnectFailureKind::unreachable;
    case FREERDP_ERROR_CONNECT_CANCELLED:
        return ConnectFailureKind::cancelled;
    default:
        return ConnectFailureKind::other;
    }
}

// FreeRDP names a connection that did not get through only by its own layer ("The connection
// transport layer failed."). What the system said, and where, is what a terminal to the same
// address shows, so the address is tried once more on its own to learn it; when that connection
// goes through, it was the remote desktop's handshake that failed.
ConnectFailureError reachFailure(
    const std::string& host, uint16_t port, ConnectFailureError fallback)
{
    try {
        ::close(SocketDialer::dial(host, port, std::nullopt, kReachTimeout));
    } catch (const ConnectFailureError& e) {
        return e;
    } catch (...) {
        return fallback;
    }
    // A colon in the host marks an IPv6 address, which gets brackets to keep the port apart: ::1
    // with port 3389 reads "[::1]:3389: ...". The failure keeps the kind of the fallback; only its
    // wording changes.
    const bool v6 = host.find(':') != std::string::npos;
    return connectFailure(fallback.value().kind,
        (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + ": "
            + CoreLanguage::pick("远程桌面握手失败", "the remote desktop handshake failed"));
}

// FreeRDP's own words for `error` (English only), else ours in both languages.
CoreText errorText(UINT32 error)
{
    const char* text = freerdp_get_last_error_string(error);
    return text && *text
        ? CoreText::same(text)
        : CoreLanguage::pick("远程桌面连接失败", "The remote desktop connection failed");
}

} // namespace

// One connection, from the first attempt to its end. The handle and the session thread share
// ownership, and either may let go first. Whatever touches m_context runs on the session thread;
// what callers or channel callbacks also reach and may change is held under m_mutex or is atomic.
class DesktopHandle::Session {
public:
    Session(const ConnectTarget& target, const Request& request, ServerDirectory& directory)
        : m_serverId(target.server.id)
        , m_host(target.server.host)
        , m_port(target.server.port)
        , m_username(target.username)
        , m_password(target.secrets.password.value_or(""))
        , m_request(request)
        , m_directory(&directory)
    {
        if (target.server.rdp) {
            m_domain = target.server.rdp->domain;
            m_clipboardMode = target.server.rdp->clipboard;
            m_remoteAudio = target.server.rdp->audio == protocol::RdpAudio::remote;
            m_localAudio = target.server.rdp->audio == protocol::RdpAudio::local;
            // Width and height count as a pair: one zero discards both. A request for 0 x 900 with
            // a saved size of 1280 x 0 therefore falls through both steps and opens at 1024 x 768.
            if (m_request.width == 0 || m_request.height == 0) {
                m_request.width = target.server.rdp->width;
                m_request.height = target.server.rdp->height;
            }
        }
        if (m_request.width == 0 || m_request.height == 0) {
            m_request.width = kDefaultWidth;
            m_request.height = kDefaultHeight;
        }
        // A manual-reset event: it stays signalled until pump resets it, so a wake-up sent while
        // the thread is busy is still there at the next wait.
        m_wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }

    ~Session()
    {
        if (m_wake)
            CloseHandle(m_wake);
        std::fill(m_password.begin(), m_password.end(), '\0');
    }

    // The session thread: connects, reports the outcome through `connected`, then pumps events
    // until closed. `self` keeps the session alive while the thread runs.
    static void run(std::shared_ptr<Session> self, std::promise<void> connected);

    // Queues work for the session thread, from any thread; commands run in the order they were
    // queued. Once the session has ended they are dropped without notice, so a caller that waits
    // for a result has to ask ended() as well.
    void post(std::function<void()> command)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_ended)
                return;
            m_commands.push_back(std::move(command));
        }
        SetEvent(m_wake);
    }

    void listen(Sink<DesktopEvent> sink);
    // The flag is set before the event, so that the woken thread finds it. m_closing is first read
    // in pump, which means that a connect under way is not cut short by this.
    void requestClose()
    {
        m_closing = true;
        SetEvent(m_wake);
    }

    void sendInputs(const std::vector<protocol::DesktopInput>& inputs);
    // On the session thread: the current screen, opaque.
    std::optional<DesktopHandle::Frame> copyScreen() const;
    [[nodiscard]] bool ended()
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    void offerClipboard(std::string text);
    void resize(uint16_t width, uint16_t height, uint32_t scalePercent);

    // Written by the session thread in noteSize and read by the handle's callers on theirs, hence
    // atomic.
    std::atomic<uint16_t> m_width {0};
    std::atomic<uint16_t> m_height {0};

private:
    bool configure();
    void pump();
    void finish(std::optional<std::string> message);
    void emit(const DesktopEvent& event);
    void emitSize();
    void emitFrame(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    void noteSize();

    // Read without the mutex, since the mode is fixed at construction.
    [[nodiscard]] bool remoteToLocal() const
    {
        return m_clipboardMode == RdpClipboard::both
            || m_clipboardMode == RdpClipboard::remoteToLocal;
    }
    [[nodiscard]] bool localToRemote() const
    {
        return m_clipboardMode == RdpClipboard::both
            || m_clipboardMode == RdpClipboard::localToRemote;
    }
    void announceLocalText();

    // FreeRDP callbacks.
    static BOOL clientNew(freerdp* instance, rdpContext* context);
    static BOOL preConnect(freerdp* instance);
    static BOOL postConnect(freerdp* instance);
    static void postDisconnect(freerdp* instance);
    static int verifyCertificate(freerdp* instance, const BYTE* data, size_t length,
        const char* host, UINT16 port, DWORD flags);
    static BOOL beginPaint(rdpContext* context);
    static BOOL endPaint(rdpContext* context);
    static BOOL desktopResize(rdpContext* context);
    static void channelConnected(void* context, ChannelConnectedEventArgs* e);
    static void channelDisconnected(void* context, ChannelDisconnectedEventArgs* e);
    static UINT clipMonitorReady(CliprdrClientContext* c, const CLIPRDR_MONITOR_READY*);
    static UINT clipServerFormatList(CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST* list);
    static UINT clipServerFormatListResponse(
        CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*);
    static UINT clipServerDataRequest(
        CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_REQUEST* r);
    static UINT clipServerDataResponse(
        CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* r);
    static UINT dispCaps(DispClientContext* d, UINT32 maxMonitors, UINT32, UINT32);

    // Fixed at construction.
    int64_t m_serverId = 0;
    std::string m_host;
    uint16_t m_port = 0;
    std::string m_username;
    std::string m_password; // Never logged; wiped on destruction.
    std::string m_domain;
    Request m_request;
    RdpClipboard m_clipboardMode = RdpClipboard::both;
    bool m_remoteAudio = false;
    bool m_localAudio = false; // Sound plays here, through FreeRDP's sound channel.
    ServerDirectory* m_directory; // Not owned; only used while connecting.

    rdpContext* m_context = nullptr; // Owned by the session thread.
    // Why verifyCertificate refused, as its return value can tell FreeRDP no more than a number.
    std::optional<ConnectFailureError> m_certificateFailure;
    HANDLE m_wake = nullptr;
    std::atomic<bool> m_closing {false};

    std::mutex m_mutex; // Guards the fields below; channel callbacks run on FreeRDP's threads.
    std::deque<std::function<void()>> m_commands;
    // The listener being served. The command queued by listen puts it in place and finish takes it
    // away; while there is none, emit drops events.
    std::optional<Sink<DesktopEvent>> m_sink;
    // A listener whose first events the session thread has not sent yet; it hears the end too
    // when the session ends first.
    std::optional<Sink<DesktopEvent>> m_pendingSink;
    // Set once, in finish, in the same locked step that takes the listeners. A listener is
    // therefore told of the end either there or in listen, and not by both.
    bool m_ended = false;
    std::optional<std::string> m_endMessage;
    std::optional<std::string>
        m_remoteText; // Last remote clipboard text, kept for a late listener.
    // Kept even while the clipboard channel is not up, so that clipMonitorReady can announce it
    // later.
    std::optional<std::string> m_localText;
    CliprdrClientContext* m_cliprdr = nullptr;
    // True from the server's monitor-ready message until the channel goes. No format list is sent
    // outside that time.
    bool m_clipboardReady = false;
    DispClientContext* m_disp = nullptr;
    bool m_dispReady = false;
};

// --- connecting -------------------------------------------------------------------------------

BOOL DesktopHandle::Session::clientNew(freerdp* instance, rdpContext*)
{
    instance->PreConnect = &Session::preConnect;
    instance->PostConnect = &Session::postConnect;
    instance->PostDisconnect = &Session::postDisconnect;
    instance->VerifyX509Certificate = &Session::verifyCertificate;
    return TRUE;
}

// Hands the session's choices to FreeRDP before the connect. The chain stops at the first setting
// that is refused, and run then reports the failure without trying to connect.
bool DesktopHandle::Session::configure()
{
    rdpSettings* s = m_context->settings;
    const uint32_t scale = std::clamp<uint32_t>(m_request.scalePercent, 100, 500);
    // The device scale knows three steps, while the desktop scale keeps the clamped percentage:
    // 120 gives 100, 150 gives 140 and 250 gives 180.
    const uint32_t deviceScale = scale >= 180 ? 180 : scale >= 140 ? 140 : 100;
    const bool clipboard = m_clipboardMode != RdpClipboard::disabled;
    return freerdp_settings_set_string(s, FreeRDP_ServerHostname, m_host.c_str())
        && freerdp_settings_set_uint32(s, FreeRDP_ServerPort, m_port)
        && freerdp_settings_set_string(s, FreeRDP_Username, m_username.c_str())
        && freerdp_settings_set_string(s, FreeRDP_Password, m_password.c_str())
        && (m_domain.empty() || freerdp_settings_set_string(s, FreeRDP_Domain, m_domain.c_str()))
        && freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, m_request.width)
        && freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, m_request.height)
        && freerdp_settings_set_uint32(s, FreeRDP_DesktopScaleFactor, scale)
        && freerdp_settings_set_uint32(s, FreeRDP_DeviceScaleFactor, deviceScale)
        && freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32)
        && freerdp_settings_set_uint32(s, FreeRDP_TcpConnectTimeout, kConnectTimeoutMs)
        && freerdp_settings_set_bool(s, FreeRDP_SoftwareGdi, TRUE) &&
        // The certificate is checked here against the profile's trusted keys, never by
        // FreeRDP's own store; legacy RDP security (no certificate at all) is refused.
        freerdp_settings_set_bool(s, FreeRDP_ExternalCertificateManagement, TRUE)
        && freerdp_settings_set_bool(s, FreeRDP_IgnoreCertificate, FALSE)
        && freerdp_settings_set_bool(s, FreeRDP_AutoAcceptCertificate, FALSE)
        && freerdp_settings_set_bool(s, FreeRDP_RdpSecurity, FALSE)
        && freerdp_settings_set_bool(s, FreeRDP_TlsSecurity, TRUE)
        && freerdp_settings_set_bool(s, FreeRDP_NlaSecurity, TRUE)
        && freerdp_settings_set_bool(s, FreeRDP_RedirectClipboard, clipboard ? TRUE : FALSE)
        && freerdp_settings_set_bool(s, FreeRDP_SupportDisplayControl, TRUE)
        && freerdp_settings_set_bool(s, FreeRDP_SupportGraphicsPipeline, FALSE)
        && freerdp_settings_set_bool(s, FreeRDP_AudioPlayback, m_localAudio ? TRUE : FALSE)
        && freerdp_settings_set_bool(s, FreeRDP_RemoteConsoleAudio, m_remoteAudio ? TRUE : FALSE);
}

// Subscribes before the add-ins are loaded, so that no channel can connect unheard. Without
// channelConnected neither the clipboard nor resizing would get its callbacks.
BOOL DesktopHandle::Session::preConnect(freerdp* instance)
{
    rdpContext* context = instance->context;
    PubSub_SubscribeChannelConnected(context->pubSub, &Session::channelConnected);
    PubSub_SubscribeChannelDisconnected(context->pubSub, &Session::channelDisconnected);
    return freerdp_client_load_addins(context->channels, context->settings);
}

// Sets up the in-memory screen and the paint callbacks; FALSE makes the connect fail. The RGBA
// format puts alpha in every fourth byte, which emitFrame and copyScreen count on. The size is
// read back from the settings because the server may have granted another one than was asked for.
BOOL DesktopHandle::Session::postConnect(freerdp* instance)
{
    if (!gdi_init(instance, PIXEL_FORMAT_RGBA32))
        return FALSE;
    instance->update->BeginPaint = &Session::beginPaint;
    instance->update->EndPaint = &Session::endPaint;
    instance->update->DesktopResize = &Session::desktopResize;
    sessionOf(instance->context)->noteSize();
    return TRUE;
}

// Counterpart of gdi_init. The screen buffer is gone after this, which is why pump runs no more
// commands once it has disconnected.
void DesktopHandle::Session::postDisconnect(freerdp* instance)
{
    gdi_free(instance);
}

// Compares the presented certificate with the key stored for that address. It returns 0 to refuse
// and 2 to accept, and each refusal first leaves its reason in m_certificateFailure, where run
// picks it up.
int DesktopHandle::Session::verifyCertificate(
    freerdp* instance, const BYTE* data, size_t length, const char* hostname, UINT16 port, DWORD)
{
    Session* self = sessionOf(instance->context);
    // The address FreeRDP is actually connected to: after a redirect it is no longer the
    // saved one, and the certificate must be checked against what is trusted for it.
    const std::string host = hostname && *hostname ? hostname : self->m_host;
    const uint16_t checkedPort = port != 0 ? port : self->m_port;
    const bool redirected = host != self->m_host || checkedPort != self->m_port;
    const auto presented
        = certificateHostKey(std::string_view(reinterpret_cast<const char*>(data), length));
    if (!presented) {
        self->m_certificateFailure = connectFailure(ConnectFailureKind::other,
            CoreLanguage::pick(
                "服务器发送的证书无法读取", "The server sent a certificate that cannot be read"));
        return 0;
    }
    std::optional<KnownHostKey> known;
    try {
        known = self->m_directory->knownHost(host, checkedPort);
    } catch (const std::exception& e) {
        // An exception must not travel through FreeRDP's C code, so a failed lookup is turned into
        // a refusal here.
        self->m_certificateFailure = connectFailure(ConnectFailureKind::other, textOf(e));
        return 0;
    }
    // Algorithm and fingerprint must both match; a known address with a different key falls
    // through to the "changed" failure below.
    if (known && known->algorithm == presented->algorithm
        && known->fingerprint == presented->fingerprint)
        return 2; // Accepted for this session only: trust lives in the profile, not in FreeRDP.

    CoreText message = known
        ? CoreLanguage::pick("服务器的证书已更改", "The server's certificate has changed")
        : CoreLanguage::pick("尚未信任服务器的证书", "The server's certificate is not trusted yet");
    std::optional<protocol::JumpHop> hop;
    if (redirected) {
        // Trust is asked for the address that presented the certificate.
        message += " (" + host + ":" + std::to_string(checkedPort) + ")";
        hop = protocol::JumpHop {self->m_serverId, host, host, checkedPort};
    }
    // Carries the presented key and, after a redirect, the hop it came from, so that whoever
    // catches the failure can tell which key at which address is in question.
    self->m_certificateFailure = connectFailure(
        known ? ConnectFailureKind::hostKeyChanged : ConnectFailureKind::hostKeyUnknown, message,
        *presented, std::move(hop));
    return 0;
}

void DesktopHandle::Session::run(std::shared_ptr<Session> self, std::promise<void> connected)
{
    RDP_CLIENT_ENTRY_POINTS entry {};
    entry.Size = sizeof(entry);
    entry.Version = RDP_CLIENT_INTERFACE_VERSION;
    // Makes FreeRDP allocate enough room for the session pointer behind its own context.
    entry.ContextSize = sizeof(SessionContext);
    entry.ClientNew = &Session::clientNew;
    self->m_context = freerdp_client_context_new(&entry);
    if (!self->m_context) {
        // connect is waiting on this promise, so each way out of run settles it exactly once. On
        // the failing ones that happens after the context has been freed.
        connected.set_exception(std::make_exception_ptr(connectFailure(ConnectFailureKind::other,
            CoreLanguage::pick(
                "远程桌面客户端无法启动", "The remote desktop client could not start"))));
        return;
    }
    // Must come before freerdp_connect, whose callbacks find the session through this pointer.
    reinterpret_cast<SessionContext*>(self->m_context)->session = self.get();

    if (!self->configure()) {
        freerdp_client_context_free(self->m_context);
        self->m_context = nullptr;
        connected.set_exception(std::make_exception_ptr(connectFailure(ConnectFailureKind::other,
            CoreLanguage::pick("远程桌面设置被拒绝", "The remote desktop settings were refused"))));
        return;
    }

    if (!freerdp_connect(self->m_context->instance)) {
        // To FreeRDP a refused certificate is just another failed connect. The reason recorded by
        // verifyCertificate is more exact and therefore goes first.
        std::optional<ConnectFailureError> f = self->m_certificateFailure;
        if (!f) {
            // Read while the context still exists, since it is freed below. Only an unreachable
            // server is then dialled again; a port of 0 stands for 3389, the usual one for remote
            // desktops.
            const UINT32 error = freerdp_get_last_error(self->m_context);
            f = connectFailure(failureKind(error), errorText(error));
            if (f->value().kind == ConnectFailureKind::unreachable)
                f = reachFailure(self->m_host, self->m_port ? self->m_port : 3389, std::move(*f));
        }
        freerdp_client_context_free(self->m_context);
        self->m_context = nullptr;
        self->m_directory = nullptr;
        connected.set_exception(std::make_exception_ptr(std::move(*f)));
        return;
    }
    // The directory is borrowed from connect's caller, who may destroy it as soon as connect
    // returns. The pointer is therefore dropped before the promise is fulfilled.
    self->m_directory = nullptr;
    connected.set_value();
    self->pump();
}

// --- the session loop -------------------------------------------------------------------------

void DesktopHandle::Session::pump()
{
    freerdp* instance = m_context->instance;
    // Stays empty when this side asked for the close; the closed event then carries no message.
    std::optional<std::string> reason;
    while (!m_closing) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        // One slot is held back for m_wake, so that a queued command or a close request ends the
        // wait just as network traffic does.
        DWORD count = freerdp_get_event_handles(m_context, handles, MAXIMUM_WAIT_OBJECTS - 1);
        if (count == 0) {
            reason = CoreLanguage::pick("远程桌面连接失败", "The remote desktop connection failed");
            break;
        }
        handles[count++] = m_wake;
        // The limit of one second lets FreeRDP do its periodic work and the closing flag be read
        // even when nothing is signalled.
        WaitForMultipleObjects(count, handles, FALSE, 1000);
        if (m_closing)
            break;
        if (!freerdp_check_event_handles(m_context) || freerdp_shall_disconnect(instance)) {
            // Three endings are told apart: a network error in a running session reads as a lost
            // connection to this host, any other error gets its own text, and no error at all
            // means that the session simply ended.
            const UINT32 error = freerdp_get_last_error(m_context);
            const bool lost = error && failureKind(error) == ConnectFailureKind::unreachable;
            reason = lost ? CoreLanguage::pick("与 ", "The connection to ") + m_host + ":"
                    + std::to_string(m_port ? m_port : 3389)
                    + CoreLanguage::pick(" 的连接已断开", " was lost")
                : error
                ? errorText(error)
                : CoreLanguage::pick("远程桌面会话已结束", "The remote desktop session ended");
            break;
        }
        // Reset before the queue is taken. A command posted in between is picked up now and costs
        // at most one idle round; in the opposite order its signal could be wiped out and the
        // command would sit until the next wake-up. A close request wiped out here is still seen
        // by the loop condition.
        ResetEvent(m_wake);
        std::deque<std::function<void()>> commands;
        {
            std::lock_guard lock(m_mutex);
            commands.swap(m_commands);
        }
        // Run without the lock: commands take m_mutex themselves, for instance in emit, and a
        // std::mutex cannot be locked twice by one thread.
        for (auto& command : commands)
            command();
    }
    // The order counts: disconnect while the context is whole, forget the channel pointers, free
    // the context they belonged to, and only then tell the listeners. Whoever hears of the end
    // finds nothing of the connection left.
    freerdp_disconnect(instance);
    {
        std::lock_guard lock(m_mutex);
        m_cliprdr = nullptr;
        m_disp = nullptr;
    }
    freerdp_client_context_free(m_context);
    m_context = nullptr;
    finish(std::move(reason));
}

// Marks the session as ended and takes both listeners in one locked step, then notifies them
// outside the lock. Commands still waiting are thrown away, as no thread remains to run them.
void DesktopHandle::Session::finish(std::optional<std::string> message)
{
    std::optional<Sink<DesktopEvent>> sink;
    std::optional<Sink<DesktopEvent>> pending;
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_endMessage = message;
        m_commands.clear();
        sink.swap(m_sink);
        pending.swap(m_pendingSink);
    }
    for (auto* s : {&sink, &pending}) {
        if (!*s)
            continue;
        DesktopEvent closed;
        closed.kind = DesktopEventKind::closed;
        closed.message = message;
        (*s)->add(closed);
        (*s)->close();
    }
}

// Makes `sink` the only listener. The handover is queued for the session thread, because the first
// picture is read from the screen buffer. The new listener hears the size, then a full frame, then
// the last remote clipboard text, and the previous one is closed.
void DesktopHandle::Session::listen(Sink<DesktopEvent> sink)
{
    {
        std::lock_guard lock(m_mutex);
        // With the thread gone a queued command would never run, so the end is reported right
        // here, with the message finish kept.
        if (m_ended) {
            DesktopEvent closed;
            closed.kind = DesktopEventKind::closed;
            closed.message = m_endMessage;
            sink.add(closed);
            sink.close();
            return;
        }
        if (m_pendingSink)
            m_pendingSink->close(); // Replaced before it heard anything.
        m_pendingSink = std::move(sink);
    }
    post([this]() {
        std::optional<std::string> remoteText;
        {
            std::lock_guard lock(m_mutex);
            // Two calls in quick succession queue two commands. The first adopts the newest sink,
            // and the second finds nothing left to do.
            if (!m_pendingSink)
                return;
            if (m_sink)
                m_sink->close();
            m_sink = std::move(m_pendingSink);
            m_pendingSink.reset();
            remoteText = m_remoteText;
        }
        emitSize();
        if (m_context && m_context->gdi)
            emitFrame(0, 0, m_context->gdi->width, m_context->gdi->height);
        if (remoteText) {
            DesktopEvent e;
            e.kind = DesktopEventKind::clipboard;
            e.clipboardText = std::move(remoteText);
            emit(e);
        }
    });
}

// The lock is held while the event is added, so that the sink cannot be swapped or closed between
// the test and the add. Callers must not hold m_mutex.
void DesktopHandle::Session::emit(const DesktopEvent& event)
{
    std::lock_guard lock(m_mutex);
    if (m_sink)
        m_sink->add(event);
}

void DesktopHandle::Session::noteSize()
{
    const rdpSettings* s = m_context->settings;
    m_width = static_cast<uint16_t>(freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth));
    m_height = static_cast<uint16_t>(freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight));
}

void DesktopHandle::Session::emitSize()
{
    DesktopEvent e;
    e.kind = DesktopEventKind::resized;
    e.width = m_width;
    e.height = m_height;
    emit(e);
}

// Copies one rectangle of the screen into a frame event. It reads the GDI buffer, so it belongs on
// the session thread.
void DesktopHandle::Session::emitFrame(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    const rdpGdi* gdi = m_context->gdi;
    if (!gdi || !gdi->primary_buffer)
        return;
    // Clips the rectangle to the screen. On a width of 1024, x = 1000 with w = 100 leaves w = 24;
    // an x beyond the edge leaves 0 and sends nothing.
    x = std::min<uint32_t>(x, gdi->width);
    y = std::min<uint32_t>(y, gdi->height);
    w = std::min<uint32_t>(w, gdi->width - x);
    h = std::min<uint32_t>(h, gdi->height - y);
    if (w == 0 || h == 0)
        return;
    {
        // Asked before the copy to spare the work. The lock is not kept during the copy; emit
        // checks for a listener again.
        std::lock_guard lock(m_mutex);
        if (!m_sink)
            return; // Nobody listens; the next listener gets a full frame.
    }
    DesktopEvent e;
    e.kind = DesktopEventKind::frame;
    e.x = static_cast<uint16_t>(x);
    e.y = static_cast<uint16_t>(y);
    e.width = static_cast<uint16_t>(w);
    e.height = static_cast<uint16_t>(h);
    // Widened before multiplying. A full 1920 x 1080 frame takes 8,294,400 bytes.
    e.pixels.resize(static_cast<size_t>(w) * h * 4);
    uint8_t* out = e.pixels.data();
    for (uint32_t row = 0; row < h; ++row) {
        // Rows in the buffer are `stride` bytes apart, which can be more than the pixels need,
        // while rows in the event follow each other without a gap.
        const uint8_t* in
            = gdi->primary_buffer + static_cast<size_t>(y + row) * gdi->stride + x * 4;
        std::memcpy(out, in, static_cast<size_t>(w) * 4);
        for (uint32_t px = 0; px < w; ++px)
            out[px * 4 + 3] = 0xFF; // The desktop is opaque whatever the server leaves in alpha.
        out += static_cast<size_t>(w) * 4;
    }
    emit(e);
}

// Empties the invalid region, so that whatever is drawn until endPaint adds up to one rectangle.
BOOL DesktopHandle::Session::beginPaint(rdpContext* context)
{
    context->gdi->primary->hdc->hwnd->invalid->null = TRUE;
    return TRUE;
}

// Sends the rectangle that was drawn on since beginPaint, then empties the region again. A round
// that drew nothing sends nothing.
BOOL DesktopHandle::Session::endPaint(rdpContext* context)
{
    HGDI_WND hwnd = context->gdi->primary->hdc->hwnd;
    if (hwnd->invalid->null)
        return TRUE;
    const auto* r = hwnd->invalid;
    if (r->x >= 0 && r->y >= 0 && r->w > 0 && r->h > 0)
        sessionOf(context)->emitFrame(static_cast<uint32_t>(r->x), static_cast<uint32_t>(r->y),
            static_cast<uint32_t>(r->w), static_cast<uint32_t>(r->h));
    hwnd->invalid->null = TRUE;
    hwnd->ninvalid = 0;
    return TRUE;
}

// The server has set a new size, be it on its own or in answer to resize. The buffer is changed
// first, then the size is published and the listener told, so that later frames fit what it knows.
BOOL DesktopHandle::Session::desktopResize(rdpContext* context)
{
    Session* self = sessionOf(context);
    const rdpSettings* s = context->settings;
    if (!gdi_resize(context->gdi, freerdp_settings_get_uint32(s, FreeRDP_DesktopWidth),
            freerdp_settings_get_uint32(s, FreeRDP_DesktopHeight)))
        return FALSE;
    self->noteSize();
    self->emitSize();
    return TRUE;
}

std::optional<DesktopHandle::Frame> DesktopHandle::Session::copyScreen() const
{
    // Before a screen exists or after it has been freed there is no frame at all, rather than an
    // empty one.
    const rdpGdi* gdi = m_context ? m_context->gdi : nullptr;
    if (!gdi || !gdi->primary_buffer || gdi->width <= 0 || gdi->height <= 0)
        return std::nullopt;
    DesktopHandle::Frame frame;
    frame.width = static_cast<uint16_t>(gdi->width);
    frame.height = static_cast<uint16_t>(gdi->height);
    const size_t row = static_cast<size_t>(frame.width) * 4;
    frame.pixels.resize(row * frame.height);
    for (uint32_t y = 0; y < frame.height; ++y) {
        uint8_t* out = frame.pixels.data() + y * row;
        std::memcpy(out, gdi->primary_buffer + static_cast<size_t>(y) * gdi->stride, row);
        // Starts at the alpha byte of the first pixel and goes from alpha to alpha.
        for (size_t px = 3; px < row; px += 4)
            out[px] = 0xFF;
    }
    return frame;
}

// --- input, resize ----------------------------------------------------------------------------

void DesktopHandle::Session::sendInputs(const std::vector<protocol::DesktopInput>& inputs)
{
    if (!m_context)
        return;
    rdpInput* input = m_context->input;
    for (const auto& in : inputs) {
        if (in.kind == protocol::DesktopInputKind::key) {
            const KeyEvent k = keyEvent(in);
            freerdp_input_send_keyboard_event(input, k.flags, k.code);
        } else {
            const PointerEvent p = pointerEvent(in);
            // A pointer event without flags would tell the server nothing, so it is skipped.
            if (p.flags)
                freerdp_input_send_mouse_event(input, p.flags, p.x, p.y);
        }
    }
}

// Only asks the server: m_width and m_height keep the old size until its answer arrives in
// desktopResize. Values out of range are pulled in and an odd width is rounded down, so 1367 x 100
// at 90 percent asks for 1366 x 200 at 100 percent.
void DesktopHandle::Session::resize(uint16_t width, uint16_t height, uint32_t scalePercent)
{
    DispClientContext* disp = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // An open channel is not enough: until dispCaps has run, a request is dropped.
        if (m_dispReady)
            disp = m_disp;
    }
    if (!disp)
        return; // The server cannot change its size during a session.
    const uint32_t scale = std::clamp<uint32_t>(scalePercent, 100, 500);
    DISPLAY_CONTROL_MONITOR_LAYOUT layout {};
    layout.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
    // The display control channel takes even widths from 200 to 8192 pixels.
    layout.Width = std::clamp<uint32_t>(width, 200, 8192) & ~1u;
    layout.Height = std::clamp<uint32_t>(height, 200, 8192);
    layout.Orientation = ORIENTATION_LANDSCAPE;
    layout.DesktopScaleFactor = scale;
    layout.DeviceScaleFactor = scale >= 180 ? 180 : scale >= 140 ? 140 : 100;
    disp->SendMonitorLayout(disp, 1, &layout);
}

// The server's go-ahead for resize; a limit of zero monitors keeps it off.
UINT DesktopHandle::Session::dispCaps(DispClientContext* d, UINT32 maxMonitors, UINT32, UINT32)
{
    auto* self = static_cast<Session*>(d->custom);
    std::lock_guard lock(self->m_mutex);
    self->m_dispReady = maxMonitors > 0;
    return CHANNEL_RC_OK;
}

// --- clipboard --------------------------------------------------------------------------------

void DesktopHandle::Session::channelConnected(void* context, ChannelConnectedEventArgs* e)
{
    Session* self = sessionOf(static_cast<rdpContext*>(context));
    // The callbacks are filled in before the pointer is published under the lock. `custom` leads
    // them back to the session, since they are handed the channel and not the rdpContext. Channels
    // of other names are passed over.
    if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
        auto* c = static_cast<CliprdrClientContext*>(e->pInterface);
        c->custom = self;
        c->MonitorReady = &Session::clipMonitorReady;
        c->ServerFormatList = &Session::clipServerFormatList;
        c->ServerFormatListResponse = &Session::clipServerFormatListResponse;
        c->ServerFormatDataRequest = &Session::clipServerDataRequest;
        c->ServerFormatDataResponse = &Session::clipServerDataResponse;
        std::lock_guard lock(self->m_mutex);
        self->m_cliprdr = c;
    } else if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
        auto* d = static_cast<DispClientContext*>(e->pInterface);
        d->custom = self;
        d->DisplayControlCaps = &Session::dispCaps;
        std::lock_guard lock(self->m_mutex);
        self->m_disp = d;
    }
}

void DesktopHandle::Session::channelDisconnected(void* context, ChannelDisconnectedEventArgs* e)
{
    Session* self = sessionOf(static_cast<rdpContext*>(context));
    // Pointer and ready flag are cleared in one step, so that later announcements and resizes find
    // no channel and do nothing.
    std::lock_guard lock(self->m_mutex);
    if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
        self->m_cliprdr = nullptr;
        self->m_clipboardReady = false;
    } else if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
        self->m_disp = nullptr;
        self->m_dispReady = false;
    }
}

// Tells the server which formats the local clipboard offers, not the text itself; the server
// fetches that through clipServerDataRequest when it wants it. Without text, or when the mode
// keeps local text here, the list sent is empty.
void DesktopHandle::Session::announceLocalText()
{
    CliprdrClientContext* c = nullptr;
    bool haveText = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_clipboardReady)
            return;
        // Copied out so that the lock is free again before FreeRDP is called, as its callbacks
        // take the same mutex.
        c = m_cliprdr;
        haveText = m_localText.has_value() && localToRemote();
    }
    if (!c)
        return;
    CLIPRDR_FORMAT format {kUnicodeText, nullptr};
    CLIPRDR_FORMAT_LIST list {};
    list.msgType = CB_FORMAT_LIST;
    list.numFormats = haveText ? 1 : 0;
    list.formats = haveText ? &format : nullptr;
    c->ClientFormatList(c, &list);
}

// Opens the clipboard exchange in the order the protocol wants: capabilities first, the format
// list after them. Text that was set before the channel was ready is announced here.
UINT DesktopHandle::Session::clipMonitorReady(CliprdrClientContext* c, const CLIPRDR_MONITOR_READY*)
{
    auto* self = static_cast<Session*>(c->custom);
    CLIPRDR_GENERAL_CAPABILITY_SET general {};
    general.capabilitySetType = CB_CAPSTYPE_GENERAL;
    // Two 16-bit and two 32-bit fields: 2 + 2 + 4 + 4 bytes.
    general.capabilitySetLength = 12;
    general.version = CB_CAPS_VERSION_2;
    general.generalFlags = CB_USE_LONG_FORMAT_NAMES;
    CLIPRDR_CAPABILITIES caps {};
    caps.msgType = CB_CLIP_CAPS;
    caps.cCapabilitiesSets = 1;
    caps.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
    const UINT rc = c->ClientCapabilities(c, &caps);
    if (rc != CHANNEL_RC_OK)
        return rc;
    {
        std::lock_guard lock(self->m_mutex);
        self->m_clipboardReady = true;
    }
    self->announceLocalText();
    return CHANNEL_RC_OK;
}

// Something was copied on the remote side. The list is acknowledged whatever the clipboard mode,
// since the server expects an answer; only then, and only if remote text may come in, is Unicode
// text requested. Other formats are ignored.
UINT DesktopHandle::Session::clipServerFormatList(
    CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST* list)
{
    auto* self = static_cast<Session*>(c->custom);
    CLIPRDR_FORMAT_LIST_RESPONSE response {};
    response.msgType = CB_FORMAT_LIST_RESPONSE;
    response.msgFlags = CB_RESPONSE_OK;
    const UINT rc = c->ClientFormatListResponse(c, &response);
    if (rc != CHANNEL_RC_OK || !self->remoteToLocal())
        return rc;
    for (UINT32 i = 0; i < list->numFormats; ++i) {
        if (list->formats[i].formatId == kUnicodeText) {
            CLIPRDR_FORMAT_DATA_REQUEST request {};
            request.msgType = CB_FORMAT_DATA_REQUEST;
            request.dataLen = 4;
            request.requestedFormatId = kUnicodeText;
            return c->ClientFormatDataRequest(c, &request);
        }
    }
    return CHANNEL_RC_OK;
}

UINT DesktopHandle::Session::clipServerFormatListResponse(
    CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*)
{
    return CHANNEL_RC_OK;
}

UINT DesktopHandle::Session::clipServerDataRequest(
    CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_REQUEST* r)
{
    auto* self = static_cast<Session*>(c->custom);
    std::vector<uint8_t> data;
    {
        std::lock_guard lock(self->m_mutex);
        if (r->requestedFormatId == kUnicodeText && self->m_localText && self->localToRemote())
            data = toClipboardUtf16(*self->m_localText);
    }
    CLIPRDR_FORMAT_DATA_RESPONSE response {};
    response.msgType = CB_FORMAT_DATA_RESPONSE;
    // An empty buffer can only mean a refusal: another format, no local text, or a mode that
    // forbids it. Empty text does not end up here, because it converts to a two-byte NUL and is
    // answered as a success.
    response.msgFlags = data.empty() ? CB_RESPONSE_FAIL : CB_RESPONSE_OK;
    response.dataLen = static_cast<UINT32>(data.size());
    response.requestedFormatData = data.empty() ? nullptr : data.data();
    return c->ClientFormatDataResponse(c, &response);
}

UINT DesktopHandle::Session::clipServerDataResponse(
    CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* r)
{
    auto* self = static_cast<Session*>(c->custom);
    // A refused request leaves the last remote text in place.
    if ((r->msgFlags & CB_RESPONSE_OK) == 0 || !r->requestedFormatData)
        return CHANNEL_RC_OK;
    DesktopEvent e;
    e.kind = DesktopEventKind::clipboard;
    e.clipboardText = fromClipboardUtf16(r->requestedFormatData, r->dataLen);
    {
        // Stored before it is emitted. A listener taking over in between may hear the text twice;
        // the other way round it could miss it.
        std::lock_guard lock(self->m_mutex);
        self->m_remoteText = e.clipboardText;
    }
    self->emit(e);
    return CHANNEL_RC_OK;
}

// Replaces the text kept for the server, then announces it; when the channel is not ready, the
// text is merely kept.
void DesktopHandle::Session::offerClipboard(std::string text)
{
    {
        std::lock_guard lock(m_mutex);
        m_localText = std::move(text);
    }
    announceLocalText();
}

// --- the handle -------------------------------------------------------------------------------

std::shared_ptr<DesktopHandle> DesktopHandle::connect(
    const ConnectTarget& target, const Request& request, ServerDirectory& directory)
{
    auto session = std::make_shared<Session>(target, request, directory);
    // Shared: a thread's work is copyable.
    auto connected = std::make_shared<std::promise<void>>();
    // Fetched before the thread starts, because the thread moves the promise away.
    auto outcome = connected->get_future();
    // Named, so that a desktop session still running (or still ending) can be told apart.
    BackendThreads::instance().start("tarnwick-rdp", [session, connected]() mutable {
        // At the backend's end the session closes (a connect under way ends at its time limit).
        ScopedStopHook end([raw = session.get()] { raw->requestClose(); });
        // The lambda holds the shared session for longer than the hook above exists, so the hook's
        // raw pointer stays valid.
        Session::run(session, std::move(*connected));
    });
    outcome.get(); // Throws the connect failure.
    return std::shared_ptr<DesktopHandle>(new DesktopHandle(std::move(session)));
}

DesktopHandle::DesktopHandle(std::shared_ptr<Session> session)
    : m_session(std::move(session))
{
}

// Does not wait for the thread, which keeps the session alive through its own shared pointer until
// it is done.
DesktopHandle::~DesktopHandle()
{
    m_session->requestClose();
}

void DesktopHandle::listen(Sink<DesktopEvent> sink)
{
    m_session->listen(std::move(sink));
}

void DesktopHandle::send(std::vector<protocol::DesktopInput> inputs)
{
    // A raw pointer will do, here and in the calls below: the command runs on the session thread,
    // which owns a share of the session. A shared pointer in the session's own queue would make
    // the session hold on to itself while the command waits.
    auto* session = m_session.get();
    m_session->post([session, inputs = std::move(inputs)] { session->sendInputs(inputs); });
}

void DesktopHandle::setClipboard(std::string text)
{
    auto* session = m_session.get();
    m_session->post(
        [session, text = std::move(text)]() mutable { session->offerClipboard(std::move(text)); });
}

void DesktopHandle::resize(uint16_t width, uint16_t height, uint32_t scalePercent)
{
    auto* session = m_session.get();
    m_session->post([=] { session->resize(width, height, scalePercent); });
}

uint16_t DesktopHandle::width() const
{
    return m_session->m_width;
}

uint16_t DesktopHandle::height() const
{
    return m_session->m_height;
}

std::optional<DesktopHandle::Frame> DesktopHandle::snapshot(std::chrono::milliseconds wait) const
{
    // The session thread owns the GDI buffer: the copy is made there, between two updates. A
    // session that ends drops the request, which breaks the promise and ends the wait at once.
    auto promise = std::make_shared<std::promise<std::optional<Frame>>>();
    auto future = promise->get_future();
    auto* session = m_session.get();
    m_session->post([session, promise] { promise->set_value(session->copyScreen()); });
    // post drops the command once the session has ended, so that is asked first; otherwise the
    // call would wait out its full time for a copy that nobody makes.
    if (m_session->ended() || future.wait_for(wait) != std::future_status::ready)
        return std::nullopt;
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

bool DesktopHandle::ended() const
{
    return m_session->ended();
}

// Returns before the session is over. The handle can still be used afterwards: commands are
// dropped once the thread has ended, listen answers with the closed event, and width and height
// keep their last values.
void DesktopHandle::close()
{
    m_session->requestClose();
}

} // namespace tarnwick::core
