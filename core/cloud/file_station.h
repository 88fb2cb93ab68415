// The file station of the open profile: the contents of the user's station files on this
// computer, each under an id the station gives it. The catalogue (names, folders, dates) is
// the app's; this class only keeps contents.
//
// Layout below the station folder:
//   content/<id>        one regular file per station file
//   incoming/<token>/   a download into the station; adopted or discarded
//   staging/<token>/    a tree put together (as hard links) for an upload
//
// Every id and path a caller hands in is checked to stay inside the station folder: ids are
// plain names of a small alphabet, incoming paths must be the station's own, and every step
// below the folder goes through descriptors opened without following links. New contents are
// written under a temporary name and renamed into place. Safe to use from several threads.
#pragma once

#include "cloud/station_folder.h"
#include "protocol_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::core {

class FileStation {
public:
    // Opens the station in `folder`, creating it when missing. Throws CoreError.
    explicit FileStation(const std::string& folder);

    // Makes the station in `folder` the open one (the previous one is let go).
    static void open(const std::string& folder);
    // The open station; throws CoreError when none is open.
    static std::shared_ptr<FileStation> current();

    // Copies a local file, or a folder with its regular files and sub-folders, into the
    // station. Symbolic links and device files below a folder are left out and counted.
    protocol::StationAdded add(const std::string& localPath);
    // A fresh empty folder inside the station for one download.
    std::string incoming();
    // Moves the one file or folder downloaded into an incoming folder (or the entry named
    // directly inside one) into the station, then removes the incoming folder.
    protocol::StationAdded adopt(const std::string& incomingPath);
    // Deletes an incoming folder with everything in it; a missing one is no error.
    void discard(const std::string& incomingPath);

    [[nodiscard]] std::vector<std::string> present() const;
    // A file's content opened for reading; CoreError (notPresentMessage) when it is absent.
    [[nodiscard]] UniqueFd openForReading(const std::string& id) const;
    // A new hidden file below the content folder for a content on its way in (a fetch from
    // the cloud): its descriptor and name. Commit it or drop it; a leftover is swept a day
    // later.
    [[nodiscard]] std::pair<UniqueFd, std::string> createPartial() const;
    // Renames a finished partial file into place as the content of `id`. False when `id` has
    // content already: that stays, and the partial file is dropped.
    bool commitPartial(const std::string& name, const std::string& id) const;
    // Deletes a partial file; a missing one is no error.
    void dropPartial(const std::string& name) const;
    // At most `limit` bytes from the start of a file's content.
    [[nodiscard]] std::vector<uint8_t> read(const std::string& id, uint64_t limit) const;
    // Deletes a file's content; absent content is no error.
    void remove(const std::string& id);
    // Writes a copy of a file's content to `destPath` (replacing a file there).
    void saveFile(const std::string& id, const std::string& destPath) const;
    // Writes a file or folder tree into `destFolder` under its name, or under a free variant
    // of it ("name (2)") when that is taken; returns the path written.
    std::string saveTree(const protocol::StationTree& tree, const std::string& destFolder) const;

    // A tree laid out as real files and folders for an upload; removed when dropped.
    class Staged {
    public:
        Staged(UniqueFd area, std::string token, std::string path);
        ~Staged();
        Staged(const Staged&) = delete;
        Staged& operator=(const Staged&) = delete;
        [[nodiscard]] const std::string& path() const { return m_path; }

    private:
        UniqueFd m_area;
        std::string m_token;
        std::string m_path;
    };
    // Lays `tree` out below the staging area, linking (or copying) the contents.
    std::unique_ptr<Staged> stage(const protocol::StationTree& tree) const;

    [[nodiscard]] const std::string& folder() const { return m_folder; }

    // Throws CoreError for an id that is not one the station could have given.
    static void checkId(const std::string& id);
    // The message of a file whose content is not on this computer.
    static std::string notPresentMessage();

private:
    struct Incoming;
    Incoming resolveIncoming(const std::string& path) const;
    UniqueFd openContent(const std::string& id) const;
    std::string newContentId() const;
    void checkTree(const protocol::StationTree& tree) const;
    // Writes the tree's files and folders into the open folder `into` (which exists).
    void writeTree(const protocol::StationTree& tree, int into, bool link) const;
    // Removes what an earlier run left unfinished below `area` (entries starting with
    // `prefix`) once it is a day old.
    void sweepOld(int area, const std::string& prefix = {}) const;

    std::string m_folder;
    UniqueFd m_root;
    UniqueFd m_content;
    UniqueFd m_incoming;
    UniqueFd m_staging;
};

} // namespace tarnwick::core
