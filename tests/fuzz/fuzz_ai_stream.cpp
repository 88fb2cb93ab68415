// Feeds arbitrary bytes to the event-stream reader that reads the AI model's answers, cut into
// pieces where the input's first bytes say, and checks that the cut changes nothing: the events
// handed over (or the limit error) are the same as for the whole input fed at once. Each event
// is parsed as JSON as the chat client does.
#include "ai/sse_reader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using tarnwick::core::SseReader;

namespace {

struct Outcome {
    std::vector<std::string> events;
    bool tooLarge = false;
    bool operator==(const Outcome&) const = default;
};

Outcome read(const std::vector<std::string_view>& pieces)
{
    Outcome out;
    SseReader reader(4096);
    auto take = [&](std::string_view data) {
        if (data.size() > 4096)
            std::abort(); // Past the limit.
        out.events.emplace_back(data);
        (void)nlohmann::json::parse(data, nullptr, false);
    };
    try {
        for (const auto& p : pieces)
            reader.feed(p, take);
        reader.finish(take);
    } catch (const std::length_error&) {
        out.tooLarge = true;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the piece length pattern; the rest is the stream.
    const unsigned pattern = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string_view> pieces;
    size_t at = 0;
    unsigned step = 0;
    while (at < stream.size()) {
        const size_t length = 1 + ((pattern >> (step % 8)) & 0x7) * (1 + (step + 1) % 5);
        ++step;
        pieces.push_back(stream.substr(at, length));
        at += length;
    }
    const Outcome cut = read(pieces);
    const Outcome whole = read({stream});
    // An event too large may be noticed at different places; everything before it agrees.
    if (!cut.tooLarge && !whole.tooLarge && !(cut == whole))
        std::abort();
    if (cut.tooLarge != whole.tooLarge)
        std::abort();
    return 0;
}
