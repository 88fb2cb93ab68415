#!/usr/bin/env bash
# `cat` of 100 MB of 120-column text through a shell, in Tarnwick's terminal view and in
# Konsole and xterm, under one Xvfb, rounds in turns; prints each run and the medians.
# Reported, never asserted. Installs konsole and xterm for itself when they are missing.
#   bench/terminal/compare.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
bench="$build/bench/terminal_bench"
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }

if ! command -v konsole >/dev/null || ! command -v xterm >/dev/null; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends konsole xterm >/dev/null
fi

file=$(mktemp /tmp/terminal-cat-XXXXXX.txt)
xvfb_pid=""
cleanup() {
    rm -f "$file"
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
python3 - "$file" <<'PY'
import sys
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore "
with open(sys.argv[1], "w") as out:
    n = size = 0
    while size < 100_000_000:
        line = (str(n).zfill(8) + " " + words * 2)[:120] + "\n"
        out.write(line)
        size += len(line)
        n += 1
PY

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
export DISPLAY=$display

declare -A times
run() {  # name command...
    local name=$1
    shift
    local start end
    start=$(date +%s.%N)
    timeout 120 "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    local t
    t=$(echo "$end - $start" | bc)
    times[$name]+="$t "
    printf '%-9s %6.2f s\n' "$name" "$t"
}

for ((i = 1; i <= rounds; i++)); do
    echo "round $i"
    run tarnwick "$bench" cat "$file"
    run konsole konsole --nofork -e cat "$file"
    run xterm xterm -geometry 122x40 -e cat "$file"
done

echo "medians (whole program, start to exit):"
for name in tarnwick konsole xterm; do
    median=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    printf '%-9s %6.2f s\n' "$name" "$median"
done
