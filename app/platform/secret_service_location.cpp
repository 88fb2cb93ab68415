/*
 * Runs each keychain operation as one qtkeychain job. makeJob configures it, finish starts it and
 * suspends until it reports the end, and the calling method then turns the error code into a
 * result or a KeychainError. The unique_ptr in that method's frame owns the job throughout.
 */
#include "platform/secret_service_location.h"
#include "platform/next_signal.h"

#include <qt6keychain/keychain.h>

#include <memory>

namespace tarnwick {

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <class J> std::unique_ptr<J, JobDeleter> makeJob(const QString& name)
{
    std::unique_ptr<J, JobDeleter> job(new J(QString::fromLatin1(SecretServiceLocation::kService)));
    // By default a qtkeychain job deletes itself after finishing, which would leave error() and
    // textData() reading a dead object and the unique_ptr deleting it again.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(name);
    return job;
}

template <class J> QCoro::Task<void> finish(J* job)
{
    job->start();
    co_await NextSignal<QKeychain::Job, QKeychain::Job*>(job, &QKeychain::Job::finished);
}

} // namespace

QCoro::Task<std::optional<QString>> SecretServiceLocation::read(QString name)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(name);
    co_await finish(job.get());
    // Must come before the general check, where EntryNotFound would count as a failure and throw.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw KeychainError(job->errorString().toStdString());
    co_return job->textData();
}

QCoro::Task<void> SecretServiceLocation::write(QString name, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(name);
    job->setTextData(value);
    co_await finish(job.get());
    if (job->error() != QKeychain::NoError)
        throw KeychainError(job->errorString().toStdString());
}

QCoro::Task<void> SecretServiceLocation::remove(QString name)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(name);
    co_await finish(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw KeychainError(job->errorString().toStdString());
}

} // namespace tarnwick
