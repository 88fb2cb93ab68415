// A named channel of method calls between the application and the host program (for example
// "tarnwick/window"), in process: the host side sets a handler, the application side invokes
// methods by name with one argument value. Values are QVariant copies. GUI thread only.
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
    // Replaces the handler of incoming calls; an empty one leaves calls unanswered (each fails
    // with "unimplemented").
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    [[nodiscard]] bool hasHandler() const { return static_cast<bool>(m_handler); }

    // Calls `method` on the other side; its result, or a MethodChannelError.
    QCoro::Task<QVariant> invoke(QString method, QVariant argument = {});

private:
    QString m_name;
    Handler m_handler;
};

} // namespace tarnwick
