// Output counts as handled for the backend's flow control only once the emulator has parsed it.
#include "terminal/output_tickets.h"
#include "terminal/terminal_model.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

bindings::StreamTicket ticket(std::vector<size_t>& reported, size_t bytes)
{
    return bindings::StreamTicket([&reported](size_t n) { reported.push_back(n); }, bytes);
}

} // namespace

TEST(OutputTickets, ChunksAreReportedWhenTheirLastByteIsParsed)
{
    std::vector<size_t> reported;
    OutputTickets tickets;
    tickets.fed(5, ticket(reported, 105));
    tickets.fed(0, ticket(reported, 100)); // nothing to parse: handled at once
    EXPECT_EQ(reported, (std::vector<size_t> {100}));
    tickets.fed(3, ticket(reported, 103));
    tickets.fed(4); // output that came without a ticket still takes its place in the line
    tickets.fed(2, ticket(reported, 102));

    struct Step {
        qsizetype parsed;
        std::vector<size_t> reported;
    };
    const Step steps[] {
        {4, {100}},
        {1, {100, 105}},
        {2, {100, 105}},
        {4, {100, 105, 103}}, // ends inside the chunk without a ticket
        {2, {100, 105, 103}}, // one byte short of the last chunk
        {1, {100, 105, 103, 102}},
    };
    for (const Step& step : steps) {
        tickets.parsed(step.parsed);
        EXPECT_EQ(reported, step.reported) << "after " << step.parsed;
    }
    EXPECT_EQ(tickets.held(), 0);
}

TEST(OutputTickets, TheTerminalReportsOnlyWhatItHasParsed)
{
    TerminalModel terminal(80, 24, 100);
    OutputTickets tickets;
    terminal.onConsumed = [&](qsizetype bytes) { tickets.parsed(bytes); };
    std::vector<size_t> reported;
    const QByteArray big(200'000, 'x');
    tickets.fed(big.size(), ticket(reported, 200'010));
    terminal.feed(big);
    tickets.fed(6, ticket(reported, 16));
    terminal.feed("hello\n");
    // Fed is not parsed: the backend hears nothing yet.
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(tickets.held(), 200'006);
    terminal.drain();
    EXPECT_EQ(reported, (std::vector<size_t> {200'010, 16}));

    // Dropping what is held (the shell went away) hands the room back too.
    tickets.fed(9, ticket(reported, 19));
    tickets.clear();
    EXPECT_EQ(reported.back(), 19u);
}
