// Fixed limits over sliding windows, kept in memory: a restart forgets them, which costs an
// attacker nothing they could not get by waiting, and keeps the database free of churn.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::service {

class RateLimiter {
public:
    struct Limit {
        std::string key;
        int limit = 0;
        int64_t window = 0; // Seconds, at most a day.
    };

    // Counts one event for `key` at `now` when fewer than `limit` happened in the last `window`
    // seconds, and returns true. Otherwise counts nothing, sets `retryAfter` (seconds until one
    // more is allowed) and returns false.
    bool take(const std::string& key, int limit, int64_t window, int64_t now, int* retryAfter);
    // Whether one more would be allowed, counting nothing.
    bool allows(const std::string& key, int limit, int64_t window, int64_t now, int* retryAfter);
    // Counts one event for every key when each of `limits` allows one more, at once; otherwise
    // counts nothing and sets `retryAfter` to the longest wait.
    bool takeAll(const std::vector<Limit>& limits, int64_t now, int* retryAfter);
    // Counts one event without checking (failures, counted after the fact).
    void add(const std::string& key, int64_t now);
    void clear(const std::string& key);
    void reset();

private:
    std::deque<int64_t>& prune(const std::string& key, int64_t now);
    bool allowsLocked(
        const std::string& key, int limit, int64_t window, int64_t now, int* retryAfter);

    std::mutex m_mutex;
    std::map<std::string, std::deque<int64_t>> m_events;
    uint64_t m_visits = 0;
};

} // namespace tarnwick::service
