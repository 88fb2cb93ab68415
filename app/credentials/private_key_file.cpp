#include "credentials/private_key_file.h"

#include "widgets/route_result.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QStringDecoder>

#include <stdexcept>

namespace tarnwick {

namespace {

// HOME (else USERPROFILE) + "/.ssh", when that folder exists.
std::optional<QString> defaultKeyDirectory()
{
    QString home = qEnvironmentVariable("HOME");
    if (!qEnvironmentVariableIsSet("HOME"))
        home = qEnvironmentVariable("USERPROFILE");
    if (!qEnvironmentVariableIsSet("HOME") && !qEnvironmentVariableIsSet("USERPROFILE"))
        return std::nullopt;
    const QString folder = home + "/.ssh";
    if (!QDir(folder).exists())
        return std::nullopt;
    return folder;
}

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || bytes.contains('\0'))
        throw std::runtime_error("The file is not a text file: " + path.toStdString());
    return text;
}

}  // namespace

QCoro::Task<std::optional<PickedKeyFile>> pickPrivateKeyFile(QWidget* parent, bool english)
{
    // Deleted here once answered (a dialog deleted on close would never report its answer);
    // the parent takes it along if it goes first.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setObjectName("keyFile.dialog");
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, english ? QStringLiteral("Choose") : QStringLiteral("选择"));
    // Key files are often hidden or extensionless.
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    if (const auto folder = defaultKeyDirectory())
        dialog->setDirectory(*folder);
    dialog->open();
    // Rejected also when the window behind the dialog goes away and takes it along.
    const int result = co_await RouteResult(dialog.data());
    if (!dialog)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    const QString path = files.constFirst();
    co_return PickedKeyFile{readText(path), path};
}

bool looksLikePrivateKey(const QString& text)
{
    if (text.contains(QLatin1String("PRIVATE KEY")))
        return true;
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return QStringView(text).mid(i).startsWith(QLatin1String("PuTTY-User-Key-File-"));
}

}  // namespace tarnwick
