// The three-way merge of a synced item changed both here and elsewhere: this device's copy and
// the cloud's, each set against the copy both last agreed on (the base), field by field. A
// field changed on one side only takes that change; one changed on both sides to different
// values takes the newer side's and makes the merge a conflict.
//
// What a field is, by the kind the item travels as:
// - server: each member of the record, except that the key (its name, source, date, private key
//   and passphrase), the proxy (kind, host, port, user name and password) and the desktop
//   options are one field each; the jump host and the credential are links by cloud id;
// - credential: each member, except its kind and secrets, which are one field;
// - forwards: each forwarding rule, by its id;
// - every other settings entry whose value is a JSON object (scripts, station files): each
//   member of the value; any other value is one field.
// Notes are not merged: a note edited on two devices keeps a conflicted copy instead.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarnwick::core {

class ItemMerge {
public:
    struct Result {
        // The merged body, in the shape the item travels in ("modified" left out).
        nlohmann::json body;
        // Some field was changed on both sides to different values.
        bool conflicted = false;
        // The merged body says what this device's copy says, or what the cloud's copy says.
        bool keepsOurs = false;
        bool keepsTheirs = false;
    };

    // `base`, `ours` and `theirs` are item bodies as they travel: a record's members, or
    // {"value": text} for a settings entry. `oursNewer`: this device's change is the later one.
    [[nodiscard]] static Result merge(std::string_view kind, const nlohmann::json& base,
        const nlohmann::json& ours, const nlohmann::json& theirs, bool oursNewer);
};

} // namespace tarnwick::core
