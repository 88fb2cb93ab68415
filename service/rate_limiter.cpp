#include "rate_limiter.h"

#include <algorithm>

namespace tarnwick::service {

namespace {

// Windows never exceed a day; anything older is dropped on every visit.
constexpr int64_t kLongestWindow = 24 * 3600;

} // namespace

std::deque<int64_t>& RateLimiter::prune(const std::string& key, int64_t, int64_t now)
{
    auto& events = m_events[key];
    while (!events.empty() && events.front() <= now - kLongestWindow)
        events.pop_front();
    return events;
}

bool RateLimiter::allows(
    const std::string& key, int limit, int64_t window, int64_t now, int* retryAfter)
{
    std::lock_guard lock(m_mutex);
    const auto& events = prune(key, window, now);
    const auto inWindow = std::count_if(
        events.begin(), events.end(), [&](int64_t at) { return at > now - window; });
    if (inWindow < limit)
        return true;
    if (retryAfter) {
        // The oldest event inside the window that must leave it before one more fits.
        std::deque<int64_t> recent;
        std::copy_if(events.begin(), events.end(), std::back_inserter(recent),
            [&](int64_t at) { return at > now - window; });
        const int64_t leaves = recent[static_cast<size_t>(inWindow - limit)] + window;
        *retryAfter = static_cast<int>(std::max<int64_t>(1, leaves - now));
    }
    return false;
}

bool RateLimiter::take(
    const std::string& key, int limit, int64_t window, int64_t now, int* retryAfter)
{
    if (!allows(key, limit, window, now, retryAfter))
        return false;
    add(key, now);
    return true;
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
