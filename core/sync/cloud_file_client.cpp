#include "sync/cloud_file_client.h"

#include "account/account_session.h"
#include "account/service_client.h"
#include "account/service_errors.h"
#include "app/core_language.h"
#include "bridge/backend_threads.h"
#include "cloud/content_digest.h"
#include "cloud/file_station.h"
#include "net/http_client.h"
#include "services/service_address.h"
#include "store/file_failure.h"
#include "store/profile_store.h"
#include "sync/sync_client.h"
#include "net/json_reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::core {

namespace {

using protocol::StationPending;
using protocol::StationTransferEvent;
using protocol::StationTransferKind;
using Clock = std::chrono::steady_clock;

constexpr auto kProgressEvery = std::chrono::milliseconds(100); // At most ~10 events a second.
constexpr size_t kHashChunk = 1024 * 1024;
constexpr off_t kWritebackEvery = 16 * 1024 * 1024;
// A fetch hands the received bytes to its writer in blocks of this size, at most kBlocksAhead
// of them waiting, and updates its progress and looks at its listeners once per kReportEvery.
constexpr size_t kBlock = 1024 * 1024;
constexpr size_t kBlocksAhead = 8;
constexpr int64_t kReportEvery = 1024 * 1024;
constexpr const char* kMarks = "uploaded"; // Below the station folder: one empty file per id.
// Below the station folder: per id whose upload the service refused, the reason's name.
constexpr const char* kRefusals = "refused";
constexpr const char* kTooLarge = "tooLarge";
constexpr const char* kStorageFull = "storageFull";

// The open profile's sign-in and the service that issued it.
struct Signed {
    StoredSession session;
    std::string base;
};

Signed signedIn()
{
    if (ServiceAddress::base().empty())
        ServiceAddress::notConfigured();
    try {
        (void)ProfileStore::current();
    } catch (const CoreError&) {
        throw CoreError(ServiceAddress::notSignedInMessage());
    }
    auto session = AccountSession::load(true);
    if (!session)
        throw CoreError(ServiceAddress::notSignedInMessage());
    const ServiceClient client(session->origin);
    return {std::move(*session), client.base()};
}

net::HttpRequest requestFor(const Signed& account, const char* method, const std::string& path)
{
    net::HttpRequest request;
    request.method = method;
    request.url = account.base + path;
    const std::string version = SyncClient::get().appVersion;
    request.headers.emplace_back("User-Agent", "Tarnwick/" + (version.empty() ? "0" : version));
    request.headers.emplace_back("Authorization", "Bearer " + account.session.token);
    return request;
}

std::string elapsedSince(Clock::time_point started)
{
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
                   .count())
        + " ms";
}

// The service's error answer as a ServiceError; an ended session signs the profile out.
ServiceError refusal(const Signed& account, const net::HttpResponse& response)
{
    std::string code;
    const auto body = tarnwick::net::parseJson(response.body);
    if (body.is_object() && body.contains("error") && body["error"].is_object()) {
        const auto& error = body["error"];
        if (error.contains("code") && error["code"].is_string())
            code = error["code"].get<std::string>();
    }
    const bool plausible = !code.empty() && code.size() <= 64
        && code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
    if (!plausible)
        return ServiceError(response.status, {},
            CoreLanguage::pick("在线服务返回 HTTP ", "The online service answered HTTP ")
                + std::to_string(response.status));
    ServiceError error(response.status, code, serviceErrorText(code));
    AccountSession::ended(error, account.session.deviceId);
    return error;
}

// One call whose answer is read whole.
net::HttpResponse call(const Signed& account, const char* method, const std::string& path)
{
    net::HttpRequest request = requestFor(account, method, path);
    request.headers.emplace_back("Accept", "application/json");
    const auto started = Clock::now();
    try {
        net::HttpResponse response = net::send(request);
        serviceLog(std::string(method) + " " + path + ": " + std::to_string(response.status) + " ("
            + elapsedSince(started) + ")");
        return response;
    } catch (const net::NetError& e) {
        serviceLog(std::string(method) + " " + path + ": failed (" + elapsedSince(started)
            + "): " + e.detail);
        throw CoreError(textOf(e));
    }
}

CoreText missingMessage()
{
    return CoreLanguage::pick(
        "云端已经没有这个文件的内容了", "The cloud no longer has the contents of this file");
}

// A folder of notes below the station folder, made when missing.
UniqueFd notesFolder(const FileStation& station, const char* name)
{
    UniqueFd root(::open(station.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        station::fail("无法打开文件站文件夹 ", "Cannot open the file station folder ",
            station.folder(), errno);
    return station::openFolderAt(root.get(), name, true);
}

// The marks of uploaded contents, in the station folder.
UniqueFd marksFolder(const FileStation& station)
{
    return notesFolder(station, kMarks);
}

// The content is in the cloud: marked, and a refusal noted before is void.
void mark(const FileStation& station, const std::string& id)
{
    FileStation::checkId(id);
    const UniqueFd folder = marksFolder(station);
    const int fd
        = ::openat(folder.get(), id.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    try {
        ::unlinkat(notesFolder(station, kRefusals).get(), id.c_str(), 0);
    } catch (const CoreError&) {
        // No notes folder: nothing was noted.
    }
}

// Notes why the service refused the content's upload, written under a temporary name and
// renamed into place, so a reader never finds a note half written; a note that cannot be
// written is lost (the next refusal notes it again).
void noteRefusal(const FileStation& station, const std::string& id, const char* reason)
{
    try {
        const UniqueFd folder = notesFolder(station, kRefusals);
        const std::string temporary = station::partialName();
        UniqueFd fd(::openat(folder.get(), temporary.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid())
            return;
        const auto length = static_cast<ssize_t>(std::strlen(reason));
        if (::write(fd.get(), reason, static_cast<size_t>(length)) != length
            || ::renameat(folder.get(), temporary.c_str(), folder.get(), id.c_str()) != 0)
            ::unlinkat(folder.get(), temporary.c_str(), 0);
    } catch (const CoreError&) {
    }
}

// The reason noted for `id`, or nullopt.
std::optional<protocol::SyncHeldReason> noteOf(int folder, const std::string& id)
{
    UniqueFd fd(::openat(folder, id.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    char text[16] {};
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    const std::string_view reason(text, n > 0 ? static_cast<size_t>(n) : 0);
    if (reason == kTooLarge)
        return protocol::SyncHeldReason::tooLarge;
    if (reason == kStorageFull)
        return protocol::SyncHeldReason::storageFull;
    return std::nullopt;
}

// The station's contents without an upload mark.
std::vector<std::string> unmarked(const FileStation& station)
{
    const UniqueFd marks = marksFolder(station);
    std::vector<std::string> ids;
    for (const auto& id : station.present()) {
        struct stat st { };
        if (!station::statAt(marks.get(), id, st))
            ids.push_back(id);
    }
    return ids;
}

// Sends one transfer's events: progress no more often than kProgressEvery, then one final
// event, after which nothing more is sent.
class Reporter {
public:
    explicit Reporter(CloudFileClient::Events events)
        : m_events(std::move(events))
    {
    }
    // False once the listener has gone.
    bool progress(int64_t done, int64_t total, bool force = false)
    {
        if (m_ended)
            return false;
        const auto now = Clock::now();
        if (!force && m_sent && now - m_last < kProgressEvery)
            return true;
        m_sent = true;
        m_last = now;
        if (!m_events.add({StationTransferKind::progress, done, total, {}}))
            m_ended = true;
        return !m_ended;
    }
    // `message` goes with its words in both languages in front, so the app words a failure
    // it keeps anew while it shows it.
    void finish(
        StationTransferKind kind, int64_t done = 0, int64_t total = 0, const CoreText& message = {})
    {
        if (m_ended)
            return;
        m_ended = true;
        m_events.add({kind, done, total,
            message.empty() ? std::string() : sentText(message, message.str())});
        m_events.close();
    }
    [[nodiscard]] bool ended() const { return m_ended; }

private:
    CloudFileClient::Events m_events;
    Clock::time_point m_last;
    bool m_sent = false;
    bool m_ended = false;
};

// The final event of a refused transfer.
void finishRefused(Reporter& reporter, const ServiceError& error, bool upload)
{
    if (error.code() == "too_large")
        reporter.finish(StationTransferKind::tooLarge, 0, 0, textOf(error));
    else if (error.code() == "storage_full")
        reporter.finish(StationTransferKind::storageFull, 0, 0, textOf(error));
    else if (!upload && error.status() == 404)
        reporter.finish(StationTransferKind::missing, 0, 0, missingMessage());
    else
        reporter.finish(StationTransferKind::failed, 0, 0, textOf(error));
}

// --- fetches ---------------------------------------------------------------------------------

// Hashes and writes a fetched content off the receiving thread, so receiving (TLS) does not
// wait for the digest, the page cache or the disk. The receiving thread fills blocks; the writer
// thread hashes them and writes them in order (at most kBlocksAhead wait; past that the
// receiving thread waits); a writeback thread makes what is written durable part by part, so
// the sync before the rename has little left, without ever holding the writer or the end of
// the fetch up.
class ContentWriter {
public:
    explicit ContentWriter(int fd)
        : m_fd(fd)
    {
        m_filling.reserve(kBlock);
        // The writeback works on a descriptor of its own and is never waited for: a sync under
        // way when the fetch ends (or is cancelled) does not hold its end up.
        UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (own.valid()) {
            m_writeback = std::make_shared<Writeback>();
            m_writeback->fd = std::move(own);
            BackendThreads::instance().start(
                "tw-writeback", [state = m_writeback] { writeback(*state); });
        }
        m_thread = std::thread([this] { run(); });
    }
    ~ContentWriter() { abandon(); }

    // Stops at once; blocks not written yet are dropped: the content is not kept.
    void abandon() { stop(true); }
    ContentWriter(const ContentWriter&) = delete;
    ContentWriter& operator=(const ContentWriter&) = delete;

    // Takes received bytes; false once a write failed.
    bool add(std::string_view data)
    {
        while (!data.empty()) {
            const size_t n = std::min(data.size(), kBlock - m_filling.size());
            m_filling.append(data.data(), n);
            data.remove_prefix(n);
            if (m_filling.size() == kBlock && !hand())
                return false;
        }
        return m_error.load() == 0;
    }

    // Writes what is left and waits for it: the content's SHA-256 in hex, or nullopt when a
    // write failed (error() tells why).
    std::optional<std::string> finish()
    {
        if (!m_filling.empty() && !hand())
            return std::nullopt;
        stop(false);
        if (m_error.load() != 0)
            return std::nullopt;
        return m_digest.hex();
    }

    [[nodiscard]] int error() const { return m_error.load(); }

private:
    // Queues the filled block, waiting for room; false once a write failed.
    bool hand()
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_full.size() < kBlocksAhead || m_error.load() != 0; });
        if (m_error.load() != 0)
            return false;
        m_full.push_back(std::move(m_filling));
        if (!m_spare.empty()) {
            m_filling = std::move(m_spare.back());
            m_spare.pop_back();
        } else {
            m_filling = std::string();
            m_filling.reserve(kBlock);
        }
        m_ready.notify_one();
        return true;
    }

    void stop(bool drop)
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
            if (drop)
                m_full.clear();
        }
        m_ready.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        if (m_writeback) {
            {
                std::lock_guard lock(m_writeback->mutex);
                m_writeback->written = -1; // Nothing more comes: the writeback ends.
            }
            m_writeback->grown.notify_one();
            m_writeback.reset();
        }
    }

    // What the writer shares with the writeback thread.
    struct Writeback {
        UniqueFd fd;
        std::mutex mutex; // Guards `written`.
        off_t written = 0; // Bytes written so far; -1 once the writer has ended.
        std::condition_variable grown;
    };

    // Makes each kWritebackEvery written durable as the content comes (fdatasync), so the
    // device's cache flush of the final fsync before the rename covers only the last part
    // instead of the whole content.
    static void writeback(Writeback& state)
    {
        off_t synced = 0;
        for (;;) {
            off_t upTo = 0;
            {
                std::unique_lock lock(state.mutex);
                state.grown.wait(lock,
                    [&] { return state.written < 0 || state.written - synced >= kWritebackEvery; });
                if (state.written < 0)
                    return; // The fetch's own fsync takes the rest.
                upTo = state.written;
            }
            ::fdatasync(state.fd.get()); // A failure shows again in the final fsync.
            synced = upTo;
        }
    }

    void run()
    {
        off_t written = 0;
        for (;;) {
            std::string block;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return !m_full.empty() || m_closing; });
                if (m_full.empty())
                    return; // Closing, everything written.
                block = std::move(m_full.front());
                m_full.pop_front();
            }
            m_digest.add(block.data(), block.size());
            const char* at = block.data();
            size_t left = block.size();
            while (left > 0) {
                const ssize_t n = ::write(m_fd, at, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    const int error = n < 0 ? errno : ENOSPC;
                    std::lock_guard lock(m_mutex); // So a receiver about to wait sees it.
                    m_error.store(error);
                    m_room.notify_all();
                    return;
                }
                at += n;
                left -= static_cast<size_t>(n);
            }
            written += static_cast<off_t>(block.size());
            block.clear();
            if (m_writeback) {
                {
                    std::lock_guard lock(m_writeback->mutex);
                    m_writeback->written = written;
                }
                m_writeback->grown.notify_one();
            }
            std::lock_guard lock(m_mutex);
            m_spare.push_back(std::move(block));
            m_room.notify_one();
        }
    }

    const int m_fd;
    ContentDigest m_digest; // The writer thread's.
    std::string m_filling; // The receiving thread's.
    std::mutex m_mutex; // Guards the three members below.
    std::deque<std::string> m_full;
    std::vector<std::string> m_spare;
    bool m_closing = false;
    std::condition_variable m_ready; // A block or the close for the writer.
    std::condition_variable m_room; // Room in the queue, or a failure, for the receiver.
    std::atomic<int> m_error {0};
    std::thread m_thread;
    std::shared_ptr<Writeback> m_writeback; // Null without one; read by the writer thread.
};

// One download shared by every fetch of its id.
struct Fetch {
    struct Listener {
        Reporter reporter;
        std::shared_ptr<TransferCancel> cancel;
    };
    std::mutex mutex; // Guards the members below.
    std::vector<std::unique_ptr<Listener>> listeners;
    int64_t done = 0;
    int64_t total = 0;
    // The download has its outcome (or is stopping because nobody wants it): a fetch of the
    // same id from now on starts its own instead of joining this one's end.
    bool closed = false;

    // Sends `cancelled` to listeners that cancelled; answers whether any listener is left.
    bool prune()
    {
        std::lock_guard lock(mutex);
        std::erase_if(listeners, [](const std::unique_ptr<Listener>& listener) {
            if (listener->cancel->isCancelled())
                listener->reporter.finish(StationTransferKind::cancelled);
            return listener->reporter.ended();
        });
        return !listeners.empty();
    }
    // As prune(), while some listener still wants the content; once none does, nothing is sent
    // and false comes back: the download stops, leaves nothing behind, and then tells them.
    bool pruneWhileWanted()
    {
        std::lock_guard lock(mutex);
        const bool wanted
            = !closed && std::any_of(listeners.begin(), listeners.end(), [](const auto& listener) {
                  return !listener->cancel->isCancelled() && !listener->reporter.ended();
              });
        if (!wanted) {
            closed = true;
            return false;
        }
        std::erase_if(listeners, [](const std::unique_ptr<Listener>& listener) {
            if (listener->cancel->isCancelled())
                listener->reporter.finish(StationTransferKind::cancelled);
            return listener->reporter.ended();
        });
        return true;
    }
    void progress(bool force = false)
    {
        std::lock_guard lock(mutex);
        for (const auto& listener : listeners)
            listener->reporter.progress(done, total, force);
    }
    void finish(StationTransferKind kind, const CoreText& message = {})
    {
        std::lock_guard lock(mutex);
        closed = true;
        for (const auto& listener : listeners) {
            if (kind == StationTransferKind::done)
                listener->reporter.finish(kind, total, total);
            else
                listener->reporter.finish(kind, 0, 0, message);
        }
        listeners.clear();
    }
};

std::mutex g_fetchesMutex;
std::map<std::string, std::shared_ptr<Fetch>> g_fetches; // By station folder and id.

// The download itself, on the thread of the fetch that started it.
void runFetch(const Signed& account, const std::shared_ptr<FileStation>& station,
    const std::string& id, Fetch& fetch)
{
    auto [out, partial] = station->createPartial();
    struct Drop {
        const FileStation& station;
        std::string name;
        void now()
        {
            if (!name.empty())
                station.dropPartial(name);
            name.clear();
        }
        ~Drop() { now(); }
    } drop {*station, partial};

    ContentWriter writer(out.get());
    // A failed fetch leaves nothing behind before its final event goes out.
    const auto discard = [&] {
        writer.abandon();
        drop.now();
    };
    std::string declared;
    bool writeFailed = false;
    net::HttpRequest request = requestFor(account, "GET", "/v1/files/" + id);
    const auto onHead = [&](const net::HttpResponse& head) {
        std::lock_guard lock(fetch.mutex);
        const std::string length = head.header("content-length");
        if (!length.empty() && length.size() < 19
            && length.find_first_not_of("0123456789") == std::string::npos)
            fetch.total = std::stoll(length);
    };
    int64_t unreported = 0; // Received, not yet in fetch.done.
    bool reported = false; // The first bytes are reported at once.
    const auto report = [&] {
        reported = true;
        std::lock_guard lock(fetch.mutex);
        fetch.done += unreported;
        unreported = 0;
    };
    const auto onData = [&](std::string_view data) {
        if (!writer.add(data)) {
            writeFailed = true;
            return false;
        }
        unreported += static_cast<int64_t>(data.size());
        if (reported && unreported < kReportEvery)
            return true;
        report();
        fetch.progress();
        return fetch.pruneWhileWanted();
    };
    net::CancelFlag cancel([&fetch] { return !fetch.pruneWhileWanted(); });
    const auto started = Clock::now();
    net::HttpResponse response;
    try {
        response = net::stream(request, onHead, onData, &cancel);
    } catch (const net::NetError& e) {
        serviceLog("GET /v1/files/" + id + ": failed (" + elapsedSince(started) + "): " + e.detail);
        discard();
        if (e.kind == net::NetError::Kind::cancelled) {
            fetch.prune();
            fetch.finish(StationTransferKind::cancelled);
        } else {
            fetch.finish(StationTransferKind::failed, textOf(e));
        }
        return;
    }
    serviceLog("GET /v1/files/" + id + ": " + std::to_string(response.status) + " ("
        + elapsedSince(started) + ")");
    report();
    if (!fetch.pruneWhileWanted()) {
        // Every listener cancelled as the answer ended.
        discard();
        fetch.prune();
        return;
    }
    const auto cannotWrite = [&] {
        discard();
        fetch.finish(StationTransferKind::failed,
            CoreLanguage::pick("无法写入文件站文件 ", "Cannot write the station file ") + id + ": "
                + systemReason(writer.error()));
    };
    if (writeFailed) {
        cannotWrite();
        return;
    }
    if (response.status < 200 || response.status >= 300) {
        discard();
        const ServiceError error = refusal(account, response);
        if (error.status() == 404) {
            fetch.finish(StationTransferKind::missing, missingMessage());
            return;
        }
        std::lock_guard lock(fetch.mutex);
        fetch.closed = true;
        for (const auto& listener : fetch.listeners)
            finishRefused(listener->reporter, error, false);
        fetch.listeners.clear();
        return;
    }
    declared = response.header("x-content-sha256");
    std::transform(declared.begin(), declared.end(), declared.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    int64_t received = 0;
    {
        std::lock_guard lock(fetch.mutex);
        received = fetch.done;
        if (fetch.total == 0)
            fetch.total = received;
    }
    const auto digest = writer.finish();
    if (!digest) {
        cannotWrite();
        return;
    }
    if (declared.size() != 64 || *digest != declared) {
        discard();
        fetch.finish(StationTransferKind::failed,
            CoreLanguage::pick("下载的内容与云端记录的校验值不符,未保留",
                "The downloaded content does not match the cloud's checksum; it was not kept"));
        return;
    }
    keepDigest(out.get(), *digest);
    if (::fsync(out.get()) != 0) {
        const int error = errno;
        discard();
        fetch.finish(StationTransferKind::failed,
            CoreLanguage::pick("无法写入文件站文件 ", "Cannot write the station file ") + id + ": "
                + systemReason(error));
        return;
    }
    out = UniqueFd();
    drop.name.clear();
    // Content that arrived meanwhile (another way in) stays; this copy is the same or dropped.
    station->commitPartial(partial, id);
    mark(*station, id); // The cloud holds it: nothing to upload.
    // The content is in place: a fetch from now on finds it, not this download.
    {
        std::lock_guard lock(g_fetchesMutex);
        if (const auto it = g_fetches.find(station->folder() + "\n" + id);
            it != g_fetches.end() && it->second.get() == &fetch)
            g_fetches.erase(it);
    }
    fetch.finish(StationTransferKind::done);
}

} // namespace

std::vector<std::string> CloudFileClient::filesInCloud()
{
    const Signed account = signedIn();
    const auto asked = std::chrono::system_clock::now();
    const net::HttpResponse response = call(account, "GET", "/v1/files");
    if (response.status != 200)
        throw refusal(account, response);
    const auto body = tarnwick::net::parseJson(response.body);
    if (!body.is_object() || !body.contains("files") || !body["files"].is_array())
        throw CoreError(unreadableAnswer());
    std::vector<std::string> ids;
    for (const auto& file : body["files"]) {
        if (!file.is_object() || !file.contains("id") || !file["id"].is_string())
            continue;
        std::string id = file["id"].get<std::string>();
        try {
            FileStation::checkId(id);
        } catch (const CoreError&) {
            continue; // Not an id the station could have given: it names nothing here.
        }
        ids.push_back(std::move(id));
    }
    std::sort(ids.begin(), ids.end());

    // Marks of contents the cloud has dropped since (older than the question) go, so those
    // contents are uploaded again.
    std::shared_ptr<FileStation> station;
    try {
        station = FileStation::current();
    } catch (const CoreError&) {
        return ids;
    }
    const UniqueFd marks = marksFolder(*station);
    const auto askedAt
        = std::chrono::duration_cast<std::chrono::seconds>(asked.time_since_epoch()).count();
    for (const auto& name : station::listFolder(marks.get())) {
        struct stat st { };
        if (std::binary_search(ids.begin(), ids.end(), name)
            || !station::statAt(marks.get(), name, st))
            continue;
        if (st.st_mtime < askedAt)
            ::unlinkat(marks.get(), name.c_str(), 0);
    }
    return ids;
}

bool CloudFileClient::fileInCloud(const std::string& id)
{
    FileStation::checkId(id);
    const Signed account = signedIn();
    const net::HttpResponse response = call(account, "HEAD", "/v1/files/" + id);
    if (response.status == 200)
        return true;
    if (response.status == 404)
        return false;
    throw refusal(account, response);
}

std::vector<StationPending> CloudFileClient::pendingUploads(
    std::optional<int64_t>, std::optional<int64_t>)
{
    try {
        (void)ProfileStore::current();
    } catch (const CoreError&) {
        throw CoreError(ServiceAddress::notSignedInMessage());
    }
    if (!AccountSession::load(false))
        throw CoreError(ServiceAddress::notSignedInMessage());
    const auto station = FileStation::current();
    std::vector<StationPending> pending;
    for (const auto& id : unmarked(*station)) {
        struct stat st { };
        try {
            const UniqueFd fd = station->openForReading(id);
            if (::fstat(fd.get(), &st) == 0)
                pending.push_back({id, static_cast<int64_t>(st.st_size)});
        } catch (const CoreError&) {
            // Gone meanwhile.
        }
    }
    // Smaller first: those that fit the free space and the file limit come before those that
    // do not, and a large file does not hold the small ones back.
    std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
        return a.size != b.size ? a.size < b.size : a.id < b.id;
    });
    return pending;
}

std::vector<std::string> CloudFileClient::awaitingUpload()
{
    try {
        return unmarked(*FileStation::current());
    } catch (const CoreError&) {
        return {};
    }
}

std::vector<protocol::SyncHeld> CloudFileClient::refusedUploads()
{
    std::shared_ptr<FileStation> station;
    try {
        station = FileStation::current();
    } catch (const CoreError&) {
        return {};
    }
    std::vector<protocol::SyncHeld> held;
    try {
        const UniqueFd notes = notesFolder(*station, kRefusals);
        for (const auto& id : unmarked(*station))
            if (const auto reason = noteOf(notes.get(), id))
                held.push_back({"files.item." + id,
                    *reason == protocol::SyncHeldReason::storageFull, *reason, 0});
    } catch (const CoreError&) {
        // The station folder cannot be read: nothing is known to be refused.
    }
    return held;
}

void CloudFileClient::upload(
    const std::string& id, const std::shared_ptr<TransferCancel>& cancel, Events events)
{
    FileStation::checkId(id);
    const auto station = FileStation::current();
    const Signed account = signedIn();
    Reporter reporter(std::move(events));
    if (cancel->isCancelled()) {
        reporter.finish(StationTransferKind::cancelled);
        return;
    }
    UniqueFd fd;
    struct stat st { };
    try {
        fd = station->openForReading(id);
        if (::fstat(fd.get(), &st) != 0)
            throw CoreError(FileStation::notPresentMessage());
    } catch (const CoreError& e) {
        reporter.finish(StationTransferKind::missing, 0, 0, textOf(e));
        return;
    }
    const int64_t total = static_cast<int64_t>(st.st_size);

    // The digest goes first, so the service can refuse before the body. The station took it as
    // the file came in; a file that came in another way is read for it once.
    std::string digest;
    if (auto kept = keptDigest(fd.get())) {
        digest = std::move(*kept);
    } else {
        ContentDigest hashing;
        std::vector<char> buffer(kHashChunk);
        off_t at = 0;
        for (;;) {
            if (cancel->isCancelled()) {
                reporter.finish(StationTransferKind::cancelled);
                return;
            }
            const ssize_t n = ::pread(fd.get(), buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                reporter.finish(StationTransferKind::failed, 0, 0,
                    CoreLanguage::pick("无法读取文件站文件 ", "Cannot read the station file ") + id
                        + ": " + systemReason(errno));
                return;
            }
            if (n == 0)
                break;
            hashing.add(buffer.data(), static_cast<size_t>(n));
            at += n;
        }
        if (at != total) {
            reporter.finish(StationTransferKind::failed, 0, 0,
                CoreLanguage::pick(
                    "文件站文件在读取时变了:", "The station file changed while it was read: ")
                    + id);
            return;
        }
        digest = hashing.hex();
        // Kept only for the file as it was read: a digest kept for a file changed meanwhile
        // would be named, and refused, on every later upload.
        struct stat after { };
        if (::fstat(fd.get(), &after) == 0 && after.st_size == st.st_size
            && after.st_mtim.tv_sec == st.st_mtim.tv_sec
            && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec)
            keepDigest(fd.get(), digest);
    }

    net::HttpRequest request = requestFor(account, "PUT", "/v1/files/" + id);
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("Content-Type", "application/octet-stream");
    request.headers.emplace_back("X-Content-SHA256", digest);
    request.headers.emplace_back("Expect", "100-continue");
    request.bodyLength = total;
    int64_t sent = 0;
    request.bodySource = [&](char* buffer, size_t size) -> size_t {
        for (;;) {
            const ssize_t n = ::pread(fd.get(), buffer, size, static_cast<off_t>(sent));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            sent += n;
            reporter.progress(sent, total, sent == total);
            return static_cast<size_t>(n);
        }
    };
    net::CancelFlag cancelled([&cancel] { return cancel->isCancelled(); });
    const auto started = Clock::now();
    net::HttpResponse response;
    try {
        response = net::send(request, &cancelled);
    } catch (const net::NetError& e) {
        serviceLog("PUT /v1/files/" + id + ": failed (" + elapsedSince(started) + "): " + e.detail);
        if (e.kind == net::NetError::Kind::cancelled)
            reporter.finish(StationTransferKind::cancelled);
        else
            reporter.finish(StationTransferKind::failed, 0, 0, textOf(e));
        return;
    }
    serviceLog("PUT /v1/files/" + id + ": " + std::to_string(response.status) + " ("
        + elapsedSince(started) + ")");
    if (response.status == 200 || response.status == 201) {
        mark(*station, id);
        reporter.finish(StationTransferKind::done, total, total);
        return;
    }
    const ServiceError error = refusal(account, response);
    // Noted before the refusal is told, so whoever hears it reads the held items with it.
    if (error.code() == "too_large")
        noteRefusal(*station, id, kTooLarge);
    else if (error.code() == "storage_full")
        noteRefusal(*station, id, kStorageFull);
    finishRefused(reporter, error, true);
}

void CloudFileClient::fetch(
    const std::string& id, const std::shared_ptr<TransferCancel>& cancel, Events events)
{
    FileStation::checkId(id);
    const auto station = FileStation::current();
    const Signed account = signedIn();
    auto listener
        = std::make_unique<Fetch::Listener>(Fetch::Listener {Reporter(std::move(events)), cancel});
    if (cancel->isCancelled()) {
        listener->reporter.finish(StationTransferKind::cancelled);
        return;
    }
    const std::string key = station->folder() + "\n" + id;
    std::shared_ptr<Fetch> fetch;
    {
        std::lock_guard lock(g_fetchesMutex);
        if (const auto running = g_fetches.find(key); running != g_fetches.end()) {
            // Joins the download under way, unless it is ending: its last word would be an
            // interruption for a fetch that was never part of it.
            std::lock_guard fetchLock(running->second->mutex);
            if (!running->second->closed) {
                running->second->listeners.push_back(std::move(listener));
                return;
            }
        }
        try {
            const UniqueFd present = station->openForReading(id);
            struct stat st { };
            ::fstat(present.get(), &st);
            listener->reporter.finish(StationTransferKind::done, st.st_size, st.st_size);
            return;
        } catch (const CoreError&) {
            // Not here yet: fetch it.
        }
        fetch = std::make_shared<Fetch>();
        fetch->listeners.push_back(std::move(listener));
        g_fetches.insert_or_assign(key, fetch); // In place of one that is ending.
    }
    try {
        runFetch(account, station, id, *fetch);
    } catch (const std::exception& e) {
        fetch->finish(StationTransferKind::failed, textOf(e));
    }
    std::lock_guard lock(g_fetchesMutex);
    if (const auto it = g_fetches.find(key); it != g_fetches.end() && it->second == fetch)
        g_fetches.erase(it);
    // Listeners that joined after the final event went out still get one.
    fetch->finish(StationTransferKind::failed,
        CoreLanguage::pick("下载中断", "The download was interrupted"));
}

} // namespace tarnwick::core
