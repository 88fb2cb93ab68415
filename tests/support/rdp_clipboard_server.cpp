/*
 * Runs a FreeRDP listener and its peers on threads of the test process and trades clipboard text
 * with a real client. start() makes a certificate, binds a loopback port and starts the listen
 * thread, which hands each connection to servePeer() for a thread and event loop of its own. When
 * a peer activates, the clipboard channel opens; its callbacks fetch the client's text and answer
 * requests for the offered one. Received text goes through clientText() to waitForClientText()
 * under m_mutex. stop() sets m_stopping, which the loops check between waits of at most 100 ms,
 * and frees the listener and the folder after the threads have ended.
 */
#include "support/rdp_clipboard_server.h"

#include "support/child_process.h"

#include <freerdp/channels/channels.h>
#include <freerdp/channels/wtsvc.h>
#include <freerdp/freerdp.h>
#include <freerdp/input.h>
#include <freerdp/update.h>
#include <freerdp/listener.h>
#include <freerdp/peer.h>
#include <freerdp/server/cliprdr.h>
#include <freerdp/settings.h>
#include <winpr/synch.h>
#include <winpr/wtsapi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace tarnwick::test {

namespace {

constexpr UINT32 kUnicodeText = 13;

// FreeRDP allocates this as its rdpContext, with the size given in servePeer(), so `base` must
// stay the first member: the callbacks cast between the two. The other fields are expected to
// start as zero, which means no channel yet and nothing offered.
struct PeerContext {
    rdpContext base;
    RdpClipboardServer* server;
    HANDLE vcm;
    CliprdrServerContext* cliprdr;
    bool offered;
};

// Widens each byte to a little-endian 16-bit unit and ends with a zero unit: "Hi" becomes 48 00 69
// 00 00 00, six bytes. This holds for ASCII only; other characters would need real conversion.
std::vector<uint8_t> utf16(const std::string& ascii)
{
    std::vector<uint8_t> out;
    for (const char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// The reverse of utf16(): keeps the low byte of each unit up to the first zero unit or the end.
// `size` counts bytes, and `i + 1 < size` leaves out an odd last byte, so the six bytes 48 00 69
// 00 00 00 give "Hi" and a size of 0 gives an empty string.
std::string ascii(const BYTE* data, UINT32 size)
{
    std::string out;
    for (UINT32 i = 0; i + 1 < size; i += 2) {
        if (data[i] == 0 && data[i + 1] == 0)
            break;
        out += static_cast<char>(data[i]);
    }
    return out;
}

// `custom` is set in activate() before the channel starts, so every clipboard callback can rely on
// it.
PeerContext* peerOf(CliprdrServerContext* c)
{
    return static_cast<PeerContext*>(c->custom);
}

UINT accept(CliprdrServerContext*, const CLIPRDR_CAPABILITIES*)
{
    return CHANNEL_RC_OK;
}

UINT acceptResponse(CliprdrServerContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*)
{
    return CHANNEL_RC_OK;
}

// The client announced its clipboard: ask for its text, then offer ours once.
UINT clientFormatList(CliprdrServerContext* c, const CLIPRDR_FORMAT_LIST* list)
{
    // The client's list is acknowledged first; the request for its data follows.
    CLIPRDR_FORMAT_LIST_RESPONSE response {};
    response.msgType = CB_FORMAT_LIST_RESPONSE;
    response.msgFlags = CB_RESPONSE_OK;
    c->ServerFormatListResponse(c, &response);
    for (UINT32 i = 0; i < list->numFormats; ++i) {
        if (list->formats[i].formatId == kUnicodeText) {
            CLIPRDR_FORMAT_DATA_REQUEST request {};
            request.msgType = CB_FORMAT_DATA_REQUEST;
            // The body of a request is one 32-bit format id, hence 4 bytes.
            request.dataLen = 4;
            request.requestedFormatId = kUnicodeText;
            c->ServerFormatDataRequest(c, &request);
        }
    }
    PeerContext* peer = peerOf(c);
    // A client may announce its clipboard again whenever it changes; the flag keeps the server to
    // one offer per connection.
    if (!peer->offered) {
        peer->offered = true;
        CLIPRDR_FORMAT format {kUnicodeText, nullptr};
        CLIPRDR_FORMAT_LIST offer {};
        offer.msgType = CB_FORMAT_LIST;
        offer.numFormats = 1;
        offer.formats = &format;
        c->ServerFormatList(c, &offer);
    }
    return CHANNEL_RC_OK;
}

UINT clientDataRequest(CliprdrServerContext* c, const CLIPRDR_FORMAT_DATA_REQUEST* request)
{
    // The length sent includes the closing zero unit, so "Hi" is answered with 6 bytes. `data`
    // must live until the response call below has returned, since the response only points into
    // it.
    const auto data = utf16(peerOf(c)->server->offeredText());
    CLIPRDR_FORMAT_DATA_RESPONSE response {};
    response.msgType = CB_FORMAT_DATA_RESPONSE;
    // A request for another format still gets an answer, a failure with no data, so the client is
    // not left waiting.
    const bool ok = request->requestedFormatId == kUnicodeText;
    response.msgFlags = ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
    response.dataLen = ok ? static_cast<UINT32>(data.size()) : 0;
    response.requestedFormatData = ok ? data.data() : nullptr;
    return c->ServerFormatDataResponse(c, &response);
}

// A failed response is dropped and a waiting test goes on waiting. A successful one that holds
// just the zero unit counts as a text, an empty one.
UINT clientDataResponse(CliprdrServerContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* response)
{
    if ((response->msgFlags & CB_RESPONSE_OK) && response->requestedFormatData)
        peerOf(c)->server->clientText(ascii(response->requestedFormatData, response->dataLen));
    return CHANNEL_RC_OK;
}

// Called from within freerdp_peer_context_new(), which fails when this returns false. `server` is
// not set yet at this point.
BOOL contextNew(freerdp_peer*, rdpContext* context)
{
    auto* p = reinterpret_cast<PeerContext*>(context);
    p->vcm = WTSOpenServerA(reinterpret_cast<LPSTR>(context));
    return p->vcm && p->vcm != INVALID_HANDLE_VALUE;
}

// Undoes activate() and contextNew() in reverse: the channel is stopped before it is freed, and
// the manager it was created on closes last. The checks cover a peer that never activated or whose
// manager did not open.
void contextFree(freerdp_peer*, rdpContext* context)
{
    auto* p = reinterpret_cast<PeerContext*>(context);
    if (p->cliprdr) {
        p->cliprdr->Stop(p->cliprdr);
        cliprdr_server_context_free(p->cliprdr);
        p->cliprdr = nullptr;
    }
    if (p->vcm && p->vcm != INVALID_HANDLE_VALUE)
        WTSCloseServer(p->vcm);
}

BOOL postConnect(freerdp_peer*)
{
    return TRUE;
}

// Activation can happen again on one connection, for example after a desktop resize, so an
// existing channel is kept. A client that did not join the channel, or a failure to create it,
// leaves the connection up without a clipboard.
BOOL activate(freerdp_peer* client)
{
    auto* p = reinterpret_cast<PeerContext*>(client->context);
    if (p->cliprdr || !WTSVirtualChannelManagerIsChannelJoined(p->vcm, CLIPRDR_SVC_CHANNEL_NAME))
        return TRUE;
    CliprdrServerContext* c = cliprdr_server_context_new(p->vcm);
    if (!c)
        return TRUE;
    // The callbacks and `custom` are filled in before Start(), because messages may arrive as soon
    // as the channel runs.
    c->custom = p;
    c->rdpcontext = client->context;
    c->useLongFormatNames = TRUE;
    c->ClientCapabilities = &accept;
    c->ClientFormatList = &clientFormatList;
    c->ClientFormatListResponse = &acceptResponse;
    c->ClientFormatDataRequest = &clientDataRequest;
    c->ClientFormatDataResponse = &clientDataResponse;
    // Stored before Start(), so contextFree() releases it even when the start fails.
    p->cliprdr = c;
    const UINT rc = c->Start(c);
    if (rc != CHANNEL_RC_OK)
        fprintf(stderr, "clipboard channel start: %u\n", rc);
    return TRUE;
}

// Input and display requests are welcome and ignored.
BOOL ignoreSynchronize(rdpInput*, UINT32)
{
    return TRUE;
}
BOOL ignoreKey(rdpInput*, UINT16, UINT16)
{
    return TRUE;
}
BOOL ignorePointer(rdpInput*, UINT16, UINT16, UINT16)
{
    return TRUE;
}
BOOL ignoreRefresh(rdpContext*, BYTE, const RECTANGLE_16*)
{
    return TRUE;
}
BOOL ignoreSuppress(rdpContext*, BYTE, const RECTANGLE_16*)
{
    return TRUE;
}

// Runs on the listen thread. From here on the peer belongs to the thread that servePeer() makes,
// which frees it.
BOOL peerAccepted(freerdp_listener* listener, freerdp_peer* client)
{
    auto* server = static_cast<RdpClipboardServer*>(listener->info);
    server->servePeer(client);
    return TRUE;
}

} // namespace

RdpClipboardServer::RdpClipboardServer(std::string offeredText)
    : m_offered(std::move(offeredText))
{
}

RdpClipboardServer::~RdpClipboardServer()
{
    stop();
}

// When a step throws, what was made so far stays in m_dir and m_listener, and stop() or the
// destructor releases it. The listen thread starts last, once the port is known.
void RdpClipboardServer::start()
{
    // The WTS calls in this file, such as WTSOpenServerA() in contextNew(), go through this table,
    // so it is registered before a peer can connect.
    WTSRegisterWtsApiFunctionTable(FreeRDP_InitWtsApi());
    m_dir = makeTempDir("tarnwick-rdp-clip");
    if (runProgram(
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=localhost", "-keyout", m_dir + "/key.pem", "-out", m_dir + "/cert.pem"},
            m_dir + "/openssl.log")
        != 0)
        throw std::runtime_error("No certificate: " + readFile(m_dir + "/openssl.log"));

    freerdp_listener* listener = freerdp_listener_new();
    if (!listener)
        throw std::runtime_error("No listener");
    listener->info = this;
    listener->PeerAccepted = &peerAccepted;
    m_listener = listener;
    // Port 0: the system picks a free one, read back from the socket, which the listener then
    // owns.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, SOMAXCONN) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || !listener->OpenFromSocket(listener, fd)) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("Cannot listen on 127.0.0.1");
    }
    // getsockname() has replaced the 0 in `address` with the port chosen, in network byte order.
    m_port = ntohs(address.sin_port);
    m_listenThread = std::thread([this, listener] {
        while (!m_stopping) {
            HANDLE handles[32];
            const DWORD count = listener->GetEventHandles(listener, handles, 32);
            if (count == 0)
                break;
            // The 100 ms limit lets the loop notice m_stopping when nobody connects.
            WaitForMultipleObjects(count, handles, FALSE, 100);
            if (!listener->CheckFileDescriptor(listener))
                break;
        }
    });
}

void RdpClipboardServer::servePeer(void* raw)
{
    auto* client = static_cast<freerdp_peer*>(raw);
    std::lock_guard lock(m_mutex);
    m_peerThreads.emplace_back([this, client] {
        // The size and both hooks must be in place before freerdp_peer_context_new(), which
        // allocates the context and calls contextNew().
        client->ContextSize = sizeof(PeerContext);
        client->ContextNew = &contextNew;
        client->ContextFree = &contextFree;
        if (!freerdp_peer_context_new(client)) {
            freerdp_peer_free(client);
            return;
        }
        auto* p = reinterpret_cast<PeerContext*>(client->context);
        p->server = this;
        rdpSettings* s = client->settings;
        freerdp_settings_set_string(s, FreeRDP_CertificateFile, (m_dir + "/cert.pem").c_str());
        freerdp_settings_set_string(s, FreeRDP_PrivateKeyFile, (m_dir + "/key.pem").c_str());
        // Only TLS is left on, with the certificate from start(). With NLA off, the client need
        // not prove a user's credentials before the session opens.
        freerdp_settings_set_bool(s, FreeRDP_RdpSecurity, FALSE);
        freerdp_settings_set_bool(s, FreeRDP_TlsSecurity, TRUE);
        freerdp_settings_set_bool(s, FreeRDP_NlaSecurity, FALSE);
        freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32);
        client->PostConnect = &postConnect;
        client->Activate = &activate;
        rdpInput* input = client->context->input;
        input->SynchronizeEvent = &ignoreSynchronize;
        input->KeyboardEvent = &ignoreKey;
        input->UnicodeKeyboardEvent = &ignoreKey;
        input->MouseEvent = &ignorePointer;
        input->ExtendedMouseEvent = &ignorePointer;
        client->context->update->RefreshRect = &ignoreRefresh;
        client->context->update->SuppressOutput = &ignoreSuppress;
        if (client->Initialize(client)) {
            while (!m_stopping) {
                HANDLE handles[32];
                // At most 31 handles are taken, which leaves the last of the 32 places for the
                // channel manager's handle added below.
                DWORD count = client->GetEventHandles(client, handles, 31);
                if (count == 0)
                    break;
                handles[count++] = WTSVirtualChannelManagerGetEventHandle(p->vcm);
                WaitForMultipleObjects(count, handles, FALSE, 100);
                // Both need turning: the first handles the connection's own traffic, the second
                // the data queued for the virtual channels.
                if (!client->CheckFileDescriptor(client)
                    || !WTSVirtualChannelManagerCheckFileDescriptor(p->vcm))
                    break;
            }
            client->Disconnect(client);
        }
        // This calls contextFree(), so the clipboard channel is gone before the peer itself is
        // freed.
        freerdp_peer_context_free(client);
        freerdp_peer_free(client);
    });
}

void RdpClipboardServer::clientText(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_clientTexts.push_back(std::move(text));
    m_changed.notify_all();
}

// Text that came before the call is returned at once. The result is the latest text, and it is not
// removed, so a second call does not wait for a newer one.
std::string RdpClipboardServer::waitForClientText(int ms)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_clientTexts.empty(); });
    return m_clientTexts.empty() ? std::string() : m_clientTexts.back();
}

// Can be called twice, as an explicit stop followed by the destructor does. m_stopping is not
// cleared again, so an object serves for one start(). The listen thread is joined first: it is the
// one that adds peer threads, so the list is final afterwards.
void RdpClipboardServer::stop()
{
    m_stopping = true;
    if (m_listenThread.joinable())
        m_listenThread.join();
    // The threads are joined outside the lock, because a clipboard callback may need m_mutex in
    // clientText() before its peer can finish.
    std::vector<std::thread> peers;
    {
        std::lock_guard lock(m_mutex);
        peers.swap(m_peerThreads);
    }
    for (auto& t : peers)
        t.join();
    if (m_listener) {
        auto* listener = static_cast<freerdp_listener*>(m_listener);
        listener->Close(listener);
        freerdp_listener_free(listener);
        m_listener = nullptr;
    }
    if (!m_dir.empty()) {
        removeTree(m_dir);
        m_dir.clear();
    }
}

} // namespace tarnwick::test
