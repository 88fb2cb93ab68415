// Byte counts, durations, times, remote paths, free names, name checks and permission texts.
#include "files/permissions.h"
#include "files/remote_path.h"
#include "files/transfer.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// Texts are checked in English.
const bool kEnglish = [] {
    // Runs while the constant is initialized, ahead of the test bodies, so the expected units and
    // messages below match without each test choosing a language.
    tarnwick::useLocalizations(tarnwick::AppLocalizationsEn());
    return true;
}();

} // namespace

using namespace tarnwick;
using namespace std::chrono_literals;

TEST(RemotePath, FormatBytes)
{
    // From 1024 up three significant digits are kept: 1.00, 10.0, 100. Rounding does not move a
    // value to the next unit, so 1048575, one byte short of a megabyte, reads 1024 KB. TB is the
    // last unit tested, with 2^50 still shown as 1024 TB, and a negative count stays in plain
    // bytes.
    const std::pair<int64_t, const char*> cases[] = {{0, "0 B"}, {1023, "1023 B"},
        {1024, "1.00 KB"}, {1536, "1.50 KB"}, {10240, "10.0 KB"}, {102400, "100 KB"},
        {1048575, "1024 KB"}, {1048576, "1.00 MB"}, {-5, "-5 B"}, {int64_t(1) << 50, "1024 TB"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(formatBytes(n), QString::fromUtf8(text)) << n;
}

TEST(RemotePath, FormatDuration)
{
    // Seconds are cut (59.9 gives 59), minutes below an hour are rounded up (61 gives 2, 3599
    // gives 60), and from 3600 on the minutes are cut again: 7199 is 1 h 59 min 59 s and loses its
    // seconds.
    const std::pair<double, const char*> cases[] = {{59, "59 s"}, {60, "1 min"}, {61, "2 min"},
        {3599, "60 min"}, {3600, "1 h"}, {3660, "1 h 1 min"}, {7199, "1 h 59 min"}, {59.9, "59 s"}};
    for (const auto& [s, text] : cases)
        EXPECT_EQ(formatDuration(std::chrono::duration<double>(s)), QString::fromUtf8(text)) << s;
}

TEST(RemotePath, FormatModified)
{
    EXPECT_EQ(formatModified(0), QStringLiteral("—"));
    // Built in local time, so the round trip through epoch seconds gives the same text in whatever
    // zone the test runs. The 42 seconds are dropped.
    const QDateTime local(QDate(2024, 3, 3), QTime(9, 5, 42));
    EXPECT_EQ(formatModified(local.toSecsSinceEpoch()), QStringLiteral("2024-03-03 09:05"));
}

TEST(RemotePath, JoinParentBase)
{
    EXPECT_EQ(joinRemote("/", "a"), "/a");
    EXPECT_EQ(joinRemote("/srv", "a"), "/srv/a");
    EXPECT_EQ(joinRemote("", "a"), "/a");
    // A trailing slash does not count as a level, and both the root and a bare name have the root
    // as parent.
    const std::pair<const char*, const char*> parents[]
        = {{"/home/u", "/home"}, {"/home/", "/"}, {"/", "/"}, {"a", "/"}};
    for (const auto& [p, want] : parents)
        EXPECT_EQ(parentOf(p), want) << p;
    EXPECT_EQ(baseName("/var/log/syslog"), "syslog");
    EXPECT_EQ(baseName("/"), "/");
    EXPECT_EQ(baseName("a//"), "a");
    // Unlike the slash-only cases above, this one also splits at backslashes.
    EXPECT_EQ(lastSegment("C:\\data\\report.txt"), "report.txt");
    EXPECT_EQ(lastSegment("/tmp/dir/"), "dir");
}

TEST(RemotePath, UnusedName)
{
    // The number goes before the extension, with .tar.gz kept whole, while a leading dot starts no
    // extension. Counting goes on past names already taken.
    EXPECT_EQ(unusedName("a.txt", {"a.txt"}), "a (1).txt");
    EXPECT_EQ(unusedName("a.tar.gz", {"a.tar.gz"}), "a (1).tar.gz");
    EXPECT_EQ(unusedName(".bashrc", {".bashrc"}), ".bashrc (1)");
    EXPECT_EQ(unusedName("notes", {"notes", "notes (1)"}), "notes (2)");
    EXPECT_EQ(unusedName("free", {"other"}), "free");
}

TEST(RemotePath, ValidateFileName)
{
    EXPECT_EQ(validateFileName(""), QStringLiteral("Enter a name"));
    EXPECT_EQ(validateFileName("a/b"), QStringLiteral("A name cannot contain /"));
    EXPECT_EQ(validateFileName(".."), QStringLiteral("That name cannot be used"));
    EXPECT_EQ(validateFileName("."), QStringLiteral("That name cannot be used"));
    // An empty optional means the name is accepted; only the exact names "." and ".." are refused
    // for their dots.
    EXPECT_FALSE(validateFileName(" ").has_value());
    EXPECT_FALSE(validateFileName("..a").has_value());
}

TEST(Permissions, ParseTexts)
{
    // The numbers are decimal modes: 420 is 0644, 2541 is 04755, 2468 is 04644 (capital S, no
    // execute bit) and 1023 is 01777. Nine or eleven characters give nothing, and an s in the last
    // place counts as the sticky bit.
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {{"-rw-r--r--", 420},
        {"drwxr-xr-x", 493}, {"-rwsr-xr-x", 2541}, {"-rwSr--r--", 2468}, {"drwxrwxrwt", 1023},
        {"-rw-r--rw", std::nullopt}, {"-rw-r--r--+", std::nullopt}, {"-Rw-r--r--", std::nullopt},
        {"-rw-r?-r--", std::nullopt}, {"-rwxrwxrws", 0777 | 01000}};
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parsePermissions(QString::fromUtf8(text)), want) << text;
    EXPECT_EQ(octalText(420), QStringLiteral("644"));
    EXPECT_EQ(octalText(8), QStringLiteral("010"));
    EXPECT_EQ(octalText(0), QStringLiteral("000"));
}

TEST(TransferFields, FractionAndRemaining)
{
    Transfer t;
    t.status = TransferStatus::running;
    EXPECT_FALSE(t.fraction().has_value());
    t.total = 100;
    t.done = 150;
    // 150 of 100 is held at 1.0.
    EXPECT_EQ(t.fraction(), 1.0);
    t.done = 25;
    EXPECT_EQ(t.fraction(), 0.25);
    EXPECT_FALSE(t.remaining().has_value());
    t.speed = 0;
    EXPECT_FALSE(t.remaining().has_value());
    t.total = 10'000'000;
    t.done = 0;
    t.speed = 3'000'000;
    // 10,000,000 at 3,000,000 a second is 3.33 s, rounded up.
    EXPECT_EQ(t.remaining(), 4s);
    t.status = TransferStatus::done;
    // A finished transfer is full even with a total of zero, and has no time left although its
    // speed is still set.
    t.total = 0;
    EXPECT_EQ(t.fraction(), 1.0);
    EXPECT_FALSE(t.remaining().has_value());
}
