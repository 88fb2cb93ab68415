#!/bin/sh
# tarnwick-agent: reports this server's health to the Tarnwick agent service.
#
#   tarnwick-agent.sh run       report every 10 seconds (backing off to 5 minutes on failures)
#   tarnwick-agent.sh once      send one report
#   tarnwick-agent.sh hello     check the token: prints accepted, rejected or unknown
#   tarnwick-agent.sh version   print the version
#
# It only connects out and opens no port. Its token stays in files: curl and wget read it from
# their configuration (auth.curlrc, auth.wgetrc), never from a command line. It needs a POSIX sh
# and curl or wget; `run` moves from dash to bash where there is one, to sleep without sleep.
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

# Each program started costs a server more than the work here (a few milliseconds of CPU each,
# every report), so a report starts one program only, the one that posts it: /proc is read with
# the shell's own `read`, the figures are worked out with its arithmetic and the report is
# written with its printf. df runs once a minute. A loop whose shell can wait with `read -t` on
# a held pipe sleeps without a program too.

# Sets J to $1 as a JSON string: quotes and backslashes escaped, control characters as spaces.
json_str() {
    case $1 in
    *[\"\\]* | *[[:cntrl:]]*) ;;
    *)
        J="\"$1\""
        return
        ;;
    esac
    js_rest=$1
    J=
    while [ -n "$js_rest" ]; do
        js_tail=${js_rest#?}
        js_c=${js_rest%"$js_tail"}
        js_rest=$js_tail
        case $js_c in
        \" | \\) J="$J\\$js_c" ;;
        [[:cntrl:]]) J="$J " ;;
        *) J="$J$js_c" ;;
        esac
    done
    J="\"$J\""
}

# True when every argument is a whole number (digits only).
whole() {
    for w in "$@"; do
        case $w in
        '' | *[!0-9]*) return 1 ;;
        esac
    done
    return 0
}

# Sets CS to the hundredths in a decimal such as /proc/uptime's "12345.67"; false when $1 is not
# one.
hundredths() {
    hs_int=${1%%.*}
    hs_frac=${1#"$hs_int"}
    hs_frac=${hs_frac#.}00
    hs_frac=${hs_frac%"${hs_frac#??}"}
    whole "$hs_int" "$hs_frac" || return 1
    # Without leading zeros, which arithmetic reads as octal.
    while [ "${hs_int#0}" != "$hs_int" ] && [ -n "${hs_int#0}" ]; do
        hs_int=${hs_int#0}
    done
    CS=$((hs_int * 100 + ${hs_frac#0}))
}

# Sets F to the hundredths $1 written with two decimals ("-12.05").
fixed2() {
    f_v=$1
    f_sign=
    if [ "$f_v" -lt 0 ]; then
        f_sign=-
        f_v=$((-f_v))
    fi
    f_r=$((f_v % 100))
    [ "$f_r" -lt 10 ] && f_r=0$f_r
    F=$f_sign$((f_v / 100)).$f_r
}

# Sets F to the rate of a counter from $1 to $2 over DT hundredths of a second.
rate() {
    if [ -z "$1" ] || [ "$DT" -le 0 ] || [ "$2" -lt "$1" ]; then
        F=0.00
        return
    fi
    fixed2 $(((($2 - $1) * 20000 / DT + 1) / 2))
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
    os_pretty=
    os_name=
    while IFS= read -r line || [ -n "$line" ]; do
        key=${line%%=*}
        [ "$key" = "$line" ] && continue
        value=${line#*=}
        case $value in
        \"*\" | \'*\')
            value=${value#?}
            value=${value%?}
            ;;
        esac
        case $key in
        PRETTY_NAME) os_pretty=$value ;;
        NAME) os_name=$value ;;
        esac
    done < "$OS_RELEASE"

    model=
    if [ -r "$PROC/cpuinfo" ]; then
        while IFS= read -r line; do
            key=${line%%:*}
            [ "$key" = "$line" ] && continue
            # The key without the tabs and spaces after it.
            key=${key%"${key##*[! 	]}"}
            case $key in
            "model name" | Model | Hardware | "cpu model")
                model=${line#*:}
                model=${model#"${model%%[! 	]*}"}
                model=${model%"${model##*[! 	]}"}
                break
                ;;
            esac
        done < "$PROC/cpuinfo"
    fi

    NCPU=0
    BTIME=0
    while read -r key value rest; do
        case $key in
        cpu[0-9]*) NCPU=$((NCPU + 1)) ;;
        btime) whole "$value" && BTIME=$value ;;
        esac
    done < "$PROC/stat"

    ZONES=
    for zone in "$SYS"/class/thermal/thermal_zone*/temp; do
        [ -r "$zone" ] && ZONES="$ZONES$zone
"
    done

    # What every report starts with, written once.
    json_str "$VERSION"
    HEAD="{\"version\":$J,\"boot_time\":$BTIME,\"system\":{\"kernel\":"
    json_str "$KERNEL"
    HEAD="$HEAD$J,\"os\":{\"pretty_name\":"
    json_str "$os_pretty"
    HEAD="$HEAD$J,\"name\":"
    json_str "$os_name"
    HEAD="$HEAD$J},\"arch\":"
    json_str "$ARCH"
    HEAD="$HEAD$J,\"cpu_model\":"
    json_str "$model"
    HEAD="$HEAD$J,\"cpu_cores\":$NCPU"
    VIRT_JSON=
    if [ -n "$VIRT" ]; then
        json_str "$VIRT"
        VIRT_JSON=",\"virtualization\":{\"name\":$J,\"kind\":"
        json_str "$VIRT_KIND"
        VIRT_JSON="$VIRT_JSON$J}"
    fi
}

# Reads df's view of the file systems worth showing (real ones, each device once) into DISKS,
# the report's "disks" array without its brackets.
read_disks() {
    if [ "$DF_ONE" = yes ]; then
        "$DF" --output=source,fstype,size,used,avail,itotal,iused,target -k > "$WORK/df" 2> /dev/null
    else
        "$DF" -P -k > "$WORK/df" 2> /dev/null
        "$DF" -P -i > "$WORK/dfi" 2> /dev/null
        # The type and the inodes of each mount point, as "<newline><mount><tab><value>" lines
        # searched by pattern (the shell has no tables).
        types="
"
        while read -r dev mnt type rest; do
            while :; do
                case $mnt in
                *\\040*) mnt="${mnt%%\\040*} ${mnt#*\\040}" ;;
                *) break ;;
                esac
            done
            types="$types$mnt	$type
"
        done < "$PROC/mounts"
        inodes="
"
        while read -r dev itotal iused ifree ishare mnt; do
            [ "$dev" = Filesystem ] && continue
            inodes="$inodes$mnt	$itotal $iused
"
        done < "$WORK/dfi"
    fi
    DISKS=
    seen="
"
    while read -r dev f2 f3 f4 f5 f6 f7 f8; do
        [ "$dev" = Filesystem ] && continue
        if [ "$DF_ONE" = yes ]; then
            # source fstype size used avail itotal iused target
            type=$f2 size=$f3 used=$f4 avail=$f5 itotal=$f6 iused=$f7 mnt=$f8
        else
            # source size used avail capacity target
            size=$f2 used=$f3 avail=$f4 mnt="$f6${f7:+ $f7}${f8:+ $f8}"
            type=
            case $types in
            *"
$mnt	"*)
                type=${types#*"
$mnt	"}
                type=${type%%"
"*}
                ;;
            esac
            itotal=
            iused=
            case $inodes in
            *"
$mnt	"*)
                itotal=${inodes#*"
$mnt	"}
                itotal=${itotal%%"
"*}
                iused=${itotal#* }
                itotal=${itotal%% *}
                ;;
            esac
        fi
        [ -n "$mnt" ] || continue
        case $type in
        tmpfs | devtmpfs | squashfs | overlay | proc | sysfs | cgroup | cgroup2 | nsfs | efivarfs | \
            ramfs | autofs | devpts | mqueue | debugfs | tracefs | securityfs | pstore | bpf | \
            fusectl | configfs | hugetlbfs | binfmt_misc | rpc_pipefs | nfsd | fuse.*)
            continue
            ;;
        esac
        case $seen in
        *"
$dev
"*) continue ;;
        esac
        whole "$size" "$used" "$avail" || continue
        [ "$size" -eq 0 ] && continue
        seen="$seen$dev
"
        json_str "$mnt"
        d="{\"mount\":$J,\"fs\":"
        json_str "$type"
        d="$d$J,\"total\":$((size * 1024)),\"used\":$((used * 1024)),\"available\":$((avail * 1024))"
        if whole "$itotal" "$iused" && [ "$itotal" -gt 0 ]; then
            d="$d,\"inodes_total\":$itotal,\"inodes_used\":$iused"
        fi
        DISKS="$DISKS${DISKS:+,}$d}"
    done < "$WORK/df"
}

# The counters of the last report, from the sample file when this process has none yet.
read_sample() {
    P_UP= P_TOTAL= P_IDLE= P_IOWAIT= P_STEAL= P_RD= P_WR= P_RX= P_TX=
    SAMPLED=yes
    [ -r "$WORK/sample" ] || return 0
    while read -r key value; do
        case $key in
        uptime) hundredths "$value" && P_UP=$CS ;;
        cpu_total) whole "$value" && P_TOTAL=$value ;;
        cpu_idle) whole "$value" && P_IDLE=$value ;;
        cpu_iowait) whole "$value" && P_IOWAIT=$value ;;
        cpu_steal) whole "$value" && P_STEAL=$value ;;
        rd) whole "$value" && P_RD=$value ;;
        wr) whole "$value" && P_WR=$value ;;
        rx) whole "$value" && P_RX=$value ;;
        tx) whole "$value" && P_TX=$value ;;
        esac
    done < "$WORK/sample"
    # A sample without all its counters gives no rates.
    [ -n "$P_TOTAL" ] && [ -n "$P_IDLE" ] && [ -n "$P_IOWAIT" ] && [ -n "$P_STEAL" ] || P_TOTAL=
}

# Writes the report to "$WORK/report.json" and the sample the next rates come from to
# "$WORK/sample".
make_report() {
    # File systems fill slowly: df runs once a minute (every sixth report) in the loop.
    DF_AGE=$((${DF_AGE:-6} + 1))
    if [ "$DF_AGE" -ge 6 ] || [ -z "${DISKS+set}" ]; then
        DF_AGE=0
        read_disks
    fi
    [ "${SAMPLED:-no}" = yes ] || read_sample

    up_text=0
    read -r up_text rest < "$PROC/uptime"
    hundredths "$up_text" || CS=0
    UP=$CS
    DT=0
    [ -n "$P_UP" ] && DT=$((UP - P_UP))

    read -r key user nice system idle iowait irq softirq steal rest < "$PROC/stat"
    whole "$user" "$nice" "$system" "$idle" "$iowait" "$irq" "$softirq" \
        || user=0 nice=0 system=0 idle=0 iowait=0 irq=0 softirq=0
    whole "$steal" || steal=0
    total=$((user + nice + system + idle + iowait + irq + softirq + steal))
    cpu_usage=0 cpu_iowait=0 cpu_steal=0
    if [ -n "$P_TOTAL" ] && [ $((total - P_TOTAL)) -gt 0 ]; then
        dtot=$((total - P_TOTAL))
        cpu_usage=$((((dtot - (idle - P_IDLE) - (iowait - P_IOWAIT)) * 20000 / dtot + 1) / 2))
        [ "$cpu_usage" -lt 0 ] && cpu_usage=0
        cpu_iowait=$((((iowait - P_IOWAIT) * 20000 / dtot + 1) / 2))
        cpu_steal=$((((steal - P_STEAL) * 20000 / dtot + 1) / 2))
    fi

    load1=0 load5=0 load15=0 procs=0
    read -r load1 load5 load15 procs rest < "$PROC/loadavg"
    procs=${procs#*/}
    whole "$procs" || procs=0
    if hundredths "$load1"; then fixed2 "$CS" && load1=$F; else load1=0.00; fi
    if hundredths "$load5"; then fixed2 "$CS" && load5=$F; else load5=0.00; fi
    if hundredths "$load15"; then fixed2 "$CS" && load15=$F; else load15=0.00; fi

    mem_total=0 mem_free=0 mem_avail= buffers=0 cached=0 reclaim=0 swap_total=0 swap_free=0
    while read -r key value rest; do
        whole "$value" || continue
        case $key in
        MemTotal:) mem_total=$value ;;
        MemFree:) mem_free=$value ;;
        MemAvailable:) mem_avail=$value ;;
        Buffers:) buffers=$value ;;
        Cached:) cached=$value ;;
        SwapTotal:) swap_total=$value ;;
        SwapFree:) swap_free=$value ;;
        SReclaimable:) reclaim=$value ;;
        esac
    done < "$PROC/meminfo"
    [ -n "$mem_avail" ] || mem_avail=$((mem_free + cached + buffers))

    rd=0 wr=0
    while read -r major minor name reads merged rsect rtime writes wmerged wsect rest; do
        case $name in
        loop* | ram* | zram* | dm-* | sr* | md* | fd*) continue ;;
        nvme[0-9]*n[0-9]*p[0-9]* | mmcblk[0-9]*p[0-9]*) continue ;;
        sd*[0-9] | vd*[0-9] | xvd*[0-9] | hd*[0-9]) continue ;;
        esac
        whole "$rsect" "$wsect" || continue
        rd=$((rd + rsect * 512))
        wr=$((wr + wsect * 512))
    done < "$PROC/diskstats"

    rx=0 tx=0
    while IFS=': 	' read -r name rbytes f2 f3 f4 f5 f6 f7 f8 tbytes rest; do
        [ "$name" = lo ] && continue
        whole "$rbytes" "$tbytes" || continue
        rx=$((rx + rbytes))
        tx=$((tx + tbytes))
    done < "$PROC/net/dev"

    # The hottest thermal zone, in thousandths of a degree.
    temp=
    zones=$ZONES
    while [ -n "$zones" ]; do
        zone=${zones%%"
"*}
        zones=${zones#*"
"}
        t=
        { read -r t < "$zone"; } 2> /dev/null
        case $t in
        -*) whole "${t#-}" || continue ;;
        *) whole "$t" || continue ;;
        esac
        if [ -z "$temp" ] || [ "$t" -gt "$temp" ]; then
            temp=$t
        fi
    done

    fixed2 "$cpu_usage"
    c_usage=$F
    fixed2 "$cpu_iowait"
    c_iowait=$F
    fixed2 "$cpu_steal"
    c_steal=$F
    rate "$P_RD" "$rd"
    r_rd=$F
    rate "$P_WR" "$wr"
    r_wr=$F
    rate "$P_RX" "$rx"
    r_rx=$F
    rate "$P_TX" "$tx"
    r_tx=$F
    temp_json=
    if [ -n "$temp" ]; then
        fixed2 $((temp / 10))
        temp_json="\"temperature\":{\"celsius\":$F},"
    fi
    printf '%s,"memory_total":%s%s},"snapshot":{"cpu":{"usage":%s,"iowait":%s,"steal":%s},"load":{"one":%s,"five":%s,"fifteen":%s},"procs":{"total":%s},"memory":{"total":%s,"used":%s,"cached":%s,"swap_total":%s,"swap_used":%s},"disks":[%s],"disk_io":{"read_bps":%s,"write_bps":%s},"network":{"rx_bps":%s,"tx_bps":%s},%s"uptime":%s},"counters":{"rx_bytes":%s,"tx_bytes":%s}}\n' \
        "$HEAD" $((mem_total * 1024)) "$VIRT_JSON" "$c_usage" "$c_iowait" "$c_steal" \
        "$load1" "$load5" "$load15" "$procs" $((mem_total * 1024)) \
        $(((mem_total - mem_avail) * 1024)) $(((cached + reclaim) * 1024)) \
        $((swap_total * 1024)) $(((swap_total - swap_free) * 1024)) "$DISKS" "$r_rd" "$r_wr" \
        "$r_rx" "$r_tx" "$temp_json" $((UP / 100)) "$rx" "$tx" > "$WORK/report.json"

    printf 'uptime %s\ncpu_total %s\ncpu_idle %s\ncpu_iowait %s\ncpu_steal %s\nrd %s\nwr %s\nrx %s\ntx %s\n' \
        "$up_text" "$total" "$idle" "$iowait" "$steal" "$rd" "$wr" "$rx" "$tx" > "$WORK/sample"
    P_UP=$UP P_TOTAL=$total P_IDLE=$idle P_IOWAIT=$iowait P_STEAL=$steal
    P_RD=$rd P_WR=$wr P_RX=$rx P_TX=$tx
}

# The program that posts: GNU wget, else curl, else another wget, wget only with its
# configuration file. GNU wget starts in about half of curl's time (it loads fewer libraries)
# and reads the token from that file; busybox's wget reads no such file.
find_client() {
    CLIENT=none
    if [ -r "$CONF_DIR/auth.wgetrc" ] && command -v wget > /dev/null 2>&1; then
        case $(wget --version 2> /dev/null) in
        "GNU Wget"*) CLIENT=wget ;;
        esac
    fi
    if [ "$CLIENT" = none ] && command -v curl > /dev/null 2>&1; then
        CLIENT=curl
    elif [ "$CLIENT" = none ] && [ -r "$CONF_DIR/auth.wgetrc" ] \
        && command -v wget > /dev/null 2>&1; then
        CLIENT=wget
    fi
}

# Posts the file $2 (or an empty object) to the path $1; sets STATUS to the HTTP status (000 when
# the service could not be reached).
post() {
    body="${2:-}"
    if [ -z "$body" ]; then
        body="$WORK/empty.json"
        printf '{}' > "$body"
    fi
    STATUS=000
    case ${CLIENT:-none} in
    curl)
        curl -sS -o "$WORK/answer" -w '%{http_code}' --max-time 30 \
            -K "$CONF_DIR/auth.curlrc" -H 'Content-Type: application/json' \
            --data-binary "@$body" "$SERVICE_URL$1" > "$WORK/status" 2> "$WORK/error"
        read -r STATUS < "$WORK/status"
        whole "$STATUS" || STATUS=000
        ;;
    wget)
        # No redirect: the token's header would go along to wherever it points.
        if WGETRC="$CONF_DIR/auth.wgetrc" wget -q -S -T 30 -t 1 --max-redirect=0 \
            -O "$WORK/answer" --header='Content-Type: application/json' --post-file="$body" \
            "$SERVICE_URL$1" 2> "$WORK/error"; then
            ok=yes
        else
            ok=no
        fi
        # The last status line of the answers wget printed (-S).
        while read -r first second rest; do
            case $first in
            HTTP/*) whole "$second" && STATUS=$second ;;
            esac
        done < "$WORK/error"
        [ "$ok" = yes ] && [ "$STATUS" = 000 ] && STATUS=200
        ;;
    *)
        say "neither curl nor wget is installed"
        ;;
    esac
}

# Whether this shell's `read` takes a timeout (bash, busybox ash, ksh and zsh do; dash does not).
can_wait() {
    (read -t 1 junk < /dev/null) 2> /dev/null
    [ $? -ne 2 ]
}

# Holds fd 3 open on a pipe no one writes to, so that `read -t` on it waits its whole timeout.
hold_pipe() {
    WAIT=sleep
    can_wait || return 0
    pipe="$WORK/wait.$$"
    rm -f "$pipe"
    mkfifo -m 600 "$pipe" 2> /dev/null || return 0
    if exec 3<> "$pipe"; then
        WAIT=pipe
    fi
    rm -f "$pipe"
}

pause() {
    if [ "$WAIT" = pipe ]; then
        read -r -t "$1" junk <&3
    else
        sleep "$1"
    fi
    return 0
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
    find_client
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
    find_client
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
    # dash cannot wait without starting sleep at every report; bash can, where there is one.
    if [ -z "${TARNWICK_AGENT_WAITS:-}" ] && ! can_wait && command -v bash > /dev/null 2>&1; then
        TARNWICK_AGENT_WAITS=bash
        export TARNWICK_AGENT_WAITS
        exec bash "$0" run
    fi
    work_dir
    find_client
    static_facts
    hold_pipe
    delay=10
    while :; do
        if report_once; then
            delay=10
        else
            delay=$((delay * 2))
            [ "$delay" -gt 300 ] && delay=300
        fi
        pause "$delay"
    done
    ;;
*)
    echo "usage: tarnwick-agent.sh run|once|hello|version" >&2
    exit 64
    ;;
esac
