#!/bin/sh
# Installs, updates or removes the Tarnwick monitoring agent. Run it as root:
#
#   sh install.sh              install, or update what is installed (running it again is safe)
#   sh install.sh uninstall    remove the agent, its service, its files and its user
#
# The agent's token comes from the file named by TARNWICK_AGENT_TOKEN_FILE, else it is asked for
# on the terminal without echo; on an update, Enter keeps the token in place. The agent runs as
# the system user tarnwick-agent under systemd (or OpenRC's supervise-daemon), may write only its
# state folder and only connects out.
#
# Progress goes to standard output as lines "::tarnwick key=value|key=value".
set -u

VERSION="@AGENT_VERSION@"
AGENT_SHA256="@AGENT_SHA256@"
SERVICE_URL="@SERVICE_URL@"

# For testing without root only; sudo's env_reset drops them in real installs.
PREFIX="${TARNWICK_AGENT_PREFIX:-}"
SYSTEMCTL="${SYSTEMCTL:-systemctl}"
INIT="${TARNWICK_AGENT_INIT:-}"

AGENT_USER=tarnwick-agent
CONF_DIR="$PREFIX/etc/tarnwick-agent"
STATE_DIR="$PREFIX/var/lib/tarnwick-agent"
LIB_DIR="$PREFIX/usr/local/lib/tarnwick-agent"
UNIT="$PREFIX/etc/systemd/system/tarnwick-agent.service"
OPENRC="$PREFIX/etc/init.d/tarnwick-agent"

marker() { printf '::tarnwick %s\n' "$1"; }
fail() {
    printf 'tarnwick-agent install: %s\n' "$*" >&2
    exit 1
}

# A prefixed install is a test's: it makes no user and changes no owner, whoever runs it.
ROOT=no
if [ -z "$PREFIX" ]; then
    [ "$(id -u)" = 0 ] || fail "run this as root (sudo sh install.sh)"
    ROOT=yes
fi

detect_init() {
    if [ -n "$INIT" ]; then
        return
    fi
    if [ -d /run/systemd/system ] && command -v "$SYSTEMCTL" > /dev/null 2>&1; then
        INIT=systemd
    elif command -v openrc-run > /dev/null 2>&1 || command -v rc-service > /dev/null 2>&1; then
        INIT=openrc
    else
        fail "neither systemd nor OpenRC runs on this server"
    fi
}

sha256_of() {
    if command -v sha256sum > /dev/null 2>&1; then
        sha256sum "$1" | awk '{print $1}'
    elif command -v openssl > /dev/null 2>&1; then
        openssl dgst -sha256 "$1" | awk '{print $NF}'
    else
        fail "neither sha256sum nor openssl is installed"
    fi
}

fetch() { # URL FILE
    if command -v curl > /dev/null 2>&1; then
        curl -fsS --proto '=https,http' -o "$2" "$1"
    elif command -v wget > /dev/null 2>&1; then
        wget -q -O "$2" "$1"
    else
        fail "neither curl nor wget is installed"
    fi
}

stop_service() {
    case "$INIT" in
    systemd)
        "$SYSTEMCTL" disable --now tarnwick-agent > /dev/null 2>&1 || true
        ;;
    openrc)
        rc-service tarnwick-agent stop > /dev/null 2>&1 || true
        rc-update del tarnwick-agent default > /dev/null 2>&1 || true
        ;;
    esac
}

uninstall() {
    detect_init
    stop_service
    rm -f "$UNIT" "$OPENRC"
    [ "$INIT" = systemd ] && "$SYSTEMCTL" daemon-reload > /dev/null 2>&1
    rm -rf "$CONF_DIR" "$STATE_DIR" "$LIB_DIR"
    if [ "$ROOT" = yes ] && id "$AGENT_USER" > /dev/null 2>&1; then
        if command -v userdel > /dev/null 2>&1; then
            userdel "$AGENT_USER" > /dev/null 2>&1 || true
        elif command -v deluser > /dev/null 2>&1; then
            deluser "$AGENT_USER" > /dev/null 2>&1 || true
        fi
    fi
    echo "The Tarnwick agent is removed."
}

valid_token() {
    case "$1" in
    twa_*) ;;
    *) return 1 ;;
    esac
    rest=${1#twa_}
    [ ${#rest} -eq 43 ] || return 1
    case "$rest" in
    *[!A-Za-z0-9_-]*) return 1 ;;
    esac
    return 0
}

# Sets TOKEN: from the caller's file, else asked on the terminal. Empty: keep the installed one.
read_token() {
    TOKEN=""
    if [ -n "${TARNWICK_AGENT_TOKEN_FILE:-}" ] && [ -r "$TARNWICK_AGENT_TOKEN_FILE" ]; then
        IFS= read -r TOKEN < "$TARNWICK_AGENT_TOKEN_FILE" || true
        valid_token "$TOKEN" || fail "the token file does not hold an agent token"
        return
    fi
    if [ -s "$CONF_DIR/token" ]; then
        prompt="Agent token (Enter keeps the current one): "
    else
        prompt="Agent token: "
    fi
    # "true", not ":": a failed redirection of a special builtin would end the script.
    if { true < /dev/tty; } 2> /dev/null; then
        printf '%s' "$prompt" > /dev/tty
        stty -echo < /dev/tty 2> /dev/null
        IFS= read -r TOKEN < /dev/tty || TOKEN=""
        stty echo < /dev/tty 2> /dev/null
        printf '\n' > /dev/tty
    fi
    if [ -z "$TOKEN" ]; then
        [ -s "$CONF_DIR/token" ] || fail "no token given"
        return
    fi
    valid_token "$TOKEN" || fail "that is not an agent token (twa_…)"
}

ensure_user() {
    [ "$ROOT" = yes ] || return 0
    id "$AGENT_USER" > /dev/null 2>&1 && return 0
    nologin=/usr/sbin/nologin
    [ -x "$nologin" ] || nologin=/sbin/nologin
    if command -v useradd > /dev/null 2>&1; then
        useradd --system --no-create-home --home-dir /var/lib/tarnwick-agent \
            --shell "$nologin" "$AGENT_USER" || fail "cannot create the user $AGENT_USER"
    elif command -v adduser > /dev/null 2>&1; then
        addgroup -S "$AGENT_USER" > /dev/null 2>&1
        adduser -S -D -H -h /var/lib/tarnwick-agent -s "$nologin" -G "$AGENT_USER" "$AGENT_USER" \
            || fail "cannot create the user $AGENT_USER"
    else
        fail "cannot create users on this server (no useradd or adduser)"
    fi
}

# owner MODE PATH: root and the agent's group, when run as root.
own() {
    chmod "$1" "$2"
    [ "$ROOT" = yes ] && chown "root:$AGENT_USER" "$2"
    return 0
}

write_unit() {
    mkdir -p "$(dirname "$UNIT")"
    cat > "$UNIT.new" << EOF
[Unit]
Description=Tarnwick monitoring agent
After=network-online.target
Wants=network-online.target

[Service]
User=$AGENT_USER
Group=$AGENT_USER
ExecStart=/bin/sh $LIB_DIR/tarnwick-agent.sh run
Restart=always
RestartSec=10
NoNewPrivileges=yes
ProtectSystem=strict
ProtectHome=yes
PrivateTmp=yes
ReadWritePaths=$STATE_DIR
CapabilityBoundingSet=
AmbientCapabilities=
UMask=0077

[Install]
WantedBy=multi-user.target
EOF
    chmod 0644 "$UNIT.new"
    mv -f "$UNIT.new" "$UNIT"
}

write_openrc() {
    mkdir -p "$(dirname "$OPENRC")"
    cat > "$OPENRC.new" << EOF
#!/sbin/openrc-run
description="Tarnwick monitoring agent"
supervisor=supervise-daemon
command=/bin/sh
command_args="$LIB_DIR/tarnwick-agent.sh run"
command_user="$AGENT_USER:$AGENT_USER"
respawn_delay=10
depend() { need net; }
EOF
    chmod 0755 "$OPENRC.new"
    mv -f "$OPENRC.new" "$OPENRC"
}

install_agent() {
    detect_init
    here=$(cd "$(dirname "$0")" && pwd)
    work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-agent-install.XXXXXXXX") || fail "no temporary folder"
    trap 'rm -rf "$work"' EXIT
    trap 'exit 130' INT TERM HUP

    # The agent: copied beside this script, or fetched from the release this script came from.
    if [ -r "$here/tarnwick-agent.sh" ]; then
        cp "$here/tarnwick-agent.sh" "$work/tarnwick-agent.sh"
    else
        marker "stage=download|percent=0"
        release=$(sha256_of "$0")
        fetch "$SERVICE_URL/agent/$release/tarnwick-agent.sh" "$work/tarnwick-agent.sh" \
            || fail "cannot download the agent"
        marker "stage=download|percent=100"
    fi
    [ "$(sha256_of "$work/tarnwick-agent.sh")" = "$AGENT_SHA256" ] \
        || fail "the agent's checksum does not match; nothing was installed"

    marker "stage=setup"
    read_token
    ensure_user
    umask 022
    mkdir -p "$CONF_DIR" "$STATE_DIR" "$LIB_DIR"
    own 0750 "$CONF_DIR"
    chmod 0750 "$STATE_DIR"
    [ "$ROOT" = yes ] && chown "$AGENT_USER:$AGENT_USER" "$STATE_DIR"

    cp "$work/tarnwick-agent.sh" "$LIB_DIR/tarnwick-agent.sh.new"
    chmod 0755 "$LIB_DIR/tarnwick-agent.sh.new"
    mv -f "$LIB_DIR/tarnwick-agent.sh.new" "$LIB_DIR/tarnwick-agent.sh"
    cp "$0" "$LIB_DIR/install.sh.new" && chmod 0755 "$LIB_DIR/install.sh.new" \
        && mv -f "$LIB_DIR/install.sh.new" "$LIB_DIR/install.sh"
    if [ -n "$PREFIX" ]; then
        printf '#!/bin/sh\nTARNWICK_AGENT_PREFIX='"'"'%s'"'"' exec sh "%s/install.sh" uninstall\n' \
            "$PREFIX" "$LIB_DIR" > "$LIB_DIR/uninstall.sh"
    else
        printf '#!/bin/sh\nexec sh "%s/install.sh" uninstall\n' "$LIB_DIR" > "$LIB_DIR/uninstall.sh"
    fi
    chmod 0755 "$LIB_DIR/uninstall.sh"

    # Secrets: written by the shell itself (no program sees them as an argument), 0640.
    umask 027
    if [ -n "$TOKEN" ]; then
        printf '%s\n' "$TOKEN" > "$CONF_DIR/token.new"
        printf 'header = "Authorization: Bearer %s"\n' "$TOKEN" > "$CONF_DIR/auth.curlrc.new"
        printf 'header = Authorization: Bearer %s\n' "$TOKEN" > "$CONF_DIR/auth.wgetrc.new"
        for f in token auth.curlrc auth.wgetrc; do
            own 0640 "$CONF_DIR/$f.new"
            mv -f "$CONF_DIR/$f.new" "$CONF_DIR/$f"
        done
    fi
    printf 'url=%s\n' "$SERVICE_URL" > "$CONF_DIR/agent.conf.new"
    own 0640 "$CONF_DIR/agent.conf.new"
    mv -f "$CONF_DIR/agent.conf.new" "$CONF_DIR/agent.conf"
    umask 022

    case "$INIT" in
    systemd)
        write_unit
        "$SYSTEMCTL" daemon-reload || fail "systemctl daemon-reload failed"
        "$SYSTEMCTL" enable tarnwick-agent > /dev/null 2>&1 || fail "cannot enable the service"
        "$SYSTEMCTL" restart tarnwick-agent || fail "cannot start the service"
        ;;
    openrc)
        write_openrc
        rc-update add tarnwick-agent default > /dev/null 2>&1 || fail "cannot enable the service"
        rc-service tarnwick-agent restart > /dev/null 2>&1 || fail "cannot start the service"
        ;;
    none) ;;
    *) fail "unknown service manager: $INIT" ;;
    esac

    marker "version=$VERSION"
    status=$(TMPDIR="$work" sh "$LIB_DIR/tarnwick-agent.sh" hello 2> /dev/null)
    case "$status" in
    accepted | rejected) ;;
    *) status=unknown ;;
    esac
    marker "token=$status"
    echo "The Tarnwick agent $VERSION is installed; the service says the token is $status."
}

case "${1:-install}" in
install) install_agent ;;
uninstall) uninstall ;;
*) fail "usage: sh install.sh [uninstall]" ;;
esac
