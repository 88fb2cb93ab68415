/*
 * Turns a JSON list of mouse and keyboard actions into a flat sequence of input events and a text
 * that describes them. parse bounds the list and hands each element to a Reader, which checks the
 * fields its type needs and appends to one shared result through pointer, combination or text. Two
 * fixed tables turn characters and key names into scan codes. An invalid action ends in an
 * exception, so the caller gets the complete result or none.
 */
#include "mcp/mcp_desktop_actions.h"

#include "mcp/mcp_calls.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>

namespace tarnwick::core {

namespace {

using namespace protocol;
using nlohmann::json;

constexpr size_t kMaxActions = 100;
constexpr size_t kMaxText = 1000;
constexpr int kMaxScroll = 20;
constexpr int kWheelNotch = 120;

// shift is set only in characters(), and keyInput ignores it, so whoever sends such a key must
// send Shift as an event of its own.
struct Key {
    uint16_t scancode = 0;
    bool extended = false;
    bool shift = false; // Typed with Shift held (US layout).
};

// Scan codes (set 1) of the US layout, by the character each key types.
const std::map<char, Key>& characters()
{
    static const std::map<char, Key> table = [] {
        std::map<char, Key> t;
        // Position i of both strings is the same physical key, with code first + i, so they must
        // have the same length. In the row from 0x10, 'e' is at i = 2 and gets 0x12, and 'E' gets
        // 0x12 with shift.
        const auto row = [&](const char* plain, const char* shifted, uint16_t first) {
            for (uint16_t i = 0; plain[i]; ++i) {
                t[plain[i]] = {static_cast<uint16_t>(first + i), false, false};
                if (shifted[i] != ' ')
                    t[shifted[i]] = {static_cast<uint16_t>(first + i), false, true};
            }
        };
        row("1234567890-=", "!@#$%^&*()_+", 0x02);
        row("qwertyuiop[]", "QWERTYUIOP{}", 0x10);
        row("asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E);
        row("\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B);
        t[' '] = {0x39, false, false};
        // A line feed types Enter. A carriage return has no entry, so text with \r\n line ends is
        // refused.
        t['\n'] = {0x1C, false, false};
        t['\t'] = {0x0F, false, false};
        return t;
    }();
    return table;
}

// Keys by name, beside the characters above.
const std::map<std::string, Key>& namedKeys()
{
    // Names must be lower case here, because combination lowers what it looks up.
    static const std::map<std::string, Key> table = [] {
        std::map<std::string, Key> t = {
            {"enter", {0x1C}},
            {"return", {0x1C}},
            {"tab", {0x0F}},
            {"escape", {0x01}},
            {"esc", {0x01}},
            {"backspace", {0x0E}},
            {"space", {0x39}},
            {"shift", {0x2A}},
            {"ctrl", {0x1D}},
            {"control", {0x1D}},
            {"alt", {0x38}},
            {"capslock", {0x3A}},
            {"super", {0x5B, true}},
            {"meta", {0x5B, true}},
            {"win", {0x5B, true}},
            {"home", {0x47, true}},
            {"up", {0x48, true}},
            {"pageup", {0x49, true}},
            {"left", {0x4B, true}},
            {"right", {0x4D, true}},
            {"end", {0x4F, true}},
            {"down", {0x50, true}},
            {"pagedown", {0x51, true}},
            {"insert", {0x52, true}},
            {"delete", {0x53, true}},
            {"f11", {0x57}},
            {"f12", {0x58}},
        };
        // F1 to F10 have consecutive codes, so i = 4 gives "f5" = 0x3F; F11 and F12 lie outside
        // that run and stand in the list above.
        for (uint16_t i = 0; i < 10; ++i)
            t["f" + std::to_string(i + 1)] = {static_cast<uint16_t>(0x3B + i)};
        return t;
    }();
    return table;
}

// index counts from 0 and the message from 1, so index 0 reads "Action 1". Being noreturn, it may
// end a function that has a value to return, as in button.
[[noreturn]] void invalid(size_t index, const std::string& why)
{
    throw McpRpcError(-32602, "Action " + std::to_string(index + 1) + ": " + why);
}

DesktopInput keyInput(const Key& k, bool down)
{
    DesktopInput in {};
    in.kind = DesktopInputKind::key;
    in.scancode = k.scancode;
    in.extended = k.extended;
    in.down = down;
    return in;
}

// Fills a result it only refers to, so that must outlive it. An action that fails midway leaves
// its earlier events there, but parse lets the exception out and drops the whole result.
class Reader {
public:
    Reader(McpDesktopActions& out, uint16_t width, uint16_t height)
        : m_out(out)
        , m_width(width)
        , m_height(height)
    {
    }

    void action(size_t index, const json& a);

private:
    std::pair<uint16_t, uint16_t> point(size_t index, const json& a) const;
    DesktopButton button(size_t index, const json& a) const;
    void pointer(DesktopInputKind kind, uint16_t x, uint16_t y, DesktopButton b = {},
        bool down = false, int delta = 0, bool horizontal = false);
    void combination(size_t index, const std::string& keys);
    void text(size_t index, const std::string& text);

    McpDesktopActions& m_out;
    uint16_t m_width;
    uint16_t m_height;
};

std::pair<uint16_t, uint16_t> Reader::point(size_t index, const json& a) const
{
    if (!a.contains("x") || !a.contains("y") || !a["x"].is_number_integer()
        || !a["y"].is_number_integer())
        invalid(index, "x and y (whole pixels) are required.");
    // Read as 64 bits so that the range check sees the real value: 65546 would become 10 as
    // uint16_t. Past the check, x is at most width - 1 and the casts lose nothing.
    const int64_t x = a["x"].get<int64_t>();
    const int64_t y = a["y"].get<int64_t>();
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        invalid(index,
            "the point (" + std::to_string(x) + ", " + std::to_string(y)
                + ") is off the screen, which is " + std::to_string(m_width) + " by "
                + std::to_string(m_height) + " pixels.");
    return {static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
}

DesktopButton Reader::button(size_t index, const json& a) const
{
    // A missing button means left; one that is not a string throws type_error, which parse
    // reports.
    const std::string name = a.value("button", "left");
    if (name == "left")
        return DesktopButton::left;
    if (name == "right")
        return DesktopButton::right;
    if (name == "middle")
        return DesktopButton::middle;
    invalid(index, "button is left, right or middle.");
}

void Reader::pointer(DesktopInputKind kind, uint16_t x, uint16_t y, DesktopButton b, bool down,
    int delta, bool horizontal)
{
    DesktopInput in {};
    in.kind = kind;
    in.x = x;
    in.y = y;
    in.button = b;
    in.down = down;
    // The field is unsigned, so a negative delta travels as its 16-bit two's complement: -120
    // becomes 65416 (0xFF88).
    in.delta = static_cast<uint16_t>(static_cast<int16_t>(delta));
    in.horizontal = horizontal;
    m_out.inputs.push_back(in);
}

// Resolves all names before adding an event, so an unknown name adds none. "ctrl+c" gives four
// events: ctrl down, c down, c up, ctrl up.
void Reader::combination(size_t index, const std::string& keys)
{
    // "ctrl+shift+t": every key but the last is held while the last is pressed.
    std::vector<Key> held;
    size_t start = 0;
    // The <= lets the empty name after a trailing + be read, so "ctrl+" is refused and not taken
    // as "ctrl".
    while (start <= keys.size()) {
        const size_t end = keys.find('+', start);
        std::string name = keys.substr(start, end == std::string::npos ? end : end - start);
        std::string lowered = name;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
            [](unsigned char c) { return std::tolower(c); });
        std::optional<Key> key;
        // Names come before single characters. Both lookups ignore case, so "ctrl+C" is the same
        // as "ctrl+c" and adds no Shift.
        if (auto it = namedKeys().find(lowered); it != namedKeys().end())
            key = it->second;
        else if (name.size() == 1)
            if (auto c = characters().find(static_cast<char>(std::tolower(name[0])));
                c != characters().end())
                key = c->second;
        // Characters that need Shift are refused, because nothing here would hold it: "!" has to
        // be written "shift+1".
        if (!key || key->shift)
            invalid(index, "no key is named \"" + name + "\".");
        held.push_back(*key);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (const auto& k : held)
        m_out.inputs.push_back(keyInput(k, true));
    // Released in reverse, so the modifiers are still down when the last key comes up.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        m_out.inputs.push_back(keyInput(*it, false));
}

void Reader::text(size_t index, const std::string& text)
{
    const Key shift {0x2A};
    // Goes byte by byte. A character outside ASCII is several UTF-8 bytes, none of them in the
    // table, so it is refused at its first byte.
    for (const char c : text) {
        const auto it = characters().find(c);
        if (it == characters().end())
            invalid(index,
                "only the characters of a US keyboard can be typed; use the clipboard for "
                "others.");
        // Shift is pressed and released around each character that needs it: "Hi" gives Shift
        // down, h down, h up, Shift up, i down, i up.
        if (it->second.shift)
            m_out.inputs.push_back(keyInput(shift, true));
        m_out.inputs.push_back(keyInput(it->second, true));
        m_out.inputs.push_back(keyInput(it->second, false));
        if (it->second.shift)
            m_out.inputs.push_back(keyInput(shift, false));
    }
}

void Reader::action(size_t index, const json& a)
{
    if (!a.is_object() || !a.contains("type") || !a["type"].is_string())
        invalid(index, "each action is an object with a type.");
    const std::string type = a["type"];
    const auto at = [](uint16_t x, uint16_t y) {
        return " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    };
    std::string line;
    if (type == "move") {
        const auto [x, y] = point(index, a);
        pointer(DesktopInputKind::mouseMove, x, y);
        line = "Move the pointer" + at(x, y);
    } else if (type == "click") {
        const auto [x, y] = point(index, a);
        const DesktopButton b = button(index, a);
        const int64_t count = a.value("count", int64_t {1});
        if (count < 1 || count > 3)
            invalid(index, "count is 1, 2 or 3.");
        // The move comes first, so the pointer is on the point before a button changes. A count of
        // 2 gives five events: the move and two pairs of down and up.
        pointer(DesktopInputKind::mouseMove, x, y);
        for (int64_t i = 0; i < count; ++i) {
            pointer(DesktopInputKind::mouseButton, x, y, b, true);
            pointer(DesktopInputKind::mouseButton, x, y, b, false);
        }
        line = std::string(count == 1 ? "Click"
                       : count == 2   ? "Double-click"
                                      : "Triple-click")
            + " " + a.value("button", "left") + at(x, y);
    } else if (type == "press" || type == "release") {
        const auto [x, y] = point(index, a);
        // A press leaves the button down for the actions after it, which is how a drag is made:
        // press, move, release.
        const bool down = type == "press";
        pointer(DesktopInputKind::mouseMove, x, y);
        pointer(DesktopInputKind::mouseButton, x, y, button(index, a), down);
        line = std::string(down ? "Press " : "Release ") + a.value("button", "left") + at(x, y);
    } else if (type == "scroll") {
        const auto [x, y] = point(index, a);
        if (!a.contains("amount") || !a["amount"].is_number_integer())
            invalid(index, "amount (notches, positive up or right) is required.");
        const int64_t amount = a["amount"].get<int64_t>();
        // The bound also caps the wheel events below, one for each notch: an amount of -3 sends
        // three with a delta of -120 each.
        if (amount == 0 || amount < -kMaxScroll || amount > kMaxScroll)
            invalid(index,
                "amount is from -" + std::to_string(kMaxScroll) + " to "
                    + std::to_string(kMaxScroll) + ", not 0.");
        const bool horizontal = a.value("horizontal", false);
        pointer(DesktopInputKind::mouseMove, x, y);
        for (int64_t i = 0; i < std::abs(amount); ++i)
            pointer(DesktopInputKind::wheel, x, y, {}, false,
                amount > 0 ? kWheelNotch : -kWheelNotch, horizontal);
        line = "Scroll " + std::to_string(amount) + (horizontal ? " sideways" : "") + at(x, y);
    } else if (type == "key") {
        if (!a.contains("key") || !a["key"].is_string() || a["key"].get<std::string>().empty())
            invalid(index, "key (for example \"enter\" or \"ctrl+c\") is required.");
        combination(index, a["key"]);
        line = "Press " + a["key"].get<std::string>();
    } else if (type == "type") {
        if (!a.contains("text") || !a["text"].is_string())
            invalid(index, "text is required.");
        const std::string t = a["text"];
        if (t.size() > kMaxText)
            invalid(index, "at most " + std::to_string(kMaxText) + " characters at once.");
        text(index, t);
        // dump() escapes, so a line feed in the text shows as \n and cannot start a line of its
        // own in the description. It runs after text(), which has refused bytes outside ASCII, so
        // it meets no invalid UTF-8.
        line = "Type " + json(t).dump();
    } else {
        invalid(index, "the type is move, click, press, release, scroll, key or type.");
    }
    m_out.description += (m_out.description.empty() ? "" : "\n") + line;
}

} // namespace

McpDesktopActions McpDesktopActions::parse(const json& actions, uint16_t width, uint16_t height)
{
    if (!actions.is_array() || actions.empty())
        throw McpRpcError(-32602, "actions is a list of at least one action.");
    if (actions.size() > kMaxActions)
        throw McpRpcError(
            -32602, "At most " + std::to_string(kMaxActions) + " actions in one call.");
    McpDesktopActions out;
    Reader reader(out, width, height);
    for (size_t i = 0; i < actions.size(); ++i) {
        // The Reader's conversions throw type_error for a field of the wrong type, such as a count
        // given as a string. Catching it here adds the action's number; an McpRpcError passes
        // through as it is.
        try {
            reader.action(i, actions[i]);
        } catch (const nlohmann::json::type_error&) {
            invalid(i, "a value has the wrong type (see the tool's schema).");
        }
    }
    return out;
}

json McpDesktopActions::schema()
{
    // No maximum is given, as the screen size is not known here; point() checks the upper bound.
    const json whole = {{"type", "integer"}, {"minimum", 0}};
    // In these braces a list of pairs that start with a string becomes a JSON object, and other
    // lists, such as the enum values, become arrays. Only type is required, since the fields
    // needed depend on it; action() checks them.
    return {{"type", "object"},
        {"properties",
            {{"type",
                 {{"type", "string"},
                     {"enum", {"move", "click", "press", "release", "scroll", "key", "type"}}}},
                {"x", whole}, {"y", whole},
                {"button", {{"type", "string"}, {"enum", {"left", "right", "middle"}}}},
                {"count",
                    {{"type", "integer"}, {"minimum", 1}, {"maximum", 3},
                        {"description", "Clicks: 2 for a double click."}}},
                {"amount",
                    {{"type", "integer"},
                        {"description", "Scroll notches; positive scrolls up (or right)."}}},
                {"horizontal", {{"type", "boolean"}}},
                {"key",
                    {{"type", "string"},
                        {"description",
                            "A key or a combination: \"enter\", \"f5\", \"ctrl+c\", "
                            "\"ctrl+alt+t\"."}}},
                {"text",
                    {{"type", "string"},
                        {"description", "Text to type (the characters of a US keyboard)."}}}}},
        {"required", {"type"}}};
}

} // namespace tarnwick::core
