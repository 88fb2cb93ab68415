// The Tarnwick program: starts the backend, then shows the main window.
#include "bindings/core_lib.h"
#include "bindings/errors.h"
#include "l10n/localization.h"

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
        // No profile has chosen a language yet: the system's language decides.
        const tarnwick::AppLocalizations l10n
            = tarnwick::lookupAppLocalizations(tarnwick::resolveLocale(tarnwick::platformLocale()));
        auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Tarnwick"),
            l10n.text(u"Tarnwick could not start its backend.", u"Tarnwick 无法启动后端。"),
            QMessageBox::NoButton);
        box->addButton(l10n.text(u"Close", u"关闭"), QMessageBox::AcceptRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setInformativeText(QString::fromStdString(tarnwick::bindings::errorText(e)));
        box->setTextFormat(Qt::PlainText);
        QObject::connect(box, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
        box->open();
        co_return;
    }
    window.show();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setOrganizationDomain(QStringLiteral("tarnwick.io"));
    QApplication::setDesktopFileName(QStringLiteral("io.tarnwick.Tarnwick"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tarnwick"));
    window.resize(1200, 780);
    start(window);
    return QApplication::exec();
}
