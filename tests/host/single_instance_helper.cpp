// Takes the single-instance lock in the folder given, as the program does at start-up.
// Prints "primary" and then "shown <token>" for every request, or exits 3 once it has handed
// over to the running one (5 when it did not answer, 4 without a lock folder). An optional
// second argument is the hand-over timeout in milliseconds.
#include "single_instance.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    tarnwick::host::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (argc > 2)
        instance.setHandOverTimeout(std::atoi(argv[2]));
    switch (instance.start()) {
    case tarnwick::host::SingleInstance::Role::secondary:
        return 3;
    case tarnwick::host::SingleInstance::Role::noAnswer:
        return 5;
    case tarnwick::host::SingleInstance::Role::failed:
        return 4;
    case tarnwick::host::SingleInstance::Role::primary:
        break;
    }
    QObject::connect(
        &instance, &tarnwick::host::SingleInstance::activated, &app, [](const QString& token) {
            std::printf("shown %s\n", qPrintable(token));
            std::fflush(stdout);
        });
    std::printf("primary\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
