/*
 * Turns a container's byte stream into a capped list of clean lines. Data events go through the
 * decoder into append, which strips escape sequences, splits off complete lines, trims the list
 * and notifies. The end event, the stream's close and an error all lead to finish, which takes
 * effect once. After dispose, nothing is added or announced.
 */
#include "docker/container_logs.h"

#include "bindings/errors.h"

#include <QRegularExpression>

namespace tarnwick {

namespace {

const QRegularExpression& ansi()
{
    // Matches ESC [ with its parameters and final character, so "\x1b[1;31m" is removed whole.
    // Being static, the pattern is built once.
    static const QRegularExpression pattern(
        QStringLiteral("\x1b\\[[0-9;?]*[\\x20-\\x2f]*[\\x40-\\x7e]"));
    return pattern;
}

} // namespace

ContainerLogs::ContainerLogs(protocol::DockerContainer container, QObject* parent)
    : QObject(parent)
    , m_container(std::move(container))
{
}

ContainerLogs::~ContainerLogs()
{
    dispose();
}

void ContainerLogs::notify()
{
    if (!m_disposed)
        emit changed();
}

void ContainerLogs::listen(RemoteLogs source)
{
    m_stop = std::move(source.stop);
    m_subscription
        = std::move(source.events)
              .listen(
                  this,
                  [this](protocol::LogEvent event) {
                      if (event.kind == protocol::LogEventKind::ended) {
                          finish();
                          return;
                      }
                      const QByteArray bytes(reinterpret_cast<const char*>(event.data.data()),
                          qsizetype(event.data.size()));
                      // The decoder keeps its state between events, so a character whose bytes are
                      // split over two of them still comes out whole.
                      append(m_decoder.decode(bytes));
                  },
                  [this](std::exception_ptr error) { fail(WordedText::of(error)); },
                  [this] { finish(); });
}

void ContainerLogs::append(const QString& text)
{
    if (m_disposed || text.isEmpty())
        return;
    // With "ab" left over, the text "c\r\nd" adds the line "abc" and leaves "d". Text ending in a
    // line break leaves an empty remainder.
    QString whole = m_partial;
    whole += QString(text).remove(ansi());
    QStringList pieces = whole.split(QLatin1Char('\n'));
    m_partial = pieces.takeLast();
    for (QString& piece : pieces) {
        if (piece.endsWith(QLatin1Char('\r')))
            piece.chop(1);
        m_lines.append(piece);
        ++m_total;
    }
    // A line without an end is flushed in pieces of the cap (counted in UTF-16 units, which
    // is at most the byte count of the same text).
    while (m_partial.size() > kMaxLineBytes) {
        m_lines.append(m_partial.left(kMaxLineBytes));
        ++m_total;
        m_partial.remove(0, kMaxLineBytes);
    }
    trim();
    notify();
}

void ContainerLogs::trim()
{
    if (m_lines.size() <= kMaxLines)
        return;
    // m_total is not reduced, so a view can still tell how many lines are new.
    m_lines.remove(0, m_lines.size() - kMaxLines);
    m_truncated = true;
}

void ContainerLogs::finish()
{
    if (m_disposed || m_finished)
        return;
    // A last line without a line break still counts as a line.
    if (!m_partial.isEmpty()) {
        m_lines.append(std::exchange(m_partial, QString()));
        ++m_total;
        trim();
    }
    m_finished = true;
    notify();
}

std::optional<QString> ContainerLogs::error() const
{
    return textOf(m_error);
}

void ContainerLogs::fail(const WordedText& text)
{
    if (m_disposed || m_finished)
        return;
    // Set before finish, whose single notification then shows the error and the end together.
    m_error = text;
    finish();
}

void ContainerLogs::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that anything stop or cancel triggers finds the log already disposed;
    // exchanging m_stop leaves it empty before it runs.
    m_disposed = true;
    if (auto stop = std::exchange(m_stop, nullptr))
        stop();
    m_subscription.cancel();
}

} // namespace tarnwick
