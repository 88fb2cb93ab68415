#include "host_program.h"

#include "platform/method_channel.h"
#include "program_icon.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>

namespace tarnwick::host {

namespace {

[[noreturn]] void unknown(const QString& method)
{
    throw MethodChannelError(
        QStringLiteral("unimplemented"), QStringLiteral("not implemented: %1").arg(method));
}

bool isText(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

void showAbout(QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("about"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Tarnwick"));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Tarnwick %1").arg(QCoreApplication::applicationVersion()));
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

} // namespace

HostProgram::HostProgram(QMainWindow* window, AppDelegate::Options options, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_delegate(new AppDelegate(std::move(options), this))
    , m_menu(new MainMenu(window, this))
    , m_updater(new AppUpdater(this))
{
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(programIcon());
    QSettings settings(QStringLiteral("io.tarnwick.Tarnwick"), QStringLiteral("Tarnwick"));
    AppDelegate::moveSandboxedDefaults(settings);
    m_delegate->setMainWindow(window);
    if (window)
        window->setMenuBar(m_menu->menuBar());
    m_updater->setDialogParent(window);

    m_menu->onOpenSettings = [this] {
        if (sendToApp)
            sendToApp(QStringLiteral("openSettings"), {});
    };
    m_menu->onAbout = [this] { showAbout(m_window); };
    m_delegate->onPauseAll = [this] {
        if (sendToApp)
            sendToApp(QStringLiteral("mcpPauseAll"), {});
    };
    m_updater->onStarted
        = [this] { m_menu->addCheckForUpdatesItem([this] { m_updater->checkForUpdates(); }); };
}

std::optional<QVariant> HostProgram::handleWindowCall(
    const QString& method, const QVariant& argument)
{
    if (method == u"setKeepRunning") {
        if (argument.typeId() != QMetaType::QVariantMap)
            unknown(method);
        const QVariantMap map = argument.toMap();
        QHash<QString, QString> labels;
        for (const char* key : {"show", "running", "pauseAll", "quit"}) {
            const QVariant value = map.value(QString::fromLatin1(key));
            if (isText(value))
                labels.insert(QString::fromLatin1(key), value.toString());
        }
        const QVariant on = map.value(QStringLiteral("on"));
        m_delegate->setStatusLabels(std::move(labels));
        m_delegate->updateStatusItem();
        m_delegate->setKeepRunning(on.typeId() == QMetaType::Bool && on.toBool());
        return QVariant();
    }
    if (method == u"notify") {
        if (argument.typeId() != QMetaType::QVariantMap)
            unknown(method);
        const QVariantMap map = argument.toMap();
        for (const QVariant& value : map) {
            if (!isText(value))
                unknown(method);
        }
        m_delegate->notify(map.value(QStringLiteral("title")).toString(),
            map.value(QStringLiteral("body")).toString());
        return QVariant();
    }
    if (method == u"setLanguage") {
        if (!isText(argument))
            unknown(method);
        m_menu->setLanguage(argument.toString());
        return QVariant();
    }
    if (method == u"requestAttention") {
        if (m_window)
            QApplication::alert(m_window);
        return QVariant();
    }
    return std::nullopt;
}

} // namespace tarnwick::host
