/*
 * Connects the bridge's SFTP operations to the code that carries them out, by giving the
 * dispatcher one captureless lambda per operation. Opening a session on a connection yields a
 * shared SftpHandle, and the file operations take that handle back as their first argument. The
 * shell command operations need no handle and work from their arguments alone. No state is kept
 * here between calls; what lasts lives in the handle.
 */
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "sftp/command_builders.h"
#include "sftp/sftp_handle.h"

namespace tarnwick::core {

namespace {

void registerSftpOperations(Dispatcher& d)
{
    using Handle = std::shared_ptr<SftpHandle>;
    // The SftpHandle constructor is private, so a session can only start through this factory,
    // which returns shared ownership.
    d.implement<ops::SshConnectionOpenSftp>(
        [](const std::shared_ptr<SshConnection>& c) { return SftpHandle::open(c); });
    d.implement<ops::SftpHandleList>(
        [](const Handle& h, const std::string& path) { return h->list(path); });
    d.implement<ops::SftpHandleHome>([](const Handle& h) { return h->home(); });
    d.implement<ops::SftpHandleCanonicalize>(
        [](const Handle& h, const std::string& path) { return h->canonicalize(path); });
    d.implement<ops::SftpHandleStamp>(
        [](const Handle& h, const std::string& path) { return h->stamp(path); });
    d.implement<ops::SftpHandleReadText>(
        [](const Handle& h, const std::string& path) { return h->readText(path); });
    // Picks the overload without a SaveWatch, so a save started here has no progress or cancel
    // callback of its own.
    d.implement<ops::SftpHandleWriteText>(
        [](const Handle& h, const std::string& path, const std::string& content) {
            return h->writeText(path, content);
        });
    d.implement<ops::SftpHandleCreateDir>(
        [](const Handle& h, const std::string& path) { h->createDir(path); });
    d.implement<ops::SftpHandleRename>(
        [](const Handle& h, const std::string& from, const std::string& to) {
            h->rename(from, to);
        });
    d.implement<ops::SftpHandleRemove>(
        [](const Handle& h, const std::string& path) { h->remove(path); });
    // The mode is passed on exactly as received, with no masking here.
    d.implement<ops::SftpHandleSetPermissions>(
        [](const Handle& h, const std::string& path, uint32_t mode) {
            h->setPermissions(path, mode);
        });

    d.implement<ops::SftpCdCommand>([](const std::string& folder) { return cdCommand(folder); });
    d.implement<ops::SftpExtractCommand>([](const std::string& folder, const std::string& name) {
        return extractCommand(folder, name);
    });
    d.implement<ops::SftpCompressCommand>([](const std::string& folder,
                                             const std::vector<std::string>& names,
                                             const std::string& archiveName) {
        return compressCommand(folder, names, archiveName);
    });
    d.implement<ops::SftpPasteCommand>([](const std::vector<std::string>& sources,
                                          const std::vector<std::string>& targets, bool move) {
        return pasteCommand(sources, targets, move);
    });
}

// Constructed during static initialization, whose order across source files is unspecified, so
// registration must not rely on another file's globals.
const ModuleRegistration kRegistration(&registerSftpOperations);

}  // namespace

}  // namespace tarnwick::core
