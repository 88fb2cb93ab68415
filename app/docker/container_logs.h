// The followed log of one container: complete lines (at most 5000, oldest dropped), the text
// after the last line break, and whether the stream has ended. Colour and cursor sequences
// are removed; a line that grows past kMaxLineBytes without a line end is cut there and kept
// as a line of its own, so a container writing without line breaks cannot grow memory without
// bound. GUI thread only.
#pragma once

#include "backend/remote_docker.h"
#include "bindings/stream.h"
#include "l10n/worded_text.h"

#include <QObject>
#include <QStringDecoder>

#include <optional>

namespace tarnwick {

class ContainerLogs final : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxLines = 5000;
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;

    explicit ContainerLogs(protocol::DockerContainer container, QObject* parent = nullptr);
    ~ContainerLogs() override;

    [[nodiscard]] const protocol::DockerContainer& container() const { return m_container; }
    [[nodiscard]] const QStringList& lines() const { return m_lines; }
    [[nodiscard]] const QString& partial() const { return m_partial; }
    // Every line ever added, also those dropped since.
    [[nodiscard]] int64_t totalLines() const { return m_total; }
    [[nodiscard]] bool finished() const { return m_finished; }
    [[nodiscard]] bool truncated() const { return m_truncated; }
    // Why the log could not be read, in the language in force.
    [[nodiscard]] std::optional<QString> error() const;
    [[nodiscard]] bool disposed() const { return m_disposed; }

    // Reads `source` until it ends; `source.stop` runs on disposal.
    void listen(RemoteLogs source);
    // Decoded text as it arrives.
    void append(const QString& text);
    void finish();
    void fail(const WordedText& text);
    // Stops the backend stream; nothing notifies afterwards.
    void dispose();

signals:
    void changed();

private:
    void trim();
    void notify();

    protocol::DockerContainer m_container;
    QStringList m_lines;
    QString m_partial;
    bool m_finished = false;
    bool m_truncated = false;
    int64_t m_total = 0;
    std::optional<WordedText> m_error;
    std::function<void()> m_stop;
    bindings::StreamSubscription m_subscription;
    QStringDecoder m_decoder {QStringDecoder::Utf8};
    bool m_disposed = false;
};

} // namespace tarnwick
