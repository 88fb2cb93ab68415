/*
 * Keeps outgoing mail as sealed rows in the database and sends it from one worker thread. sendCode
 * and sendNotice go through queue, which inserts a row and wakes the worker; run then calls
 * deliverDue, which drops expired mail, sends what is due and returns how long to sleep. A sent
 * mail's row is deleted, a failed one gets a later time or is given up. m_mutex guards the
 * worker's flags and the pause after connection failures, and is not held while mail is being
 * sent. createSchema has to run before anything touches the tables.
 */
#include "mail_queue.h"

#include "mail_message.h"
#include "secrets.h"
#include "service_log.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>

namespace tarnwick::service {

namespace {

constexpr int64_t kNoticeLifetime = 24 * 3600;
constexpr int64_t kLongestBackoff = 300;

// 1, 2, 4 … seconds after each failure in a row, at most five minutes.
int64_t backoff(int failures)
{
    // `failures` must be at least 1, or the shift would be negative. 1 gives 1 s, 5 gives 16 s, 9
    // gives 256 s, and 10 would give 512 s and is cut to 300. The limit of 20 keeps the shift in
    // range however many failures there were.
    return std::min<int64_t>(kLongestBackoff, int64_t {1} << std::min(failures - 1, 20));
}

// Any purpose not named here gets the sign-in wording; codeBody makes the same choice and has to
// be kept in step.
std::string codeSubject(const std::string& purpose)
{
    if (purpose == "deleteAccount")
        return "Confirm deleting your Tarnwick account";
    if (purpose == "resetVault")
        return "Confirm resetting your Tarnwick encrypted data";
    return "Your Tarnwick sign-in code";
}

// The ten minutes are only words here. The time the queue goes by is the expiresAt given to
// sendCode, so the two must be changed together.
std::string codeBody(const std::string& purpose, const std::string& code)
{
    std::string why;
    if (purpose == "deleteAccount")
        why = "To confirm that you want to delete your Tarnwick account and everything it keeps "
              "online, enter this code:";
    else if (purpose == "resetVault")
        why = "To confirm that you want to reset your encrypted Tarnwick data, enter this code:";
    else
        why = "Your code to sign in to Tarnwick:";
    return why + "\n\n    " + code
        + "\n\nIt is valid for 10 minutes. If you did not ask for it, you can ignore this mail: "
          "nothing happens without the code.\n";
}

} // namespace

// For the log: "anna@host" becomes "a***@host", and a text without a name before the "@" becomes
// "***".
std::string scrubbedAddress(const std::string& address)
{
    const auto at = address.rfind('@');
    if (at == std::string::npos || at == 0)
        return "***";
    return address.substr(0, 1) + "***" + address.substr(at);
}

// What deliverDue read about one mail. For expired mail giveUpAt is left at 0, which giveUp does
// not look at.
struct MailQueue::Row {
    std::string id;
    std::string to;
    std::string purpose;
    std::string sealed;
    int64_t attempts = 0;
    int64_t giveUpAt = 0;
};

MailQueue::MailQueue(
    ServiceContext& context, std::unique_ptr<MailTransport> transport, std::string sealKey)
    : m_context(context)
    , m_transport(std::move(transport))
    , m_sealKey(std::move(sealKey))
{
}

MailQueue::~MailQueue()
{
    // Destroying a thread that has not been joined would end the process.
    stop();
}

void MailQueue::createSchema()
{
    auto& db = *m_context.db;
    // `seq` orders the queue; `replaces` names what a newer mail to the address makes pointless
    // (an older code of the same purpose); `sealed` is the mail itself, sealed.
    db.execute("CREATE TABLE IF NOT EXISTS mail_queue (id TEXT PRIMARY KEY, seq BIGINT NOT NULL, "
               "recipient TEXT NOT NULL, purpose TEXT NOT NULL, replaces TEXT NOT NULL, sealed "
               "TEXT NOT NULL, next_at BIGINT NOT NULL, give_up_at BIGINT NOT NULL, attempts "
               "BIGINT NOT NULL)");
    db.execute("CREATE INDEX IF NOT EXISTS mail_queue_order ON mail_queue (seq)");
    db.execute("CREATE TABLE IF NOT EXISTS mail_counts (name TEXT PRIMARY KEY, count BIGINT NOT "
               "NULL)");
}

void MailQueue::sendCode(
    const std::string& to, const std::string& purpose, const std::string& code, int64_t expiresAt)
{
    OutgoingMail mail {
        to, purpose, code, codeSubject(purpose), codeBody(purpose, code), m_context.now(), {}};
    // A new code removes a waiting one for the same address and purpose, but a sign-in code leaves
    // a deletion code alone. Once the code has expired, the mail is no longer tried.
    queue(mail, "code:" + purpose, expiresAt);
}

void MailQueue::sendNotice(const std::string& to, const std::string& purpose,
    const std::string& subject, const std::string& body)
{
    const int64_t now = m_context.now();
    // The empty `replaces` means notices never push each other out.
    queue({to, purpose, {}, subject, body, now, {}}, {}, now + kNoticeLifetime);
}

void MailQueue::queue(const OutgoingMail& mail, const std::string& replaces, int64_t giveUpAt)
{
    if (!m_transport)
        return;
    // The id is stored both as the row's key and inside the sealed text, so deliverDue can tell
    // when the two do not belong together.
    const std::string id = randomUuid();
    const nlohmann::json payload = {{"id", id}, {"to", mail.to}, {"purpose", mail.purpose},
        {"code", mail.code}, {"subject", mail.subject}, {"body", mail.body}, {"date", mail.date},
        {"message_id", newMessageId(m_context.options.mailFrom)}};
    // Bytes that are not UTF-8 become replacement characters; by default dump would throw on them.
    const std::string plain
        = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The layout is nonce, then authentication tag and ciphertext: 24 + 16 bytes more than the
    // text, so 100 bytes become 140. deliverDue takes it apart in the same order.
    std::string sealed(
        crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // The key is the same for every mail, so each needs a fresh nonce.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out,
        reinterpret_cast<const unsigned char*>(m_sealKey.data()));
    auto& db = *m_context.db;
    // Must come before the insert, which would otherwise be deleted along with the older mail.
    if (!replaces.empty())
        db.execute(
            "DELETE FROM mail_queue WHERE recipient = ? AND replaces = ?", {mail.to, replaces});
    // The first row gets seq 1, later ones the highest plus 1. next_at is the mail's own date, the
    // moment it was queued, so it is due at once.
    db.execute("INSERT INTO mail_queue (id, seq, recipient, purpose, replaces, sealed, next_at, "
               "give_up_at, attempts) SELECT ?, COALESCE(MAX(seq), 0) + 1, ?, ?, ?, ?, ?, ?, 0 "
               "FROM mail_queue",
        {id, mail.to, mail.purpose, replaces, base64UrlEncode(sealed), mail.date, giveUpAt});
    wake();
}

void MailQueue::forget(const std::string& to)
{
    // A mail the worker is already sending is not called back by this.
    m_context.db->execute("DELETE FROM mail_queue WHERE recipient = ?", {to});
}

void MailQueue::start()
{
    std::lock_guard lock(m_mutex);
    if (!m_transport) {
        logLine("no --mail: codes and alert mails are not sent");
        return;
    }
    // A second call finds the worker running and does nothing; after stop, m_stopping stays set
    // and no new worker starts.
    if (m_worker.joinable() || m_stopping)
        return;
    m_worker = std::thread([this] { run(); });
}

void MailQueue::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The same news as m_stopping, but readable without the mutex, by deliverDue and by the
        // transport in the middle of a send.
        m_stopFlag = true;
    }
    m_wake.notify_all();
    m_settled.notify_all();
    // Joined after the mutex is released, because run needs it to finish. A thread cannot join
    // itself, hence the comparison of ids.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

void MailQueue::wake()
{
    {
        std::lock_guard lock(m_mutex);
        // Remembers a wake that comes while the worker is busy, when the notification alone would
        // be lost.
        m_woken = true;
    }
    m_wake.notify_all();
}

// Settled means that no pass is running and no wake is pending; mail waiting for another try may
// still be queued. Gives true at once without a worker, true when stopping, and false on timeout.
bool MailQueue::waitSettled(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    if (!m_worker.joinable())
        return true;
    return m_settled.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return m_stopping || (!m_busy && !m_woken); });
}

void MailQueue::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // Cleared before the pass, so mail queued during it sets the flag again and leads to
        // another pass. m_busy is set under the same lock, so waitSettled never sees a gap between
        // the two.
        m_woken = false;
        m_busy = true;
        lock.unlock();
        int64_t wait = -1;
        try {
            wait = deliverDue();
        } catch (const std::exception& e) {
            logLine(std::string("mail: ") + e.what());
            // An error other than a MailFailure, such as one from the database, ends the pass; the
            // next comes after five minutes or at a wake.
            wait = kLongestBackoff;
        }
        lock.lock();
        m_busy = false;
        m_settled.notify_all();
        if (m_stopping)
            break;
        if (m_woken)
            continue;
        const auto woken = [&] { return m_stopping || m_woken; };
        if (wait < 0)
            m_wake.wait(lock, woken);
        else
            m_wake.wait_for(lock, std::chrono::seconds(std::max<int64_t>(wait, 1)), woken);
    }
}

// Handles one mail a turn, reading the clock and the table anew each time, until nothing is due.
// Returns the seconds until there is something to do, or -1 when the queue is empty or the worker
// is stopping.
int64_t MailQueue::deliverDue()
{
    auto& db = *m_context.db;
    for (;;) {
        if (m_stopFlag)
            return -1;
        const int64_t now = m_context.now();
        // What can no longer be of use is given up first.
        for (const auto& expired : db.query("SELECT id, recipient, purpose, sealed, attempts FROM "
                                            "mail_queue WHERE give_up_at <= ? ORDER BY seq",
                 {now}))
            giveUp({text(expired[0]), text(expired[1]), text(expired[2]), text(expired[3]),
                       integer(expired[4])},
                "its time ran out");
        int64_t pausedUntil = 0;
        {
            std::lock_guard lock(m_mutex);
            pausedUntil = m_pausedUntil;
        }
        // MIN over an empty table would give a row of NULLs; the HAVING makes it no row at all.
        const auto next = db.queryOne(
            "SELECT MIN(next_at), MIN(give_up_at) FROM mail_queue HAVING COUNT(*) > 0");
        if (!next)
            return -1;
        // A pause holds back the whole queue, but expiry still happens on time: with now = 100,
        // the next try at 160 and the earliest expiry at 130, the worker sleeps 30 s.
        const int64_t due = std::max(integer((*next)[0]), pausedUntil);
        if (due > now)
            return std::min(due, integer((*next)[1])) - now;

        // Among the mails that are due, the one queued first goes first, whichever time it was due
        // at.
        const auto found
            = db.queryOne("SELECT id, recipient, purpose, sealed, attempts, "
                          "give_up_at FROM mail_queue WHERE next_at <= ? ORDER BY seq LIMIT 1",
                {now});
        // The row may have been deleted by forget or a newer code since the query above.
        if (!found)
            continue;
        const Row row {text((*found)[0]), text((*found)[1]), text((*found)[2]), text((*found)[3]),
            integer((*found)[4]), integer((*found)[5])};

        std::string sealed;
        std::string plain;
        nlohmann::json payload;
        if (base64UrlDecode(row.sealed, sealed)
            && sealed.size() >= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
            plain.resize(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
            const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
            if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                    in + crypto_secretbox_NONCEBYTES, sealed.size() - crypto_secretbox_NONCEBYTES,
                    in, reinterpret_cast<const unsigned char*>(m_sealKey.data()))
                == 0)
                payload = nlohmann::json::parse(plain, nullptr, false);
            sodium_memzero(plain.data(), plain.size());
        }
        // The payload is still null when the text could not be opened and discarded when it is not
        // JSON; neither is an object. Another try would end the same way, so the mail is given up
        // at once.
        if (!payload.is_object() || payload.value("id", "") != row.id) {
            giveUp(row, "it cannot be opened with this data folder's key");
            continue;
        }
        const OutgoingMail mail {payload.value("to", ""), payload.value("purpose", ""),
            payload.value("code", ""), payload.value("subject", ""), payload.value("body", ""),
            payload.value("date", int64_t {0}), payload.value("message_id", "")};
        try {
            // The row goes only after the send has succeeded. Should the process die between the
            // two, the mail is sent again, with the same Message-ID, and not lost.
            m_transport->send(mail, [this] { return m_stopFlag.load(); });
            db.execute("DELETE FROM mail_queue WHERE id = ?", {row.id});
            count("sent");
            std::lock_guard lock(m_mutex);
            m_connectionFailures = 0;
        } catch (const MailFailure& failure) {
            // A send broken off by stop does not count as a try, and the row stays as it was.
            if (m_stopFlag)
                return -1;
            const int64_t attempts = row.attempts + 1;
            Row tried = row;
            tried.attempts = attempts;
            if (failure.permanent) {
                giveUp(tried, failure.what());
                continue;
            }
            // Read again because the send may have taken a while. At 1000 with a wait of 300 and
            // an expiry at 1200, the next try is set for 1199.
            const int64_t later = m_context.now();
            int64_t wait = backoff(static_cast<int>(attempts));
            // A failed connection says nothing about this one mail, so the wait follows the
            // failures in a row across all mails: the third pauses the queue for 4 s.
            if (failure.connection) {
                std::lock_guard lock(m_mutex);
                wait = backoff(++m_connectionFailures);
                m_pausedUntil = later + wait;
            }
            // The last try comes just before the mail's time runs out.
            db.execute("UPDATE mail_queue SET attempts = ?, next_at = ? WHERE id = ?",
                {attempts, std::min(later + wait, std::max(row.giveUpAt - 1, later + 1)), row.id});
            logLine("mail to " + scrubbedAddress(row.to) + " (" + row.purpose + ") not sent (try "
                + std::to_string(attempts) + "), trying again in " + std::to_string(wait)
                + " s: " + failure.what());
        }
    }
}

void MailQueue::giveUp(const Row& row, const std::string& why)
{
    // When the row is already gone, through forget or a newer code, the mail is neither counted
    // nor logged as given up.
    if (m_context.db->execute("DELETE FROM mail_queue WHERE id = ?", {row.id}) == 0)
        return;
    count("given_up");
    const auto total
        = m_context.db->queryOne("SELECT count FROM mail_counts WHERE name = 'given_up'");
    logLine("mail to " + scrubbedAddress(row.to) + " (" + row.purpose + ") given up after "
        + std::to_string(row.attempts) + (row.attempts == 1 ? " try: " : " tries: ") + why + " ("
        + std::to_string(total ? integer((*total)[0]) : 1) + " given up so far)");
}

void MailQueue::count(const char* name)
{
    auto& db = *m_context.db;
    // The first use of a name updates no row and so inserts it with 1.
    if (db.execute("UPDATE mail_counts SET count = count + 1 WHERE name = ?", {name}) == 0)
        db.execute("INSERT INTO mail_counts (name, count) VALUES (?, 1)", {name});
}

nlohmann::json MailQueue::counts()
{
    auto& db = *m_context.db;
    const auto queued = db.queryOne("SELECT COUNT(*) FROM mail_queue");
    // Supplies zeros for the names that have no row yet; the loop overwrites those that do.
    nlohmann::json out
        = {{"queued", queued ? integer((*queued)[0]) : 0}, {"sent", 0}, {"given_up", 0}};
    for (const auto& row : db.query("SELECT name, count FROM mail_counts"))
        out[text(row[0])] = integer(row[1]);
    return out;
}

void MailQueue::reset()
{
    m_context.db->execute("DELETE FROM mail_queue");
    m_context.db->execute("DELETE FROM mail_counts");
    {
        std::lock_guard lock(m_mutex);
        // A pause left over from before would hold back mail queued after the reset.
        m_pausedUntil = 0;
        m_connectionFailures = 0;
    }
    wake();
}

} // namespace tarnwick::service
