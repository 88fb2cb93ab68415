// The account's cloud space: what station files, notes, scripts and folders take, and what
// uploads under way have reserved. Writers of those items report each change here, inside the
// transaction that makes it, so the counts never drift from what is stored.
#pragma once

#include "service_context.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tarnwick::service {

// The kinds of item that count against the cloud space. `other` is the rest of what an account
// stores: servers, credentials, forwarding rules, settings, and the authenticators deletions
// carry; it counts in `used` without a member of its own in the usage answer.
enum class SpaceKind { files, notes, scripts, folders, other };

struct KindUsage {
    int64_t count = 0;
    int64_t bytes = 0;
};

struct SpaceUsage {
    int64_t used = 0; // Sum of the kinds' bytes.
    int64_t uploading = 0; // Reserved by uploads under way.
    KindUsage files, notes, scripts, folders, other;
};

class CloudSpace {
public:
    explicit CloudSpace(ServiceContext& context);

    // Creates the table when absent.
    void createSchema();

    // Records that `kind` gained (or, negative, lost) `count` items and `bytes` bytes. Call it in
    // the same database transaction as the write it counts.
    void change(const std::string& accountId, SpaceKind kind, int64_t count, int64_t bytes);

    [[nodiscard]] SpaceUsage usage(const std::string& accountId);

    // Whether `bytes` more fit: used + uploading + bytes ≤ total. A total below 1 means no quota.
    [[nodiscard]] bool fits(const std::string& accountId, int64_t bytes, int64_t total);

    // Space held for an upload while its body streams; released when it goes.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

        void release();

    private:
        friend class CloudSpace;
        Reservation(CloudSpace* space, std::string accountId, int64_t bytes);
        CloudSpace* m_space = nullptr;
        std::string m_accountId;
        int64_t m_bytes = 0;
    };

    // Reserves `bytes` for an upload when they fit within `total` (see `fits`); throws
    // storage_full when they do not. The check and the reservation are one step, so two uploads
    // cannot both take the last free bytes.
    [[nodiscard]] Reservation reserve(const std::string& accountId, int64_t bytes, int64_t total);

    // Forgets every reservation (test reset).
    void reset();

private:
    void unreserve(const std::string& accountId, int64_t bytes);
    [[nodiscard]] int64_t uploadingLocked(const std::string& accountId) const;

    ServiceContext& m_context;
    std::mutex m_mutex; // Guards m_uploading and joins each fit check to its reservation.
    std::map<std::string, int64_t, std::less<>> m_uploading;
};

[[nodiscard]] std::string_view spaceKindName(SpaceKind kind);

} // namespace tarnwick::service
