#!/usr/bin/env bash
# Floods of text in Tarnwick beside Konsole, xterm and Alacritty, under one Xvfb, rounds in
# turns; prints each run and the medians. Reported, never asserted.
#
# Two texts: 100 MB of compressible lorem lines, and random base64 (`head -c 75M /dev/urandom |
# base64 -w 120`, about 101 MB). Each is `cat` in
#   view       the stand-alone terminal view (build/bench/terminal_bench cat), start to exit
#   tarnwick   the real program (build/bin/tarnwick, its own temporary profile and data folder),
#              a local terminal opened with Ctrl+Shift+T and the command typed into it
#   konsole, xterm, alacritty
# Every terminal but the stand-alone view runs the same small script, which notes the time before
# and after the `cat` in a file: the figure is the time the `cat` took, so start-up is not in it.
# Then Ctrl+C during a flood of the base64 text, in every terminal: the time from sending the key
# (through the X server, by an xdotool started beforehand, so that its start-up is not counted)
# to the last frame in which the screen still scrolled (most of its rows changed at once; the
# blinking cursor and the new prompt do not count), read from Xvfb's frame buffer. Who goes
# first alternates from round to round.
#
# Installs konsole, xterm, alacritty and xdotool (Debian packages) when they are missing; needs
# dbus-run-session and gnome-keyring-daemon for the program's own profile.
#   bench/terminal/compare.sh [build-dir] [rounds] [megabytes, 100: a shorter try]
# Environment, to run less or to compare two builds in the same rounds:
#   TERMINALS="tarnwick konsole"   which of view, tarnwick, baseline, konsole, xterm, alacritty
#                                  run (default: all but baseline)
#   TEXTS=base64                   which of lorem, base64 are cat (default: both)
#   RUNS=ctrlc                     which of cat, ctrlc run (default: both)
#   BASELINE=other-build-dir       adds "baseline": the program of another build (or a folder
#                                  laid out like one: bin/tarnwick, lib/, lib/tarnwick/ with its
#                                  backend), run like tarnwick, so a change is measured before
#                                  and after in turns
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
megabytes=${3:-100}
bench="$build/bench/terminal_bench"
program="$build/bin/tarnwick"
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
bench=$(realpath "$bench")
program=$(realpath "$program")
baseline=""
if [ -n "${BASELINE:-}" ]; then
    [ -x "$BASELINE/bin/tarnwick" ] || { echo "no program in $BASELINE/bin" >&2; exit 1; }
    baseline=$(realpath -s "$BASELINE/bin/tarnwick")
fi

missing=()
for tool in konsole xterm alacritty xdotool; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    # Alacritty draws with OpenGL: Mesa's software renderer under Xvfb.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        konsole xterm alacritty xdotool libgl1-mesa-dri >/dev/null
fi

work=$(mktemp -d /tmp/terminal-compare-XXXXXX)
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/lorem.txt" "$megabytes" <<'PY'
import sys
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore "
with open(sys.argv[1], "w") as out:
    n = size = 0
    while size < int(sys.argv[2]) * 1_000_000:
        line = (str(n).zfill(8) + " " + words * 2)[:120] + "\n"
        out.write(line)
        size += len(line)
        n += 1
PY
head -c $((megabytes * 3 / 4))M /dev/urandom | base64 -w 120 >"$work/base64.txt"

# The script every terminal runs: `cat` between two time stamps, or a flood that Ctrl+C ends
# (the trap keeps the terminal open and still afterwards).
cat >"$work/cat.sh" <<'SH'
start=$(date +%s.%N)
cat "$1"
end=$(date +%s.%N)
echo "$start $end" >"$2.part"
mv "$2.part" "$2"
SH
cat >"$work/flood.sh" <<'SH'
trap 'echo interrupted; sleep 600; exit' INT
: >"$2"
while :; do cat "$1"; done
SH

mkfifo "$work/display"
Xvfb -displayfd 5 -fbdir "$work" -screen 0 1280x800x24 -nolisten tcp \
    5>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
read -r number <"$work/display"
export DISPLAY=":$number"

export WORK="$work" BENCH="$bench" PROGRAM="$program" ROUNDS="$rounds" BASELINE_PROGRAM="$baseline"
python3 - <<'PY'
import mmap, os, signal, statistics, subprocess, sys, tempfile, time

work = os.environ["WORK"]
bench = os.environ["BENCH"]
program = os.environ["PROGRAM"]
rounds = int(os.environ["ROUNDS"])
baseline = os.environ.get("BASELINE_PROGRAM", "")
texts = {"lorem": f"{work}/lorem.txt", "base64": f"{work}/base64.txt"}
if os.environ.get("TEXTS"):
    texts = {name: texts[name] for name in os.environ["TEXTS"].split()}
runs = os.environ.get("RUNS", "cat ctrlc").split()
sizes = {name: os.path.getsize(path) for name, path in texts.items()}


def wait_for(path, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def window_of(pid, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = xdotool("search", "--onlyvisible", "--pid", str(pid)).split()
        if found:
            return found[-1]
        time.sleep(0.1)
    return None


class Tarnwick:
    """The real program with a profile of its own (on a private D-Bus session whose keyring is
    unlocked, so nothing asks for a password); a local terminal where the script is typed."""

    def __init__(self, command, program=program):
        self.home = tempfile.mkdtemp(dir=work, prefix="home-")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=f"{self.home}/.config",
                   XDG_DATA_HOME=f"{self.home}/.local/share", XDG_CACHE_HOME=f"{self.home}/.cache",
                   XDG_RUNTIME_DIR=self.home, QT_QPA_PLATFORM="xcb")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if program == baseline:
            # Its own backend, not the one this build's program would find first.
            env["CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"] = os.path.join(
                os.path.dirname(os.path.dirname(program)), "lib", "tarnwick")
        start = ("echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "
                 'exec "$0"')
        self.process = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", start, program],
                                        env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.window = None
        end = time.monotonic() + 60
        while not self.window and time.monotonic() < end:
            found = xdotool("search", "--onlyvisible", "--classname", "^tarnwick$").split()
            self.window = found[-1] if found else None
            time.sleep(0.2)
        if not self.window:
            raise RuntimeError("no Tarnwick window")
        xdotool("windowsize", self.window, "1280", "800")
        xdotool("windowfocus", self.window)
        time.sleep(2)  # the start view settles; a key before that may be lost
        xdotool("key", "ctrl+shift+t")
        # The local shell: its prompt is not readable from here, so ask it to leave a mark.
        mark = f"{self.home}/ready"
        for _ in range(60):
            xdotool("type", "--delay", "0", f"touch {mark}\n")
            if wait_for(mark, 2):
                break
        else:
            raise RuntimeError("the local terminal did not answer")
        xdotool("type", "--delay", "0", command + "\n")

    def close(self):
        stop(self.process)


class Outside:
    def __init__(self, argv):
        self.process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        self.window = None

    def close(self):
        stop(self.process)


def terminal(name, script):
    if name == "tarnwick":
        return Tarnwick("sh " + " ".join(script))
    if name == "baseline":
        return Tarnwick("sh " + " ".join(script), baseline)
    argv = {
        "konsole": ["konsole", "--nofork", "-p", "TerminalColumns=122", "-p", "TerminalRows=40", "-e"],
        "xterm": ["xterm", "-geometry", "122x40", "-e"],
        "alacritty": ["alacritty", "-o", "window.dimensions.columns=122",
                      "-o", "window.dimensions.lines=40", "-e"],
    }[name]
    return Outside(argv + ["sh", *script])


def cat_run(name, text):
    path = texts[text]
    if name == "view":
        out = subprocess.run([bench, "cat", path], capture_output=True, text=True, timeout=900)
        for line in out.stdout.splitlines():
            if line.startswith("cat "):
                return float(line.split(": ")[1].split(" s")[0])
        return None
    out = tempfile.mktemp(dir=work, prefix="cat-")
    t = terminal(name, [f"{work}/cat.sh", path, out])
    try:
        if not wait_for(out, 900):
            return None
        start, end = map(float, open(out).read().split())
        return end - start
    finally:
        t.close()


class Screen:
    """Xvfb's frame buffer, in 50 bands of rows."""

    def __init__(self):
        self.file = open(f"{work}/Xvfb_screen0", "rb")
        self.map = mmap.mmap(self.file.fileno(), 0, access=mmap.ACCESS_READ)
        self.band = len(self.map) // 50

    def bands(self):
        return [hash(self.map[i * self.band:(i + 1) * self.band]) for i in range(50)]


def ctrlc_run(name):
    started = tempfile.mktemp(dir=work, prefix="flood-")
    t = terminal(name, [f"{work}/flood.sh", f"{work}/base64.txt", started])
    try:
        if not wait_for(started, 120):
            return None
        window = t.window or window_of(t.process.pid)
        if window:
            xdotool("windowfocus", window)
        screen = Screen()
        # Flooding: the screen scrolls.
        before = screen.bands()
        end = time.monotonic() + 30
        while time.monotonic() < end:
            time.sleep(0.05)
            now = screen.bands()
            if sum(a != b for a, b in zip(before, now)) >= 10:
                break
            before = now
        else:
            return None
        # The key goes through an xdotool that already runs, so that starting a program (tens
        # of milliseconds on a busy machine) is not counted.
        keys = subprocess.Popen(["xdotool", "-"], stdin=subprocess.PIPE, text=True)
        time.sleep(1.5)
        before = screen.bands()
        sent = time.monotonic()
        keys.stdin.write("key ctrl+c\n")
        keys.stdin.flush()
        last = sent
        while time.monotonic() - last < 1.0 and time.monotonic() - sent < 60:
            time.sleep(0.002)
            now = screen.bands()
            if sum(a != b for a, b in zip(before, now)) >= 10:
                last = time.monotonic()
            before = now
        keys.stdin.close()
        keys.wait()
        return (last - sent) * 1000
    finally:
        t.close()


names = ["view", "tarnwick", "konsole", "xterm", "alacritty"]
if baseline:
    names.insert(2, "baseline")
if os.environ.get("TERMINALS"):
    names = [name for name in names if name in os.environ["TERMINALS"].split()]
cats = {(n, x): [] for n in names for x in texts}
ctrlc = {n: [] for n in names if n != "view"}
for i in range(1, rounds + 1):
    print(f"round {i}", flush=True)
    # Who goes first alternates from round to round.
    order = names if i % 2 else names[::-1]
    for text in texts if "cat" in runs else []:
        for name in order:
            try:
                seconds = cat_run(name, text)
            except Exception as error:  # reported, the other runs go on
                print(f"  {text:7} {name:9} failed: {error}", flush=True)
                continue
            if seconds is None:
                print(f"  {text:7} {name:9} no result", flush=True)
                continue
            cats[(name, text)].append(seconds)
            print(f"  {text:7} {name:9} {seconds:7.2f} s  {sizes[text] / seconds / 1e6:7.1f} MB/s",
                  flush=True)
    for name in [n for n in order if n in ctrlc and "ctrlc" in runs]:
        try:
            ms = ctrlc_run(name)
        except Exception as error:
            print(f"  ctrl-c  {name:9} failed: {error}", flush=True)
            continue
        if ms is None:
            print(f"  ctrl-c  {name:9} no result", flush=True)
            continue
        ctrlc[name].append(ms)
        print(f"  ctrl-c  {name:9} {ms:7.0f} ms", flush=True)

print("medians: seconds for the cat (MB/s); Ctrl+C to quiet during a base64 flood")
for name in names:
    row = f"{name:9}"
    for text in texts:
        values = cats[(name, text)]
        if values:
            m = statistics.median(values)
            row += f"  {text} {m:6.2f} s ({sizes[text] / m / 1e6:5.1f} MB/s)"
        else:
            row += f"  {text}      -"
    if name in ctrlc and ctrlc[name]:
        row += f"  ctrl-c {statistics.median(ctrlc[name]):5.0f} ms"
    print(row)
PY
