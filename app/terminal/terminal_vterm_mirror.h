// Follows the bytes the screen model hands to libvterm, read the way libvterm's parser (0.1.4)
// reads them, and keeps the few parts of libvterm's state that decide whether a run of plain
// text (printable ASCII, CR and LF) lands the simple way: where the parser stands, the modes
// that change how text and line feeds land (auto-wrap, insert, new-line, origin, left and right
// margins), the top and bottom margins and the character sets. libvterm does not let these be
// read, so the model keeps this mirror beside it and writes such runs into its grid itself.
//
// Line sizes (double width or height) are not mirrored: the mirror only says when one may have
// been set, and the model then asks libvterm.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

class TerminalVtermMirror {
public:
    explicit TerminalVtermMirror(int rows);

    // A run of plain bytes in ground state: [begin, end), its first printable character at
    // `first` and its last at `last` (CR and LF may come before, between and after them).
    struct PlainRun {
        const char* begin = nullptr;
        const char* first = nullptr;
        const char* last = nullptr;
        const char* end = nullptr;
    };

    // Reads bytes from `bytes` on up to the next run of plain text that may be written the
    // simple way, with at least `minimum` bytes from its first printable character to its last,
    // and returns it; the bytes before it have been read, the run itself has not (plain bytes
    // change nothing here). With no such run every byte is read and begin is `end`.
    [[nodiscard]] PlainRun nextPlainRun(const char* bytes, const char* end, ptrdiff_t minimum);
    // Reads bytes that go to libvterm as they are.
    void follow(const char* bytes, size_t length);

    // libvterm's full reset (its state when created, and after ESC c).
    void reset();
    // libvterm was given a new size.
    void setRows(int rows);

    // Plain text and CR/LF land the simple way: the parser stands between sequences, auto-wrap
    // is on, insert, new-line, origin and left/right-margin modes are off, and the character set
    // in use shows ASCII as ASCII.
    [[nodiscard]] bool plain() const;
    // The scrolling region's first row and one past its last.
    [[nodiscard]] int scrollTop() const { return m_top; }
    [[nodiscard]] int scrollBottom() const { return m_bottom > -1 ? m_bottom : m_rows; }
    // A line may have been made double width or height since the last clearDoubleLines().
    [[nodiscard]] bool mayHaveDoubleLines() const { return m_doubleLines; }
    void clearDoubleLines() { m_doubleLines = false; }

private:
    enum class State : uint8_t {
        normal,
        escape,
        csiLeader,
        csiArgs,
        csiIntermediate,
        string,
        escapeInString
    };
    static constexpr int kMaxArgs = 16;
    static constexpr int kMaxBytes = 16; // leader and intermediate bytes libvterm keeps, with a 0

    void followByte(unsigned char c);
    void control(unsigned char c);
    void escape(unsigned char final);
    void csi(unsigned char command);
    void setMode(int64_t mode, bool on);
    void setDecMode(int64_t mode, bool on);

    State m_state = State::normal;
    char m_intermediate[kMaxBytes] {};
    int m_intermediateLength = 0;
    char m_leader[kMaxBytes] {};
    int m_leaderLength = 0;
    uint64_t m_args[kMaxArgs] {};
    int m_argCount = 0;

    int m_rows;
    int m_top = 0;
    int m_bottom = -1; // -1: the last row
    bool m_autowrap = true;
    bool m_insert = false;
    bool m_newline = false;
    bool m_origin = false;
    bool m_leftRightMargins = false;
    // Per character set G0-G3: whether it shows ASCII as ASCII (UTF-8 or US-ASCII, not the DEC
    // drawing or UK set); and which one is in use for bytes below 0x80.
    bool m_asciiSet[4] {true, true, true, true};
    int m_glSet = 0;
    bool m_doubleLines = false;
};

} // namespace tarnwick
