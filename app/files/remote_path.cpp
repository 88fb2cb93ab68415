/*
 * Turns byte counts, durations and timestamps into short display text, and splits, joins and
 * checks slash-separated paths. The functions keep no state of their own and work on the strings
 * alone, so a path need not exist. formatDuration and validateFileName word their text through tx,
 * which takes an English and a Chinese form.
 */
#include "remote_path.h"

#include "l10n/localization.h"

#include <QDateTime>

#include <cmath>

namespace tarnwick {

QString formatBytes(int64_t bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    // The limit of 4 keeps the index inside kUnits, so 2048 TB stays in TB.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // About three significant digits: 1536 gives 1.50 KB, 20 MB gives 20.0 MB.
    const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
    return QString::number(value, 'f', decimals) + u' ' + QLatin1String(kUnits[unit]);
}

QString formatDuration(std::chrono::duration<double> duration)
{
    const auto s = int64_t(std::floor(duration.count()));
    if (s < 60)
        return QString::number(s) + tx(u" s", u" 秒");
    // Minutes round up, so 61 s gives (61 + 59) / 60 = 2.
    if (s < 3600)
        return QString::number((s + 59) / 60) + tx(u" min", u" 分钟");
    // From an hour on, leftover seconds are dropped.
    const int64_t h = s / 3600;
    const int64_t m = (s % 3600) / 60;
    if (m == 0)
        return QString::number(h) + tx(u" h", u" 小时");
    return QString::number(h) + tx(u" h ", u" 小时 ") + QString::number(m) + tx(u" min", u" 分钟");
}

QString formatModified(int64_t unixSeconds)
{
    if (unixSeconds < 1)
        return QStringLiteral("—");
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(unixSeconds * 1000).toLocalTime();
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::string joinRemote(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string parentOf(const std::string& path)
{
    // One trailing slash is ignored: "/a/b/" gives "/a". A slash at position 0 falls through to
    // the root.
    std::string p = path;
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto k = p.rfind('/');
    if (k != std::string::npos && k > 0)
        return p.substr(0, k);
    return "/";
}

std::string baseName(const std::string& path)
{
    std::string last;
    size_t start = 0;
    // Empty segments are skipped, so "/a/b//" gives "b".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            last = path.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? "/" : last;
}

std::string unusedName(const std::string& name, const std::set<std::string>& taken)
{
    if (!taken.contains(name))
        return name;
    // The search starts at 1 so ".profile" counts as all stem; the first dot after that splits, so
    // "a.tar.gz" becomes "a (1).tar.gz".
    const auto dot = name.size() > 1 ? name.find('.', 1) : std::string::npos;
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int n = 1;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!taken.contains(candidate))
            return candidate;
    }
}

std::optional<QString> validateFileName(const QString& name)
{
    if (name.isEmpty())
        return tx(u"Enter a name", u"请输入名称");
    if (name.contains(u'/'))
        return tx(u"A name cannot contain /", u"名称里不能有 /");
    if (name == u"." || name == u"..")
        return tx(u"That name cannot be used", u"这个名称不可用");
    return std::nullopt;
}

} // namespace tarnwick
