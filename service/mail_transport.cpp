/*
 * Turns a queued mail into an actual delivery, either by recording it in the outbox or by an SMTP
 * conversation through libcurl. The factory at the end picks one of the two from the service
 * options, or none, and checks the files SMTP needs before the first send. Both transports report
 * trouble solely through MailFailure, whose two flags tell the queue whether to drop the mail,
 * retry it alone or pause everything. An SMTP send renders the message first, then hands curl
 * pointers to locals of send(), which must stay alive and unchanged until the transfer returns.
 */
#include "mail_transport.h"

#include "mail_message.h"
#include "service_clock.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <mutex>

namespace tarnwick::service {

namespace {

class OutboxTransport final : public MailTransport {
public:
    // Keeps a reference, so the outbox must outlive the transport.
    explicit OutboxTransport(Outbox& outbox)
        : m_outbox(outbox)
    {
    }

    // An empty code marks a notice, which is recorded with its subject; otherwise the code itself
    // is recorded. The stop check is ignored.
    void send(const OutgoingMail& mail, const std::function<bool()>&) override
    {
        try {
            if (mail.code.empty())
                m_outbox.sendNotice(mail.to, mail.purpose, mail.subject, isoTime(mail.date));
            else
                m_outbox.send(mail.to, mail.purpose, mail.code, isoTime(mail.date));
        } catch (const std::exception& e) {
            // Any outbox error would hit the next mail too, so it counts as a connection failure
            // and the mail stays eligible for another try.
            throw MailFailure(e.what(), false, true);
        }
    }

private:
    Outbox& m_outbox;
};

struct SmtpSettings {
    bool implicitTls = false;
    bool loopback = false;
    std::string host; // An IPv6 literal in brackets.
    int port = 0;
    std::string from;
    std::string user;
    std::string password;
    std::string caFile;
};

// The message being uploaded.
struct Upload {
    const std::string* text = nullptr;
    size_t at = 0;
};

// Curl calls this repeatedly until it returns 0, which ends the message. With a 16384-byte buffer,
// a 40000-byte message goes out as 16384, 16384, 7232 and then 0 bytes.
size_t readUpload(char* buffer, size_t size, size_t count, void* data)
{
    auto* upload = static_cast<Upload*>(data);
    const size_t n = std::min(size * count, upload->text->size() - upload->at);
    std::memcpy(buffer, upload->text->data() + upload->at, n);
    upload->at += n;
    return n;
}

// A nonzero answer makes curl abort the transfer. send() then reports a connection failure, not a
// permanent one, so stopping the service does not condemn the mail.
int stopIfAsked(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return (*static_cast<const std::function<bool()>*>(data))() ? 1 : 0;
}

class SmtpTransport final : public MailTransport {
public:
    explicit SmtpTransport(SmtpSettings settings)
        : m_settings(std::move(settings))
    {
        // Curl's global setup is process-wide, so it runs once however many transports are built.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    ~SmtpTransport() override
    {
        if (!m_settings.password.empty())
            std::fill(m_settings.password.begin(), m_settings.password.end(), '\0');
    }

    void send(const OutgoingMail& mail, const std::function<bool()>& stopping) override
    {
        std::string message;
        try {
            // Rendering comes first because it rejects unsafe addresses: the envelope, the URL and
            // the search for "@" below rely on that. A rejected address will not improve with
            // time, hence permanent.
            message = renderMailMessage(
                {m_settings.from, mail.to, mail.subject, mail.body, mail.date, mail.messageId});
        } catch (const std::invalid_argument& e) {
            throw MailFailure(e.what(), true, false);
        }
        CURL* curl = curl_easy_init();
        if (!curl)
            throw MailFailure("cannot start a mail transfer", false, true);
        // Curl does not copy this list, so it is freed only after the transfer.
        curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.to + ">").c_str());
        const auto at = m_settings.from.rfind('@');
        // The EHLO name is the sender's domain.
        const std::string url = std::string(m_settings.implicitTls ? "smtps://" : "smtp://")
            + m_settings.host + ":" + std::to_string(m_settings.port) + "/"
            + m_settings.from.substr(at + 1);
        const std::string sender = "<" + m_settings.from + ">";
        Upload upload {&message, 0};
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // TLS always, except to a loopback literal, where STARTTLS is used when offered. The
        // peer is always verified.
        curl_easy_setopt(curl, CURLOPT_USE_SSL,
            static_cast<long>(
                m_settings.loopback && !m_settings.implicitTls ? CURLUSESSL_TRY : CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!m_settings.caFile.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, m_settings.caFile.c_str());
        if (!m_settings.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, m_settings.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, m_settings.password.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, sender.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
        // Keeps curl from using signals for timeouts, which would be unsafe in a process with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Progress reporting is off by default, and without it stopIfAsked would never be called.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stopIfAsked);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopping);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        const CURLcode result = curl_easy_perform(curl);
        long response = 0;
        // Must be read before the handle is cleaned up. It holds the last reply code of the
        // server, 0 if there was none.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
        curl_off_t uploaded = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        std::fill(message.begin(), message.end(), '\0');
        if (result == CURLE_OK)
            return;
        // Curl may leave the buffer empty, so the generic text for the result stands in.
        const std::string why = error[0] ? error : curl_easy_strerror(result);
        // The server answered this mail (its sender, recipient or content) with a refusal:
        // 5xx for good, 4xx for now. Anything else is the way to the server, a refusal at the
        // greeting included (nothing of the mail was sent yet): the whole queue waits for it.
        const bool answered
            = result == CURLE_SEND_ERROR || (result == CURLE_WEIRD_SERVER_REPLY && uploaded > 0);
        // A recipient refused with 550 is given up, while 451 is retried without holding back
        // other mail. A refused sign-in (535) has a different curl result, so it falls through to
        // the connection failure.
        if (answered && response >= 500 && response < 600)
            throw MailFailure(why, true, false);
        if (answered && response >= 400 && response < 500)
            throw MailFailure(why, false, false);
        throw MailFailure(why, false, true);
    }

private:
    SmtpSettings m_settings;
};

// "user:password" from the first line of the credentials file, which must be its owner's alone.
void readCredentials(const std::string& path, std::string& user, std::string& password)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot read the mail credentials file " + path);
    // The mask covers group and other permissions: 0640 leaves 040 and is refused, 0600 leaves 0.
    if ((info.st_mode & 077) != 0)
        throw std::runtime_error("the mail credentials file " + path
            + " is readable or writable by others; make it 0600");
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        throw std::runtime_error("cannot read the mail credentials file " + path);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The split is at the first colon, so a password may contain colons: "bob:a:b" gives user
    // "bob" and password "a:b". An empty user is refused.
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        throw std::runtime_error(
            "the mail credentials file " + path + " must hold one line, user:password");
    user = line.substr(0, colon);
    password = line.substr(colon + 1);
    std::fill(line.begin(), line.end(), '\0');
}

} // namespace

std::unique_ptr<MailTransport> makeMailTransport(const ServiceOptions& options, Outbox& outbox)
{
    // The outbox wins even when a mail host is also set. With neither, the null result tells the
    // queue that mail goes nowhere.
    if (!options.outbox.empty())
        return std::make_unique<OutboxTransport>(outbox);
    if (options.mailHost.empty())
        return nullptr;
    SmtpSettings settings;
    settings.implicitTls = options.mailImplicitTls;
    settings.loopback = isLoopbackLiteral(options.mailHost);
    // A colon means an IPv6 literal, which needs brackets so that the port can follow it in the
    // URL: "::1" becomes "[::1]". The loopback test above takes the bare form.
    settings.host = options.mailHost.find(':') != std::string::npos ? "[" + options.mailHost + "]"
                                                                    : options.mailHost;
    settings.port = options.mailPort;
    settings.from = options.mailFrom;
    settings.caFile = options.mailCaFile;
    // Opened here just to fail at creation instead of at every send.
    if (!settings.caFile.empty() && !std::ifstream(settings.caFile))
        throw std::runtime_error("cannot read the mail CA file " + settings.caFile);
    // Without a credentials file the user stays empty, and send() then sets no sign-in.
    if (!options.mailCredentials.empty())
        readCredentials(options.mailCredentials, settings.user, settings.password);
    return std::make_unique<SmtpTransport>(std::move(settings));
}

} // namespace tarnwick::service
