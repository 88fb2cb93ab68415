#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "sftp/command_builders.h"

namespace tarnwick::core {

namespace {

void registerSftpOperations(Dispatcher& d)
{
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

const ModuleRegistration kRegistration(&registerSftpOperations);

}  // namespace

}  // namespace tarnwick::core
