// The assistant's model stream and tool path, measured through the bridge as the app sees them,
// against the scripted model on loopback:
//   first token   from the model writing its first content chunk to the `text` event reaching
//                 the app, beside a plain libcurl client reading the same answer from the same
//                 model, rounds in turns, medians;
//   throughput    a 1 MiB answer in 10 000 chunks, checked whole and in order, beside libcurl;
//   tool path     from the model's finished tool call to `commandStarted` on an attached sshd
//                 connection, beside the exec channel's own round trip measured alone.
//
//   ai_bench [rounds=15]
#include "app_api.h"
#include "bindings/core_lib.h"
#include "support/fake_model.h"
#include "support/run_task.h"
#include "support/sshd_server.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::bindings;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Converts to a floating-point duration, so parts of a millisecond are kept: 1500 us gives 1.5.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's order alone. No values give 0, and an even count
// takes the upper middle: v[2] of four.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The challenge handler for connect: it gives no answers, so the bench never waits for a person to
// type.
QCoro::Task<std::optional<std::vector<std::string>>> noAnswers(AuthChallenge)
{
    co_return std::nullopt;
}

// What one turn's events showed. The two times stay empty if their event did not come.
struct Listened {
    std::optional<Clock::time_point> firstText;
    std::optional<Clock::time_point> started;
    std::string text;
    size_t textEvents = 0;
    bool done = false;
};

// One turn through the bridge; the host request attaches `connection` for "prepare".
Listened turn(const std::shared_ptr<AiConversation>& chat,
    std::shared_ptr<SshConnection> connection, int64_t serverId)
{
    // The callback answers with three strings: a status, a label and the server id as text. It
    // holds shared pointers, so the conversation and the connection last as long as it does.
    auto stream
        = chat->send("go", std::string("bench"), serverId, std::nullopt, std::nullopt, false,
            [chat, connection, serverId](std::string name,
                std::optional<std::string>) -> QCoro::Task<std::vector<std::string>> {
                // The connection is attached before "ok" goes back, so it is in place when the
                // turn goes on. The rounds without a server pass a null connection and would get
                // the error answer.
                if (name == "prepare" && connection) {
                    chat->attach("bench", serverId, connection);
                    co_return std::vector<std::string> {"ok", "bench", std::to_string(serverId)};
                }
                co_return std::vector<std::string> {"error", "no", "0"};
            });
    // Takes the stream by value, so the coroutine's frame owns it across each wait. The lambda
    // captures nothing, so the frame does not depend on the closure object.
    auto collect = [](Stream<AiEvent> s) -> QCoro::Task<Listened> {
        Listened l;
        while (auto e = co_await s.next()) {
            if (e->kind == AiEventKind::text) {
                // Later text events must not move the time, which stands for the first one.
                if (!l.firstText)
                    l.firstText = Clock::now();
                l.text += e->text;
                ++l.textEvents;
            } else if (e->kind == AiEventKind::commandStarted && !l.started) {
                l.started = Clock::now();
            } else if (e->kind == AiEventKind::done) {
                l.done = true;
            }
        }
        co_return l;
    };
    return test::run(collect(std::move(stream)), 120000);
}

// The same answer read by a plain libcurl client: when the first content chunk's bytes came,
// and the whole body.
struct CurlRead {
    std::optional<Clock::time_point> firstContent;
    std::string body;
};

size_t onCurlData(char* data, size_t size, size_t count, void* user)
{
    // The data has no terminating zero, so it is added by length.
    auto* r = static_cast<CurlRead*>(user);
    r->body.append(data, size * count);
    // Searches the whole body so far, not just this piece, because the key may be split between
    // two calls. Once it is found the search is skipped.
    if (!r->firstContent && r->body.find("\"content\"") != std::string::npos)
        r->firstContent = Clock::now();
    // libcurl takes any other count as a write error and ends the transfer.
    return size * count;
}

// Blocks this thread until the answer is complete, so the model has to serve it without help from
// this thread's event loop.
CurlRead curlRead(const std::string& url)
{
    CurlRead r;
    CURL* e = curl_easy_init();
    const std::string body
        = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"go"}]})";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: text/event-stream");
    // libcurl copies the URL, so the temporary string may go at once.
    curl_easy_setopt(e, CURLOPT_URL, (url + "/chat/completions").c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    // This makes the request a POST. The text is not copied, so body has to live until the
    // transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onCurlData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
    curl_easy_perform(e);
    // The handle uses the list during the transfer, so it is freed after curl_easy_perform.
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
    return r;
}

// The text of every content delta of an SSE body, in order.
std::string contentOf(const std::string& body)
{
    std::string out;
    size_t at = 0;
    while ((at = body.find("data: ", at)) != std::string::npos) {
        const size_t end = body.find('\n', at);
        // Skips the 6 characters of "data: ". Parsing without exceptions turns a line that is not
        // JSON, such as [DONE], into a discarded value, which the object test below passes over.
        const auto chunk = json::parse(body.substr(at + 6, end - at - 6), nullptr, false);
        // Going on from the line's end keeps a "data: " inside the answer's text from counting as
        // a new chunk. A last line without a newline sets this to npos, which ends the loop.
        at = end;
        if (chunk.is_object() && chunk.contains("choices"))
            out += chunk["choices"][0]["delta"].value("content", std::string());
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    // Comes before the first easy handle, while the bench has not yet started its other parts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    test::run(CoreLib::init());
    // The store lives in a temporary folder, removed when main returns, so the bench leaves the
    // user's own data alone.
    QTemporaryDir dir;
    test::run(api::app::openStore((dir.path() + "/tarnwick.db").toStdString()));
    test::run(api::app::openVault(std::nullopt));
    test::FakeModel model;
    // Nothing in turn() approves a command, so the tool path counts on this mode to let commands
    // start by themselves.
    test::run(api::ai::setAiSettings(model.baseUrl(), "bench", std::string("bench-key"),
        std::nullopt, std::nullopt, AiExecMode::all, {}, false, "", 0));

    // First token.
    std::vector<double> ours, plain;
    for (int i = 0; i < rounds; ++i) {
        model.push(test::FakeModel::text("first"));
        // A new conversation each round keeps earlier answers out of the request, so it does not
        // grow with the rounds.
        const auto l = turn(api::ai::newAiConversation(0), nullptr, 0);
        // The model's list grows with each answer, so its last entry has to be read before the
        // next request is made.
        ours.push_back(ms(*l.firstText - model.firstContentSent().back()));
        model.push(test::FakeModel::text("first"));
        const auto c = curlRead(model.baseUrl());
        plain.push_back(ms(*c.firstContent - model.firstContentSent().back()));
    }
    std::printf(
        "first token: app %.3f ms, libcurl %.3f ms, added %.3f ms (median of %d, goal <= 2)\n",
        median(ours), median(plain), median(ours) - median(plain), rounds);

    // Throughput: 1 MiB in 10 000 chunks.
    constexpr int kChunks = 10000;
    std::string expected;
    json chunks = json::array();
    for (int i = 0; i < kChunks; ++i) {
        // Each piece is its index, a colon, a repeated letter and a newline, 104 bytes in all:
        // piece 27 is "27:", 100 times b, then the newline. The index makes each piece different,
        // so a lost, doubled or swapped chunk fails the comparison. All together they are 1040000
        // bytes.
        std::string piece = std::to_string(i) + ":";
        piece.resize(104, static_cast<char>('a' + i % 26));
        piece.back() = '\n';
        expected += piece;
        chunks.push_back({{"content", piece}});
    }
    const json big = {{"stream", true}, {"chunks", chunks}};
    std::vector<double> ourTimes, plainTimes;
    bool whole = true;
    // A third of the rounds, but at least 3: the default 15 gives 5.
    for (int i = 0; i < std::max(3, rounds / 3); ++i) {
        model.push(big);
        auto t0 = Clock::now();
        const auto l = turn(api::ai::newAiConversation(0), nullptr, 0);
        // Read before the comparison, which is then not timed.
        ourTimes.push_back(ms(Clock::now() - t0));
        whole = whole && l.done && l.text == expected;
        model.push(big);
        t0 = Clock::now();
        const auto c = curlRead(model.baseUrl());
        plainTimes.push_back(ms(Clock::now() - t0));
        // The chunks are parsed after the time is taken, so libcurl's figure is for reading the
        // raw body, while the app's includes making events of it.
        whole = whole && contentOf(c.body) == expected;
    }
    std::printf(
        "throughput: %zu bytes in %d chunks, whole and in order: %s; app %.1f ms (%.2f us a "
        "chunk), libcurl %.1f ms (%.2f us a chunk), median\n",
        expected.size(), kChunks, whole ? "yes" : "NO", median(ourTimes),
        median(ourTimes) * 1000 / kChunks, median(plainTimes), median(plainTimes) * 1000 / kChunks);

    // Tool path, on a real sshd.
    std::string why;
    // Without an sshd the first two results stand and the bench still ends with success.
    if (!test::SshdServer::available(&why)) {
        std::printf("tool path: skipped (%s)\n", why.c_str());
        return 0;
    }
    test::SshdServer sshd;
    sshd.start();
    Server s;
    s.name = "bench";
    s.host = "127.0.0.1";
    s.port = sshd.port();
    s.username = test::SshdServer::currentUser();
    s.auth = AuthMethod::key;
    Credentials credentials;
    credentials.privateKey = sshd.userKey().privateKey;
    const Server saved = test::run(api::servers::saveServer(s, credentials));
    // Trusted before connecting, under the port this sshd runs on, as nobody is here to accept the
    // key.
    test::run(api::ssh::trustHostKey(
        "127.0.0.1", sshd.port(), HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));
    // One connection serves all the rounds, so connecting is in neither figure.
    const auto connection = test::run(api::ssh::connect(saved.id, &noAnswers), 60000);
    std::vector<double> toolPath, channel;
    for (int i = 0; i < rounds; ++i) {
        // Two answers, because the model is asked again once the command has run: first the tool
        // call, then the closing text.
        model.script({test::FakeModel::toolCall("c", "run_command", {{"command", "true"}}),
            test::FakeModel::text("done")});
        const auto l = turn(api::ai::newAiConversation(saved.id), connection, saved.id);
        const auto finishes = model.finishSent();
        // The last finish belongs to the closing text, so the one before it is the tool call's.
        // Counting from the end works whatever earlier rounds added.
        toolPath.push_back(ms(*l.started - finishes[finishes.size() - 2]));
        // Measured after the turn has ended, on the same connection, so the two do not overlap.
        const auto t0 = Clock::now();
        test::run(connection->runCommand("true", 10));
        channel.push_back(ms(Clock::now() - t0));
    }
    std::printf(
        "tool path: finished tool call to commandStarted %.3f ms; exec channel alone (open, "
        "run true, close) %.3f ms (median of %d, goal <= channel + 5)\n",
        median(toolPath), median(channel), rounds);
    test::run(connection->disconnect());
    return 0;
}
