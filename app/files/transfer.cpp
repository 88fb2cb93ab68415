/*
 * Works out what the transfer list shows of a transfer from its current fields, without changing
 * them: a short name, the finished share and the time left.
 */
#include "transfer.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

std::string lastSegment(const std::string& path)
{
    std::string last;
    size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            last = path.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? path : last;
}

std::string Transfer::name() const
{
    if (tree)
        return tree->name;
    return lastSegment(source);
}

std::optional<double> Transfer::fraction() const
{
    if (status == TransferStatus::done)
        return 1.0;
    // The clamp keeps the share at 1 if done runs past total.
    if (total > 0)
        return std::clamp(double(done) / double(total), 0.0, 1.0);
    return std::nullopt;
}

std::optional<std::chrono::seconds> Transfer::remaining() const
{
    if (status != TransferStatus::running || !speed || *speed <= 0)
        return std::nullopt;
    // 15 MB left at 2 MB/s is 7.5, given as 8.
    const double left = double(total - done) / *speed;
    return std::chrono::seconds(int64_t(std::ceil(left)));
}

} // namespace tarnwick
