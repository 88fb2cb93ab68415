/*
 * Keeps the times of counted events per key and judges a limit by how many fall inside its window.
 * takeAll checks and records under one lock, so no other thread can use up a place in between.
 * prune and allowsLocked take no lock themselves and need m_mutex held.
 */
#include "rate_limiter.h"

#include <algorithm>

namespace tarnwick::service {

namespace {

// Windows never exceed a day; anything older is dropped on every visit.
constexpr int64_t kLongestWindow = 24 * 3600;

} // namespace

std::deque<int64_t>& RateLimiter::prune(const std::string& key, int64_t now)
{
    // An unseen key gets an empty entry here, even from allows; the occasional sweep in takeAll
    // removes it.
    auto& events = m_events[key];
    // Dropping from the front relies on times being appended in order, oldest first.
    while (!events.empty() && events.front() <= now - kLongestWindow)
        events.pop_front();
    return events;
}

bool RateLimiter::allowsLocked(
    const std::string& key, int limit, int64_t window, int64_t now, int* retryAfter)
{
    const auto& events = prune(key, now);
    std::vector<int64_t> recent;
    std::copy_if(events.begin(), events.end(), std::back_inserter(recent),
        [&](int64_t at) { return at > now - window; });
    if (static_cast<int>(recent.size()) < limit)
        return true;
    // add can push the count past the limit, so the oldest event is not always the one to wait
    // for. With limit 3, window 60, events at 100, 110, 120 and 130 and now 140, index 4 - 3 = 1
    // picks 110, which leaves at 170: a wait of 30. A larger value already in retryAfter is kept.
    if (retryAfter) {
        // The event that must leave the window before one more fits.
        const int64_t leaves = recent[recent.size() - static_cast<size_t>(limit)] + window;
        *retryAfter = std::max(*retryAfter, static_cast<int>(std::max<int64_t>(1, leaves - now)));
    }
    return false;
}

bool RateLimiter::allows(
    const std::string& key, int limit, int64_t window, int64_t now, int* retryAfter)
{
    std::lock_guard lock(m_mutex);
    return allowsLocked(key, limit, window, now, retryAfter);
}

bool RateLimiter::take(
    const std::string& key, int limit, int64_t window, int64_t now, int* retryAfter)
{
    return takeAll({{key, limit, window}}, now, retryAfter);
}

bool RateLimiter::takeAll(const std::vector<Limit>& limits, int64_t now, int* retryAfter)
{
    std::lock_guard lock(m_mutex);
    // Now and then, forget the keys nothing happened to for a day.
    if (++m_visits % 4096 == 0)
        std::erase_if(m_events, [&](const auto& entry) {
            return entry.second.empty() || entry.second.back() <= now - kLongestWindow;
        });
    bool allowed = true;
    // The call stands before && so that every limit is checked even after a refusal, letting
    // retryAfter reach the longest wait.
    for (const auto& l : limits)
        allowed = allowsLocked(l.key, l.limit, l.window, now, retryAfter) && allowed;
    if (allowed)
        for (const auto& l : limits)
            m_events[l.key].push_back(now);
    return allowed;
}

void RateLimiter::add(const std::string& key, int64_t now)
{
    std::lock_guard lock(m_mutex);
    m_events[key].push_back(now);
}

void RateLimiter::clear(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_events.erase(key);
}

void RateLimiter::reset()
{
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

} // namespace tarnwick::service
