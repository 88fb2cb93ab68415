// A connection whose SFTP channels answer from memory and whose transfers are driven by the
// test: every upload or download hands its event stream to the test, which pushes events.
#pragma once

#include "backend/remote_connection.h"
#include "bindings/errors.h"
#include "bindings/stream.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {

// Plays a server from memory: the connection hands out one shared file channel, and each upload,
// download or station upload on it adds a record to `started` and returns a stream fed by that
// record. Nothing moves by itself; a transfer advances when the test calls progress and finishes
// when it calls end, which must come last because it closes the stream. Tests set the public
// fields to choose the answers and read them afterwards to see what was asked. Renames, mode
// changes and writes are logged without touching the listing, and creating or removing leaves no
// trace.
struct ScriptedTransfer {
    std::string source;
    std::string target;
    std::shared_ptr<bindings::StreamState<protocol::TransferEvent>> events;
    bool cancelled = false;

    void progress(int64_t done, int64_t total, std::string current = {})
    {
        events->push({protocol::TransferEventKind::progress, done, total, std::move(current), {}});
    }
    void end(protocol::TransferEventKind kind, std::string detail = {})
    {
        // The outcome is pushed before the stream is finished, so a reader meets it ahead of the
        // stream's end. Its counts are zero whatever progress reported earlier.
        events->push({kind, 0, 0, {}, std::move(detail)});
        events->finish();
    }
};

class ScriptedFiles final : public RemoteFiles {
public:
    // The answer for whatever folder is listed, since list ignores its path; a subfolder shows the
    // same entries as its parent.
    std::vector<protocol::FileEntry> entries;
    // In the order begun, so the first transfer is at index 0. These pointers keep the records
    // alive, as the cancel callbacks hold them only weakly.
    std::vector<std::shared_ptr<ScriptedTransfer>> started;
    // Changes asked for, as "rename <from> <to>", "chmod <octal> <path>" and "write <path>".
    std::vector<std::string> changes;
    // What stamp answers; with `stampFailure` set it throws that backend error instead.
    protocol::FileStamp currentStamp;
    std::optional<std::string> stampFailure;
    // Called with each listing as it is handed back (a benchmark times from there).
    std::function<void()> answered;

    QCoro::Task<std::vector<protocol::FileEntry>> list(std::string) override
    {
        // Copied before `answered` runs, so a callback that edits `entries` affects the next
        // listing and not this one, and a time taken there leaves out the copying.
        std::vector<protocol::FileEntry> answer(entries);
        if (answered)
            answered();
        co_return answer;
    }
    QCoro::Task<std::string> home() override { co_return "/home/u"; }
    RemoteTransfer upload(std::string local, std::string remote) override
    {
        return begin(local, remote);
    }
    RemoteTransfer download(std::string remote, std::string local) override
    {
        return begin(remote, local);
    }
    RemoteTransfer uploadStation(protocol::StationTree tree, std::string folder) override
    {
        // Only the tree's name is recorded, as the source; its contents are not walked.
        return begin(tree.name, folder);
    }
    QCoro::Task<protocol::TextFile> readText(std::string) override { co_return {}; }
    QCoro::Task<protocol::FileStamp> writeText(std::string path, std::string) override
    {
        // The text itself is not kept. The stamp returned is whatever the test last set, and
        // `stampFailure` has no effect here.
        changes.push_back("write " + path);
        co_return currentStamp;
    }
    QCoro::Task<void> createDir(std::string) override { co_return; }
    QCoro::Task<void> remove(std::string) override { co_return; }
    QCoro::Task<void> rename(std::string from, std::string to) override
    {
        changes.push_back("rename " + from + " " + to);
        co_return;
    }
    QCoro::Task<void> setPermissions(std::string path, uint32_t mode) override
    {
        // Room for the 11 octal digits of the largest 32-bit value and the terminator. There is no
        // padding: mode 420 is logged as 644, but 8 as 10.
        char octal[16];
        std::snprintf(octal, sizeof octal, "%o", mode);
        changes.push_back("chmod " + std::string(octal) + " " + path);
        co_return;
    }
    QCoro::Task<std::string> canonicalize(std::string path) override { co_return path; }
    QCoro::Task<protocol::FileStamp> stamp(std::string) override
    {
        // The exception leaves through the task, so it reaches the caller when the task is
        // awaited. It repeats on each call until the test clears the field.
        if (stampFailure)
            throw bindings::BackendError(*stampFailure);
        co_return currentStamp;
    }

private:
    RemoteTransfer begin(std::string source, std::string target)
    {
        auto t = std::make_shared<ScriptedTransfer>();
        t->source = std::move(source);
        t->target = std::move(target);
        t->events = std::make_shared<bindings::StreamState<protocol::TransferEvent>>();
        started.push_back(t);
        // A weak reference makes cancelling harmless once the record is gone. Cancelling just sets
        // the flag; the stream stays open until the test calls end.
        std::weak_ptr<ScriptedTransfer> weak = t;
        return {bindings::Stream<protocol::TransferEvent>(t->events), [weak] {
                    if (auto t = weak.lock())
                        t->cancelled = true;
                }};
    }
};

class ScriptedConnection final : public RemoteConnection {
public:
    // Every openFiles returns this same object, so a test can fill it before connecting and see
    // the transfers of all channels in one place.
    std::shared_ptr<ScriptedFiles> files = std::make_shared<ScriptedFiles>();
    // What the server's Docker engine and sampler answer; none when left empty.
    std::shared_ptr<RemoteDocker> docker;
    std::shared_ptr<RemoteMetrics> metrics;
    bool closed = false;
    std::vector<std::string> commands; // Shell commands run, in order.

    QCoro::Task<std::shared_ptr<RemoteShell>> openShell(
        uint32_t, std::optional<std::string>, uint32_t) override
    {
        // A null shell, not an error: the call succeeds with nothing to read from.
        co_return std::shared_ptr<RemoteShell> {};
    }
    QCoro::Task<std::shared_ptr<RemoteFiles>> openFiles() override
    {
        co_return std::shared_ptr<RemoteFiles>(files);
    }
    std::shared_ptr<RemoteDocker> openDocker(std::string) override { return docker; }
    std::shared_ptr<RemoteMetrics> openMetrics() override { return metrics; }
    QCoro::Task<std::shared_ptr<RemoteForward>> startForward(
        bool, uint16_t, bool, std::optional<std::string>, uint16_t) override
    {
        co_return std::shared_ptr<RemoteForward> {};
    }
    QCoro::Task<protocol::CommandOutput> runCommand(
        std::string command, std::chrono::seconds) override
    {
        // Logged whatever the command is; each one gets the same fixed answer, so tests check what
        // was asked for.
        commands.push_back(std::move(command));
        co_return protocol::CommandOutput {{}, {}, 0u, false, false};
    }
    QCoro::Task<int64_t> pingMs() override { co_return 1; }
    QCoro::Task<protocol::BeaconServerCheck> beaconCheck() override { co_return {}; }
    QCoro::Task<void> beaconVerifySudo(std::string) override { co_return; }
    QCoro::Task<protocol::BeaconInstallOutcome> beaconInstall(std::shared_ptr<BeaconInstallCancel>,
        protocol::BeaconServerCheck, BeaconProgressCallback, std::string,
        std::optional<std::string>, std::optional<std::string>) override
    {
        // The progress callback is never called and the outcome is a default one.
        co_return {};
    }
    std::optional<std::string> proxyLabel() override { return std::nullopt; }
    bool isClosed() override { return closed; }
    QCoro::Task<void> disconnect() override
    {
        // Only the flag changes: running transfers are not ended, and openFiles still answers
        // afterwards.
        closed = true;
        co_return;
    }
    QCoro::Task<void> abandon() override
    {
        closed = true;
        co_return;
    }
};

} // namespace tarnwick::test
