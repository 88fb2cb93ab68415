// Where downloads may write on this computer: names from the server, links planted in the
// target folder, and files that appear under their final name only when complete.
#include "bridge/core_error.h"
#include "sftp/local_destination.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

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
        m_root = fs::temp_directory_path()
            / ("local_destination_" + std::to_string(::getpid()) + "_"
                + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "target");
        fs::create_directories(m_root / "outside");
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
};

} // namespace

TEST_F(LocalDestinationTest, RefusesUnsafeNames)
{
    LocalDestination target((m_root / "target").string());
    const std::vector<std::string> unsafe
        = {"", ".", "..", "a/b", "/etc", "../outside", std::string("a\0b", 3)};
    for (const auto& name : unsafe) {
        EXPECT_THROW(LocalDestination::checkName(name), CoreError) << name;
        EXPECT_THROW(target.subFolder(name), CoreError) << name;
        EXPECT_THROW(target.createFile(name), CoreError) << name;
    }
    for (const std::string name : {"...", ".hidden", "with space", "-rf", "ünï"})
        EXPECT_NO_THROW(LocalDestination::checkName(name)) << name;
    EXPECT_EQ(
        std::distance(fs::directory_iterator(m_root / "target"), fs::directory_iterator()), 0);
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
    auto again = target.subFolder("sub"); // An existing folder is merged into.
    EXPECT_EQ(again.path(), (m_root / "target" / "sub").string());
    std::ofstream(m_root / "target" / "sub" / "kept") << "old";
    {
        auto file = folder.createFile("kept");
        file.write("partial", 7);
        EXPECT_EQ(readFile(m_root / "target" / "sub" / "kept"), "old");
        // Dropped before commit: a broken transfer.
    }
    EXPECT_EQ(readFile(m_root / "target" / "sub" / "kept"), "old");
    EXPECT_EQ(
        std::distance(fs::directory_iterator(m_root / "target" / "sub"), fs::directory_iterator()),
        1);
    auto file = folder.createFile("kept");
    file.write("complete", 8);
    file.commit();
    EXPECT_EQ(readFile(m_root / "target" / "sub" / "kept"), "complete");
}

// A large download passes from the page cache to aligned direct writes partway and back for
// its tail: every byte lands in order, whatever the sizes of the pieces it came in.
TEST_F(LocalDestinationTest, LargeFilesKeepEveryByteAcrossDirectWrites)
{
    using File = LocalDestination::PartialFile;
    const size_t size = File::kBufferedPart + 2 * File::kDirectBlock + 12345;
    std::string content(size, '\0');
    uint32_t x = 2463534242u;
    for (auto& c : content) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    LocalDestination target((m_root / "target").string());
    // Pieces of odd sizes, so that none of the block edges falls between two of them.
    for (const size_t piece : {size_t {1000003}, size_t {32768}, size}) {
        auto file = target.createFile("large");
        for (size_t at = 0; at < size; at += piece)
            file.write(content.data() + at, std::min(piece, size - at));
        // Where the file system takes direct writes, they are in use by now.
        const int probe = ::open((m_root / "target").c_str(), O_RDONLY | O_DIRECTORY);
        const int direct = ::openat(probe, "probe", O_WRONLY | O_CREAT | O_DIRECT, 0600);
        if (direct >= 0) {
            EXPECT_TRUE(file.writesDirect()) << piece;
        }
        ::close(direct);
        ::unlinkat(probe, "probe", 0);
        ::close(probe);
        file.commit();
        ASSERT_EQ(fs::file_size(m_root / "target" / "large"), size) << piece;
        EXPECT_TRUE(readFile(m_root / "target" / "large") == content) << piece;
    }

    // Dropped halfway through its direct writes: nothing is left behind.
    {
        auto file = target.createFile("broken");
        file.write(content.data(), File::kBufferedPart + File::kDirectBlock + 100);
    }
    EXPECT_FALSE(fs::exists(m_root / "target" / "broken"));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(m_root / "target"), fs::directory_iterator()), 1);
}
