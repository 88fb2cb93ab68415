// Installs the build into a temporary prefix, checks the layout, and starts the installed
// program far enough to load its backend from beside it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Install, LaysOutTheFilesAndTheProgramFindsItsBackend)
{
    QTemporaryDir prefix;
    QProcess install;
    install.start("cmake", {"--install", TARNWICK_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    for (const char* file : {
             "bin/tarnwick",
             "lib/libtarnwick_app.so",
             "lib/tarnwick/libcore_lib_tarnwick.so",
             "share/applications/io.tarnwick.Tarnwick.desktop",
             "share/icons/hicolor/scalable/apps/io.tarnwick.Tarnwick.svg",
             "share/polkit-1/actions/io.tarnwick.Tarnwick.policy",
             "share/tarnwick/assets/icon/io.tarnwick.Tarnwick.svg",
         }) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(QFileInfo(prefix.filePath(file)).isFile());
    }
    EXPECT_TRUE(QFileInfo(prefix.filePath("bin/tarnwick")).isExecutable());

    // The desktop entry passes the validator of the system we build for, without a remark.
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty()) {
        ADD_FAILURE() << "desktop-file-validate is missing (scripts/setup installs it)";
    } else {
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(
            validator, {prefix.filePath("share/applications/io.tarnwick.Tarnwick.desktop")});
        ASSERT_TRUE(validate.waitForFinished(60000));
        const QByteArray said = validate.readAll();
        EXPECT_EQ(validate.exitCode(), 0) << said.toStdString();
        EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();
    }

    // Only the installed copy may be found: no development folder in the environment.
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR");
    env.remove("LD_LIBRARY_PATH");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(prefix.filePath("bin/tarnwick"), {"--check-backend"});
    ASSERT_TRUE(program.waitForFinished(60000));
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(prefix.filePath("lib/tarnwick/libcore_lib_tarnwick.so")))
        << out.toStdString();
}

// The test switch lives only in the copy of the backend the tests load: the installed backend
// holds neither its mark nor the knobs' names, so no environment can turn it on.
TEST(Install, TheInstalledBackendHasNoTestSwitch)
{
    QTemporaryDir prefix;
    QProcess install;
    install.start("cmake", {"--install", TARNWICK_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const auto contentOf = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    };
    const QByteArray installed = contentOf(prefix.filePath("lib/tarnwick/libcore_lib_tarnwick.so"));
    const QByteArray testing
        = contentOf(QDir(TARNWICK_TESTING_CORE_DIR).filePath("libcore_lib_tarnwick.so"));
    ASSERT_FALSE(installed.isEmpty());
    // What the check looks for is there in the testing copy, so its absence below means something.
    for (const char* mark : {"tarnwick-testing-backend", "TARNWICK_TEST_"}) {
        SCOPED_TRACE(mark);
        EXPECT_TRUE(testing.contains(mark));
        EXPECT_FALSE(installed.contains(mark));
    }
    EXPECT_FALSE(QFileInfo::exists(prefix.filePath("lib/tarnwick-testing")));
    for (const QFileInfo& entry : QDir(prefix.filePath("lib/tarnwick")).entryInfoList(QDir::Files))
        EXPECT_EQ(entry.fileName(), "libcore_lib_tarnwick.so");
}
