// The Tarnwick program: one per user; starts the backend, then shows the main window.
#include "backend_check.h"
#include "bindings/core_lib.h"
#include "bindings/errors.h"
#include "host_program.h"
#include "single_instance.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace {

QCoro::Task<void> start(QMainWindow& window)
{
    try {
        co_await tarnwick::bindings::CoreLib::init();
    } catch (const std::exception& e) {
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Tarnwick"),
            QStringLiteral("Tarnwick could not start its backend."), QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setInformativeText(QString::fromStdString(tarnwick::bindings::errorText(e)));
        box->setTextFormat(Qt::PlainText);
        QObject::connect(box, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
        box->open();
        co_return;
    }
    window.show();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TARNWICK_BUILD_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tarnwick.io"));
    QApplication::setDesktopFileName(QStringLiteral("io.tarnwick.Tarnwick"));
    if (QApplication::arguments().contains(QStringLiteral("--check-backend")))
        return tarnwick::host::runBackendCheck();

    // A second launch brings the running program's window forward and ends.
    tarnwick::host::SingleInstance instance;
    if (instance.start() == tarnwick::host::SingleInstance::Role::secondary)
        return 0;

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tarnwick"));
    window.resize(1200, 780);
    tarnwick::host::HostProgram host(&window);
    QObject::connect(&instance, &tarnwick::host::SingleInstance::activated, &host.delegate(),
        [&host](const QString& token) { host.delegate().showMainWindow(token); });
    start(window);
    return QApplication::exec();
}
