// What becomes of a complete CSI sequence before libvterm (0.1.4) sees it. libvterm keeps at
// most 16 parameters and writes past its array on more, adds up digits without a bound, and
// reads arguments past the end of an SGR that ends in 38 or 48.
#pragma once

#include <QByteArray>

#include <string_view>

namespace tarnwick {

struct CsiRepair {
    // pass: unchanged. drop: malformed (a private marker after the first byte, a parameter byte
    // after an intermediate), left out. mend: replaced by `mended`. repeat: REP, for the caller.
    enum class Action { pass, drop, mend, repeat };
    Action action = Action::pass;
    QByteArray mended;
    int count = 0; // repeat: how many times
};

// Parameters are capped at this; every count or position a screen can use is smaller.
constexpr int kMaxCsiParameter = 65535;
// libvterm's CSI_ARGS_MAX.
constexpr int kMaxCsiArguments = 16;

// `body`: the parameter and intermediate bytes between "ESC [" and `final`. A mended sequence
// keeps its meaning for libvterm: an SGR is split into several at the attributes' boundaries
// (an incomplete colour at the end is left out), any other CSI keeps its first 16 parameters
// (libvterm reads no more than two of them), and numbers are capped.
[[nodiscard]] CsiRepair repairCsi(std::string_view body, char final);

} // namespace tarnwick
