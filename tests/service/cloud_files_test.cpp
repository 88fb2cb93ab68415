// Station file contents on the service: uploads with their refusals before the body, fetches
// with ranges, the listing, the plan's limits and the clean-up of contents nobody names.
#include "service_api.h"

#include "accounts.h"
#include "cloud_files.h"
#include "cloud_space.h"
#include "plans.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarnwick::test {
namespace {

// Returns the digest as 64 lower-case hex digits, the form the service uses in its answers. Each
// byte gives its high half first: 0xa7 becomes "a7".
std::string sha256(const std::string& data)
{
    // The buffer fits the largest digest OpenSSL knows; EVP_Digest sets length to the 32 bytes
    // SHA-256 really fills.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    static const char* const kHex = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

// A plain HTTP connection to the service, for what a library client would not send: an
// "Expect: 100-continue" head without its body, a body sent in parts.
class RawConnection {
public:
    // Connects to the loopback address at once. A failed connect does not throw: it leaves
    // m_connected false, and send() then returns false.
    explicit RawConnection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout {30, 0}; // Only a guard against a test hanging for ever.
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(m_fd); }
    // The object owns its descriptor; a copy would close the same number twice, perhaps after it
    // had been given to another connection.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends everything or returns false. The kernel may take only part of the data, so the loop
    // goes on from where the last call stopped.
    bool send(const std::string& data)
    {
        size_t at = 0;
        while (m_connected && at < data.size()) {
            // MSG_NOSIGNAL turns writing to a connection the service has closed into an error
            // return; otherwise SIGPIPE would end the whole test process.
            const ssize_t n = ::send(m_fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return m_connected;
    }
    // The status of the next answer (its head read, a body it announces read too); 0 when the
    // connection ended first, -1 for a final answer whose end cannot be told (no length).
    int status()
    {
        std::string head;
        // Reads one byte at a time so as to stop exactly behind the blank line. Reading more could
        // swallow the body or the start of the next answer, such as the 201 that follows a "100
        // Continue".
        while (head.find("\r\n\r\n") == std::string::npos) {
            char c = 0;
            if (::recv(m_fd, &c, 1, 0) != 1)
                return 0;
            head += c;
        }
        // In "HTTP/1.1 201 Created" the status begins at position 9, after the version and a
        // blank.
        const int code = std::stoi(head.substr(9, 3));
        const auto length = head.find("Content-Length: ");
        // Interim answers such as 100 have no body and need no length; only a status from 200 up
        // is held to it.
        if (code >= 200 && length == std::string::npos)
            return -1;
        if (length != std::string::npos) {
            // Skips the 16 characters of "Content-Length: "; stoul stops at the line end that
            // follows the digits.
            size_t left = std::stoul(head.substr(length + 16));
            std::string body(left, '\0');
            while (left > 0) {
                // The body is read only to clear the connection for the next answer, so each piece
                // may overwrite the one before. If the connection ends early, the status already
                // read is still returned.
                const ssize_t n = ::recv(m_fd, body.data(), left, 0);
                if (n <= 0)
                    break;
                left -= static_cast<size_t>(n);
            }
        }
        return code;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Builds only the head of an upload. The length is a claim the test need not keep, which lets it
// see how the service reacts before any body arrives.
std::string putHead(const std::string& id, const std::string& token, int64_t length,
    const std::string& digest, bool expect)
{
    return "PUT /v1/files/" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
        + "\r\nContent-Length: " + std::to_string(length) + "\r\nX-Content-SHA256: " + digest
        + (expect ? "\r\nExpect: 100-continue" : "") + "\r\n\r\n";
}

// Fixture for the file requests over HTTP: each test starts on a reset server with a fresh
// sign-in, whose token put() and fetch() use by default.
class CloudFilesWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        server().reset();
        m_token = api.signIn(kEmail)["token"].get<std::string>();
    }
    static ServiceServer& server() { return ServiceServer::shared(); }

    // Uploads body in one request. Without a digest the right one is computed, while an empty
    // string is sent as an empty header. An empty token means the fixture's account and "-" leaves
    // the Authorization header out.
    Answer put(const std::string& id, const std::string& body,
        std::optional<std::string> digest = std::nullopt, const std::string& token = "")
    {
        httplib::Client client(server().url());
        httplib::Headers headers {{"X-Content-SHA256", digest ? *digest : sha256(body)}};
        const std::string bearer = token.empty() ? m_token : token;
        if (bearer != "-")
            headers.emplace("Authorization", "Bearer " + bearer);
        const auto result
            = client.Put(("/v1/files/" + id).c_str(), headers, body, "application/octet-stream");
        Answer answer;
        // When the request itself fails, the Answer stays as constructed, so the caller's status
        // check reports it.
        if (result) {
            answer.status = result->status;
            answer.text = result->body;
            // With exceptions off, a body that is not JSON gives a discarded value rather than
            // ending the test with a parse error.
            answer.body = nlohmann::json::parse(result->body, nullptr, false);
        }
        return answer;
    }
    // Gets a content with the fixture's token, or only its headers when head is set. The result
    // can be empty after a connection failure, so it must be tested before it is dereferenced.
    httplib::Result fetch(const std::string& id, httplib::Headers headers = {}, bool head = false)
    {
        httplib::Client client(server().url());
        headers.emplace("Authorization", "Bearer " + m_token);
        const std::string path = "/v1/files/" + id;
        return head ? client.Head(path.c_str(), headers) : client.Get(path.c_str(), headers);
    }
    void limits(const nlohmann::json& limits)
    {
        // A failed ASSERT returns from this helper only; the calling test records the failure and
        // goes on.
        ASSERT_EQ(
            api.post("/test/plan", {{"email", kEmail}, {"plan_id", "free"}, {"limits", limits}})
                .status,
            204);
    }

    // Shared by the sign-in, the plan limits and the tampering requests, which must all name the
    // same account.
    static constexpr const char* kEmail = "files@example.org";
    ServiceApi api {server()};
    std::string m_token;
};

TEST_F(CloudFilesWire, AContentIsStoredOnceAndNeverChanges)
{
    const std::string content = "station file content\n";
    const std::string other = "other content";
    struct Case {
        const char* what;
        std::string id;
        std::string body;
        std::optional<std::string> digest;
        std::string token;
        int status;
        std::string code;
    };
    // The rows run in order on one server: "same again" and "other content" only make sense once
    // "new" has stored f-1.txt. The ids of 128 and 129 characters mark both sides of the length
    // limit.
    const std::vector<Case> cases = {
        {"new", "f-1.txt", content, {}, "", 201, ""},
        {"same again", "f-1.txt", content, {}, "", 200, ""},
        {"other content", "f-1.txt", other, {}, "", 409, "content_exists"},
        {"digest of something else", "f-2", content, sha256(other), "", 400, "hash_mismatch"},
        {"digest not hex", "f-2", content, std::string(64, 'z'), "", 400, "invalid_request"},
        {"no digest", "f-2", content, std::string(), "", 400, "invalid_request"},
        {"hidden name", ".hidden", content, {}, "", 400, "invalid_request"},
        {"dot dot", "..", content, {}, "", 400, "invalid_request"},
        {"blank", "a%20b", content, {}, "", 400, "invalid_request"},
        {"too long", std::string(129, 'a'), content, {}, "", 400, "invalid_request"},
        {"climbing out", "%2e%2e%2fservice.db", content, {}, "", 404, "not_found"},
        {"no session", "f-3", content, {}, "-", 401, "unauthorized"},
        {"longest id", std::string(128, 'a'), content, {}, "", 201, ""},
        {"empty", "empty_file", "", {}, "", 201, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer answer = put(c.id, c.body, c.digest, c.token);
        EXPECT_EQ(answer.status, c.status) << answer.text;
        EXPECT_EQ(answer.error(), c.code);
        // Integer division makes both 200 and 201 count as success, so a repeated upload must
        // describe the content just as the first one did.
        if (c.status / 100 == 2) {
            EXPECT_EQ(answer.body,
                (nlohmann::json {
                    {"id", c.id}, {"size", c.body.size()}, {"sha256", sha256(c.body)}}));
        }
    }
    // Nothing refused left a file behind, inside the account's folder or beside it.
    const auto listed = api.get("/v1/files", m_token);
    ASSERT_EQ(listed.status, 200);
    // Four rows succeed but two of them name f-1.txt, which leaves three contents. The checks
    // below also expect them ordered by id: "aaa…", "empty_file", "f-1.txt".
    ASSERT_EQ(listed.body["files"].size(), 3u) << listed.text;
    EXPECT_EQ(listed.body["files"][0],
        (nlohmann::json {
            {"id", std::string(128, 'a')}, {"size", content.size()}, {"sha256", sha256(content)}}));
    EXPECT_EQ(listed.body["files"][1]["id"], "empty_file");
    EXPECT_EQ(listed.body["files"][2]["id"], "f-1.txt");
    size_t stored = 0;
    for (const auto& entry :
        std::filesystem::recursive_directory_iterator(server().dataDir() + "/files")) {
        // Adds 1 for a regular file and 0 for a folder.
        stored += entry.is_regular_file();
        // A name starting with ".upload-" would be the remains of an unfinished or refused upload.
        EXPECT_NE(entry.path().filename().string().rfind(".upload-", 0), 0u) << entry.path();
    }
    EXPECT_EQ(stored, 3u);
    EXPECT_FALSE(std::filesystem::exists(server().dataDir() + "/files/service.db"));

    // Another account sees none of them.
    const std::string other_token = api.signIn("someone@example.org")["token"];
    EXPECT_EQ(api.get("/v1/files", other_token).body["files"].size(), 0u);
}

TEST_F(CloudFilesWire, FetchesWholeOrARangeAndTellTheDigest)
{
    std::string content(300000, '\0');
    // The bytes run 0, 138, 25 and so on, since 7919 % 251 is 138, and repeat only every 251
    // bytes. A range that starts a few bytes off therefore cannot match by chance.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) % 251);
    ASSERT_EQ(put("blob", content).status, 201);

    const auto whole = fetch("blob");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, content);
    EXPECT_EQ(whole->get_header_value("X-Content-SHA256"), sha256(content));
    // The entity tag is the same digest in double quotes, which HTTP requires around it.
    EXPECT_EQ(whole->get_header_value("ETag"), "\"" + sha256(content) + "\"");

    // Both ends of an HTTP range are included, so 1000-1999 is 1000 bytes.
    const auto part = fetch("blob", {{"Range", "bytes=1000-1999"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, content.substr(1000, 1000));
    // An open end means up to the last byte: 300000 - 299990 leaves 10 bytes.
    const auto tail = fetch("blob", {{"Range", "bytes=299990-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, content.substr(299990));

    const auto head = fetch("blob", {}, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("ETag"), "\"" + sha256(content) + "\"");
    EXPECT_TRUE(head->body.empty());
    for (const std::string id : {"absent", ".hidden"}) {
        SCOPED_TRACE(id);
        const auto missing = fetch(id, {}, true);
        ASSERT_TRUE(missing);
        // A well-formed id that is not stored is 404, while one that breaks the naming rules is
        // 400 even though it cannot exist either.
        EXPECT_EQ(missing->status, id == "absent" ? 404 : 400);
    }

    // A changed blob no longer matches the digest the service declares for it.
    ASSERT_EQ(api.post("/test/files/tamper", {{"email", kEmail}, {"id", "blob"}}).status, 204);
    const auto tampered = fetch("blob");
    ASSERT_TRUE(tampered);
    // The service still answers 200 with the digest from the upload; only a reader who hashes the
    // body itself notices the change.
    EXPECT_EQ(tampered->status, 200);
    EXPECT_NE(sha256(tampered->body), tampered->get_header_value("X-Content-SHA256"));
    EXPECT_EQ(api.post("/test/files/tamper", {{"email", kEmail}, {"id", "absent"}}).status, 404);
}

TEST_F(CloudFilesWire, RefusalsComeBeforeTheBody)
{
    // At most 1000 bytes a file and 1500 for the account; the sizes below are chosen around these
    // two numbers.
    limits({{"file_limit", 1000}, {"storage_total", 1500}});
    const std::string digest = sha256("x");
    struct Case {
        const char* what;
        std::string id;
        int64_t length;
        int status;
    };
    // The service answers the head alone: these bodies are never sent.
    for (const Case& c : std::vector<Case> {{"over the file limit", "big", 1001, 413},
             {"not an id", ".x", 10, 400}, {"no room", "roomy", 1501, 413}}) {
        SCOPED_TRACE(c.what);
        RawConnection connection(server().port());
        // The head asks for "100 Continue", so a service that skipped its checks would answer 100
        // here instead of the refusal.
        ASSERT_TRUE(connection.send(putHead(c.id, m_token, c.length, digest, true)));
        EXPECT_EQ(connection.status(), c.status);
    }
    // Chunked bodies have no length to check first.
    RawConnection chunked(server().port());
    ASSERT_TRUE(chunked.send("PUT /v1/files/c HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
        + m_token + "\r\nTransfer-Encoding: chunked\r\nX-Content-SHA256: " + digest
        + "\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_EQ(chunked.status(), 411);

    // What is stored and what streams both count against the space.
    ASSERT_EQ(put("first", std::string(1000, 'a')).status, 201);
    // 1000 bytes are stored, and 600 more would make 1600 of 1500, although the file alone is
    // within its own limit.
    const Answer full = put("second", std::string(600, 'b'));
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(full.error(), "storage_full");
    // 1000 + 500 fills the space to exactly 1500, which is still allowed.
    EXPECT_EQ(put("small", std::string(500, 'c')).status, 201);

    // The same content again is answered at once, the body not needed.
    RawConnection again(server().port());
    // The space is now full, yet the repeat gets 200: the declared digest matches the stored one,
    // so nothing has to be added.
    ASSERT_TRUE(again.send(putHead("first", m_token, 1000, sha256(std::string(1000, 'a')), true)));
    EXPECT_EQ(again.status(), 200);
    RawConnection clash(server().port());
    // The same id with the digest of "x" claims a different content, and that claim alone is
    // enough for a 409.
    ASSERT_TRUE(clash.send(putHead("first", m_token, 1000, digest, true)));
    EXPECT_EQ(clash.status(), 409);
}

TEST_F(CloudFilesWire, FourUploadsOfAnAccountRunAtOnce)
{
    const std::string body(100, 'u');
    const std::string digest = sha256(body);
    // Four uploads told to go on ("100 Continue" holds the upload's place from then on) whose
    // bodies stop after one byte.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) {
        // Held through pointers because a RawConnection can be neither copied nor moved, and each
        // has to stay open while the others are tried.
        held.push_back(std::make_unique<RawConnection>(server().port()));
        ASSERT_TRUE(
            held.back()->send(putHead("held-" + std::to_string(i), m_token, 100, digest, true)));
        // Waiting for the 100 before the next connection makes sure this upload holds its place;
        // without it the fifth request could overtake one of the four.
        ASSERT_EQ(held.back()->status(), 100) << i;
        ASSERT_TRUE(held.back()->send(body.substr(0, 1)));
    }
    // A fifth is refused before its body.
    {
        // The inner block closes this refused connection before the later attempt under the same
        // id.
        RawConnection fifth(server().port());
        ASSERT_TRUE(fifth.send(putHead("fifth", m_token, 100, digest, true)));
        EXPECT_EQ(fifth.status(), 429);
    }
    // One finishing makes room.
    ASSERT_TRUE(held[0]->send(body.substr(1)));
    EXPECT_EQ(held[0]->status(), 201);
    RawConnection fifth(server().port());
    ASSERT_TRUE(fifth.send(putHead("fifth", m_token, 100, digest, true)));
    // The same head that was refused with 429 is now told to go on.
    ASSERT_EQ(fifth.status(), 100);
    ASSERT_TRUE(fifth.send(body));
    EXPECT_EQ(fifth.status(), 201);
}

// What a deleted account held leaves the bytes of the database file and its write-ahead log,
// not only its tables.
TEST_F(CloudFilesWire, ADeletedAccountLeavesNothingReadableInTheDatabaseFiles)
{
    // The address, note text and file name are unusual on purpose, so that finding one in the raw
    // bytes can only mean it was left over from this account.
    const std::string email = "vanishing-heron-5c1e@example.org";
    const std::string noteText = "the heron flies at dusk 81";
    const std::string fileName = "ledger-of-the-heron-93.txt";
    const std::string token = api.signIn(email)["token"];
    const std::string note = nlohmann::json {{"text", noteText}}.dump();
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // zero byte. The note is 37 bytes of JSON: (37 + 2) / 3 = 13 groups, 52 characters, 53 with
    // the zero.
    std::string noteData(4 * ((note.size() + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock returns the length without the zero, so the resize drops it; left in, it
    // would become part of the data sent and searched for.
    noteData.resize(
        static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(noteData.data()),
            reinterpret_cast<const unsigned char*>(note.data()), static_cast<int>(note.size()))));
    const auto entry = [](const std::string& id, const std::string& data) {
        return nlohmann::json {{"id", id}, {"kind", "k"}, {"base_version", 0}, {"deleted", false},
            {"encrypted", false}, {"epoch", 0}, {"data", data}};
    };
    // The note and the file's catalogue entry go through the item store, the content itself
    // through the upload, so traces of both paths are looked for.
    ASSERT_EQ(api.post("/v1/items/batch",
                     {{"changes",
                         nlohmann::json::array({entry("notes.item.n1", noteData),
                             entry("files.item." + fileName, "e30=")})}},
                     token)
                  .status,
        200);
    ASSERT_EQ(put(fileName, "the ledger's lines", std::nullopt, token).status, 201);
    // Deletion needs a code requested for this very action; lastCode() is asked for the same
    // action so as not to pick up the sign-in code.
    ASSERT_EQ(
        api.post("/v1/account/confirm-code", {{"action", "deleteAccount"}}, token).status, 204);
    const std::string code = server().lastCode(email, "deleteAccount");
    ASSERT_EQ(api.del("/v1/account", {{"code", code}}, token).status, 204);

    // SQLite can hold pages in the write-ahead log that are not yet in the database file, or older
    // copies of them, so both files are searched.
    for (const char* name : {"service.db", "service.db-wal"}) {
        std::ifstream in(server().dataDir() + "/" + name, std::ios::binary);
        // The extra parentheses keep this from being read as a function declaration; the empty
        // braces are the end-of-stream iterator.
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The note as the service stores it (the client's base64) and as text.
        for (const std::string& trace : {email, noteData, noteText, fileName})
            EXPECT_EQ(bytes.find(trace), std::string::npos) << trace << " in " << name;
    }
}

TEST_F(CloudFilesWire, DeletingTheAccountRemovesItsContents)
{
    ASSERT_EQ(put("kept", "kept content").status, 201);
    ASSERT_EQ(
        api.post("/v1/account/confirm-code", {{"action", "deleteAccount"}}, m_token).status, 204);
    const std::string code = server().lastCode(kEmail, "deleteAccount");
    ASSERT_EQ(api.del("/v1/account", {{"code", code}}, m_token).status, 204);
    server().advanceClock(61);
    // fetch() and put() send m_token, so it has to be replaced by one for the newly made account.
    m_token = api.signIn(kEmail)["token"].get<std::string>();
    EXPECT_EQ(api.get("/v1/files", m_token).body["files"].size(), 0u);
    EXPECT_EQ(fetch("kept")->status, 404);
    // Different bytes under the old id give 201. Had the content or its row survived, this would
    // be a 409 for a changed content.
    EXPECT_EQ(put("kept", "new content").status, 201);
}

// A content lives as long as its catalogue entry: the entry's tombstone, or a purge of the
// files category, takes the content and its space with it; other contents stay.
TEST_F(CloudFilesWire, ATombstonedOrPurgedCatalogueEntryTakesItsContent)
{
    // Builds one change to a catalogue entry; the "files.item." prefix before the content's id is
    // what ties the two together.
    const auto entry = [](const std::string& id, int64_t base, bool deleted) {
        return nlohmann::json {{"id", "files.item." + id}, {"kind", "file"}, {"base_version", base},
            {"deleted", deleted}, {"encrypted", false}, {"epoch", 0}, {"data", "e30="}};
    };
    const auto push = [&](const std::vector<nlohmann::json>& changes) {
        return api.post("/v1/items/batch", {{"changes", nlohmann::json(changes)}}, m_token);
    };
    for (const std::string id : {"a.txt", "b.txt", "c.txt"}) {
        ASSERT_EQ(put(id, "content of " + id).status, 201);
        ASSERT_EQ(push({entry(id, 0, false)}).status, 200);
    }
    // The tombstone names version 1 as its base, the version the entry has after its first push
    // with base 0.
    ASSERT_EQ(push({entry("a.txt", 1, true)}).status, 200);
    EXPECT_EQ(fetch("a.txt")->status, 404);
    EXPECT_EQ(fetch("b.txt")->status, 200);
    // The usage must fall from three to two with the tombstone, without any request that deletes
    // the file directly.
    EXPECT_EQ(api.get("/v1/usage", m_token).body["files"]["count"], 2);

    // Switching the category off with purge set has to take the two contents that still have live
    // entries.
    ASSERT_EQ(
        api.request("PUT", "/v1/scope/files", {{"on", false}, {"purge", true}}, m_token).status,
        204);
    EXPECT_EQ(fetch("b.txt")->status, 404);
    EXPECT_EQ(fetch("c.txt")->status, 404);
    EXPECT_EQ(api.get("/v1/files", m_token).body["files"].size(), 0u);
    EXPECT_EQ(api.get("/v1/usage", m_token).body["files"]["count"], 0);
}

// The clean-up, in-process: contents nobody names go a day after their upload.
TEST(CloudFilesSweep, RemovesOnlyUnnamedContentsADayOld)
{
    using namespace tarnwick::service;
    // The process id keeps test runs at the same time out of each other's folder.
    const auto dir
        = std::filesystem::path(testing::TempDir()) / ("sweep-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "files" / "acc");
    ServiceContext context;
    context.options.dataDir = dir.string();
    context.db = openSqliteDatabase((dir / "service.db").string());
    Accounts accounts(context);
    accounts.createSchema();
    CloudSpace space(context);
    space.createSchema();
    // The row counters are reached through the context, so they are put there before CloudFiles is
    // made and used.
    context.space = &space;
    CloudFiles files(context, accounts);
    files.createSchema();
    for (const std::string id : {"named", "unnamed"}) {
        // The temporary stream is closed at the end of the statement, so the five bytes are on
        // disk before the sweep looks.
        std::ofstream(dir / "files" / "acc" / id) << "12345";
        context.db->execute("INSERT INTO cloud_files (account_id, id, size, sha256, uploaded_at) "
                            "VALUES ('acc', ?, 5, 'x', ?)",
            {id, context.now()});
        // Files and rows are written directly here, past the upload code, so the space they take
        // has to be booked by hand: two contents and 10 bytes in all.
        space.change("acc", SpaceKind::files, 1, 5);
    }
    // Until the item store answers, everything counts as named.
    context.clock.advance(2 * 24 * 3600);
    // Both contents are two days old, but no setReferenced() callback is in place yet, so nothing
    // may go.
    EXPECT_EQ(files.sweep(), 0);
    // Back at the starting time the contents count as new again, which the next check needs.
    context.clock.reset();
    files.setReferenced([](const std::string& account, const std::string& id) {
        return account == "acc" && id == "named";
    });
    EXPECT_EQ(files.sweep(), 0); // Not a day old yet.
    // Exactly a day after the upload is old enough; the content the callback knows stays despite
    // having the same age.
    context.clock.advance(24 * 3600);
    EXPECT_EQ(files.sweep(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "files" / "acc" / "named"));
    EXPECT_FALSE(std::filesystem::exists(dir / "files" / "acc" / "unnamed"));
    // The sweep must give back the space as well: of 2 contents and 10 bytes, 1 and 5 remain.
    EXPECT_EQ(space.usage("acc").files.count, 1);
    EXPECT_EQ(space.usage("acc").files.bytes, 5);

    // Removing a content directly does not ask whether it is named, so the one the sweep spared
    // goes here.
    files.removeContent("acc", "named");
    files.removeContent("acc", "named"); // Absent: no error, counted once.
    files.removeContent("acc", "../service.db");
    EXPECT_FALSE(std::filesystem::exists(dir / "files" / "acc" / "named"));
    EXPECT_TRUE(std::filesystem::exists(dir / "service.db"));
    // Three calls but only one content removed: the counters end at exactly zero and do not go
    // below it.
    EXPECT_EQ(space.usage("acc").files.count, 0);
    EXPECT_EQ(space.usage("acc").files.bytes, 0);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tarnwick::test
