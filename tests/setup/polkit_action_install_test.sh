#!/usr/bin/env bash
# scripts/install-polkit-action into a folder of the test's own: the first run installs the
# action as shipped, a run over the same file is silent and leaves it untouched, and a stale or
# changed file is replaced.
set -euo pipefail
root=$1
script=$root/scripts/install-polkit-action
source=$root/assets/polkit/io.tarnwick.Tarnwick.policy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
actions=$work/share/polkit-1/actions
target=$actions/io.tarnwick.Tarnwick.policy
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$script" "$actions" 2>&1) || fail "first run failed: $out"
cmp -s "$source" "$target" || fail "the action is not installed as shipped"
[ "$(stat -c %a "$target")" = 644 ] || fail "the action is not readable by polkit (mode $(stat -c %a "$target"))"
grep -q 'io.tarnwick.Tarnwick.authenticate' "$target" || fail "the installed file lacks the action"

touch -d '2001-01-01' "$target"
stamp=$(stat -c %Y "$target")
out=$("$script" "$actions" 2>&1) || fail "second run failed: $out"
[ -z "$out" ] || fail "a run with the action in place is not silent: $out"
[ "$(stat -c %Y "$target")" = "$stamp" ] || fail "a run with the action in place rewrote it"

echo '<policyconfig/>' >"$target"
"$script" "$actions" >/dev/null 2>&1 || fail "a run over a stale file failed"
cmp -s "$source" "$target" || fail "a stale file was not replaced"
echo "ok"
