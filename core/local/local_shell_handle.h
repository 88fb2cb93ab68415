// A shell running on this computer behind a pseudo-terminal, for a local terminal tab.
//
// One thread per shell owns the terminal: it forwards output to the events stream (buffering
// until the stream is requested), writes queued input as the terminal takes it, refreshes the
// cached `busy` state, and reaps the shell when the terminal closes. `write` writes what the
// terminal takes at once when no input waits before it and queues the rest, `resize` queues;
// both return at once, so calls from one thread reach the terminal in their order. `close`
// signals at once; `busy` only reads the cached state. Output is flow-controlled: the terminal
// is not read while 256 KiB of output waits for the app (little enough to be shown within a
// few milliseconds, since all of it still shows after Ctrl+C).
#pragma once

#include "bridge/sink.h"
#include "protocol_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::core {

class LocalShellHandle {
public:
    struct Options {
        uint16_t columns = 80;
        uint16_t rows = 24;
        std::string home; // Start folder, and HOME for the shell.
        // Set on top of the environment this process started with (`startEnvironment`).
        std::vector<protocol::LocalShellEnv> env;
    };

    // Starts the shell; throws CoreError when it cannot.
    static std::shared_ptr<LocalShellHandle> open(const Options& options);
    ~LocalShellHandle();

    LocalShellHandle(const LocalShellHandle&) = delete;
    LocalShellHandle& operator=(const LocalShellHandle&) = delete;

    void write(const std::vector<uint8_t>& input);
    void resize(uint16_t columns, uint16_t rows);
    // Hands the output to `sink`: what was written so far, then everything later, then at most
    // one `closed` event. Only one stream per shell.
    void events(Sink<protocol::ShellEvent> sink);
    // True while a program other than the shell itself holds the terminal.
    [[nodiscard]] bool busy() const;
    // Ends the shell and everything running in it.
    void close();

    // The user's shell: SHELL, else the account's login shell, else /bin/sh.
    static std::string loginShell();
    // This process's environment as it was when the backend was loaded, less the one-use
    // launch tokens meant for this program's own window (XDG_ACTIVATION_TOKEN,
    // DESKTOP_STARTUP_ID). Shells start from it; `environ` is never read after loading, so a
    // change to it on another thread cannot reach a shell half-made.
    static const std::vector<std::string>& startEnvironment();

private:
    struct State;
    explicit LocalShellHandle(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state; // Shared with the reader thread.
};

} // namespace tarnwick::core
