// A named channel of method calls between the application and the host program (for example
// "tarnwick/window"), in process and in both directions: the host serves calls the application
// makes (`setHandler`, `invoke`), and the application serves calls the host makes
// (`setAppHandler`, `invokeApp`). Values are QVariant copies. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <stdexcept>

namespace tarnwick {

// A call that the other side failed, or that nobody answers (code "unimplemented").
class MethodChannelError : public std::runtime_error {
public:
    MethodChannelError(QString code, QString message);
    [[nodiscard]] const QString& code() const { return m_code; }
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] bool isNotImplemented() const { return m_code == kNotImplemented; }

    static inline const QString kNotImplemented = QStringLiteral("unimplemented");
    // The answer to a call the receiving side does not know (or whose argument is of the wrong
    // kind where the channel treats that as unknown).
    [[nodiscard]] static MethodChannelError notImplemented(
        const QString& channel, const QString& method);

private:
    QString m_code;
    QString m_message;
};

class MethodChannel final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument)>;

    explicit MethodChannel(QString name, QObject* parent = nullptr);

    [[nodiscard]] const QString& name() const { return m_name; }

    // The host's side: replaces the handler of calls from the application; an empty one leaves
    // calls unanswered (each fails with "unimplemented").
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    [[nodiscard]] bool hasHandler() const { return static_cast<bool>(m_handler); }
    // Calls `method` on the host; its result, or a MethodChannelError.
    QCoro::Task<QVariant> invoke(QString method, QVariant argument = {});

    // The application's side: replaces the handler of calls from the host.
    void setAppHandler(Handler handler) { m_appHandler = std::move(handler); }
    [[nodiscard]] bool hasAppHandler() const { return static_cast<bool>(m_appHandler); }
    // Calls `method` on the application; its result, or a MethodChannelError.
    QCoro::Task<QVariant> invokeApp(QString method, QVariant argument = {});
    // Sends a call to the application without waiting for its answer; failures are dropped.
    void sendToApp(const QString& method, const QVariant& argument = {});

private:
    QString m_name;
    Handler m_handler;
    Handler m_appHandler;
};

} // namespace tarnwick
