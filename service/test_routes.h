// The routes that only --test-mode has, for tests to read mail and move time:
//   GET  /test/outbox?to=ADDR   → [{"to","purpose","code","at"}] (every mail without `to`)
//   POST /test/clock {"advance": seconds} → {"now"}
//   POST /test/plan {"email", "plan_id"} → 204
//   POST /test/reset            → 204: no accounts, no mail, no limits, the real clock
//   POST /test/files/tamper {"email", "id"} → 204: one byte of a stored content changed
#pragma once

#include "accounts.h"
#include "browser_sign_in.h"
#include "cloud_files.h"

namespace tarnwick::service {

void installTestRoutes(httplib::Server& server, ServiceContext& context, Accounts& accounts,
    BrowserSignIn& browser, CloudFiles& files);

} // namespace tarnwick::service
