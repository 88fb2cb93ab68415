// The assistant's stored conversations in the profile database: the summary row, the entries
// as the app shows them and the messages as the model reads them. Callers hold nothing: each
// call takes the open profile's lock for itself.
#pragma once

#include "protocol_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

struct StoredConversation {
    int64_t id = 0;
    int64_t serverId = 0;
    std::string title;
    std::string model;
    std::string scope;
    std::vector<protocol::AiTranscriptItem> items;
    std::vector<nlohmann::json> messages;
};

class ConversationStore {
public:
    // Most recently updated first.
    static std::vector<protocol::AiConversationSummary> list();
    // Throws CoreError when there is no conversation with that id.
    static StoredConversation load(int64_t id);
    // A new row; returns its id.
    static int64_t create(int64_t serverId, const std::string& title, const std::string& model,
        const std::string& scope);
    // Replaces the entries and messages and touches updatedAt. A command still waiting or
    // running is stored as failed: whatever reads it later, its turn has ended.
    static void save(const StoredConversation& conversation);
    static void setModel(int64_t id, const std::string& model);
    static void setScope(int64_t id, const std::string& scope);
    // Throws CoreError when there is no conversation with that id.
    static void rename(int64_t id, const std::string& title);
    static void remove(int64_t id);
};

} // namespace tarnwick::core
