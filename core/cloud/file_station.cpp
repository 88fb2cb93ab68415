/*
 * Stores file contents under ids in one flat folder and moves files and whole trees in and out of
 * it. Downloads gather in incoming/<token> until adopt() renames them into content/, and uploads
 * are laid out in staging/<token> for as long as a Staged object lives. The protocol records carry
 * the names and folders that content/ does not. Ids, trees and download paths are checked as text
 * before they reach the file system, and add, adopt and saveTree undo their work when a step
 * throws. The current station is shared behind a mutex.
 */
#include "cloud/file_station.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/remote_path.h"
#include "store/file_failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::core {

namespace {

namespace fs = std::filesystem;
using station::fail;
using station::isPlainName;
using station::listFolder;
using station::openFolderAt;
using station::refusePath;
using station::relativeElements;
using station::statAt;

constexpr size_t kMaxIdLength = 128;
constexpr time_t kLeftoverAge = 24 * 60 * 60; // Seconds before an unfinished area is swept.

std::mutex g_currentMutex;
std::shared_ptr<FileStation> g_current; // Guarded by g_currentMutex.

// An empty folder stands for the top of the tree, so a top-level "a" stays "a" with no leading
// slash, and "b" inside it becomes "a/b".
std::string joinRelative(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

// "name (n).ext" for files, "name (n)" for folders.
std::string variantName(const std::string& name, int n, bool isFolder)
{
    const std::string suffix = " (" + std::to_string(n) + ")";
    // Only the last dot starts an extension, and a leading dot does not: with n = 2, "a.tar.gz"
    // becomes "a.tar (2).gz" and ".profile" becomes ".profile (2)".
    const auto dot = name.rfind('.');
    if (isFolder || dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// Trailing slashes dropped and "." / ".." resolved, as text.
std::string normalFolder(const std::string& folder)
{
    // lexically_normal keeps a trailing slash, which would leave the path's file name empty; the
    // loop drops it but spares the root "/". Links are not looked at: "/a/link/.." becomes "/a"
    // wherever the link leads.
    std::string out = fs::path(folder).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace

// The parts of a checked path below incoming/. resolveIncoming fills in the token and the entry
// only; adopt opens the folder itself, and discard does without it.
struct FileStation::Incoming {
    UniqueFd folder; // incoming/<token>
    std::string token;
    std::string entry; // A named entry inside, or empty for the folder itself.
};

FileStation::FileStation(const std::string& folder)
{
    station::checkAbsolute(folder);
    m_folder = normalFolder(folder);
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    if (ec)
        throwFileFailure(
            CoreLanguage::pick("无法创建文件站文件夹 ", "Cannot create the file station folder ")
                + m_folder,
            ec.value(), true);
    m_root = UniqueFd(::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_root.valid())
        fail("无法打开文件站文件夹 ", "Cannot open the file station folder ", m_folder, errno);
    m_content = openFolderAt(m_root.get(), "content", true);
    m_incoming = openFolderAt(m_root.get(), "incoming", true);
    m_staging = openFolderAt(m_root.get(), "staging", true);
    sweepOld(m_incoming.get());
    sweepOld(m_staging.get());
    // Here the prefix limits the sweep to unfinished partial files. Stored contents cannot match
    // it, since checkId refuses ids that begin with a dot.
    sweepOld(m_content.get(), ".tarnwick-");
}

void FileStation::open(const std::string& folder)
{
    // Built before the lock is taken: a folder that cannot be opened throws here and leaves the
    // current station in place, and callers of current() do not wait for the disk. Operations
    // under way keep the old station through their own pointer.
    auto station = std::make_shared<FileStation>(folder);
    std::lock_guard lock(g_currentMutex);
    g_current = std::move(station);
}

std::shared_ptr<FileStation> FileStation::current()
{
    std::lock_guard lock(g_currentMutex);
    if (!g_current)
        throw CoreError(CoreLanguage::pick("文件站尚未打开", "The file station is not open"));
    return g_current;
}

void FileStation::checkId(const std::string& id)
{
    // An id is used as a file name in content/. Without slashes and without a leading dot it
    // cannot leave that folder, be "." or "..", or name a partial file. 128 characters pass, 129
    // do not.
    const bool ok = !id.empty() && id.size() <= kMaxIdLength && id.front() != '.'
        && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || c == '-' || c == '_' || c == '.';
           });
    if (!ok) {
        std::string shown = id;
        // A NUL inside the id would end the message early wherever it is read as a C string.
        std::replace(shown.begin(), shown.end(), '\0', '?');
        throw CoreError(
            CoreLanguage::pick("无效的文件站文件 ID \"", "Not a valid station file id: \"") + shown
            + "\"");
    }
}

std::string FileStation::notPresentMessage()
{
    return CoreLanguage::pick(
        "这个文件的内容不在本机", "The contents of this file are not on this computer");
}

// --- adding -------------------------------------------------------------------------------------

std::string FileStation::newContentId() const
{
    return station::randomToken();
}

// Copies a file, or the regular files below a folder, into content/ under new ids and returns the
// records that describe the tree. The source is only read. If one file fails, those already copied
// are removed again and the error goes on to the caller.
protocol::StationAdded FileStation::add(const std::string& localPath)
{
    station::checkAbsolute(localPath);
    // Without its trailing slash, "/home/a/docs/" gives the name "docs" instead of an empty one.
    const std::string path = normalFolder(localPath);
    const std::string name = fs::path(path).filename().string();
    if (!isPlainName(name))
        throw CoreError(CoreLanguage::pick("无法添加 ", "Cannot add ") + localPath);
    // The chosen path itself may be a link the user picked; nothing below it is followed.
    UniqueFd top(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!top.valid())
        fail("无法读取 ", "Cannot read ", path, errno);
    // Asks the open descriptor, not the path, so the type tested below is that of the object
    // really opened.
    struct stat st { };
    if (::fstat(top.get(), &st) != 0)
        fail("无法读取 ", "Cannot read ", path, errno);

    protocol::StationAdded added;
    added.name = name;
    std::vector<std::string> made; // Ids written so far, removed again on failure.
    auto takeFile = [&](int from, const std::string& folder, const std::string& fileName,
                        const std::string& shown) {
        const std::string id = newContentId();
        const station::CopyNames names {shown,
            CoreLanguage::pick("文件站里的 ", "the file station's copy of ") + fileName, true};
        station::copyInto(from, m_content.get(), id, false, 0644, names, true);
        // Noted right after the copy, so that a failure further on removes this file too.
        made.push_back(id);
        struct stat copied { };
        // The copy is already in place, so a failed stat costs only the reported size, which is
        // then 0.
        const int64_t size
            = ::fstatat(m_content.get(), id.c_str(), &copied, AT_SYMLINK_NOFOLLOW) == 0
            ? static_cast<int64_t>(copied.st_size)
            : 0;
        added.files.push_back({id, folder, fileName, size});
    };
    try {
        if (S_ISREG(st.st_mode)) {
            // Reads block again from here (O_NONBLOCK only kept a FIFO from hanging the open).
            ::fcntl(top.get(), F_SETFL, 0);
            takeFile(top.get(), "", name, path);
            return added;
        }
        if (!S_ISDIR(st.st_mode))
            throw CoreError(CoreLanguage::pick("无法添加 ", "Cannot add ") + path
                + CoreLanguage::pick(": 既不是文件也不是文件夹", ": it is not a file or folder"));
        added.isFolder = true;
        // A lambda cannot name itself, so it is passed to itself as `self`. `relative` goes into
        // the records and counts from the added folder; `shown` is the full path and is used for
        // messages.
        auto walk = [&](auto& self, int folder, const std::string& relative,
                        const std::string& shown) -> void {
            for (const auto& child : listFolder(folder)) {
                struct stat cs { };
                if (!statAt(folder, child, cs))
                    fail("无法读取 ", "Cannot read ", joinPath(shown, child), errno);
                const std::string childRelative = joinRelative(relative, child);
                // A folder is recorded before its contents, so parents come ahead of children in
                // the list and empty folders are kept.
                if (S_ISDIR(cs.st_mode)) {
                    added.folders.push_back(childRelative);
                    UniqueFd sub = openFolderAt(folder, child, false);
                    self(self, sub.get(), childRelative, joinPath(shown, child));
                } else if (S_ISREG(cs.st_mode)) {
                    // The entry may have changed since statAt looked at it: O_NOFOLLOW makes the
                    // open fail on a link, and O_NONBLOCK keeps a pipe from hanging it.
                    UniqueFd from(::openat(
                        folder, child.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                    if (!from.valid())
                        fail("无法读取 ", "Cannot read ", joinPath(shown, child), errno);
                    ::fcntl(from.get(), F_SETFL, 0);
                    takeFile(from.get(), relative, child, joinPath(shown, child));
                } else {
                    ++added.skipped; // A symbolic link, device, pipe or socket.
                }
            }
        };
        walk(walk, top.get(), "", path);
        return added;
    } catch (...) {
        for (const auto& id : made)
            ::unlinkat(m_content.get(), id.c_str(), 0);
        throw;
    }
}

// --- downloads into the station ------------------------------------------------------------------

std::string FileStation::incoming()
{
    // A token already in use is retried with a new one. Ten collisions in a row are reported as an
    // error; a failure of another kind is reported at once.
    for (int attempt = 0;; ++attempt) {
        const std::string token = station::randomToken();
        if (::mkdirat(m_incoming.get(), token.c_str(), 0700) == 0)
            return m_folder + "/incoming/" + token;
        if (errno != EEXIST || attempt > 8)
            station::failWriting(
                "无法创建下载文件夹 ", "Cannot create a download folder in ", m_folder, errno);
    }
}

// Works on the text alone and opens nothing. It accepts <folder>/incoming/<token> with at most one
// entry after it: for a station in /s, "/s/incoming/<token>/a.txt" gives the entry "a.txt", while
// "/s/incoming/" and "/s/incoming/<token>/a/b" are refused.
FileStation::Incoming FileStation::resolveIncoming(const std::string& path) const
{
    const std::string prefix = m_folder + "/incoming/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        refusePath(path);
    std::vector<std::string> elements;
    // A path that cannot be split ends in the same refusal as the others, made with the whole path
    // instead of its tail.
    try {
        elements = relativeElements(path.substr(prefix.size()));
    } catch (const CoreError&) {
        refusePath(path);
    }
    const std::string& token = elements.front();
    // discard() and adopt() delete the folder of this name with all it holds, so it must have the
    // exact form of a token.
    const bool isToken = token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (!isToken || elements.size() > 2)
        refusePath(path);
    Incoming in;
    in.token = token;
    in.entry = elements.size() == 2 ? elements[1] : std::string();
    return in;
}

// Moves a finished download into content/ by renaming, so no bytes are copied, and incoming/ and
// content/ must be on one file system. On success the token's folder is removed together with its
// emptied folders and skipped entries; on failure it stays.
protocol::StationAdded FileStation::adopt(const std::string& incomingPath)
{
    Incoming in = resolveIncoming(incomingPath);
    in.folder = openFolderAt(m_incoming.get(), in.token, false);
    std::string entry = in.entry;
    if (entry.empty()) {
        // The path named just the token's folder, so the one item inside is the download. With
        // none or several there is no telling what to adopt.
        const auto names = listFolder(in.folder.get());
        if (names.empty())
            throw CoreError(CoreLanguage::pick("没有下载到任何内容", "Nothing was downloaded"));
        if (names.size() > 1)
            throw CoreError(
                CoreLanguage::pick("下载到的内容不止一项", "More than one item was downloaded"));
        entry = names.front();
    }
    struct stat st { };
    if (!statAt(in.folder.get(), entry, st))
        fail("无法读取 ", "Cannot read ", joinPath(incomingPath, entry), errno);

    protocol::StationAdded added;
    added.name = entry;
    // Files moved so far (by their place below the adopted folder), moved back on failure so
    // that a failed adoption keeps the download as it was.
    struct Moved {
        std::string relative;
        std::string name;
        std::string id;
    };
    std::vector<Moved> moved;
    auto takeFile = [&](int folder, const std::string& name, const std::string& relative,
                        int64_t size) {
        const std::string id = newContentId();
        // RENAME_NOREPLACE makes an id that is already taken an error instead of overwriting its
        // contents.
        if (::renameat2(folder, name.c_str(), m_content.get(), id.c_str(), RENAME_NOREPLACE) != 0)
            station::failWriting(
                "无法移入文件站: ", "Cannot move into the file station: ", name, errno);
        moved.push_back({relative, name, id});
        added.files.push_back({id, relative, name, size});
    };
    // Declared outside the try for the catch block to use. When valid, the download is a folder
    // and the noted places count from it; otherwise the single file goes back into the token's
    // folder.
    UniqueFd top;
    try {
        if (S_ISREG(st.st_mode)) {
            takeFile(in.folder.get(), entry, "", static_cast<int64_t>(st.st_size));
        } else if (S_ISDIR(st.st_mode)) {
            added.isFolder = true;
            auto walk = [&](auto& self, int folder, const std::string& relative) -> void {
                // listFolder has collected the names before the first rename, so moving files away
                // does not disturb the loop.
                for (const auto& child : listFolder(folder)) {
                    struct stat cs { };
                    if (!statAt(folder, child, cs))
                        continue;
                    const std::string childRelative = joinRelative(relative, child);
                    if (S_ISDIR(cs.st_mode)) {
                        added.folders.push_back(childRelative);
                        UniqueFd sub = openFolderAt(folder, child, false);
                        self(self, sub.get(), childRelative);
                    } else if (S_ISREG(cs.st_mode)) {
                        takeFile(folder, child, relative, static_cast<int64_t>(cs.st_size));
                    } else {
                        ++added.skipped;
                    }
                }
            };
            top = openFolderAt(in.folder.get(), entry, false);
            walk(walk, top.get(), "");
        } else {
            throw CoreError(
                CoreLanguage::pick("无法移入文件站: ", "Cannot move into the file station: ")
                + entry);
        }
    } catch (...) {
        for (const auto& m : moved) {
            // Each file is moved back on its own: one that fails must not stop the rest or replace
            // the error that is rethrown below.
            try {
                const int base = top.valid() ? top.get() : in.folder.get();
                const UniqueFd folder = station::openPathAt(base,
                    m.relative.empty() ? std::vector<std::string> {} : relativeElements(m.relative),
                    false);
                ::renameat(m_content.get(), m.id.c_str(), folder.get(), m.name.c_str());
            } catch (const CoreError&) {
            }
        }
        throw;
    }
    in.folder = UniqueFd {};
    station::removeTreeAt(m_incoming.get(), in.token);
    return added;
}

void FileStation::discard(const std::string& incomingPath)
{
    // The whole token folder goes, even when the path names a single entry inside it.
    const Incoming in = resolveIncoming(incomingPath);
    station::removeTreeAt(m_incoming.get(), in.token);
}

// --- contents -----------------------------------------------------------------------------------

std::vector<std::string> FileStation::present() const
{
    std::vector<std::string> ids;
    for (const auto& name : listFolder(m_content.get())) {
        struct stat st { };
        // Names with a leading dot are partial files still being written. An entry that
        // disappeared after the listing is passed over as well.
        if (name.front() == '.' || !statAt(m_content.get(), name, st) || !S_ISREG(st.st_mode))
            continue;
        ids.push_back(name);
    }
    return ids;
}

UniqueFd FileStation::openForReading(const std::string& id) const
{
    return openContent(id);
}

// Begins new contents that arrive in pieces: the caller writes to the descriptor, then passes the
// name to commitPartial, or to dropPartial to give up. present() does not list the file meanwhile,
// and one left behind is swept when a station opens after it has gone unchanged for more than a
// day.
std::pair<UniqueFd, std::string> FileStation::createPartial() const
{
    const std::string name = station::partialName();
    UniqueFd fd(::openat(
        m_content.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        station::failWriting("无法写入文件站文件 ", "Cannot write the station file ", name, errno);
    return {std::move(fd), name};
}

// Gives a finished partial file its id in a single rename, so a reader never finds half-written
// contents under an id. False means the id was already taken: the existing contents stay and the
// partial file is dropped. Other errors drop it too, then throw.
bool FileStation::commitPartial(const std::string& name, const std::string& id) const
{
    checkId(id);
    // Limits the rename to partial files directly in content/; without it, stored contents could
    // be renamed or dropped through this call.
    if (name.rfind(".tarnwick-", 0) != 0 || !isPlainName(name))
        refusePath(name);
    if (::renameat2(m_content.get(), name.c_str(), m_content.get(), id.c_str(), RENAME_NOREPLACE)
        == 0)
        return true;
    // Saved first, since the unlink in dropPartial may change errno.
    const int error = errno;
    dropPartial(name);
    if (error == EEXIST)
        return false;
    station::failWriting("无法写入文件站文件 ", "Cannot write the station file ", id, error);
}

void FileStation::dropPartial(const std::string& name) const
{
    if (name.rfind(".tarnwick-", 0) != 0 || !isPlainName(name))
        refusePath(name);
    ::unlinkat(m_content.get(), name.c_str(), 0);
}

// Opens the contents without blocking, makes sure they are a regular file and then switches the
// descriptor back to blocking reads. An id with no file and one that opens as something other than
// a regular file give the same message.
UniqueFd FileStation::openContent(const std::string& id) const
{
    checkId(id);
    UniqueFd fd(
        ::openat(m_content.get(), id.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT)
            throw CoreError(notPresentMessage());
        fail("无法读取文件站文件 ", "Cannot read the station file ", id, errno);
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw CoreError(notPresentMessage());
    ::fcntl(fd.get(), F_SETFL, 0);
    return fd;
}

std::vector<uint8_t> FileStation::read(const std::string& id, uint64_t limit) const
{
    UniqueFd fd = openContent(id);
    struct stat st { };
    ::fstat(fd.get(), &st);
    std::vector<uint8_t> out;
    // Reserves the smaller of limit and file size, so a huge limit does not claim memory. If fstat
    // failed the size is 0 and the vector grows as it is filled.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(limit, static_cast<uint64_t>(st.st_size))));
    std::vector<uint8_t> buffer(64 << 10);
    while (out.size() < limit) {
        // With a limit of 100000, a first read of 65536 bytes is followed by a request for the
        // remaining 34464.
        const size_t want
            = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - out.size()));
        const ssize_t n = ::read(fd.get(), buffer.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("无法读取文件站文件 ", "Cannot read the station file ", id, errno);
        if (n == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

void FileStation::remove(const std::string& id)
{
    checkId(id);
    // A file already gone counts as removed, so removing an id twice succeeds.
    if (::unlinkat(m_content.get(), id.c_str(), 0) != 0 && errno != ENOENT)
        station::failWriting("无法删除文件站文件 ", "Cannot delete the station file ", id, errno);
}

void FileStation::saveFile(const std::string& id, const std::string& destPath) const
{
    station::checkAbsolute(destPath);
    const fs::path dest(destPath);
    const std::string name = dest.filename().string();
    if (!isPlainName(name))
        throw CoreError(CoreLanguage::pick("无法保存到 ", "Cannot save to ") + destPath);
    // Opened before the destination folder, so missing contents are reported before anything
    // happens there.
    UniqueFd from = openContent(id);
    const std::string parent = dest.parent_path().string();
    UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        fail("无法打开文件夹 ", "Cannot open the folder ", parent, errno);
    station::copyInto(
        from.get(), folder.get(), name, true, 0644, {name, CoreText::same(destPath), false});
}

// Runs before anything is written, so a bad name or id late in the list cannot leave half a tree.
// relativeElements is called only for the exception it throws on a bad path.
void FileStation::checkTree(const protocol::StationTree& tree) const
{
    if (!isPlainName(tree.name))
        refusePath(tree.name);
    if (!tree.isFolder) {
        // A single file is saved under tree.name; the path in its record is not used.
        if (tree.files.size() != 1)
            throw CoreError(
                CoreLanguage::pick("要保存的文件不完整", "The file to copy is incomplete"));
        checkId(tree.files.front().id);
        return;
    }
    for (const auto& folder : tree.folders)
        relativeElements(folder);
    for (const auto& file : tree.files) {
        checkId(file.id);
        relativeElements(file.path);
    }
}

// Fills the folder `into`, which the caller has opened. For a folder tree that is already the top,
// and tree.name serves only in messages; a single file is created in it under tree.name. The tree
// must have passed checkTree.
void FileStation::writeTree(const protocol::StationTree& tree, int into, bool link) const
{
    auto place = [&](const std::string& id, int folder, const std::string& name,
                     const std::string& shown) {
        // A hard link needs no copying but works only within one file system; when it is refused,
        // the contents are copied instead. A link shares its bytes with the stored file, so a
        // staged file must only be read, not written.
        if (link && ::linkat(m_content.get(), id.c_str(), folder, name.c_str(), 0) == 0)
            return;
        UniqueFd from = openContent(id);
        // A linked tree is staged inside the station; any other is saved outside it.
        station::copyInto(
            from.get(), folder, name, true, 0644, {shown, CoreText::same(shown), link});
    };
    if (!tree.isFolder) {
        place(tree.files.front().id, into, tree.name, tree.name);
        return;
    }
    // Makes the listed folders first, so those without files exist too. The loop below also makes
    // the parents it needs, whether or not they were listed.
    for (const auto& folder : tree.folders)
        station::openPathAt(into, relativeElements(folder), true);
    for (const auto& file : tree.files) {
        // "a/b/c.txt" splits into the folders a and b and the name "c.txt". A top-level file
        // leaves no folder elements, and `into` itself is used.
        auto elements = relativeElements(file.path);
        const std::string name = elements.back();
        elements.pop_back();
        UniqueFd folder = station::openPathAt(into, elements, true);
        place(file.id, folder.get(), name, joinPath(tree.name, file.path));
    }
}

// Saves a copy under the first free name and returns its full path; what is already in the folder
// is not replaced. For "a.txt" the names tried are "a.txt", "a (2).txt" and so on up to "a
// (999).txt", after which it throws.
std::string FileStation::saveTree(
    const protocol::StationTree& tree, const std::string& destFolder) const
{
    station::checkAbsolute(destFolder);
    checkTree(tree);
    const std::string folderPath = normalFolder(destFolder);
    UniqueFd dest(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dest.valid())
        fail("无法打开文件夹 ", "Cannot open the folder ", folderPath, errno);

    constexpr int kMaxVariants = 1000;
    if (!tree.isFolder) {
        UniqueFd from = openContent(tree.files.front().id);
        for (int n = 1; n < kMaxVariants; ++n) {
            const std::string name = n == 1 ? tree.name : variantName(tree.name, n, false);
            struct stat taken { };
            if (statAt(dest.get(), name, taken))
                continue; // Checked again when the copy takes the name.
            // An attempt that lost its name to another program may already have read from the
            // file, so each one starts again at the first byte.
            if (::lseek(from.get(), 0, SEEK_SET) != 0)
                fail("无法读取文件站文件 ", "Cannot read the station file ", tree.name, errno);
            const std::string shown = joinPath(folderPath, name);
            if (station::copyInto(
                    from.get(), dest.get(), name, false, 0644, {tree.name, CoreText::same(shown)}))
                return shown;
        }
    } else {
        // Put together under a hidden name, then renamed into place as a whole.
        const std::string temporary = station::partialName();
        // Made inside the destination because a rename works only within one file system.
        if (::mkdirat(dest.get(), temporary.c_str(), 0755) != 0)
            fail("无法写入 ", "Cannot write into ", folderPath, errno);
        try {
            UniqueFd into = openFolderAt(dest.get(), temporary, false);
            writeTree(tree, into.get(), false);
            // The rename is itself the test for a free name: EEXIST leads to the next number, and
            // the finished tree stays under its hidden name until one succeeds.
            for (int n = 1; n < kMaxVariants; ++n) {
                const std::string name = n == 1 ? tree.name : variantName(tree.name, n, true);
                if (::renameat2(
                        dest.get(), temporary.c_str(), dest.get(), name.c_str(), RENAME_NOREPLACE)
                    == 0)
                    return joinPath(folderPath, name);
                if (errno != EEXIST)
                    fail("无法保存 ", "Cannot save ", joinPath(folderPath, name), errno);
            }
        } catch (...) {
            // A failed clean-up must not hide the error that led here.
            try {
                station::removeTreeAt(dest.get(), temporary);
            } catch (const CoreError&) {
            }
            throw;
        }
        // Reached when all 999 names were taken: the finished tree has nowhere to go and is
        // removed.
        station::removeTreeAt(dest.get(), temporary);
    }
    throw CoreError(
        CoreLanguage::pick("目标文件夹里没有可用的名称: ", "No free name left in ") + folderPath);
}

// --- uploads
// --------------------------------------------------------------------------------------

FileStation::Staged::Staged(UniqueFd area, std::string token, std::string path)
    : m_area(std::move(area))
    , m_token(std::move(token))
    , m_path(std::move(path))
{
}

// Removes the staged tree, so the path is good only while this object lives. The exception is
// caught because one leaving a destructor would end the program.
FileStation::Staged::~Staged()
{
    try {
        station::removeTreeAt(m_area.get(), m_token);
    } catch (const CoreError&) {
        // Left for the sweep when the station next opens.
    }
}

// Lays the tree out as ordinary files at staging/<token>/<tree.name>, giving an upload a real path
// with the right names. The random token keeps uploads of the same name apart.
std::unique_ptr<FileStation::Staged> FileStation::stage(const protocol::StationTree& tree) const
{
    checkTree(tree);
    const std::string token = station::randomToken();
    // The staged object gets a descriptor of its own, so it can clean up even after the station
    // has been replaced and destroyed.
    UniqueFd area(::fcntl(m_staging.get(), F_DUPFD_CLOEXEC, 0));
    if (!area.valid())
        fail("无法准备上传 ", "Cannot prepare the upload of ", tree.name, errno);
    UniqueFd folder = openFolderAt(area.get(), token, true);
    // Made before any file is placed: if writeTree throws, its destructor removes the unfinished
    // tree.
    auto staged = std::make_unique<Staged>(
        std::move(area), token, m_folder + "/staging/" + token + "/" + tree.name);
    if (tree.isFolder) {
        UniqueFd top = openFolderAt(folder.get(), tree.name, true);
        writeTree(tree, top.get(), true);
    } else {
        writeTree(tree, folder.get(), true);
    }
    return staged;
}

// Removes entries whose modification time is more than 24 hours back. Younger ones may belong to a
// station still in use, since open() can replace a station while its downloads and uploads go on.
void FileStation::sweepOld(int area, const std::string& prefix) const
{
    const time_t now = std::time(nullptr);
    for (const auto& name : listFolder(area)) {
        if (!name.starts_with(prefix))
            continue;
        struct stat st { };
        if (statAt(area, name, st) && now - st.st_mtime > kLeftoverAge) {
            // An entry that cannot be removed is left for a later sweep, so it does not keep the
            // station from opening.
            try {
                station::removeTreeAt(area, name);
            } catch (const CoreError&) {
            }
        }
    }
}

} // namespace tarnwick::core
