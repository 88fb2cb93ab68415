/*
 * Turns the counts of a profile's contents into a phrase for the user, and into a number that
 * picks the verb form after it. `describe` and `nounCount` must agree on what counts as plural, so
 * a change to the wording of one kind may need a change in both.
 */
#include "profile_summary.h"

#include "l10n/localization.h"

#include "protocol_types.h"

#include <QStringList>

namespace tarnwick {

ProfileSummary ProfileSummary::ofUnsynced(const protocol::SyncUnsynced& u)
{
    // Filled by position, so the order must match the field declarations; `kept` stays false.
    return {u.servers, u.credentials, u.forwards, u.notes, u.scripts, u.files, u.others};
}

bool ProfileSummary::isNotEmpty() const
{
    // Summed in 64 bits, as a 32-bit sum could wrap to 0, for example 4294967295 + 1.
    return (uint64_t(servers) + credentials + forwards + notes + scripts + files + others) != 0;
}

namespace {

struct CountText {
    const char16_t* one;
    const char16_t* before; // English plural: before the count
    const char16_t* after; // English plural: after the count
    const char16_t* zh; // Chinese: after the count
};

} // namespace

QString ProfileSummary::describe() const
{
    const CountText texts[] = {
        {u"1 server", u"", u" servers", u" 台服务器"},
        {u"1 credential", u"", u" credentials", u" 条凭据"},
        {u"forwarding rules for 1 server", u"forwarding rules for ", u" servers",
            u" 台服务器的转发规则"},
        {u"1 note", u"", u" notes", u" 篇笔记"},
        {u"1 script", u"", u" scripts", u" 条脚本"},
        {u"1 file", u"", u" files", u" 个文件"},
        {u"1 other item", u"", u" other items", u" 项其他内容"},
    };
    // Same order as `texts`, since one index reads both: `forwards` of 3 gives "forwarding rules
    // for 3 servers".
    const uint32_t counts[] = {servers, credentials, forwards, notes, scripts, files, others};
    const bool zh = currentLocalizations().localeName() == u"zh";
    QStringList parts;
    for (size_t i = 0; i < std::size(counts); ++i) {
        const uint32_t n = counts[i];
        if (n == 0)
            continue;
        const QString number = QString::number(n);
        if (zh)
            parts << number + QString::fromUtf16(texts[i].zh);
        else if (n == 1)
            parts << QString::fromUtf16(texts[i].one);
        else
            parts << QString::fromUtf16(texts[i].before) + number
                    + QString::fromUtf16(texts[i].after);
    }
    return parts.join(zh ? QStringLiteral("、") : QStringLiteral(", "));
}

qint64 ProfileSummary::nounCount() const
{
    // Forwards add 2 whatever their count, because "forwarding rules for 1 server" is still
    // plural. One note alone gives 1, one server and one note give 2, and nothing at all gives 0.
    const qint64 total
        = qint64(servers) + credentials + notes + scripts + files + others + (forwards ? 2 : 0);
    const int kinds = (servers != 0) + (credentials != 0) + (forwards != 0) + (notes != 0)
        + (scripts != 0) + (files != 0) + (others != 0);
    return kinds > 1 ? std::max<qint64>(total, 2) : total;
}

} // namespace tarnwick
