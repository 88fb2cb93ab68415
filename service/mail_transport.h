// How the service's mail leaves it: over SMTP (--mail smtp://HOST:PORT with STARTTLS, or
// smtps://HOST:PORT with TLS from the first byte) or into the outbox file (--mail outbox:FILE,
// for development and tests).
#pragma once

#include "mail_queue.h"
#include "outbox.h"
#include "service_options.h"

#include <memory>

namespace tarnwick::service {

// The transport the options name, or null without --mail. Reads --mail-credentials; throws
// std::runtime_error, saying why, when that file is readable by others or malformed.
std::unique_ptr<MailTransport> makeMailTransport(const ServiceOptions& options, Outbox& outbox);

} // namespace tarnwick::service
