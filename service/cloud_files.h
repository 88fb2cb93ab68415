// The contents of station files in the cloud: one immutable blob per account and file id, kept
// at <data>/files/<account id>/<id> with its row (size, SHA-256, upload time) in `cloud_files`.
//
// An upload declares its length and digest first; with "Expect: 100-continue" every refusal
// (too large, no room, other content under the id, too many uploads at once) is answered
// before the body is sent. The body streams to a temporary file beside the blobs while its
// bytes count as "uploading" in the account's cloud space, is hashed as it arrives and renamed
// into place in the transaction that adds its row and counts it.
//
// Contents leave through removeContent (the item store calls it when a station file's catalogue
// entry is deleted or purged) or through sweep(), which removes contents that no catalogue
// entry names a day after their upload. Which ids are named is the item store's to say, through
// setReferenced; until one is set every content counts as named and nothing is swept.
#pragma once

#include "service_context.h"

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarnwick::service {

class Accounts;

class CloudFiles {
public:
    CloudFiles(ServiceContext& context, Accounts& accounts);

    // Creates the table when absent.
    void createSchema();
    // GET /v1/files, HEAD/GET/PUT /v1/files/{id}.
    void install(httplib::Server& server);

    // For the "Expect: 100-continue" step of every request: 100 to let the body come, or the
    // status of the refusal written into `response`. Only file uploads are looked at.
    int beforeBody(const httplib::Request& request, httplib::Response& response);
    // Whether a request is a file upload, whose body may be larger than other bodies.
    [[nodiscard]] static bool isUpload(const httplib::Request& request);

    // Whether `id` is a station file id: [A-Za-z0-9._-], 1 to 128 characters, not starting
    // with ".". Anything else is refused before a path is built.
    [[nodiscard]] static bool isFileId(const std::string& id);

    // Deletes a content, its row and its count; absent content is no error.
    void removeContent(const std::string& accountId, const std::string& id);

    // Whether the account's catalogue names a file id. Called from request threads.
    using Referenced = std::function<bool(const std::string& accountId, const std::string& id)>;
    void setReferenced(Referenced referenced);
    // Removes every content uploaded at least a day ago that is not referenced; returns how
    // many went.
    int sweep();

    // Test service only: changes one byte of a stored content (its row stays), so that it no
    // longer matches its digest. not_found without such content.
    void tamper(const std::string& accountId, const std::string& id);
    // Forgets every content (test reset).
    void reset();

    struct Slot;

private:
    struct Upload;
    // Takes one of the account's upload places, or fails with rate_limited.
    std::unique_ptr<Slot> takeSlot(const Upload& upload);
    // The checks an upload passes before its body: returns the declared size and digest.
    Upload admit(const httplib::Request& request, const std::string& id);
    void put(const httplib::Request& request, httplib::Response& response,
        const httplib::ContentReader& reader);
    void get(const httplib::Request& request, httplib::Response& response);
    void list(const httplib::Request& request, httplib::Response& response);
    // Sweeps when the last sweep is an hour old.
    void sweepNow();

    [[nodiscard]] std::string folderOf(const std::string& accountId) const;

    ServiceContext& m_context;
    Accounts& m_accounts;

    std::mutex m_mutex; // Guards the members below.
    std::map<std::string, int, std::less<>> m_running; // Uploads under way per account.
    Referenced m_referenced;
    int64_t m_lastSweep = 0;
};

} // namespace tarnwick::service
