// A terminal's output as a test reads it through the bindings, and the checks that shells
// keep input in order and hold their output back while the reader is behind. Shared by the
// local and the remote shell tests.
#pragma once

#include "bindings/stream.h"
#include "protocol_types.h"
#include "support/run_task.h"

#include <QObject>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::test {

class ShellOutput {
public:
    explicit ShellOutput(bindings::Stream<protocol::ShellEvent> events)
    {
        m_subscription = std::move(events).listenPaced(
            &m_context,
            [this](protocol::ShellEvent e, bindings::StreamTicket ticket) {
                if (e.kind == protocol::ShellEventKind::output) {
                    text.append(e.data.begin(), e.data.end());
                    sizes.push_back(e.data.size());
                } else
                    closed = true;
                if (m_holding)
                    m_held.push_back(std::move(ticket));
            },
            [this](std::exception_ptr) { closed = true; }, [this] { closed = true; });
    }

    // While holding, what arrives is not reported as handled, as a slow terminal would.
    void hold() { m_holding = true; }
    void release()
    {
        m_holding = false;
        m_held.clear();
    }
    bool shows(const std::string& what, int ms = 20000)
    {
        return spinUntil([&] { return text.find(what) != std::string::npos; }, ms);
    }

    std::string text;
    std::vector<size_t> sizes; // Of each output event.
    bool closed = false;

private:
    QObject m_context;
    bindings::StreamSubscription m_subscription;
    bool m_holding = false;
    std::vector<bindings::StreamTicket> m_held;
};

using ShellWrite = std::function<QCoro::Task<void>(wire::Bytes)>;

inline wire::Bytes shellBytes(const std::string& text)
{
    return wire::Bytes(text.begin(), text.end());
}

// 1000 one-byte writes sent without waiting for each other into `cat` on a raw terminal: the
// echo must be the input, byte for byte.
inline void expectInputInOrder(const ShellWrite& write, ShellOutput& out)
{
    run(write(shellBytes("stty raw -echo; printf 'RE''ADY'; cat\n")));
    ASSERT_TRUE(out.shows("READY")) << out.text;
    const size_t start = out.text.find("READY") + 5;
    static const std::string alphabet
        = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string sent;
    std::vector<QCoro::Task<void>> writes;
    for (int i = 0; i < 1000; ++i) {
        const char c = alphabet[static_cast<size_t>(i * 7) % alphabet.size()];
        sent.push_back(c);
        writes.push_back(write(wire::Bytes {static_cast<uint8_t>(c)}));
    }
    ASSERT_TRUE(spinUntil([&] { return out.text.size() >= start + sent.size(); }, 30000))
        << out.text.size() - start << " of " << sent.size() << " bytes came back";
    EXPECT_EQ(out.text.substr(start, sent.size()), sent);
    for (auto& w : writes)
        run(std::move(w));
}

// A program writing several MB while the reader holds back: what reaches the reader stays
// under `bound` (once at least `least` came) and the program waits; once released, everything
// arrives, in order.
inline void expectOutputHeldBack(
    const ShellWrite& write, ShellOutput& out, size_t bound, size_t least = 900u << 10)
{
    constexpr int kLines = 700000; // About 4.9 MB.
    out.hold();
    run(write(shellBytes("seq 1 " + std::to_string(kLines) + "; printf 'DO''NE'\n")));
    ASSERT_TRUE(spinUntil([&] { return out.text.size() >= least; }, 30000)) << out.text.size();
    // Give a runaway producer every chance to overrun the bound.
    spinUntil([] { return false; }, 800);
    EXPECT_LT(out.text.size(), bound);
    EXPECT_EQ(out.text.find("DONE"), std::string::npos);

    out.release();
    ASSERT_TRUE(out.shows("DONE", 60000)) << out.text.size();
    // The first line of seq's output (the prompt may come before it, after the echo).
    size_t at = out.text.find("1\r\n2\r\n3\r\n");
    while (
        at != std::string::npos && at > 0 && std::isdigit(static_cast<uint8_t>(out.text[at - 1])))
        at = out.text.find("1\r\n2\r\n3\r\n", at + 1);
    ASSERT_NE(at, std::string::npos) << testing::PrintToString(out.text.substr(0, 120));
    for (int n = 1; n <= kLines; ++n) {
        const std::string line = std::to_string(n) + "\r\n";
        ASSERT_EQ(out.text.compare(at, line.size(), line), 0) << "line " << n;
        at += line.size();
    }
}

} // namespace tarnwick::test
