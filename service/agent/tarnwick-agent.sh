#!/bin/sh
# tarnwick-agent: reports this server's health to the Tarnwick agent service.
#
#   tarnwick-agent.sh run       report every 10 seconds (backing off to 5 minutes on failures)
#   tarnwick-agent.sh once      send one report
#   tarnwick-agent.sh hello     check the token: prints accepted, rejected or unknown
#   tarnwick-agent.sh version   print the version
#
# It only connects out and opens no port. Its token stays in files: curl and wget read it from
# their configuration (auth.curlrc, auth.wgetrc), never from a command line.
set -u

VERSION="@AGENT_VERSION@"
PREFIX="${TARNWICK_AGENT_PREFIX:-}"
CONF_DIR="$PREFIX/etc/tarnwick-agent"
STATE_DIR="$PREFIX/var/lib/tarnwick-agent"
PROC="${TARNWICK_PROC:-/proc}"
SYS="${TARNWICK_SYS:-/sys}"
DF="${TARNWICK_DF:-df}"

SERVICE_URL=""
if [ -r "$CONF_DIR/agent.conf" ]; then
    while IFS='=' read -r key value; do
        case "$key" in
        url) SERVICE_URL="$value" ;;
        esac
    done < "$CONF_DIR/agent.conf"
fi

say() { printf 'tarnwick-agent: %s\n' "$*" >&2; }

# Where the last sample and the report being sent live: the state folder when it is ours (root
# checking the token for the installer leaves no files the agent could not replace), else a
# private one.
work_dir() {
    if [ -d "$STATE_DIR" ] && [ -O "$STATE_DIR" ] && [ -w "$STATE_DIR" ]; then
        WORK="$STATE_DIR"
    else
        WORK="${TMPDIR:-/tmp}/tarnwick-agent.$(id -u)"
        (umask 077 && mkdir -p "$WORK") || exit 1
    fi
}

# Facts that do not change while the agent runs.
static_facts() {
    KERNEL=$(uname -r)
    ARCH=$(uname -m)
    VIRT=""
    VIRT_KIND=""
    if command -v systemd-detect-virt > /dev/null 2>&1; then
        v=$(systemd-detect-virt -c 2> /dev/null)
        if [ -n "$v" ] && [ "$v" != none ]; then
            VIRT="$v"
            VIRT_KIND=container
        else
            v=$(systemd-detect-virt -v 2> /dev/null)
            if [ -n "$v" ] && [ "$v" != none ]; then
                VIRT="$v"
                VIRT_KIND=vm
            fi
        fi
    fi
    # GNU df gives sizes and inodes in one run; others need two.
    DF_ONE=no
    if "$DF" --output=source,fstype,size,used,avail,itotal,iused,target -k / > /dev/null 2>&1; then
        DF_ONE=yes
    fi
    OS_RELEASE=/etc/os-release
    [ -r "$OS_RELEASE" ] || OS_RELEASE=/usr/lib/os-release
    [ -r "$OS_RELEASE" ] || OS_RELEASE=/dev/null
}

run_df() {
    if [ "$DF_ONE" = yes ]; then
        "$DF" --output=source,fstype,size,used,avail,itotal,iused,target -k > "$WORK/df" 2> /dev/null
        : > "$WORK/dfi"
    else
        "$DF" -P -k > "$WORK/df" 2> /dev/null
        "$DF" -P -i > "$WORK/dfi" 2> /dev/null
    fi
}

# Writes the report to "$WORK/report.json" and the sample the next rates come from to
# "$WORK/sample". Each program started costs more than the work here: few are.
make_report() {
    # File systems fill slowly: df runs once a minute (every sixth report) in the loop.
    DF_AGE=$((${DF_AGE:-6} + 1))
    if [ "$DF_AGE" -ge 6 ] || [ ! -s "$WORK/df" ]; then
        DF_AGE=0
        run_df
    fi
    zones=""

    for zone in "$SYS"/class/thermal/thermal_zone*/temp; do
        [ -r "$zone" ] && zones="$zones$zone
"
    done
    awk -v version="$VERSION" -v kernel="$KERNEL" -v arch="$ARCH" -v virt="$VIRT" \
        -v virtkind="$VIRT_KIND" -v proc="$PROC" -v work="$WORK" -v zones="$zones" \
        -v osrelease="$OS_RELEASE" -v dfone="$DF_ONE" -f /dev/stdin <<'AWK' > "$WORK/report.json"
function esc(s,    out, i, c) {
    gsub(/\\/, "\\\\", s); gsub(/"/, "\\\"", s); gsub(/\t/, "\\t", s)
    gsub(/\r/, "\\r", s); gsub(/\n/, "\\n", s)
    out = ""
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c < " ") c = " "
        out = out c
    }
    return out
}
function str(s) { return "\"" esc(s) "\"" }
function num(x) { return sprintf("%.2f", x) }
# Whole numbers beyond 2^31 as digits, whatever the awk.
function big(x) { return sprintf("%.0f", x) }
function rate(key, value,    d) {
    if (!(key in prev) || !(dt > 0)) return num(0)
    d = value - prev[key]
    if (d < 0) return num(0)
    return num(d / dt)
}
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
function unquote(s) { s = trim(s); if (s ~ /^".*"$/ || s ~ /^'.*'$/) s = substr(s, 2, length(s) - 2); return s }
function whole_disk(name) {
    if (name ~ /^(loop|ram|zram|dm-|sr|md|fd)/) return 0
    if (name ~ /^(nvme[0-9]+n[0-9]+|mmcblk[0-9]+)p[0-9]+$/) return 0
    if (name ~ /^(sd|vd|xvd|hd)[a-z]+[0-9]+$/) return 0
    return 1
}
BEGIN {
    samplefile = work "/sample"
    while ((getline line < samplefile) > 0) { split(line, kv, " "); prev[kv[1]] = kv[2] }
    close(samplefile)

    getline line < (proc "/uptime"); close(proc "/uptime")
    split(line, up, " "); uptime = up[1] + 0
    if ("uptime" in prev) dt = uptime - prev["uptime"]

    ncpu = 0
    while ((getline line < (proc "/stat")) > 0) {
        n = split(line, f, " ")
        if (f[1] == "cpu") {
            total = 0
            for (i = 2; i <= n && i <= 9; i++) total += f[i]
            idle = f[5]; iowait = f[6]; steal = f[9] + 0
        } else if (f[1] ~ /^cpu[0-9]+$/) ncpu++
        else if (f[1] == "btime") btime = f[2]
    }
    close(proc "/stat")
    cpu_usage = 0; cpu_iowait = 0; cpu_steal = 0
    if (("cpu_total" in prev) && total - prev["cpu_total"] > 0) {
        dtot = total - prev["cpu_total"]
        cpu_usage = 100 * (dtot - (idle - prev["cpu_idle"]) - (iowait - prev["cpu_iowait"])) / dtot
        cpu_iowait = 100 * (iowait - prev["cpu_iowait"]) / dtot
        cpu_steal = 100 * (steal - prev["cpu_steal"]) / dtot
        if (cpu_usage < 0) cpu_usage = 0
    }

    model = ""
    while ((getline line < (proc "/cpuinfo")) > 0) {
        split(line, kv, ":")
        key = trim(kv[1])
        if (model == "" && (key == "model name" || key == "Model" || key == "Hardware" || key == "cpu model"))
            model = trim(substr(line, index(line, ":") + 1))
    }
    close(proc "/cpuinfo")

    getline line < (proc "/loadavg"); close(proc "/loadavg")
    split(line, la, " "); split(la[4], pr, "/")

    while ((getline line < (proc "/meminfo")) > 0) {
        split(line, f, " "); sub(/:$/, "", f[1]); mem[f[1]] = f[2] * 1024
    }
    close(proc "/meminfo")
    avail = ("MemAvailable" in mem) ? mem["MemAvailable"] : mem["MemFree"] + mem["Cached"] + mem["Buffers"]
    mem_used = mem["MemTotal"] - avail

    rd = 0; wr = 0
    while ((getline line < (proc "/diskstats")) > 0) {
        split(line, f, " ")
        if (whole_disk(f[3])) { rd += f[6] * 512; wr += f[10] * 512 }
    }
    close(proc "/diskstats")

    rx = 0; tx = 0
    while ((getline line < (proc "/net/dev")) > 0) {
        if (index(line, ":") == 0) continue
        name = trim(substr(line, 1, index(line, ":") - 1))
        if (name == "lo") continue
        split(substr(line, index(line, ":") + 1), f, " ")
        rx += f[1]; tx += f[9]
    }
    close(proc "/net/dev")

    temp = ""
    nz = split(zones, zl, "\n")
    for (i = 1; i <= nz; i++) {
        if (zl[i] == "") continue
        if ((getline t < zl[i]) > 0 && t ~ /^-?[0-9]+$/ && (temp == "" || t / 1000 > temp)) temp = t / 1000
        close(zl[i])
    }

    while ((getline line < osrelease) > 0) {
        eq = index(line, "=")
        if (eq == 0) continue
        os[substr(line, 1, eq - 1)] = unquote(substr(line, eq + 1))
    }
    close(osrelease)

    # File systems worth showing: real ones, each device once.
    skip = "^(tmpfs|devtmpfs|squashfs|overlay|proc|sysfs|cgroup|cgroup2|nsfs|efivarfs|ramfs|autofs|devpts|mqueue|debugfs|tracefs|securityfs|pstore|bpf|fusectl|configfs|hugetlbfs|binfmt_misc|rpc_pipefs|nfsd|fuse\\..*)$"
    while ((getline line < (proc "/mounts")) > 0) {
        split(line, f, " ")
        gsub(/\\040/, " ", f[2])
        fstype[f[2]] = f[3]
    }
    close(proc "/mounts")
    while ((getline line < (work "/dfi")) > 0) {
        if (line ~ /^Filesystem/) continue
        n = split(line, f, " ")
        mnt = f[6]; for (i = 7; i <= n; i++) mnt = mnt " " f[i]
        itotal[mnt] = f[2]; iused[mnt] = f[3]
    }
    close(work "/dfi")
    disks = ""; nd = 0
    while ((getline line < (work "/df")) > 0) {
        if (line ~ /^Filesystem/) continue
        n = split(line, f, " ")
        if (dfone == "yes") {
            # source fstype size used avail itotal iused target: as the POSIX form, inodes beside.
            if (n < 8) continue
            mnt = f[8]; for (i = 9; i <= n; i++) mnt = mnt " " f[i]
            type = f[2]; itotal[mnt] = f[6]; iused[mnt] = f[7]
            f[2] = f[3]; f[3] = f[4]; f[4] = f[5]
        } else {
            if (n < 6) continue
            mnt = f[6]; for (i = 7; i <= n; i++) mnt = mnt " " f[i]
            type = (mnt in fstype) ? fstype[mnt] : ""
        }
        if (type ~ skip || f[1] in seen || f[2] + 0 == 0) continue
        seen[f[1]] = 1
        d = "{\"mount\":" str(mnt) ",\"fs\":" str(type) ",\"total\":" big(f[2] * 1024) \
            ",\"used\":" big(f[3] * 1024) ",\"available\":" big(f[4] * 1024)
        if ((mnt in itotal) && itotal[mnt] ~ /^[0-9]+$/ && itotal[mnt] > 0)
            d = d ",\"inodes_total\":" big(itotal[mnt]) ",\"inodes_used\":" big(iused[mnt])
        disks = disks (nd++ ? "," : "") d "}"
    }
    close(work "/df")

    printf "{\"version\":%s,\"boot_time\":%s,", str(version), big(btime)
    printf "\"system\":{\"kernel\":%s,\"os\":{\"pretty_name\":%s,\"name\":%s},\"arch\":%s,", \
        str(kernel), str(os["PRETTY_NAME"]), str(os["NAME"]), str(arch)
    printf "\"cpu_model\":%s,\"cpu_cores\":%d,\"memory_total\":%s", str(model), ncpu, big(mem["MemTotal"])
    if (virt != "") printf ",\"virtualization\":{\"name\":%s,\"kind\":%s}", str(virt), str(virtkind)
    printf "},\"snapshot\":{\"cpu\":{\"usage\":%s,\"iowait\":%s,\"steal\":%s},", num(cpu_usage), num(cpu_iowait), num(cpu_steal)
    printf "\"load\":{\"one\":%s,\"five\":%s,\"fifteen\":%s},\"procs\":{\"total\":%d},", num(la[1]), num(la[2]), num(la[3]), pr[2]
    printf "\"memory\":{\"total\":%s,\"used\":%s,\"cached\":%s,\"swap_total\":%s,\"swap_used\":%s},", \
        big(mem["MemTotal"]), big(mem_used), big(mem["Cached"] + mem["SReclaimable"]), big(mem["SwapTotal"]), big(mem["SwapTotal"] - mem["SwapFree"])
    printf "\"disks\":[%s],", disks
    printf "\"disk_io\":{\"read_bps\":%s,\"write_bps\":%s},", rate("rd", rd), rate("wr", wr)
    printf "\"network\":{\"rx_bps\":%s,\"tx_bps\":%s},", rate("rx", rx), rate("tx", tx)
    if (temp != "") printf "\"temperature\":{\"celsius\":%s},", num(temp)
    printf "\"uptime\":%s},\"counters\":{\"rx_bytes\":%s,\"tx_bytes\":%s}}\n", big(int(uptime)), big(rx), big(tx)

    sample = work "/sample"
    printf "uptime %s\ncpu_total %s\ncpu_idle %s\ncpu_iowait %s\ncpu_steal %s\nrd %s\nwr %s\nrx %s\ntx %s\n", \
        uptime, big(total), big(idle), big(iowait), big(steal), big(rd), big(wr), big(rx), big(tx) > sample
    close(sample)
}
AWK
}

# Posts the file $2 (or an empty object) to the path $1; sets STATUS to the HTTP status (000 when
# the service could not be reached).
post() {
    body="${2:-}"
    if [ -z "$body" ]; then
        body="$WORK/empty.json"
        printf '{}' > "$body"
    fi
    if command -v curl > /dev/null 2>&1; then
        STATUS=$(curl -sS -o "$WORK/answer" -w '%{http_code}' --max-time 30 \
            -K "$CONF_DIR/auth.curlrc" -H 'Content-Type: application/json' \
            --data-binary "@$body" "$SERVICE_URL$1" 2> "$WORK/error") || STATUS=000
    elif command -v wget > /dev/null 2>&1; then
        if WGETRC="$CONF_DIR/auth.wgetrc" wget -q -S -T 30 -O "$WORK/answer" \
            --header='Content-Type: application/json' --post-file="$body" \
            "$SERVICE_URL$1" 2> "$WORK/error"; then
            STATUS=200
        else
            STATUS=$(awk '/^ *HTTP\//{s=$2} END{print s+0}' "$WORK/error")
            [ "$STATUS" = 0 ] && STATUS=000
        fi
    else
        say "neither curl nor wget is installed"
        STATUS=000
    fi
}

check_config() {
    if [ -z "$SERVICE_URL" ] || [ ! -r "$CONF_DIR/auth.curlrc" ]; then
        say "not configured: $CONF_DIR/agent.conf and its token files are missing or unreadable"
        exit 2
    fi
}

report_once() {
    make_report
    post /v1/agent/report "$WORK/report.json"
    case "$STATUS" in
    2??) return 0 ;;
    401) say "the service refused the token"; return 1 ;;
    *) say "report not delivered (HTTP $STATUS)"; return 1 ;;
    esac
}

command="${1:-run}"
case "$command" in
version)
    echo "$VERSION"
    ;;
hello)
    check_config
    work_dir
    post /v1/agent/hello
    case "$STATUS" in
    2??) echo accepted ;;
    401) echo rejected; exit 1 ;;
    *) echo unknown; exit 3 ;;
    esac
    ;;
once)
    check_config
    work_dir
    static_facts
    # Rates need two samples: a first report takes one a second before.
    if [ ! -s "$WORK/sample" ]; then
        make_report
        sleep 1
    fi
    report_once
    ;;
run)
    check_config
    work_dir
    static_facts
    delay=10
    while :; do
        if report_once; then
            delay=10
        else
            delay=$((delay * 2))
            [ "$delay" -gt 300 ] && delay=300
        fi
        sleep "$delay"
    done
    ;;
*)
    echo "usage: tarnwick-agent.sh run|once|hello|version" >&2
    exit 64
    ;;
esac
