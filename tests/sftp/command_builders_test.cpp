// The file-operation commands, built by the backend and run for real by a POSIX shell against
// names chosen to break naive quoting.
#include "app_api.h"
#include "bindings/core_lib.h"
#include "bindings/errors.h"
#include "support/run_task.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::bindings;
namespace fs = std::filesystem;

namespace {

// Creates files and folders with awkward names in a temporary folder, runs the built commands
// there, and judges them by the resulting files, not by the command text. The names hold spaces,
// quotes, leading dashes, wildcards, line breaks and command substitutions. A substitution that a
// shell did carry out would leave a file called "pwned", which untouched() looks for at the end of
// the tests that run commands. Fixtures are packed and unpacked through runProgram(), apart from
// the commands under test.
const std::vector<std::string> kHostileNames = {
    "with space",
    "it's",
    "-rf",
    "--help",
    "$(touch pwned)",
    "`touch pwned`",
    "new\nline",
    "a\"b\\c",
    "*",
    "semi;colon&",
    "[1]",
    "ünïcødé",
    "-",
    "tab\there",
    "!bang",
};

// A status of -1 stands for a shell that did not exit normally, so it cannot be mistaken for an
// exit code of 0.
struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

Run runShell(const std::string& command, const fs::path& cwd, const QString& shell = "/bin/sh")
{
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(cwd.string()));
    // The command travels as a single argument after -c, so this shell is the first to interpret
    // its quoting.
    p.start(shell, {"-c", QString::fromStdString(command)});
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
        p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

// Runs a program without a shell (for preparing fixtures).
void runProgram(const QString& program, const QStringList& args, const fs::path& cwd)
{
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(cwd.string()));
    p.start(program, args);
    // A fatal assertion leaves just this function; the caller carries on with the failure
    // recorded.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

void writeFile(const fs::path& path, const std::string& content)
{
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // any command starts.
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as an empty string, so comparing with expected text fails without a
// separate check for existence.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Nothing ran that should not have: no file named "pwned" appeared anywhere.
bool untouched(const fs::path& root)
{
    // The whole file name must match. A folder called "$(touch pwned)" is therefore no hit, while
    // a file "pwned" at any depth is.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename() == "pwned")
            return false;
    return true;
}

std::string firstWord(const std::string& command)
{
    // Without a space find() gives npos, and substr() then returns the whole command.
    return command.substr(0, command.find(' '));
}

class CommandBuilders : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once for the suite and skips the start when the library is already up in this
        // process.
        if (!CoreLib::instance().isReady())
            test::run(CoreLib::init());
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = fs::path(m_dir.path().toStdString());
    }

    // Each test gets its own fixture object and so a new, empty folder, which is removed with the
    // object.
    QTemporaryDir m_dir;
    fs::path m_root;
};

} // namespace

// The change-folder command is typed into a login shell (bash here), not run by sh.
TEST_F(CommandBuilders, ChangeFolderReachesEveryName)
{
    for (const auto& name : kHostileNames) {
        const fs::path folder = m_root / name;
        fs::create_directory(folder);
        const auto command = api::sftp::cdCommand(folder.string());
        // pwd runs just when cd succeeded. Its output is compared whole, so a line break inside a
        // name has to come through as well.
        const auto run = runShell(command + " && pwd", m_root, "/bin/bash");
        EXPECT_EQ(run.status, 0) << command << run.err;
        EXPECT_EQ(run.out, folder.string() + "\n") << command;
    }
    // A folder path that ends with "/" is the same folder.
    const auto run = runShell(
        api::sftp::cdCommand((m_root / "-rf").string() + "/") + " && pwd", m_root, "/bin/bash");
    // Uses the "-rf" folder left by the loop; the shell reports its path without the final slash.
    EXPECT_EQ(run.out, (m_root / "-rf").string() + "\n");
    EXPECT_TRUE(untouched(m_root));
}

// Typed into an interactive bash on a terminal, as the app types it: control characters in a
// name must reach the folder name, not the line editor (Ctrl-U erasing the line, Ctrl-C, Ctrl-V
// quoting the next key, the end of a bracketed paste, Tab completing).
TEST_F(CommandBuilders, ChangeFolderTypedIntoATerminalActsOnNoKey)
{
    if (!fs::exists("/bin/bash"))
        GTEST_SKIP() << "no bash here";
    // Each name would do something if its control character reached the line editor. In the first,
    // Ctrl-U would wipe the start of the cd command and leave "touch pwned", with # turning the
    // rest of the line into a comment.
    const std::vector<std::string> names
        = {"x\x15touch pwned #", "c\x03touch pwned", "v\x16\rtouch pwned #",
            "p\x1b[201~touch pwned\r", "del\x7fx", "tab\tname", "nl\ntouch pwned"};
    std::string typed;
    // Every name gets three lines, each ended by the carriage return that Enter sends: enter the
    // folder, write the shell's folder to result-0, result-1 and so on, then go to "/". After that
    // last step a failed cd records "/" and not the folder of the name before.
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path folder = m_root / names[i];
        ASSERT_TRUE(fs::create_directory(folder));
        typed += api::sftp::cdCommand(folder.string()) + "\r";
        typed
            += "printf %s \"$PWD\" > " + (m_root / ("result-" + std::to_string(i))).string() + "\r";
        typed += "cd /\r";
    }
    // Ends bash, which the wait below depends on.
    typed += "exit\r";

    int master = -1;
    // Returns in both processes. The child has the new terminal as its input, output and error,
    // and the parent holds the other end in `master`.
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    // The environment keeps personal shell and key settings out of the test. _exit() is reached
    // just when bash could not be started, and leaves without running the test program's own
    // cleanup in the child.
    if (child == 0) {
        ::chdir(m_root.c_str());
        ::setenv("HOME", m_root.c_str(), 1);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("INPUTRC", "/dev/null", 1);
        ::execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Bash echoes what is typed. If nobody read it, the terminal's buffer could fill, bash would
    // block on output and stop taking input, and the writing loop below would hang.
    std::thread reader([master] {
        char buffer[4096];
        while (::read(master, buffer, sizeof buffer) > 0) { }
    });
    // A write may take just part of the text, so the loop goes on from where the last one stopped.
    for (size_t at = 0; at < typed.size();) {
        const ssize_t n = ::write(master, typed.data() + at, typed.size() - at);
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // waitpid() gives 0 while bash is still running; any other answer ends the loop.
    while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A child already collected by the loop makes this call return -1, so 0 means that the
    // deadline passed. The kill ends bash, and the blocking wait collects it.
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "bash did not finish the typed commands";
    }
    reader.join(); // The terminal reads its end once bash is gone.
    ::close(master);

    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(readFile(m_root / ("result-" + std::to_string(i))), (m_root / names[i]).string())
            << api::sftp::cdCommand((m_root / names[i]).string());
    EXPECT_TRUE(untouched(m_root));
}

TEST_F(CommandBuilders, PasteCopiesAndMovesEachPair)
{
    // Copying and moving use separate folders, so the second round meets nothing left by the
    // first.
    for (const bool move : {false, true}) {
        const fs::path from = m_root / (move ? "move from $(touch pwned)" : "copy from '-x'");
        const fs::path to = m_root / (move ? "-move to" : "copy to *");
        fs::create_directories(from);
        fs::create_directories(to);
        std::vector<std::string> sources, targets;
        for (const auto& name : kHostileNames) {
            const fs::path source = from / name;
            // Each source is a folder with a file of the same name inside, so copying has to be
            // recursive.
            fs::create_directory(source);
            writeFile(source / name, "content of " + name);
            sources.push_back(source.string());
            // Targets have new names, which checks the pairing: the file in "-rf" must arrive as
            // "-rf copy/-rf".
            targets.push_back((to / (name + " copy")).string());
        }
        const auto command = api::sftp::pasteCommand(sources, targets, move);
        EXPECT_EQ(firstWord(command), move ? "mv" : "cp");
        const auto run = runShell(command, m_root);
        ASSERT_EQ(run.status, 0) << command << run.err;
        for (size_t i = 0; i < sources.size(); ++i) {
            const auto& name = kHostileNames[i];
            EXPECT_EQ(readFile(fs::path(targets[i]) / name), "content of " + name) << name;
            EXPECT_EQ(fs::exists(sources[i]), !move) << name;
        }
        // The count catches extra entries that the checks by name would miss.
        EXPECT_EQ(std::distance(fs::directory_iterator(to), fs::directory_iterator()),
            static_cast<long>(kHostileNames.size()));
    }
    EXPECT_TRUE(untouched(m_root));
    // Two sources with one target cannot be paired, so the builder must throw and not drop one.
    EXPECT_THROW(api::sftp::pasteCommand({"/a", "/b"}, {"/c"}, false), std::exception);
}

TEST_F(CommandBuilders, CompressPacksExactlyTheNamedEntries)
{
    const fs::path folder = m_root / "pack $(touch pwned) here";
    fs::create_directories(folder);
    for (const auto& name : kHostileNames)
        writeFile(folder / name, "packed " + name);
    // One of the packed names is "*". If a shell expanded it, this file would end up in the
    // archive too.
    writeFile(folder / "left out", "not packed");
    const std::string archive = "-my 'archive'.tar.gz";
    const auto command = api::sftp::compressCommand(folder.string(), kHostileNames, archive);
    EXPECT_EQ(firstWord(command), "tar");
    // The shell starts in the parent folder, yet the archive must appear inside `folder`, so the
    // command has to deal with the location itself.
    const auto run = runShell(command, m_root);
    ASSERT_EQ(run.status, 0) << command << run.err;
    ASSERT_TRUE(fs::is_regular_file(folder / archive));

    const fs::path out = m_root / "unpacked";
    fs::create_directories(out);
    // Unpacks into an empty folder with no shell involved, so what is found there comes from the
    // archive alone.
    runProgram("tar", {"-x", "-z", "-f", QString::fromStdString((folder / archive).string())}, out);
    for (const auto& name : kHostileNames)
        EXPECT_EQ(readFile(out / name), "packed " + name) << name;
    EXPECT_FALSE(fs::exists(out / "left out"));
    EXPECT_TRUE(untouched(m_root));
}

TEST_F(CommandBuilders, ExtractUnpacksEachKindIntoTheFolder)
{
    // `singleFile` marks the formats that compress one stream and do not unpack a set of named
    // members.
    struct Kind {
        std::string suffix;
        std::string program;
        bool singleFile;
        QString packOption; // tar's compression option.
    };
    // ".TGZ" checks that letter case in the suffix does not matter. Plain ".tar" passes
    // --no-auto-compress so that the packing call has a real option in that place for each tar
    // kind.
    const std::vector<Kind> kinds = {
        {".tar.gz", "tar", false, "-z"},
        {".TGZ", "tar", false, "-z"},
        {".tar.bz2", "tar", false, "-j"},
        {".tar.xz", "tar", false, "-J"},
        {".tar", "tar", false, "--no-auto-compress"},
        {".zip", "unzip", false, {}},
        {".gz", "gzip", true, {}},
        {".bz2", "bzip2", true, {}},
        {".xz", "xz", true, {}},
    };
    const std::string inner = "-inner $(touch pwned) 'x'";
    for (const auto& kind : kinds) {
        const fs::path folder = m_root / ("-into [1] " + kind.suffix);
        fs::create_directories(folder);
        const std::string archiveName = "*$(touch pwned)'" + inner + kind.suffix;
        // The work folder is rebuilt on each call, so it holds just the member being packed. The
        // single-file formats need a shell for the redirection; program, member and archive go in
        // as $0, $1 and $2, so the shell does not parse the names.
        const auto pack = [&](const std::string& member, const std::string& name) {
            const fs::path work = m_root / "work";
            fs::remove_all(work);
            fs::create_directories(work);
            writeFile(work / member, "fresh " + kind.suffix);
            const QString archive = QString::fromStdString((folder / name).string());
            const QString path = QString::fromStdString("./" + member);
            if (kind.singleFile)
                runProgram("sh",
                    {"-c", "\"$0\" -c -- \"$1\" > \"$2\"", QString::fromStdString(kind.program),
                        path, archive},
                    work);
            else if (kind.program == "unzip")
                runProgram("zip", {"-q", archive, "--", QString::fromStdString(member)}, work);
            else
                runProgram("tar", {"-c", kind.packOption, "-f", archive, "--", path}, work);
        };
        pack(inner, archiveName);
        // A decoy that a wildcard reading of the archive's name would also unpack.
        pack("decoy", "x" + archiveName.substr(1));
        // A file of the same name is replaced.
        const fs::path result = folder
            / (kind.singleFile ? archiveName.substr(0, archiveName.size() - kind.suffix.size())
                               : inner);
        // For ".gz" the result is the archive's name without those three characters; for tar and
        // zip it is the packed member. The old content must give way without the command stopping
        // to ask.
        writeFile(result, "stale");

        const auto command = api::sftp::extractCommand(folder.string(), archiveName);
        ASSERT_TRUE(command) << kind.suffix;
        EXPECT_EQ(firstWord(*command), kind.program);
        const auto run = runShell(*command, m_root);
        EXPECT_EQ(run.status, 0) << *command << run.err;
        EXPECT_EQ(readFile(result), "fresh " + kind.suffix) << *command;
        // The three entries are the archive, the decoy and the result. The archive must therefore
        // survive its own extraction, and an unpacked decoy would make a fourth.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3)
            << *command;
    }
    EXPECT_TRUE(untouched(m_root));
}

TEST_F(CommandBuilders, ExtractOffersNothingForOtherFiles)
{
    // ".gz" and ".tar.gz" are suffixes with no name in front, and "gz" has no dot. Nothing is run
    // here; the answer is simply no command.
    for (const std::string name : {"notes.txt", "archive", ".gz", ".tar.gz", "photo.jpg", "gz"})
        EXPECT_EQ(api::sftp::extractCommand("/srv", name), std::nullopt) << name;
}
