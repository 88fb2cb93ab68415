// Where downloads may write on this computer: names from the server, links planted in the
// target folder, and files that appear under their final name only when complete.
#include "bridge/core_error.h"
#include "sftp/local_destination.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tarnwick::core;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LocalDestinationTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() /
                 ("local_destination_" + std::to_string(::getpid()) + "_" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "target");
        fs::create_directories(m_root / "outside");
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
};

}  // namespace

TEST_F(LocalDestinationTest, RefusesUnsafeNames)
{
    LocalDestination target((m_root / "target").string());
    const std::vector<std::string> unsafe = {"", ".", "..", "a/b", "/etc", "../outside",
                                             std::string("a\0b", 3)};
    for (const auto& name : unsafe) {
        EXPECT_THROW(LocalDestination::checkName(name), CoreError) << name;
        EXPECT_THROW(target.subFolder(name), CoreError) << name;
        EXPECT_THROW(target.createFile(name), CoreError) << name;
    }
    for (const std::string name : {"...", ".hidden", "with space", "-rf", "ünï"})
        EXPECT_NO_THROW(LocalDestination::checkName(name)) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root / "target"), fs::directory_iterator()), 0);
}

TEST_F(LocalDestinationTest, NeverFollowsALinkOutOfTheTarget)
{
    fs::create_directory_symlink(m_root / "outside", m_root / "target" / "linked");
    LocalDestination target((m_root / "target").string());
    EXPECT_THROW(target.subFolder("linked"), CoreError);

    // A link in the place of a file is replaced, not written through.
    std::ofstream(m_root / "outside" / "victim") << "untouched";
    fs::create_symlink(m_root / "outside" / "victim", m_root / "target" / "file");
    auto file = target.createFile("file");
    file.write("new", 3);
    file.commit();
    EXPECT_EQ(readFile(m_root / "outside" / "victim"), "untouched");
    EXPECT_FALSE(fs::is_symlink(m_root / "target" / "file"));
    EXPECT_EQ(readFile(m_root / "target" / "file"), "new");
}

TEST_F(LocalDestinationTest, FilesAppearOnlyWhenComplete)
{
    LocalDestination target((m_root / "target").string());
    auto folder = target.subFolder("sub");
    auto again = target.subFolder("sub");  // An existing folder is merged into.
    EXPECT_EQ(again.path(), (m_root / "target" / "sub").string());
    std::ofstream(m_root / "target" / "sub" / "kept") << "old";
    {
        auto file = folder.createFile("kept");
        file.write("partial", 7);
        EXPECT_EQ(readFile(m_root / "target" / "sub" / "kept"), "old");
        // Dropped before commit: a broken transfer.
    }
    EXPECT_EQ(readFile(m_root / "target" / "sub" / "kept"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root / "target" / "sub"),
                            fs::directory_iterator()), 1);
    auto file = folder.createFile("kept");
    file.write("complete", 8);
    file.commit();
    EXPECT_EQ(readFile(m_root / "target" / "sub" / "kept"), "complete");
}
