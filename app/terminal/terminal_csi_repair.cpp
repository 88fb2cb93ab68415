#include "terminal/terminal_csi_repair.h"

#include <algorithm>
#include <array>

namespace tarnwick {
namespace {

constexpr int kMissing = -1;

struct Argument {
    int value; // kMissing, or the number capped at kMaxCsiParameter + 1
    bool more; // followed by ':' (a sub-parameter comes next)
};

// One more than a body of 256 bytes can hold; only the first `count` are set.
using Arguments = std::array<Argument, 258>;

void appendArgument(QByteArray& out, const Argument& argument)
{
    if (argument.value != kMissing)
        out += QByteArray::number(std::min(argument.value, kMaxCsiParameter));
}

// Appends arguments [from, to), their separators between them.
void appendArguments(QByteArray& out, const Arguments& args, int from, int to)
{
    for (int i = from; i < to; ++i) {
        appendArgument(out, args[size_t(i)]);
        if (i + 1 < to)
            out += args[size_t(i)].more ? ':' : ';';
    }
}

// An SGR as libvterm's pen code reads it: attributes one after the other, 38 and 48 taking the
// colour after them (2;r;g;b or 5;n), 4 one sub-parameter, and any further sub-parameters
// skipped. Splitting between two attributes changes nothing; an attribute of more than 16
// arguments (a long chain of sub-parameters) is cut, which libvterm skips anyway. Returns false
// when the SGR ends in a colour without its value, which libvterm would read past the last
// argument (left out of `out`). Writes to `out` only when it is given.
bool splitSgr(const Arguments& args, int count, QByteArray* out)
{
    bool complete = true;
    int inSequence = 0;
    int i = 0;
    while (i < count) {
        const int start = i;
        const int value = args[size_t(i)].value;
        if (value == 38 || value == 48) {
            const int rest = count - i - 2;
            if (rest < 0) {
                complete = false;
                break;
            }
            const int palette = args[size_t(i) + 1].value;
            const int used = palette == 2 ? std::min(rest, 3)
                : palette == 5            ? std::min(rest, 1)
                                          : 0;
            i += 1 + used;
        } else if (value == 4 && args[size_t(i)].more) {
            ++i;
        }
        while (args[size_t(i++)].more) { }
        if (!out)
            continue;
        const int length = std::min(i - start, kMaxCsiArguments);
        if (inSequence > 0 && inSequence + length > kMaxCsiArguments) {
            *out += 'm';
            inSequence = 0;
        }
        *out += inSequence > 0 ? ";" : "\x1b[";
        appendArguments(*out, args, start, start + length);
        inSequence += length;
    }
    if (inSequence > 0)
        *out += 'm';
    return complete;
}

} // namespace

CsiRepair repairCsi(std::string_view body, char final)
{
    size_t at = 0;
    while (at < body.size() && body[at] >= '<' && body[at] <= '?')
        ++at;
    const std::string_view leader = body.substr(0, at);
    Arguments args;
    args[0] = {kMissing, false};
    int count = 0;
    bool huge = false;
    for (; at < body.size(); ++at) {
        const char c = body[at];
        Argument& current = args[size_t(count)];
        if (c >= '0' && c <= '9') {
            const int value = current.value == kMissing ? 0 : current.value;
            current.value = std::min(value * 10 + (c - '0'), kMaxCsiParameter + 1);
        } else if (c == ';' || c == ':') {
            current.more = c == ':';
            huge = huge || current.value > kMaxCsiParameter;
            args[size_t(++count)] = {kMissing, false};
        } else if (c >= '<' && c <= '?') {
            return {CsiRepair::Action::drop, {}, 0};
        } else {
            break;
        }
    }
    huge = huge || args[size_t(count)].value > kMaxCsiParameter;
    ++count;
    const std::string_view intermediates = body.substr(at);
    for (const char c : intermediates)
        if (c < 0x20 || c > 0x2f)
            return {CsiRepair::Action::drop, {}, 0};

    const bool plain = leader.empty() && intermediates.empty();
    if (plain && final == 'b') {
        const int n = std::min(args[0].value, kMaxCsiParameter);
        return {CsiRepair::Action::repeat, {}, n <= 0 ? 1 : n};
    }
    if (plain && final == 'm') {
        if (count <= kMaxCsiArguments && !huge && splitSgr(args, count, nullptr))
            return {};
        CsiRepair repair {CsiRepair::Action::mend, {}, 0};
        splitSgr(args, count, &repair.mended);
        return repair;
    }
    if (count <= kMaxCsiArguments && !huge)
        return {};
    QByteArray mended = "\x1b[";
    mended.append(leader.data(), qsizetype(leader.size()));
    appendArguments(mended, args, 0, std::min(count, kMaxCsiArguments));
    mended.append(intermediates.data(), qsizetype(intermediates.size()));
    mended += final;
    return {CsiRepair::Action::mend, std::move(mended), 0};
}

} // namespace tarnwick
