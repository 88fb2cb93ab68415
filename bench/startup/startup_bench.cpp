// Start-up cost of the program: time from launch to the first painted window, and the resident
// memory at that moment. A first start (empty home: new data folder, database and vault key)
// and a later start (the same home again) run in turns, offscreen, with the Secret Service on a
// private bus; medians are reported.
#include "support/private_session_bus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// One start's measurements. rssKb is in the kB that /proc reports, and stays 0 when it could not
// be read.
struct Sample {
    double ms = 0;
    long rssKb = 0;
};

// Works on Linux's /proc text. For "VmRSS:   51200 kB", mid(6) drops the label, trimming leaves
// "51200 kB", and the part before the space gives 51200. An unreadable file or an absent line
// gives 0, not an error.
long residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Gives nothing when the program can't be started, exits early or shows no frame within 60
// seconds. The state of `home` decides what is measured: main passes the same folder twice, empty
// and then used.
std::optional<Sample> startOnce(const QString& home, const QString& busAddress)
{
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    // Inherited XDG folders would take precedence over HOME and lead the program out of the
    // temporary home.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        env.remove(name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "tarnwick.startup.debug=true");
    if (!busAddress.isEmpty())
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    program.setProcessEnvironment(env);
    // Qt's log normally goes to stderr; merging the channels lets readAll() see the line searched
    // for below.
    program.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(TARNWICK_PROGRAM), {});
    if (!program.waitForStarted())
        return std::nullopt;
    QByteArray output;
    std::optional<Sample> sample;
    // Each wait ends early when output arrives, so 50 ms is the longest pause between checks.
    // Output accumulates because the marker may be split over two reads.
    while (clock.elapsed() < 60000 && program.state() == QProcess::Running) {
        program.waitForReadyRead(50);
        output += program.readAll();
        if (output.contains("first frame painted")) {
            // The clock is read before /proc, so the memory lookup adds nothing to the time.
            sample = Sample {clock.nsecsElapsed() / 1e6, residentKb(program.processId())};
            break;
        }
    }
    // The program must be gone before the next start uses the same home.
    program.terminate();
    program.waitForFinished(10000);
    if (!sample)
        std::fprintf(stderr, "no first frame:\n%s\n", output.constData());
    return sample;
}

// Needs at least one sample. Time and memory get separate medians, so the pair may come from two
// different runs. With 7 samples it takes index 3; with 4 it takes index 2, the upper middle one.
Sample median(std::vector<Sample> samples)
{
    std::sort(samples.begin(), samples.end(), [](auto& a, auto& b) { return a.ms < b.ms; });
    Sample m = samples[samples.size() / 2];
    std::vector<long> rss;
    for (const auto& s : samples)
        rss.push_back(s.rssKb);
    std::sort(rss.begin(), rss.end());
    m.rssKb = rss[rss.size() / 2];
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    tarnwick::test::PrivateSessionBus bus;
    const bool keyring = bus.startKeyring();
    const QString address = keyring ? bus.address() : QString();

    std::vector<Sample> first, later;
    for (int i = 0; i < rounds; ++i) {
        QTemporaryDir home;
        if (auto s = startOnce(home.path(), address))
            first.push_back(*s);
        if (auto s = startOnce(home.path(), address))
            later.push_back(*s);
    }
    if (first.empty() || later.empty())
        return 1;
    const Sample f = median(first), l = median(later);
    std::printf("start-up to the first painted window (%d rounds, offscreen, Secret Service %s)\n",
        rounds, keyring ? "on a private bus" : "absent");
    std::printf("  first start (empty home)    %7.1f ms   RSS %6.1f MiB\n", f.ms, f.rssKb / 1024.0);
    std::printf("  later start (same profile)  %7.1f ms   RSS %6.1f MiB\n", l.ms, l.rssKb / 1024.0);
    return 0;
}
