/*
 * Runs one turn of the assistant: it stores the user's message, then alternates between model
 * calls and tool calls until a reply asks for no tool, the turn is cancelled or the round limit is
 * reached. Tool calls go through callTool, and a shell command must pass the scope check and the
 * execution mode before it runs. Progress is written to the shared conversation and also sent to
 * the sink as events. The conversation holds two records, transcript items for the chat and
 * messages for the model. One cancel flag links the steps, and a closed sink sets it as the user's
 * stop does.
 */
#include "ai/agent_turn.h"

#include "activity/activity_log.h"
#include "ai/ai_settings_store.h"
#include "ai/command_policy.h"
#include "ai/command_review.h"
#include "ai/local_command.h"
#include "app/core_language.h"
#include "bridge/app_callback.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"
#include "bridge/dispatcher.h"
#include "command_end.h"
#include "services/service_address.h"
#include "ssh/command_runner.h"
#include "store/epoch_clock.h"
#include "store/profile_store.h"
#include "text/redactor.h"
#include "text/shown_output.h"
#include "net/json_reader.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace tarnwick::core {

namespace {

using namespace protocol;
using nlohmann::json;

// Value-initialized, so fields that a caller leaves alone hold their defaults.
AiEvent event(AiEventKind kind)
{
    AiEvent e {};
    e.kind = kind;
    return e;
}

// The false argument makes parse return a discarded value instead of throwing. Broken text, or
// JSON that is not an object, thus becomes an empty scope, which grants nothing.
json parseScope(const std::string& text)
{
    const json scope = json::parse(text, nullptr, false);
    return scope.is_object() ? scope : json::object();
}

// An id without a row gives an empty string, which inScope treats as belonging to no group.
std::string serverGroup(int64_t serverId)
{
    return ProfileStore::use([serverId](Database& db) {
        auto s = db.prepare("SELECT grp FROM servers WHERE id = ?1");
        s.bind(1, serverId);
        return s.step() ? s.text(0) : std::string();
    });
}

// Shared by all turns in the process, so two commands proposed in the same millisecond still get
// different ids.
std::atomic<uint64_t> g_commandCounter {0};

// What a command's result tells the model, as JSON text within `limit` bytes. The output is cut
// again, shorter, while escapes make the text too long: a control byte takes six bytes there,
// a quote or a backslash two.
std::pair<text::ShownOutput, json> resultFor(const CommandOutput& output, size_t limit)
{
    // At this room the output is at most 3 KiB, whatever its escapes: it always fits.
    constexpr size_t kLeast = 4096;
    // Starts with the whole limit as room, which is enough when little needs escaping. With a
    // limit of 20000, a first text of 60000 bytes lowers the room to 20000 * 20000 / 60000 = 6666.
    // The room shrinks each round until the text fits or the least room has been tried.
    size_t room = limit;
    for (;;) {
        text::ShownOutput shown
            = text::shownOutput(output.stdout_, output.stderr_, output.flag, room);
        // A command without an exit code reports null here, which the model can tell apart from 0.
        json result = {{"exit_code", output.exitCode ? json(*output.exitCode) : json()},
            {"stdout", shown.out}, {"stderr", shown.err}, {"truncated", shown.cut},
            {"timed_out", output.timedOut}};
        // Measured with the same dump settings that loop uses to store the result. The replace
        // handler matters because dump would otherwise throw on output that is not valid UTF-8.
        const size_t size = result.dump(-1, ' ', false, json::error_handler_t::replace).size();
        if (size <= limit || room <= kLeast)
            return {std::move(shown), std::move(result)};
        // Shrinks by the share the text is over, so output that escapes to six times its size
        // is not cut to nothing; the next round trims what the fixed part still adds.
        room = std::max(kLeast, room * limit / size);
    }
}

// What the model is told of a command that did not end by itself (English, as every text for
// the model is).
std::string stopNote(CommandEnd end, std::optional<CommandRunner::StopCause> stoppedBy)
{
    switch (end) {
    case CommandEnd::cancelledUnconfirmed:
        return "The command was stopped, but its end on the server could not be confirmed: it "
               "may still be running there.";
    case CommandEnd::programEnding:
        return "Tarnwick was quitting, so the command was ended on the server.";
    case CommandEnd::connectionLost:
        return "The connection was lost while the command ran.";
    // Only a closed connection gets words of its own; other causes of a confirmed stop share the
    // general sentence at the end.
    case CommandEnd::cancelled:
        if (stoppedBy == CommandRunner::StopCause::closing)
            return "The connection to the server was closed, so the command was ended there.";
        break;
    // runCommand reports time-outs together with their output and does not ask for a note on them;
    // the labels keep the switch complete.
    case CommandEnd::aborted:
    case CommandEnd::timedOut:
    case CommandEnd::timedOutUnconfirmed:
        break;
    }
    return "The command was stopped and ended on the server.";
}

} // namespace

AgentTurn::AgentTurn(AiConversation& conversation, TurnInput input,
    std::shared_ptr<AiHostRequestCallback> hostRequest, Sink<AiEvent> sink,
    std::shared_ptr<net::CancelFlag> cancel)
    : m_conversation(conversation)
    , m_input(std::move(input))
    , m_hostRequest(std::move(hostRequest))
    , m_sink(std::move(sink))
    , m_cancel(std::move(cancel))
{
}

// Exceptions from the whole turn end here as one error item and one failed event. After a cancel
// they are dropped, since a stop often surfaces as an exception and is not a failure to show.
void AgentTurn::run()
{
    try {
        const AiRoute route = AiRoutes::forModel(m_conversation.model());
        // `content` is what the model reads and grows with the added context below. The transcript
        // item keeps only the words the user typed.
        std::string content = m_input.message;
        if (m_input.serverLabel)
            content += "\n\n(The user is viewing the server " + *m_input.serverLabel
                + (m_input.serverId ? ", id " + std::to_string(*m_input.serverId) : std::string())
                + ".)";
        // Terminal text the user sends along goes through the redactor as command output does:
        // the model and the stored conversation never see the secrets it may show.
        if (m_input.context && !m_input.context->empty())
            content += "\n\n" + Redactor::redact(*m_input.context).text;
        if (m_input.monitoringSummary && !m_input.monitoringSummary->empty())
            content += "\n\n" + *m_input.monitoringSummary;
        // Both records are extended in the same edit, so the chat and the model's history stay in
        // step.
        m_conversation.edit([&](StoredConversation& c) {
            AiTranscriptItem item {};
            item.kind = AiItemKind::user;
            item.text = m_input.message;
            c.items.push_back(item);
            c.messages.push_back({{"role", "user"}, {"content", content}});
        });
        // Saved before the model is called, so the question is kept even if the call fails. The
        // returned id later ties activity entries to this conversation.
        m_conversationId = m_conversation.persist();
        if (route.kind == AiRoute::Kind::unconfigured)
            simulate();
        else
            loop(route);
    } catch (const std::exception&) {
        // Kept as sent, with its kind and words: the chat shows it in the language in force.
        if (!m_cancel->cancelled())
            fail(failureMessage(std::current_exception()));
    }
}

// Sends a fixed reply through appendText, the path real model text takes, so the chat needs no
// special case. The reply goes to the transcript but not into the model's messages.
void AgentTurn::simulate()
{
    const std::string pieces[] = {
        CoreLanguage::pick("这是一条模拟回复:", "This is a simulated reply: "),
        CoreLanguage::pick("还没有设置 AI 模型,所以助手不能真正回答,也不会执行任何命令。",
            "no AI model is set up yet, so the assistant cannot really answer and runs no "
            "commands. "),
        // The built-in service is offered only by a build that names an online service.
        ServiceAddress::base().empty()
            ? CoreLanguage::pick("请在 设置 → AI 助手 中填写接口地址、模型和 API 密钥。",
                "Set an endpoint (address, model and API key) in Settings → AI assistant.")
            : CoreLanguage::pick(
                "请在 设置 → AI 助手 中填写接口地址、模型和 API 密钥,或选择内置服务。",
                "Set an endpoint (address, model and API key) in Settings → AI assistant, or "
                "choose the built-in service."),
    };
    for (const std::string& piece : pieces) {
        if (m_cancel->cancelled())
            return;
        appendText(piece);
    }
    emit(event(AiEventKind::done));
}

// Each round sends the whole history, stores the reply and answers its tool calls; the next round
// lets the model read those answers.
void AgentTurn::loop(const AiRoute& route)
{
    ChatListener listener;
    listener.text = [this](const std::string& piece) { appendText(piece); };
    listener.reasoning = [this](const std::string& piece) { appendReasoning(piece); };
    listener.reasoningDone = [this](uint32_t ms) { reasoningDone(ms); };
    for (int round = 0; round < kMaxRounds; ++round) {
        // The system prompt is put in front afresh each round and is not stored with the
        // conversation, so older conversations also get the current wording.
        json messages = json::array({{{"role", "system"}, {"content", systemPrompt()}}});
        // The history is copied out, so the model call below runs outside the edit callback.
        m_conversation.edit([&](StoredConversation& c) {
            for (const auto& m : c.messages)
                messages.push_back(m);
        });
        const ChatReply reply = ChatClient::complete(
            route.endpoint, messages, tools(), "auto", listener, m_cancel.get());
        // A cancelled reply is not added to the messages, though the pieces already streamed stay
        // in the transcript.
        if (m_cancel->cancelled())
            return;
        // The reply has to be stored before its tool results, because chat APIs expect a tool
        // message to follow the assistant message that requested it.
        m_conversation.edit([&](StoredConversation& c) { c.messages.push_back(reply.message()); });
        if (reply.toolCalls.empty()) {
            m_conversation.persist();
            emit(event(AiEventKind::done));
            return;
        }
        // Each call gets an answer even after a cancel, because chat APIs commonly reject a
        // history with an unanswered tool call id. If the user stops during the first of three
        // calls, the other two are answered with the error and do not run.
        for (const ChatToolCall& call : reply.toolCalls) {
            const json result = m_cancel->cancelled()
                ? json {{"error", "The user stopped this turn."}}
                : callTool(call);
            m_conversation.edit([&](StoredConversation& c) {
                c.messages.push_back({{"role", "tool"}, {"tool_call_id", call.id},
                    {"content", result.dump(-1, ' ', false, json::error_handler_t::replace)}});
            });
        }
        // Saved only once all calls of the round are answered, so the stored history has no gap
        // between calls and results.
        m_conversation.persist();
        if (m_cancel->cancelled())
            return;
        // Makes the next round's text start a new transcript item instead of continuing this
        // round's answer.
        m_answerItem = -1;
    }
    // Reached only when the last permitted round still asked for tools.
    const std::string rounds = std::to_string(kMaxRounds);
    const CoreText stopped
        = CoreLanguage::pick(("助手已停止:一轮回答最多调用模型 " + rounds + " 次。").c_str(),
            ("The assistant stopped: one answer may call the model at most " + rounds + " times.")
                .c_str());
    fail(sentText(stopped, stopped.str()));
}

// Problems such as an unknown tool or wrong arguments come back as a JSON error, which the model
// can read and correct in its next round. Empty argument text counts as an empty object, since a
// tool like list_servers takes none.
json AgentTurn::callTool(const ChatToolCall& call)
{
    json args = call.arguments.empty() ? json::object() : tarnwick::net::parseJson(call.arguments);
    if (!args.is_object())
        return {{"error", "The arguments are not a JSON object."}};
    // Reads an argument that names a server. An integer is accepted as well, so 12 and "12" mean
    // the same; a missing, null or otherwise typed value gives nullopt.
    auto text = [&](const char* name) -> std::optional<std::string> {
        const auto it = args.find(name);
        if (it == args.end() || it->is_null())
            return std::nullopt;
        if (it->is_string())
            return it->get<std::string>();
        if (it->is_number_integer())
            return std::to_string(it->get<int64_t>());
        return std::nullopt;
    };
    if (call.name == "run_command")
        return runCommand(args);
    if (call.name == "list_servers") {
        const HostAnswer a = ask("list", std::nullopt);
        return a.ok ? json {{"result", a.text}} : json {{"error", a.text}};
    }
    if (call.name == "connect_server" || call.name == "request_server") {
        const bool connect = call.name == "connect_server";
        const HostAnswer a
            = ask(connect ? "connect" : "request", text(connect ? "server" : "name"));
        if (!a.ok)
            return {{"error", a.text}};
        json result = {{"result", a.text}};
        // Id 0 names no saved server, so it is left out rather than offered to the model as an id.
        if (a.serverId != 0)
            result["server_id"] = a.serverId;
        return result;
    }
    return {{"error", "There is no tool named " + call.name + "."}};
}

// Takes one command from proposal to result. The order matters: the machine and its scope are
// settled before the execution mode is consulted, so a command outside the scope is refused
// without asking the user. The card, the events and the activity entry then follow the same
// command under its id.
json AgentTurn::runCommand(const json& args)
{
    const auto commandIt = args.find("command");
    if (commandIt == args.end() || !commandIt->is_string()
        || text::trimmed(commandIt->get<std::string>()).empty())
        return {{"error", "Pass the command to run as `command`."}};
    const std::string proposed = commandIt->get<std::string>();
    // The type is checked first because value() with a string default throws when the stored value
    // has another type. A missing or non-string reason becomes empty.
    const std::string reason
        = args.value("reason", json("")).is_string() ? args.value("reason", std::string()) : "";
    // Fractions are cut and the result is clamped: 2.7 becomes 2, 0 becomes 1 and 5000 becomes
    // 600.
    int64_t seconds = 120;
    if (const auto t = args.find("timeout_seconds"); t != args.end() && t->is_number())
        seconds = std::clamp<int64_t>(static_cast<int64_t>(t->get<double>()), 1, 600);
    // Left unset when the model names no server, so that the app chooses the machine.
    std::optional<std::string> server;
    if (const auto s = args.find("server"); s != args.end()) {
        if (s->is_string())
            server = s->get<std::string>();
        else if (s->is_number_integer())
            server = std::to_string(s->get<int64_t>());
    }

    // The app resolves the machine and hands it over; the scope is checked here whatever the
    // model or the app said.
    const HostAnswer prepared = ask("prepare", server);
    if (!prepared.ok)
        return {{"error", prepared.text}};
    // The app answers with id 0 for this computer, and with the saved server's id otherwise.
    const bool local = prepared.serverId == 0;
    std::string label;
    std::shared_ptr<SshConnection> connection;
    std::optional<AiConversation::AttachedLocal> localMachine;
    if (local) {
        // Permission for this computer comes from the turn's own input, not from the app's answer
        // to "prepare".
        if (!m_input.local)
            return {{"error",
                "This computer is outside this conversation's execution scope, so the command "
                "was not run. Only the user can add it."}};
        localMachine = m_conversation.attachedLocal();
        if (!localMachine)
            return {{"error", "This computer was not handed over, so the command was not run."}};
        label = localMachine->label;
    } else {
        if (!inScope(prepared.serverId))
            return {{"error",
                "Server " + std::to_string(prepared.serverId)
                    + " is outside this conversation's execution scope, so the command was not "
                      "run. Call request_server to ask the user to add it."}};
        const auto attached = m_conversation.attachedServer(prepared.serverId);
        if (!attached || !attached->connection)
            return {{"error", "The server is not connected, so the command was not run."}};
        label = attached->label;
        // The shared pointer keeps the connection object alive while the command runs, even if the
        // conversation lets go of its own copy.
        connection = attached->connection;
    }

    // The execution mode decides whether the user is asked.
    const AiSettings settings
        = ProfileStore::use([](Database& db) { return AiSettingsStore::read(db); });
    // Starts from the strictest case, asking the user. A mode can only lift that, so a command
    // that is not on the allowlist, or that the reviewer does not approve, falls back to the
    // question.
    bool needsApproval = true;
    AiAuditDecision decision = AiAuditDecision::approved;
    switch (settings.execMode) {
    case AiExecMode::all:
        needsApproval = false;
        decision = AiAuditDecision::unrestricted;
        break;
    case AiExecMode::allowlist:
        if (CommandPolicy::allowlisted(proposed, settings.allowlist)) {
            needsApproval = false;
            decision = AiAuditDecision::auto_;
        }
        break;
    case AiExecMode::review:
        // The reviewer gets the user's bare message to judge the command against, without the
        // terminal text or monitoring summary added for the model.
        if (CommandReviewer::review(m_input.message, proposed, label, m_cancel.get()).approved) {
            needsApproval = false;
            decision = AiAuditDecision::aiApproved;
        }
        break;
    case AiExecMode::ask:
        break;
    }
    // The review may have taken a while, so a stop is noticed here before any card appears.
    if (m_cancel->cancelled())
        return {{"error", "The user stopped this turn."}};

    // The id looks like "cmd-1700000000000-7": time in milliseconds, then the counter. The user's
    // decision and later card updates find the command by it.
    const std::string id
        = "cmd-" + std::to_string(epochMs()) + "-" + std::to_string(++g_commandCounter);
    m_conversation.edit([&](StoredConversation& c) {
        AiTranscriptItem item {};
        item.kind = AiItemKind::command;
        item.id = id;
        item.text = proposed;
        item.serverLabel = label;
        item.local = local;
        item.reason = reason;
        item.needsApproval = needsApproval;
        item.state = needsApproval ? AiCommandState::awaiting : AiCommandState::running;
        c.items.push_back(item);
    });
    m_answerItem = -1;
    // Must come before the event below: the user can answer as soon as the card is shown, and a
    // decision nobody expects yet could be lost.
    if (needsApproval)
        m_conversation.expectDecision(id);
    AiEvent proposal = event(AiEventKind::commandProposed);
    proposal.commandId = id;
    proposal.serverLabel = label;
    proposal.local = local;
    proposal.text = proposed;
    proposal.reason = reason;
    proposal.needsApproval = needsApproval;
    emit(proposal);

    ActivityItem activity {};
    activity.serverId = local ? 0 : prepared.serverId;
    activity.type = ActivityType::command;
    activity.conversationId = m_conversationId;
    std::string command = proposed;
    if (needsApproval) {
        // The callback lets the wait end when the turn is stopped or the listener goes away;
        // otherwise it could last as long as the user stays silent.
        const auto answer = m_conversation.awaitDecision(id, *m_cancel, [this] {
            if (m_sink.isClosed())
                m_cancel->cancel(); // Nobody will decide any more.
            return m_cancel->cancelled();
        });
        // Checked before the answer, so that a wait ended by a stop is not logged as the user's
        // rejection.
        if (m_cancel->cancelled())
            return {{"error", "The user stopped this turn."}};
        if (!answer) {
            setCommand(id, [](AiTranscriptItem& i) { i.state = AiCommandState::rejected; });
            AiEvent rejected = event(AiEventKind::commandRejected);
            rejected.commandId = id;
            emit(rejected);
            // A rejected command gets one final entry, with its time taken at the decision and no
            // update afterwards.
            activity.startedAt = epochMs();
            activity.text = proposed;
            activity.decision = AiAuditDecision::rejected;
            activity.status = ActivityStatus::cancelled;
            ActivityLog::add(activity);
            // Kept apart from "error", so the model can tell a refusal from a command that failed.
            return {{"rejected", true}};
        }
        // An empty or unchanged answer approves the proposed text. Anything else replaces it and
        // is logged as edited.
        const std::string edited = text::trimmed(*answer);
        if (!edited.empty() && edited != proposed) {
            command = edited;
            decision = AiAuditDecision::edited;
        }
    }

    // Taken after the approval, so the time spent waiting for the user does not count as running
    // time.
    activity.startedAt = epochMs();
    activity.text = command;
    activity.decision = decision;
    activity.status = ActivityStatus::running;
    // The entry is added while the command runs, and its id is kept so that the later update
    // changes this entry instead of adding a second.
    activity.id = ActivityLog::add(activity);
    setCommand(id, [&](AiTranscriptItem& i) {
        i.state = AiCommandState::running;
        i.text = command;
    });
    AiEvent started = event(AiEventKind::commandStarted);
    started.commandId = id;
    started.text = command;
    emit(started);

    // The steady clock measures the duration, because a change of the system time would distort a
    // difference of epoch times.
    const auto began = std::chrono::steady_clock::now();
    const auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began)
            .count();
    };
    // The command failed or was stopped: its card, its event and its activity entry say so with
    // `error`, a failure's own text or a kept end.
    const auto failCommand = [&](const std::string& error, ActivityStatus status) {
        setCommand(id, [&](AiTranscriptItem& i) {
            i.state = AiCommandState::failed;
            i.error = error;
        });
        AiEvent failed = event(AiEventKind::commandFailed);
        failed.commandId = id;
        failed.text = error;
        emit(failed);
        activity.status = status;
        activity.error = error;
        activity.durationMs = elapsedMs();
        ActivityLog::update(activity);
    };
    CommandOutput output;
    // How the command ended when it did not end by itself, kept as a kind so that the card
    // and the activity log word it in the language in force when they show it.
    std::optional<CommandEnd> end;
    std::optional<CommandRunner::StopCause> stoppedBy;
    try {
        const std::chrono::milliseconds limit(seconds * 1000);
        if (local) {
            output = LocalCommand::run(
                command, localMachine->home, localMachine->environment, limit, m_cancel.get());
            if (output.timedOut)
                end = CommandEnd::timedOut; // Its process group was ended here.
        } else {
            // Stopped (the user's Stop, the chat closed or nobody listening, its connection's
            // disconnect, the backend's end), the command is ended on the server before the
            // turn goes on.
            const CommandRunner::Run run = CommandRunner::run(connection, command, limit, [this] {
                if (m_sink.isClosed())
                    m_cancel->cancel();
                return m_cancel->cancelled();
            });
            output = run.output;
            if (run.stopped) {
                stoppedBy = run.stoppedBy;
                // Doubt about the end outranks its cause: if the backend is quitting but the
                // server did not confirm the end, the kind is cancelledUnconfirmed and not
                // programEnding.
                end = run.mayStillRun ? CommandEnd::cancelledUnconfirmed
                    : run.stoppedBy == CommandRunner::StopCause::backendEnd
                    ? CommandEnd::programEnding
                    : CommandEnd::cancelled;
                // The turn ends with its command, except where only the command's connection
                // was closed (its server's workspace, say): the model is told and goes on.
                if (run.stoppedBy != CommandRunner::StopCause::closing)
                    m_cancel->cancel();
            } else if (output.timedOut) {
                end = run.mayStillRun ? CommandEnd::timedOutUnconfirmed : CommandEnd::timedOut;
            }
        }
    } catch (const std::exception& e) {
        // A connection lost while the command ran, a command the turn stopped (a local one, or
        // one whose connection went while it was being ended, which may still run): ends of a
        // kind. Any other failure keeps its own text.
        std::optional<CommandEnd> known = commandEndOf(e.what());
        // After a cancel the exception's own text no longer counts. A lost connection becomes
        // cancelledUnconfirmed, since the command may go on without it, and anything else becomes
        // cancelled, so `known` is set and the plain failure path below is skipped.
        if (m_cancel->cancelled())
            known = known == CommandEnd::connectionLost ? CommandEnd::cancelledUnconfirmed
                                                        : CommandEnd::cancelled;
        if (!known) {
            const std::string message = e.what();
            failCommand(message, ActivityStatus::failed);
            return {{"error", message}};
        }
        end = known;
    }

    // Time-outs are let through because they have output worth showing. The other ends stop here,
    // without output.
    if (end && *end != CommandEnd::timedOut && *end != CommandEnd::timedOutUnconfirmed) {
        // A lost connection is logged as a failure; the remaining ends were stops and are logged
        // as cancelled.
        failCommand(keptCommandEnd(*end),
            *end == CommandEnd::connectionLost ? ActivityStatus::failed
                                               : ActivityStatus::cancelled);
        return {{"error", stopNote(*end, stoppedBy)}};
    }

    // Secrets never reach the model, the transcript or the log.
    auto [shown, result] = resultFor(output, kMaxResult);
    // As an MCP tool's answer says it: a time-out whose end the server did not confirm.
    if (end && protocol::mayStillRun(*end))
        result["may_still_be_running"] = true;
    // Plain names for the lambda below, since before C++20 a lambda cannot capture a structured
    // binding.
    const std::string& out = shown.out;
    const std::string& err = shown.err;
    const bool cut = shown.cut;
    // A time-out keeps its output, and how it ended beside it: whether the server confirmed it.
    const std::optional<std::string> kept
        = end ? std::optional<std::string>(keptCommandEnd(*end)) : std::nullopt;
    setCommand(id, [&](AiTranscriptItem& i) {
        i.state = AiCommandState::finished;
        i.output = out;
        i.stderr_ = err;
        i.exitCode = output.exitCode;
        i.truncated = cut;
        i.timedOut = output.timedOut;
        i.error = kept;
    });
    AiEvent finished = event(AiEventKind::commandFinished);
    finished.commandId = id;
    finished.text = kept.value_or(std::string());
    finished.output = out;
    finished.stderr_ = err;
    finished.exitCode = output.exitCode;
    finished.truncated = cut;
    finished.timedOut = output.timedOut;
    emit(finished);

    // A time-out counts as failed in the log, although its card above is marked finished and keeps
    // the output.
    activity.status = end ? ActivityStatus::failed : ActivityStatus::done;
    activity.error = kept;
    activity.exitCode = output.exitCode;
    // Joins both streams with a line break only where one is needed: "a" and "b" give "a\nb",
    // "a\n" and "b" give the same, and an empty output leaves just "b".
    activity.output
        = err.empty() ? out : out + (out.empty() || out.back() == '\n' ? "" : "\n") + err;
    activity.durationMs = elapsedMs();
    ActivityLog::update(activity);

    return result;
}

// Turns the app's list of strings into a HostAnswer: status, text, then an optional id. For
// example {"ok", "web", "12"} gives ok, the text "web" and server 12. A missing callback or a
// thrown exception becomes an answer that is not ok, so callers handle a single kind of failure.
AgentTurn::HostAnswer AgentTurn::ask(
    const std::string& name, const std::optional<std::string>& argument)
{
    if (!m_hostRequest)
        return {false, "The app cannot answer requests right now.", 0};
    try {
        const std::vector<std::string> answer = m_hostRequest->call(name, argument);
        HostAnswer a;
        // Only the exact word "ok" counts as success; an empty list is a refusal with empty text.
        a.ok = !answer.empty() && answer[0] == "ok";
        a.text = answer.size() > 1 ? answer[1] : std::string();
        if (answer.size() > 2) {
            try {
                a.serverId = std::stoll(answer[2]);
            } catch (const std::exception&) {
                a.serverId = 0;
            }
        }
        return a;
    } catch (const std::exception& e) {
        return {false, e.what(), 0};
    }
}

// A server is in scope if the user is viewing it, if its id is listed, or if its group is listed.
// The checks run in that order, so the database is read only when the first two fail and the scope
// names groups.
bool AgentTurn::inScope(int64_t serverId)
{
    if (m_input.serverId && *m_input.serverId == serverId)
        return true;
    // Read at each check instead of once per turn, so a server added to the scope while the turn
    // runs counts for the next command.
    const json scope = parseScope(m_conversation.scope());
    const json servers = scope.value("servers", json::array());
    if (servers.is_array())
        for (const json& s : servers)
            if (s.is_number_integer() && s.get<int64_t>() == serverId)
                return true;
    const json groups = scope.value("groups", json::array());
    if (groups.is_array() && !groups.empty()) {
        const std::string group = serverGroup(serverId);
        // A server without a group matches nothing here, even if the scope's list contains an
        // empty string.
        if (!group.empty())
            for (const json& g : groups)
                if (g.is_string() && g.get<std::string>() == group)
                    return true;
    }
    return false;
}

// A refused event sets the cancel flag instead of throwing, so the caller finishes its step and
// the turn ends at the next check of the flag.
void AgentTurn::emit(AiEvent e)
{
    if (!m_sink.add(e))
        m_cancel->cancel(); // Nobody listens any more.
}

void AgentTurn::appendText(const std::string& piece)
{
    m_conversation.edit([&](StoredConversation& c) {
        // Text continues an item only while that item is the last one. If the answer is item 3 and
        // a command card became item 4, the next piece opens item 5, which keeps the chat in order
        // of time.
        if (m_answerItem < 0 || m_answerItem != static_cast<long>(c.items.size()) - 1) {
            AiTranscriptItem item {};
            item.kind = AiItemKind::assistant;
            c.items.push_back(item);
            m_answerItem = static_cast<long>(c.items.size()) - 1;
        }
        c.items[static_cast<size_t>(m_answerItem)].text += piece;
    });
    AiEvent e = event(AiEventKind::text);
    e.text = piece;
    emit(e);
}

// The turn's reasoning is gathered in one item, even across several model calls. A piece that
// arrives after a finished stretch is set off by a blank line.
void AgentTurn::appendReasoning(const std::string& piece)
{
    m_conversation.edit([&](StoredConversation& c) {
        if (m_reasoningItem < 0) {
            AiTranscriptItem item {};
            item.kind = AiItemKind::reasoning;
            c.items.push_back(item);
            m_reasoningItem = static_cast<long>(c.items.size()) - 1;
        } else if (!m_reasoningOpen) {
            c.items[static_cast<size_t>(m_reasoningItem)].text += "\n\n";
        }
        c.items[static_cast<size_t>(m_reasoningItem)].text += piece;
    });
    m_reasoningOpen = true;
    AiEvent e = event(AiEventKind::reasoning);
    e.text = piece;
    emit(e);
}

void AgentTurn::reasoningDone(uint32_t millis)
{
    m_reasoningOpen = false;
    m_conversation.edit([&](StoredConversation& c) {
        // No item exists if the end is reported without any reasoning text before it; the event is
        // still sent.
        if (m_reasoningItem >= 0) {
            auto& item = c.items[static_cast<size_t>(m_reasoningItem)];
            // Stretches add up: 1200 ms and then 800 ms leave 2000 on the item, while each event
            // carries only its own stretch.
            item.millis = item.millis.value_or(0) + millis;
        }
    });
    AiEvent e = event(AiEventKind::reasoningDone);
    e.millis = millis;
    emit(e);
}

// Searches from the end, where the current command's card is usually found at once. An unknown id
// changes nothing.
void AgentTurn::setCommand(const std::string& id, const std::function<void(AiTranscriptItem&)>& fn)
{
    m_conversation.edit([&](StoredConversation& c) {
        for (auto it = c.items.rbegin(); it != c.items.rend(); ++it)
            if (it->kind == AiItemKind::command && it->id == id) {
                fn(*it);
                return;
            }
    });
}

// The error goes to the transcript and the sink but not into the model's messages, so a later turn
// does not read it as part of the dialogue.
void AgentTurn::fail(const std::string& sent)
{
    m_conversation.edit([&](StoredConversation& c) {
        AiTranscriptItem item {};
        item.kind = AiItemKind::error;
        item.text = sent;
        c.items.push_back(item);
    });
    AiEvent e = event(AiEventKind::failed);
    e.text = sent;
    emit(e);
}

} // namespace tarnwick::core
