/*
 * Puts the abstract session interfaces over backend handles, so that callers see the interfaces
 * and not the bindings. A private class per interface holds the shared handle, and the wrap
 * functions at the end build one and return it as its interface. A call runs straight through to
 * the handle, and where the backend answers with a task, that same task is handed back unawaited.
 * Three places do more: file transfers get a cancel token, container logs are opened by a
 * coroutine of their own, and a desktop remembers its size. desktopHandleOf goes the other way,
 * from an interface back to the handle.
 */
#include "session_adapters.h"

#include <optional>
#include <utility>

namespace tarnwick {

using namespace protocol;
using bindings::Stream;

namespace {

// The methods are plain functions, not coroutines: they make the backend call before they return
// and hand its task on. Turned into coroutines, they could read `m_handle` after a suspension, and
// the adapter would have to outlive the task.
class CoreShell final : public RemoteShell {
public:
    explicit CoreShell(std::shared_ptr<bindings::ShellHandle> handle)
        : m_handle(std::move(handle))
    {
    }
    Stream<ShellEvent> events() override { return m_handle->events(); }
    QCoro::Task<void> write(wire::Bytes input) override
    {
        // Moved because the adapter has no further use for the bytes; the buffer goes on to the
        // backend call.
        return m_handle->write(std::move(input));
    }
    QCoro::Task<void> resize(uint32_t columns, uint32_t rows) override
    {
        return m_handle->resize(columns, rows);
    }
    QCoro::Task<void> close() override { return m_handle->close(); }

private:
    std::shared_ptr<bindings::ShellHandle> m_handle;
};

// The same shape as the remote shell, with two differences: sizes are 16-bit here, and `busy`
// answers at once instead of through a task.
class CoreLocalShell final : public LocalShell {
public:
    explicit CoreLocalShell(std::shared_ptr<bindings::LocalShellHandle> handle)
        : m_handle(std::move(handle))
    {
    }
    Stream<ShellEvent> events() override { return m_handle->events(); }
    QCoro::Task<void> write(wire::Bytes input) override
    {
        return m_handle->write(std::move(input));
    }
    QCoro::Task<void> resize(uint16_t columns, uint16_t rows) override
    {
        return m_handle->resize(columns, rows);
    }
    QCoro::Task<void> close() override { return m_handle->close(); }
    bool busy() override { return m_handle->busy(); }

private:
    std::shared_ptr<bindings::LocalShellHandle> m_handle;
};

// A transfer with a cancel token of its own, made before the transfer starts.
template <class Start> RemoteTransfer startTransfer(Start&& start)
{
    // The token has to exist first because the backend call takes it as an argument; the cancel
    // action below then works on that same token.
    std::shared_ptr<bindings::TransferCancel> token = bindings::TransferCancel::create();
    Stream<TransferEvent> events = start(token);
    // The action copies the shared pointer, so the token lives as long as the action does and
    // cancelling does not need the files object that started the transfer.
    return RemoteTransfer {std::move(events), [token] { token->cancel(); }};
}

class CoreFiles final : public RemoteFiles {
public:
    explicit CoreFiles(std::shared_ptr<bindings::SftpHandle> handle)
        : m_handle(std::move(handle))
    {
    }
    QCoro::Task<std::vector<FileEntry>> list(std::string folder) override
    {
        return m_handle->list(std::move(folder));
    }
    QCoro::Task<std::string> home() override { return m_handle->home(); }
    RemoteTransfer upload(std::string localPath, std::string remotePath) override
    {
        // Capturing the parameters by reference works because startTransfer runs this lambda once,
        // before upload returns. Kept for later it would refer to dead strings, and run twice it
        // would pass on strings already moved from.
        return startTransfer([&](auto token) {
            return m_handle->upload(std::move(localPath), std::move(remotePath), token);
        });
    }
    RemoteTransfer download(std::string remotePath, std::string localPath) override
    {
        return startTransfer([&](auto token) {
            return m_handle->download(std::move(remotePath), std::move(localPath), token);
        });
    }
    RemoteTransfer uploadStation(StationTree tree, std::string remoteFolder) override
    {
        // The tree is moved through to the backend, so a large station is not duplicated on this
        // side.
        return startTransfer([&](auto token) {
            return m_handle->uploadStation(std::move(tree), std::move(remoteFolder), token);
        });
    }
    QCoro::Task<TextFile> readText(std::string path) override
    {
        return m_handle->readText(std::move(path));
    }
    QCoro::Task<FileStamp> writeText(std::string path, std::string content) override
    {
        return m_handle->writeText(std::move(path), std::move(content));
    }
    QCoro::Task<void> createDir(std::string path) override
    {
        return m_handle->createDir(std::move(path));
    }
    QCoro::Task<void> remove(std::string path) override
    {
        return m_handle->remove(std::move(path));
    }
    QCoro::Task<void> rename(std::string from, std::string to) override
    {
        return m_handle->rename(std::move(from), std::move(to));
    }
    QCoro::Task<void> setPermissions(std::string path, uint32_t mode) override
    {
        return m_handle->setPermissions(std::move(path), mode);
    }
    QCoro::Task<std::string> canonicalize(std::string path) override
    {
        return m_handle->canonicalize(std::move(path));
    }
    QCoro::Task<FileStamp> stamp(std::string path) override
    {
        return m_handle->stamp(std::move(path));
    }

private:
    std::shared_ptr<bindings::SftpHandle> m_handle;
};

// A free coroutine with everything taken by value: its frame holds the connection and the
// container name across the wait, so the docker object may be dropped while the log is still being
// opened.
QCoro::Task<RemoteLogs> openLogs(std::shared_ptr<bindings::SshConnection> connection,
    std::string container, bool follow, std::optional<uint32_t> tail)
{
    // The backend takes `tail` before `follow`, the reverse of the interface's order. An empty
    // `tail` is passed on as it is.
    std::shared_ptr<bindings::LogStream> logs
        = co_await connection->dockerLogs(std::move(container), tail, follow);
    // The stop action keeps a reference to the log stream after this coroutine has ended; without
    // it the local pointer would be the last one held here.
    co_return RemoteLogs {logs->events(), [logs] { logs->stop(); }};
}

// Needs the whole SSH connection rather than a handle of its own, since the Docker calls are
// methods of the connection.
class CoreDocker final : public RemoteDocker {
public:
    CoreDocker(std::shared_ptr<bindings::SshConnection> connection, std::string loginUser)
        : m_connection(std::move(connection))
        , m_loginUser(std::move(loginUser))
    {
    }
    QCoro::Task<std::vector<DockerContainer>> containers() override
    {
        // The login user is passed without a move, here and in the calls below, because later
        // calls need it again.
        return m_connection->dockerContainers(m_loginUser);
    }
    QCoro::Task<std::vector<DockerImage>> images() override
    {
        return m_connection->dockerImages(m_loginUser);
    }
    QCoro::Task<std::vector<DockerStats>> stats() override
    {
        return m_connection->dockerStats(m_loginUser);
    }
    QCoro::Task<DockerContainerState> state(std::string container) override
    {
        return m_connection->dockerState(std::move(container), m_loginUser);
    }
    QCoro::Task<void> act(DockerAction action, std::string container) override
    {
        // The login user comes last in the backend's argument order, after the container.
        return m_connection->dockerAction(action, std::move(container), m_loginUser);
    }
    QCoro::Task<RemoteLogs> logs(
        std::string container, bool follow, std::optional<uint32_t> tail) override
    {
        // The connection is copied into the coroutine's frame, which is what frees it from this
        // object's lifetime.
        return openLogs(m_connection, std::move(container), follow, tail);
    }

private:
    std::shared_ptr<bindings::SshConnection> m_connection;
    std::string m_loginUser;
};

// Pairs a connection with a sampler: the connection takes the sample, and the sampler goes along
// as an argument, so both are held for as long as samples are wanted.
class CoreMetrics final : public RemoteMetrics {
public:
    CoreMetrics(std::shared_ptr<bindings::SshConnection> connection,
        std::shared_ptr<bindings::MetricsSampler> sampler)
        : m_connection(std::move(connection))
        , m_sampler(std::move(sampler))
    {
    }
    QCoro::Task<MetricsSample> sample() override { return m_connection->sampleMetrics(m_sampler); }

private:
    std::shared_ptr<bindings::SshConnection> m_connection;
    std::shared_ptr<bindings::MetricsSampler> m_sampler;
};

// Nothing is cached: each question goes to the handle, so two calls in a row may give different
// answers while the forward runs.
class CoreForward final : public RemoteForward {
public:
    explicit CoreForward(std::shared_ptr<bindings::ForwardHandle> handle)
        : m_handle(std::move(handle))
    {
    }
    int64_t active() override { return m_handle->active(); }
    std::optional<std::string> lastError() override { return m_handle->lastError(); }
    bool isStopped() override { return m_handle->isStopped(); }
    void stop() override { m_handle->stop(); }

private:
    std::shared_ptr<bindings::ForwardHandle> m_handle;
};

// Width and height are read from the handle on first use and then kept. Neither `resize` nor a
// size event touches the kept values, so a width first read as 1280 stays 1280 here for the life
// of the object.
class CoreDesktop final : public RemoteDesktop {
public:
    explicit CoreDesktop(std::shared_ptr<bindings::DesktopHandle> handle)
        : m_handle(std::move(handle))
    {
    }
    int width() override
    {
        // An empty optional means not read yet, so even a width of 0 would count as read and not
        // be asked for again.
        if (!m_width)
            m_width = m_handle->width();
        return *m_width;
    }
    int height() override
    {
        if (!m_height)
            m_height = m_handle->height();
        return *m_height;
    }
    Stream<DesktopEvent> events() override { return m_handle->events(); }
    void send(std::vector<DesktopInput> inputs) override { m_handle->send(std::move(inputs)); }
    void setClipboard(std::string text) override { m_handle->setClipboard(std::move(text)); }
    void resize(int width, int height, uint32_t scalePercent) override
    {
        // The backend takes 16-bit sizes, so both values must lie within 0 to 65535 to arrive
        // unchanged: 1920 stays 1920, while 70000 would arrive as 4464.
        m_handle->resize(static_cast<uint16_t>(width), static_cast<uint16_t>(height), scalePercent);
    }
    void close() override { m_handle->close(); }
    // Not part of the interface; desktopHandleOf uses it. The reference is to the member and is
    // valid only while this object lives.
    [[nodiscard]] const std::shared_ptr<bindings::DesktopHandle>& handle() const
    {
        return m_handle;
    }

private:
    std::shared_ptr<bindings::DesktopHandle> m_handle;
    std::optional<int> m_width; // Read from the handle once.
    // Filled separately from the width, by the first call of `height`.
    std::optional<int> m_height;
};

} // namespace

// Takes over the reference passed in: the move leaves the caller's argument to the adapter without
// another count.
std::shared_ptr<RemoteShell> wrapShell(std::shared_ptr<bindings::ShellHandle> handle)
{
    return std::make_shared<CoreShell>(std::move(handle));
}

std::shared_ptr<LocalShell> wrapLocalShell(std::shared_ptr<bindings::LocalShellHandle> handle)
{
    return std::make_shared<CoreLocalShell>(std::move(handle));
}

std::shared_ptr<RemoteFiles> wrapFiles(std::shared_ptr<bindings::SftpHandle> handle)
{
    return std::make_shared<CoreFiles>(std::move(handle));
}

// The connection may be shared with other wrappers, so dropping the Docker object releases just
// its own reference.
std::shared_ptr<RemoteDocker> wrapDocker(
    std::shared_ptr<bindings::SshConnection> connection, std::string loginUser)
{
    return std::make_shared<CoreDocker>(std::move(connection), std::move(loginUser));
}

std::shared_ptr<RemoteMetrics> wrapMetrics(std::shared_ptr<bindings::SshConnection> connection,
    std::shared_ptr<bindings::MetricsSampler> sampler)
{
    return std::make_shared<CoreMetrics>(std::move(connection), std::move(sampler));
}

std::shared_ptr<RemoteForward> wrapForward(std::shared_ptr<bindings::ForwardHandle> handle)
{
    return std::make_shared<CoreForward>(std::move(handle));
}

std::shared_ptr<RemoteDesktop> wrapDesktop(std::shared_ptr<bindings::DesktopHandle> handle)
{
    return std::make_shared<CoreDesktop>(std::move(handle));
}

std::shared_ptr<bindings::DesktopHandle> desktopHandleOf(
    const std::shared_ptr<RemoteDesktop>& desktop)
{
    // The cast answers null both for a null `desktop` and for another implementation, so one check
    // covers the two cases.
    const auto* core = dynamic_cast<const CoreDesktop*>(desktop.get());
    // Returns a counted copy, so the caller may keep the handle after the desktop itself is gone.
    return core ? core->handle() : nullptr;
}

} // namespace tarnwick
