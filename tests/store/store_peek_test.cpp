// A setting read from a profile database that is not the open one, as its file stands and
// writing nothing to it: what start-up reads of a profile that would not open.
#include "store_fixture.h"

#include "support/immutable_file.h"

#include <QDateTime>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

using namespace tarnwick;
using namespace tarnwick::bindings;
using tarnwick::test::run;

namespace {

class PeekSetting : public test::StoreTest {
protected:
    // Each file of the folder with its size and last change, to the nanosecond.
    std::map<QString, std::pair<qint64, qint64>> filesOf(const QString& name) const
    {
        std::map<QString, std::pair<qint64, qint64>> out;
        for (const QFileInfo& f : QDir(m_dir.path() + "/" + name).entryInfoList(QDir::Files))
            out[f.fileName()] = {f.size(), f.lastModified().toMSecsSinceEpoch()};
        return out;
    }
    std::optional<std::string> peek(const QString& name, const std::string& key = "language")
    {
        return run(api::settings::peekSetting(dbPath(name), key));
    }
};

TEST_F(PeekSetting, ReadsAProfileAsItStandsAndWritesNothingToIt)
{
    // A folder whose name reads as parts of a URI: it names no other file.
    const QString odd = "odd?mode=rwc#x%41";
    openProfile(odd);
    run(api::settings::setSetting("language", std::string("zh")));
    // Still the open profile, the value waits in its write-ahead log.
    ASSERT_GT(QFileInfo(QString::fromStdString(dbPath(odd)) + "-wal").size(), 0);
    EXPECT_EQ(peek(odd), "zh");
    openProfile("profile"); // Closes it.
    const auto before = filesOf(odd);
    EXPECT_EQ(peek(odd), "zh");
    EXPECT_EQ(peek(odd, "theme"), std::nullopt);
    EXPECT_EQ(filesOf(odd), before);

    // Its folder and file immutable, as a file system remounted read-only leaves them.
    const std::string folder = (m_dir.path() + "/" + odd).toStdString();
    const std::string file = dbPath(odd);
    if (const int error = test::setImmutable(file, true)) {
        std::cout << "[  SKIPPED ] files cannot be made immutable here: " << std::strerror(error)
                  << "\n";
    } else {
        ASSERT_EQ(test::setImmutable(folder, true), 0);
        EXPECT_EQ(peek(odd), "zh");
        EXPECT_EQ(filesOf(odd), before);
        test::setImmutable(folder, false);
        test::setImmutable(file, false);
    }

    // No file there: a failure, and none is made.
    EXPECT_FALSE(failureOf(api::settings::peekSetting(dbPath("nowhere"), "language")).empty());
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/nowhere"));
    QDir(m_dir.path()).mkpath("empty");
    EXPECT_FALSE(failureOf(api::settings::peekSetting(dbPath("empty"), "language")).empty());
    EXPECT_TRUE(filesOf("empty").empty());
}

} // namespace
