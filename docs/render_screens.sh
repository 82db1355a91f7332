#!/usr/bin/env bash
# Renders the main menu and the settings editor, as a real terminal shows them, into
# docs/menu.png and docs/editor.png: the program runs in an 80x25 tmux pane in the demo node,
# the pane is captured with its colours, turned into HTML by aha and photographed by headless
# Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/need-packages.sh
need_packages tmux aha chromium fonts-dejavu-core
cmake -S . -B build >/dev/null
cmake --build build >/dev/null

work=$(mktemp -d)
trap 'tmux -S "$work/sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cp -R examples/demo-node "$work/node"
printf 'set -g status off\nset -g remain-on-exit on\nset -g remain-on-exit-format ""\n' >"$work/conf"
tmux_() { tmux -S "$work/sock" "$@"; }
tmux_ -f "$work/conf" new-session -d -x 80 -y 25 -c "$work/node" "exec $PWD/build/qursetup"

# Polls the pane until its given row (zero-based) reads text.
wait_row() {
    for _ in $(seq 500); do
        [ "$(tmux_ capture-pane -p | sed -n "$(($1 + 1))p" | sed 's/ *$//')" = "$2" ] && return 0
        sleep 0.02
    done
    echo "timed out waiting for: $2" >&2
    exit 1
}

chromium_flags=(--headless --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync
    --hide-scrollbars --user-data-dir="$work/profile")
[ "$(id -u)" -eq 0 ] && chromium_flags+=(--no-sandbox)

# Captures the pane as a page of white-on-black monospace text, then as a PNG.
shoot() {
    tmux_ capture-pane -p -e >"$work/$1.ansi"
    aha --black --title "$1" <"$work/$1.ansi" >"$work/$1.html"
    sed -i 's|<pre>|<pre style="font: 16px/19px DejaVu Sans Mono, monospace; margin: 8px">|' \
        "$work/$1.html"
    chromium "${chromium_flags[@]}" --window-size=800,500 \
        --screenshot="$PWD/docs/$1.png" "file://$work/$1.html" >/dev/null 2>&1
    echo "docs/$1.png"
}

wait_row 10 "        >"
shoot menu
tmux_ send-keys -l 1
tmux_ send-keys Enter
wait_row 10 "Enter your choice:"
shoot editor
