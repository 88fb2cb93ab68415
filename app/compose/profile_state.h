// The open profile's application state with every feature it owns: sync, the file station and
// its cloud, the notes and scripts with their folders, agents, the MCP service, the assistant and
// the session registry, each made on first use. Made by start-up (and by tests); screens know it
// only as `AppState`. GUI thread only.
#pragma once

#include "state/app_state.h"

namespace tarnwick {

class ProfileSessions;

class ProfileState final : public AppState {
    Q_OBJECT

public:
    using AppState::AppState;
    ~ProfileState() override;

    SessionRegistry& sessions() override;
    [[nodiscard]] SessionRegistry* sessionsIfMade() const override;
    [[nodiscard]] bool aiUsesBuiltin(const QString& modelId) override;
    [[nodiscard]] bool aiConfigured(const QString& modelId) override;
    [[nodiscard]] bool aiNeedsSignIn(const QString& modelId) override;
    [[nodiscard]] bool aiRegionClosed(const QString& modelId) override;
    SyncController& sync() override;
    SnippetStore& snippets() override;
    FileStation& station() override;
    StationCloud& stationCloud() override;
    std::shared_ptr<FileStationPort> stationPort() override;
    CloudLayout& cloudLayout() override;
    BeaconSession& beacon() override;
    McpController& mcp() override;
    AiController& ai() override;
    NoteStore& notes() override;
    FolderTree& noteFolders() override;
    FolderTree& scriptFolders() override;
    void flushEdits() override;

protected:
    QCoro::Task<void> initParts() override;
    QCoro::Task<void> afterVaultReset() override;
    void releaseServer(int64_t serverId) override;
    void disposeParts() override;

private:
    // Owned; children of this object, made on first use.
    SyncController* m_sync = nullptr;
    FileStation* m_station = nullptr;
    StationCloud* m_stationCloud = nullptr;
    std::shared_ptr<FileStationPort> m_stationPort;
    CloudLayout* m_cloudLayout = nullptr;
    BeaconSession* m_beacon = nullptr;
    McpController* m_mcp = nullptr;
    AiController* m_ai = nullptr;
    ProfileSessions* m_sessions = nullptr;
    SnippetStore* m_snippets = nullptr;
    NoteStore* m_notes = nullptr;
    FolderTree* m_noteFolders = nullptr;
    FolderTree* m_scriptFolders = nullptr;
};

} // namespace tarnwick
