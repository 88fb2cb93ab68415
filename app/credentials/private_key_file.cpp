/*
 * Lets the user pick a key file and reads it as text off the calling thread. pickPrivateKeyFile
 * waits for the file dialog and hands the path to readKeyFileText, which runs readText on the
 * global thread pool. The answer returns through a ReadDone object, whose signal resumes the
 * coroutine. A refusal travels as bilingual words and is thrown as an error only on the awaiting
 * side. Whether the text resembles a key is a separate test that neither coroutine applies.
 */
#include "credentials/private_key_file.h"
#include "platform/next_signal.h"

#include "l10n/worded_text.h"
#include "system_reason_words.h"
#include "widgets/file_dialog_answer.h"

#include <QDir>
#include <QFile>
#include <QRunnable>
#include <QThreadPool>
#include <QFileDialog>
#include <QPointer>
#include <QStringDecoder>

#include <cerrno>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// HOME (else USERPROFILE) + "/.ssh", when that folder exists.
std::optional<QString> defaultKeyDirectory()
{
    QString home = qEnvironmentVariable("HOME");
    // USERPROFILE counts only when HOME is not set at all; a HOME that is set but empty still
    // wins.
    if (!qEnvironmentVariableIsSet("HOME"))
        home = qEnvironmentVariable("USERPROFILE");
    if (!qEnvironmentVariableIsSet("HOME") && !qEnvironmentVariableIsSet("USERPROFILE"))
        return std::nullopt;
    const QString folder = home + "/.ssh";
    if (!QDir(folder).exists())
        return std::nullopt;
    return folder;
}

// Why a key file could not be read, in both languages: worded on the reading thread, shown in
// the language in force on the GUI thread.
struct ReadRefusal {
    WordedText reason;
};

// The error number is taken at the call and worded before the stack unwinds, so a close() during
// unwinding cannot change the reason.
[[noreturn]] void refuse(int error)
{
    throw ReadRefusal {WordedText::of(protocol::systemReasonWords(error))};
}

// Regular files only (a FIFO would block, a device never ends), at most kMaxKeyFileBytes.
QString readText(const QString& path)
{
    const WordedText tooLarge
        = WordedText::words(u"The file is larger than 1 MiB", u"这个文件超过 1 MiB");
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer, so the type
    // check below gets its chance. That check uses the descriptor rather than the path, so it
    // judges the very file that is read.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        refuse(errno);
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        refuse(errno);
    if (!S_ISREG(info.st_mode))
        throw ReadRefusal {WordedText::words(u"Not a regular file", u"不是普通文件")};
    // Refuses a large file before reading it; exactly 1048576 bytes still passes.
    if (info.st_size > kMaxKeyFileBytes)
        throw ReadRefusal {tooLarge};
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            refuse(errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // Checked again because the file can grow after fstat. At most one 16 KiB buffer beyond
        // the limit is ever held.
        if (bytes.size() > kMaxKeyFileBytes)
            throw ReadRefusal {tooLarge};
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // A NUL byte is valid UTF-8 and would not set the decoder's error, so it is looked for
    // separately. An empty file passes and gives an empty string.
    if (decoder.hasError() || bytes.contains('\0'))
        throw ReadRefusal {
            WordedText::words(u"The file is not a text file", u"这个文件不是文本文件")};
    return text;
}

// Carries the answer of a read on the pool back to the GUI thread.
class ReadDone final : public QObject {
    Q_OBJECT
public:
    // Holds monostate until the read has answered, then either the text or the reason for refusal.
    std::variant<std::monostate, QString, WordedText> result;
signals:
    void done();
};

} // namespace

QCoro::Task<std::optional<PickedKeyFile>> pickPrivateKeyFile(QWidget* parent, bool english)
{
    // The parent takes it along if it goes first.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setObjectName("keyFile.dialog");
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(
        QFileDialog::Accept, english ? QStringLiteral("Choose") : QStringLiteral("选择"));
    // Key files are often hidden or extensionless.
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    if (const auto folder = defaultKeyDirectory())
        dialog->setDirectory(*folder);
    const auto chosen = co_await chosenFile(dialog.data());
    if (!chosen)
        co_return std::nullopt;
    const QString path = *chosen;
    QString content = co_await readKeyFileText(path);
    co_return PickedKeyFile {std::move(content), path};
}

QCoro::Task<QString> readKeyFileText(QString path)
{
    // Created on the calling thread, so the queued call below runs there. It cannot run before
    // that thread returns to its event loop, by which time NextSignal is already waiting; even an
    // instant read does not lose the signal.
    auto* carrier = new ReadDone;
    QPointer<ReadDone> guard(carrier);
    QThreadPool::globalInstance()->start([guard, path] {
        std::variant<std::monostate, QString, WordedText> result;
        try {
            result = readText(path);
        } catch (const ReadRefusal& refusal) {
            result = refusal.reason;
        }
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, result = std::move(result)]() mutable {
                if (!guard)
                    return;
                guard->result = std::move(result);
                emit guard->done();
            },
            Qt::QueuedConnection);
    });
    co_await NextSignal(carrier, &ReadDone::done);
    auto result = std::move(carrier->result);
    carrier->deleteLater();
    // Thrown here rather than on the pool thread, so that the exception reaches whoever awaits the
    // task.
    if (auto* reason = std::get_if<WordedText>(&result))
        throw stateError(*reason);
    co_return std::get<QString>(result);
}

bool looksLikePrivateKey(const QString& text)
{
    if (text.contains(QLatin1String("PRIVATE KEY")))
        return true;
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    // "\n  PuTTY-User-Key-File-3" skips three characters and matches; text of white space alone
    // leaves an empty view and does not.
    return QStringView(text).mid(i).startsWith(QLatin1String("PuTTY-User-Key-File-"));
}

} // namespace tarnwick

#include "private_key_file.moc"
