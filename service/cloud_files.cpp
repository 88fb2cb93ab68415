/*
 * Keeps each account's files as plain files in a folder of its own under the data directory, with
 * a row in cloud_files giving size and SHA-256. An upload passes admit(), takes a slot and
 * reserves space, streams its body into a temporary file while hashing it, and is then named and
 * recorded in one transaction. An id that has a row is not overwritten: the same hash is answered
 * as already done, another one is refused. Contents that the item store no longer names are swept
 * once they are old enough, at most about hourly, when an account lists its files. m_mutex guards
 * the upload counts, the sweep time and the callback. createSchema() has to run before uploads are
 * served, since it deletes temporary files.
 */
#include "cloud_files.h"

#include "accounts.h"
#include "cloud_space.h"
#include "connections.h"
#include "http_json.h"
#include "plans.h"
#include "secrets.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::service {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxIdLength = 128;
constexpr int kUploadsAtOnce = 4; // Per account.
constexpr int64_t kUnreferencedAge = 24 * 60 * 60; // Seconds an unnamed content is kept.
constexpr int64_t kSweepEvery = 60 * 60;
constexpr size_t kChunk = 256 * 1024; // Bytes read from a content per write of an answer.
constexpr std::string_view kFilesPrefix = "/v1/files/";
constexpr std::string_view kTemporaryPrefix = ".upload-";

// Closes a descriptor when it goes.
struct Fd {
    // Negative when open() failed; callers check it before use, and the destructor then closes
    // nothing.
    int fd = -1;
    explicit Fd(int value)
        : fd(value)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Not copyable, because two owners would close the same number, which by then may belong to
    // another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// SHA-256 over a stream of pieces.
class Digest {
public:
    Digest()
        : m_context(EVP_MD_CTX_new())
    {
        if (!m_context || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    ~Digest() { EVP_MD_CTX_free(m_context); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void add(const char* data, size_t size) { EVP_DigestUpdate(m_context, data, size); }
    // Ends the digest, so it is called once, after the last add(). Each byte gives two lowercase
    // digits, high half first: 0xaf becomes "af", and the 32 bytes of a SHA-256 become the 64
    // characters isDigest() asks for.
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        static const char* const kHex = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 0xf];
        }
        return out;
    }

private:
    EVP_MD_CTX* m_context;
};

// Takes lowercase only, since hashes are compared as text with hex(); admit() lowercases the
// header before it asks.
bool isDigest(const std::string& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// The id of a path below /v1/files/, or "" when the path is not one.
std::string idOfPath(const std::string& path)
{
    // compare() gives non-zero when the prefix differs. The rest is returned unchecked:
    // "/v1/files/a/b" gives "a/b", which isFileId() refuses later.
    if (path.size() <= kFilesPrefix.size() || path.compare(0, kFilesPrefix.size(), kFilesPrefix))
        return {};
    return path.substr(kFilesPrefix.size());
}

// Writes all of `data` to `fd`; false on failure.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // write() may take only part: of 100 bytes it may take 60, and the next round passes the
        // remaining 40. An interrupted call is repeated; a result of 0 counts as failure so that
        // the loop cannot spin.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// What admit() found out about a request, handed on to the slot, the reservation and the row.
struct CloudFiles::Upload {
    std::string accountId;
    std::string id;
    int64_t size = 0;
    std::string sha256;
    bool stored = false; // The same content is already stored under the id.
    // The plan's total as read by admit(), so that put() reserves against the same figure that
    // fits() was asked about.
    int64_t storageTotal = 0;
};

CloudFiles::CloudFiles(ServiceContext& context, Accounts& accounts)
    : m_context(context)
    , m_accounts(accounts)
{
}

void CloudFiles::createSchema()
{
    m_context.db->execute("CREATE TABLE IF NOT EXISTS cloud_files (account_id TEXT NOT NULL, id "
                          "TEXT NOT NULL, size BIGINT NOT NULL, sha256 TEXT NOT NULL, uploaded_at "
                          "BIGINT NOT NULL, PRIMARY KEY (account_id, id))");
    // No upload runs yet: what one left behind when the service stopped goes.
    std::error_code ec;
    // A missing folder only sets the error code and gives an empty iteration, so a first start
    // passes through here without failing.
    const fs::path root = fs::path(m_context.options.dataDir) / "files";
    for (const auto& account : fs::directory_iterator(root, ec)) {
        std::error_code inner;
        for (const auto& entry : fs::directory_iterator(account.path(), inner))
            if (entry.path().filename().string().rfind(kTemporaryPrefix, 0) == 0)
                fs::remove(entry.path(), inner);
    }
}

// The id becomes a file name in the account's folder. Without '/' it cannot lead out of that
// folder, and without a leading '.' it can be neither "." nor ".." nor one of the temporary
// ".upload-" names that createSchema() deletes.
bool CloudFiles::isFileId(const std::string& id)
{
    return !id.empty() && id.size() <= kMaxIdLength && id.front() != '.'
        && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || c == '-' || c == '_' || c == '.';
           });
}

bool CloudFiles::isUpload(const httplib::Request& request)
{
    return request.method == "PUT" && !idOfPath(request.path).empty();
}

std::string CloudFiles::folderOf(const std::string& accountId) const
{
    return m_context.options.dataDir + "/files/" + accountId;
}

// Checks everything that can be known before the body arrives, and throws the ApiError to answer
// otherwise. It changes nothing, so an upload that waits for 100 Continue can pass through it
// twice: in beforeBody() and again in put().
CloudFiles::Upload CloudFiles::admit(const httplib::Request& request, const std::string& id)
{
    const Session session = m_accounts.authenticate(request);
    if (!isFileId(id))
        throw ApiError("invalid_request", "Not a station file id.");
    if (!request.has_header("Content-Length"))
        throw ApiError("length_required");
    Upload upload;
    upload.accountId = session.accountId;
    upload.id = id;
    const std::string length = request.get_header_value("Content-Length");
    // The whole header must be the number: "12abc" stops at the third character and is refused, as
    // are an empty value, "-5" and a number too big for 64 bits.
    const auto [end, failed]
        = std::from_chars(length.data(), length.data() + length.size(), upload.size);
    if (failed != std::errc() || end != length.data() + length.size() || upload.size < 0)
        throw ApiError("invalid_request", "Content-Length is not a number of bytes.");
    upload.sha256 = request.get_header_value("X-Content-SHA256");
    // The stored hash and Digest::hex() are lowercase and compared as text, so an uppercase header
    // has to be lowered first.
    std::transform(upload.sha256.begin(), upload.sha256.end(), upload.sha256.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!isDigest(upload.sha256))
        throw ApiError("invalid_request", "X-Content-SHA256 is not a SHA-256 in hex.");

    const Plan plan = m_context.plans->forAccount(upload.accountId);
    // A limit of 0 means the plan sets no largest file.
    if (plan.fileLimit > 0 && upload.size > plan.fileLimit)
        throw ApiError("too_large", "The file is larger than the plan's largest file.");
    upload.storageTotal = plan.storageTotal;
    // Looked up before the space check, so repeating a finished upload succeeds even when the
    // account's storage is full.
    if (const auto row
        = m_context.db->queryOne("SELECT sha256 FROM cloud_files WHERE account_id = ? AND id = ?",
            {upload.accountId, id})) {
        if (text((*row)[0]) != upload.sha256)
            throw ApiError("content_exists");
        upload.stored = true;
        return upload;
    }
    // Only a check; the space is held from put()'s reserve() on.
    if (!m_context.space->fits(upload.accountId, upload.size, upload.storageTotal))
        throw ApiError("storage_full");
    return upload;
}

// One of the account's uploads under way, from its admission to its end.
struct CloudFiles::Slot {
    CloudFiles* files;
    std::string accountId;
    std::string id;
    ~Slot()
    {
        std::lock_guard lock(files->m_mutex);
        if (--files->m_running[accountId] <= 0)
            files->m_running.erase(accountId);
    }
};

namespace {
// The slot an upload took when its "Expect: 100-continue" was answered, for its body's route
// on the same thread: the 100 is a promise that the body will be taken.
thread_local std::unique_ptr<CloudFiles::Slot> t_admitted;
} // namespace

std::unique_ptr<CloudFiles::Slot> CloudFiles::takeSlot(const Upload& upload)
{
    std::lock_guard lock(m_mutex);
    int& running = m_running[upload.accountId];
    // With four running, the fifth is refused with a hint to retry after one second, and the count
    // stays at four.
    if (running >= kUploadsAtOnce) {
        ApiError error("rate_limited", "Four uploads are under way already.");
        error.retryAfter = 1;
        throw error;
    }
    ++running;
    return std::unique_ptr<Slot>(new Slot {this, upload.accountId, upload.id});
}

// Answers a request that waits for "100 Continue". Returning 100 lets the client send its body;
// another status sends the response filled in here, so a refused or already stored upload costs no
// transfer.
int CloudFiles::beforeBody(const httplib::Request& request, httplib::Response& response)
{
    if (!isUpload(request))
        return 100;
    // Gives back a slot that an earlier request on this thread took but whose body never reached
    // put().
    t_admitted.reset();
    try {
        const Upload upload = admit(request, idOfPath(request.path));
        if (!upload.stored) {
            t_admitted = takeSlot(upload);
            return 100;
        }
        // The same content is already there, so the upload is reported as done without its body.
        answerJson(response, {{"id", upload.id}, {"size", upload.size}, {"sha256", upload.sha256}});
    } catch (const ApiError& error) {
        answerError(response, error);
    }
    // The server writes this answer as it stands: without a length the client could not tell
    // where it ends. The body it announced is not coming, so the connection is not used again.
    response.set_header("Content-Length", std::to_string(response.body.size()));
    response.set_header("Connection", "close");
    closeAfterAnswer();
    return response.status;
}

void CloudFiles::install(httplib::Server& server)
{
    server.Get("/v1/files",
        guarded([this](const httplib::Request& req, httplib::Response& res) { list(req, res); }));
    // HEAD takes the same route, without the body.
    server.Get(R"(/v1/files/([^/]+))",
        guarded([this](const httplib::Request& req, httplib::Response& res) { get(req, res); }));
    // Registered with a content reader, so the body is streamed to put() in pieces instead of
    // being collected in memory first.
    server.Put(R"(/v1/files/([^/]+))",
        [this](const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader) {
            try {
                put(req, res, reader);
            } catch (const ApiError& error) {
                // What is left of the body is not read.
                closeAfterAnswer();
                answerError(res, error);
            }
        });
}

void CloudFiles::list(const httplib::Request& request, httplib::Response& response)
{
    const Session session = m_accounts.authenticate(request);
    // Runs before the query, so that the list does not name contents this sweep removes.
    sweepNow();
    auto files = nlohmann::json::array();
    for (const auto& row : m_context.db->query(
             "SELECT id, size, sha256 FROM cloud_files WHERE account_id = ? ORDER BY id",
             {session.accountId}))
        files.push_back(
            {{"id", text(row[0])}, {"size", integer(row[1])}, {"sha256", text(row[2])}});
    answerJson(response, {{"files", files}});
}

void CloudFiles::get(const httplib::Request& request, httplib::Response& response)
{
    const Session session = m_accounts.authenticate(request);
    const std::string id = request.matches[1];
    if (!isFileId(id))
        throw ApiError("invalid_request", "Not a station file id.");
    const auto row = m_context.db->queryOne(
        "SELECT size, sha256 FROM cloud_files WHERE account_id = ? AND id = ?",
        {session.accountId, id});
    if (!row)
        throw ApiError("not_found");
    const int64_t size = integer((*row)[0]);
    const std::string sha256 = text((*row)[1]);
    // Shared with the content provider below, which runs after get() has returned; the last copy
    // closes the file. An open descriptor stays readable even if removeContent() unlinks the name
    // during the download.
    auto fd = std::make_shared<Fd>(::open(
        (folderOf(session.accountId) + "/" + id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd->fd < 0)
        throw ApiError("not_found");
    response.set_header("ETag", "\"" + sha256 + "\"");
    response.set_header("X-Content-SHA256", sha256);
    if (size == 0) {
        response.set_content("", "application/octet-stream");
        return;
    }
    // The status is left to the server: 200, or 206 for a Range it answers.
    response.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
            // The server calls again with the next offset until the length is served: 600 KiB go
            // out as 256, 256 and 88 KiB. pread() takes the offset itself, so a Range can begin
            // anywhere in the file.
            std::string buffer(std::min(length, kChunk), '\0');
            const ssize_t n
                = ::pread(fd->fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (n <= 0)
                return false; // The content is shorter than its row says: the answer breaks off.
            return sink.write(buffer.data(), static_cast<size_t>(n));
        });
}

// Receives the body and stores it. The row, the space count and the final name come last and
// together, so a body that breaks off, is too long or has the wrong hash leaves neither a row nor
// a file.
void CloudFiles::put(const httplib::Request& request, httplib::Response& response,
    const httplib::ContentReader& reader)
{
    const std::string id = request.matches[1];
    // Taken out of the thread's variable before anything can throw, so the slot is given back on
    // every way out of here and does not linger for the thread's next request.
    std::unique_ptr<Slot> admitted = std::move(t_admitted);
    // Checked again, because a client may send its body without waiting for 100 Continue, and
    // another upload may have finished since that answer.
    Upload upload = admit(request, id);
    if (upload.stored) {
        answerJson(response, {{"id", upload.id}, {"size", upload.size}, {"sha256", upload.sha256}});
        return;
    }
    // One of the account's uploads under way (taken when its 100 Continue was answered, or
    // now), and its bytes counted as uploading.
    const std::unique_ptr<Slot> slot
        = admitted && admitted->accountId == upload.accountId && admitted->id == upload.id
        ? std::move(admitted)
        : takeSlot(upload);
    admitted.reset();
    // An admitted upload's body may take longer than other requests.
    liftRequestDeadline();
    CloudSpace::Reservation reservation
        = m_context.space->reserve(upload.accountId, upload.size, upload.storageTotal);

    const std::string folder = folderOf(upload.accountId);
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    // In the same folder as the final name, so that the rename stays within one file system. The
    // leading dot keeps it apart from any file id.
    const std::string temporary
        = folder + "/" + std::string(kTemporaryPrefix) + sha256Hex(randomSecret()).substr(0, 32);
    // Removes the temporary file on every early exit. It is cleared once the rename has used up
    // the name.
    struct Leftover {
        std::string path;
        ~Leftover()
        {
            if (!path.empty())
                ::unlink(path.c_str());
        }
    } leftover {temporary};
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.fd < 0)
        throw std::runtime_error("cannot write an upload's temporary file");

    Digest digest;
    int64_t received = 0;
    bool written = true;
    // An empty upload has no body to read; its hash must then be that of no bytes.
    const bool read = upload.size == 0 || reader([&](const char* data, size_t size) {
        // Counted as it comes (a compressed body inflates here): never past its length.
        if (static_cast<int64_t>(size) > upload.size - received) {
            received = upload.size + 1;
            return false;
        }
        received += static_cast<int64_t>(size);
        digest.add(data, size);
        written = writeAll(out.fd, data, size);
        return written;
    });
    // The order of these checks matters: a failed write and a body that is too long also make the
    // reader return false, and would otherwise be reported as a body that ended early.
    if (!written)
        throw std::runtime_error("cannot write an upload's temporary file");
    if (received > upload.size)
        throw ApiError("invalid_request", "The body is longer than its length.");
    if (!read || received != upload.size)
        throw ApiError("invalid_request", "The body ended before its length.");
    if (digest.hex() != upload.sha256)
        throw ApiError("hash_mismatch");
    // The bytes are flushed before a row and a final name point to them, so that a crash does not
    // leave a recorded file whose data was never written.
    if (::fsync(out.fd) != 0)
        throw std::runtime_error("cannot write an upload's temporary file");

    const std::string path = folder + "/" + upload.id;
    int status = 201;
    // The id is looked up again because admit() ran before the body arrived, and another upload
    // may have stored it in the meantime.
    m_context.db->transaction([&] {
        const auto row = m_context.db->queryOne(
            "SELECT sha256 FROM cloud_files WHERE account_id = ? AND id = ?",
            {upload.accountId, upload.id});
        if (row) {
            // Another upload of the same id finished first.
            if (text((*row)[0]) != upload.sha256)
                throw ApiError("content_exists");
            // The same content won the race: 200 instead of 201, nothing is counted twice, and the
            // temporary file is removed as a leftover.
            status = 200;
            return;
        }
        m_context.db->execute("INSERT INTO cloud_files (account_id, id, size, sha256, uploaded_at) "
                              "VALUES (?, ?, ?, ?, ?)",
            {upload.accountId, upload.id, upload.size, upload.sha256, m_context.now()});
        m_context.space->change(upload.accountId, SpaceKind::files, 1, upload.size);
        // Last, so that a failed rename rolls the row back.
        if (std::rename(temporary.c_str(), path.c_str()) != 0)
            throw std::runtime_error("cannot store an upload");
        leftover.path.clear();
    });
    // Let go only after the commit, when the bytes are counted as stored; earlier, another upload
    // could have claimed the same space.
    reservation.release();
    answerJson(
        response, {{"id", upload.id}, {"size", upload.size}, {"sha256", upload.sha256}}, status);
}

// Takes a content out of the table, the space count and the disk. An invalid id or one without a
// row is ignored; a row of 500 bytes changes the count by -1 file and -500 bytes.
void CloudFiles::removeContent(const std::string& accountId, const std::string& id)
{
    if (!isFileId(id))
        return;
    bool removed = false;
    m_context.db->transaction([&] {
        const auto row = m_context.db->queryOne(
            "SELECT size FROM cloud_files WHERE account_id = ? AND id = ?", {accountId, id});
        if (!row)
            return;
        m_context.db->execute(
            "DELETE FROM cloud_files WHERE account_id = ? AND id = ?", {accountId, id});
        m_context.space->change(accountId, SpaceKind::files, -1, -integer((*row)[0]));
        removed = true;
    });
    // Unlinked after the commit, so that a transaction that rolls back still has its file.
    if (removed)
        ::unlink((folderOf(accountId) + "/" + id).c_str());
}

void CloudFiles::setReferenced(Referenced referenced)
{
    std::lock_guard lock(m_mutex);
    m_referenced = std::move(referenced);
}

// Removes contents that are older than kUnreferencedAge and not named by the callback, and returns
// how many. The age gives a client time to name what it has just uploaded.
int CloudFiles::sweep()
{
    Referenced referenced;
    {
        std::lock_guard lock(m_mutex);
        m_lastSweep = m_context.now();
        // Copied so that the callback and the database work run without m_mutex, which uploads
        // need to take and give back their slots.
        referenced = m_referenced;
    }
    if (!referenced)
        return 0; // Until the item store answers, every content counts as named.
    int removed = 0;
    for (const auto& row :
        m_context.db->query("SELECT account_id, id FROM cloud_files WHERE uploaded_at <= ?",
            {m_context.now() - kUnreferencedAge})) {
        const std::string accountId = text(row[0]);
        const std::string id = text(row[1]);
        if (referenced(accountId, id))
            continue;
        removeContent(accountId, id);
        ++removed;
    }
    return removed;
}

void CloudFiles::sweepNow()
{
    {
        std::lock_guard lock(m_mutex);
        // After a sweep at 10000, a call at 13599 returns here and one at 13600 sweeps. The lock
        // ends with this block because sweep() takes it again.
        if (m_context.now() - m_lastSweep < kSweepEvery)
            return;
    }
    sweep();
}

// Changes a stored content on disk but leaves its row alone, so that the bytes no longer match the
// recorded SHA-256.
void CloudFiles::tamper(const std::string& accountId, const std::string& id)
{
    if (!isFileId(id))
        throw ApiError("invalid_request", "Not a station file id.");
    const std::string path = folderOf(accountId) + "/" + id;
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0)
        throw ApiError("not_found");
    char byte = 0;
    if (::pread(fd.fd, &byte, 1, 0) == 1) {
        // Flips the lowest bit of the first byte, 0x61 becoming 0x60, so the size stays the same.
        // An empty file has no byte to flip and gets an "x" instead.
        byte = static_cast<char>(byte ^ 0x01);
        if (::pwrite(fd.fd, &byte, 1, 0) != 1)
            throw std::runtime_error("cannot change a content");
    } else if (::write(fd.fd, "x", 1) != 1) {
        throw std::runtime_error("cannot change a content");
    }
}

void CloudFiles::reset()
{
    m_context.db->execute("DELETE FROM cloud_files");
    std::error_code ignored;
    fs::remove_all(fs::path(m_context.options.dataDir) / "files", ignored);
    std::lock_guard lock(m_mutex);
    // Puts the last sweep far in the past, so that the next list() sweeps again.
    m_lastSweep = 0;
}

} // namespace tarnwick::service
