// A folder on this computer that a download writes into. Names that come from the server are
// checked before use, every step below the folder is taken relative to an open folder
// descriptor without following symbolic links, and files are written under a temporary name
// and renamed into place only when complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick::core {

class LocalDestination {
public:
    // Opens an existing folder chosen by the user. Throws CoreError.
    explicit LocalDestination(const std::string& folder);
    ~LocalDestination();
    LocalDestination(LocalDestination&& other) noexcept;
    LocalDestination& operator=(LocalDestination&&) = delete;
    LocalDestination(const LocalDestination&) = delete;

    // Throws CoreError for a name that is empty, "." or "..", or holds "/" or NUL.
    static void checkName(const std::string& name);
    // A fresh hidden name for a file that is still being written (here or on a server).
    static std::string temporaryName();
    // Whether a finished file is synced (fsync) before it takes its name (the default). Off
    // only for measuring what that wait costs (bench/sftp); never in the app. The data is
    // written the same way either way.
    static void setSyncBeforeRename(bool sync);

    // The sub-folder `name`, created when missing; an existing one is merged into. Refused when
    // the name is taken by anything but a folder (a symbolic link included).
    LocalDestination subFolder(const std::string& name) const;

    // A file being written: it has its final name only after commit().
    //
    // Its data must be on the disk before it takes its name. The first few megabytes go
    // through the page cache, their writing to the disk started as they come; beyond that
    // (where the file system allows it) the data is gathered into large aligned blocks written
    // straight to the disk (O_DIRECT), which spares copying it into the page cache and leaves
    // the final sync almost nothing to wait for.
    class PartialFile {
    public:
        PartialFile(PartialFile&& other) noexcept;
        PartialFile(const PartialFile&) = delete;
        ~PartialFile(); // Removes the temporary file unless committed.
        [[nodiscard]] int fd() const { return m_fd; }
        void write(const char* data, size_t size);
        // Renames the finished file into place (replacing a file of that name).
        void commit();

        // Bytes written through the page cache before direct writes are tried, and the size
        // of each direct write.
        static constexpr uint64_t kBufferedPart = 4 << 20;
        static constexpr size_t kDirectBlock = 4 << 20;
        // Whether direct writes are in use (for tests).
        [[nodiscard]] bool writesDirect() const { return m_direct; }

    private:
        friend class LocalDestination;
        PartialFile(int folderFd, int fd, std::string temporary, std::string name);
        static constexpr uint64_t kFlushEvery = 4 << 20;
        static constexpr size_t kAlign = 4096;
        struct FreeBlock {
            void operator()(char* p) const;
        };
        void writeBuffered(const char* data, size_t size);
        void writeAll(const char* data, size_t size);
        bool startDirect();
        void stopDirect();
        void writeStaged(size_t size);
        [[noreturn]] void fail(int error) const;
        int m_folderFd; // Not owned: the destination outlives its files.
        int m_fd;
        std::string m_temporary;
        std::string m_name;
        uint64_t m_written = 0; // Bytes in the file (not counting those staged).
        uint64_t m_flushed = 0; // Bytes whose writing to the disk has been started.
        bool m_committed = false;
        bool m_direct = false;
        bool m_directTried = false;
        std::unique_ptr<char, FreeBlock> m_stage; // kDirectBlock aligned bytes, while direct.
        size_t m_staged = 0;
    };
    PartialFile createFile(const std::string& name, unsigned mode = 0644) const;

    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    LocalDestination(int fd, std::string path);
    int m_fd = -1;
    std::string m_path; // For messages and the result's detail.
};

} // namespace tarnwick::core
