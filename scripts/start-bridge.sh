#!/usr/bin/env bash
# Starts the installed Vorn bridge in the background, serving the factory library and every
# folder given as an argument (your own samples), unless a bridge already runs. It keeps running
# after this script ends; stop it with: kill <pid> (the pid is printed, and is in the bridge file).
set -euo pipefail

prefix=${VORN_PREFIX:-"$HOME/.local/share/Cobbleway/VAR Irad"}
config=${XDG_CONFIG_HOME:-}
[[ "$config" == /* ]] || config="$HOME/.config"
bridge_file="$config/Cobbleway/VAR Irad/RizaVovezo.json"

running_pid() {
    [[ -f "$bridge_file" ]] || return 1
    local pid
    pid=$(sed -n 's/.*"pid": *\([0-9][0-9]*\).*/\1/p' "$bridge_file")
    [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

if pid=$(running_pid); then
    echo "The Vorn bridge already runs (pid $pid)."
    exit 0
fi

if [[ ! -x "$prefix/bin/vorn-bridge" ]]; then
    echo "No bridge in $prefix; run scripts/install-bridge.sh first." >&2
    exit 1
fi

mkdir -p "$prefix"
nohup "$prefix/bin/vorn-bridge" "$prefix/Factory Library" "$@" >"$prefix/vorn-bridge.log" 2>&1 </dev/null &
started=$!

# The bridge file appears once the bridge listens; indexing large folders takes a moment.
for _ in $(seq 1 600); do
    if pid=$(running_pid) && [[ "$pid" == "$started" ]]; then
        echo "The Vorn bridge runs (pid $started); its log: $prefix/vorn-bridge.log"
        exit 0
    fi
    kill -0 "$started" 2>/dev/null || break
    sleep 0.1
done
echo "The Vorn bridge did not start; see $prefix/vorn-bridge.log" >&2
exit 1
