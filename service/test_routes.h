// The routes that only --test-mode has, for tests to read mail and move time:
//   GET  /test/outbox?to=ADDR   → [{"to","purpose","code","at"}] (every mail without `to`), once
//                                 the mail worker has sent what is due
//   GET  /test/mail             → {"queued","sent","given_up"}: the mail queue's counts
//   POST /test/clock {"advance": seconds} → {"now"}
//   POST /test/plan {"email", "plan_id"} → 204
//   POST /test/reset            → 204: no accounts, no mail, no limits, the real clock, no AI
//                                 use (the AI relay has its own test route, see ai_relay.h)
//   POST /test/agents/{id}/report (a report) → 204: stored as the agent's, now, without its
//                                 token or the spacing between reports
//   GET  /test/agents/signing-key → {"public_key"}: the manifest key, base64
//   POST /test/agents/signing-key → {"public_key"}: signs the manifest with a new random key
//                                 from now until a reset, as a service whose key was replaced
//   POST /test/agents/tamper {"file"} → 204: serves install.sh, tarnwick-agent.sh or the
//                                 manifest's signature with one byte changed, until a reset
//                                 or a "file" of ""
//   POST /test/files/tamper {"email", "id"} → 204: one byte of a stored content changed
#pragma once

#include "accounts.h"
#include "ai_relay.h"
#include "browser_sign_in.h"
#include "cloud_files.h"

namespace tarnwick::service {

class AgentRelease;
class Agents;

struct TestAgentParts {
    Agents& agents;
    AgentRelease& release;
};

void installTestRoutes(httplib::Server& server, ServiceContext& context, Accounts& accounts,
    BrowserSignIn& browser, TestAgentParts agents, CloudFiles& files, AiRelay& ai);

} // namespace tarnwick::service
