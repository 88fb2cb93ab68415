// The routes that only --test-mode has, for tests to read mail and move time:
//   GET  /test/outbox?to=ADDR   → [{"to","purpose","code","at"}] (every mail without `to`)
//   POST /test/clock {"advance": seconds} → {"now"}
//   POST /test/plan {"email", "plan_id"} → 204
//   POST /test/reset            → 204: no accounts, no mail, no limits, the real clock, no AI
//                                 use (and the AI relay's own test route, see ai_relay.h)
#pragma once

#include "accounts.h"
#include "ai_relay.h"
#include "browser_sign_in.h"

namespace tarnwick::service {

void installTestRoutes(httplib::Server& server, ServiceContext& context, Accounts& accounts,
    BrowserSignIn& browser, AiRelay& ai);

} // namespace tarnwick::service
