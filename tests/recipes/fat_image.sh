#!/usr/bin/env bash
# The README's recipe of a node on a FAT disk image, as a sysop follows it: tools/make-node-image.sh
# makes the image of the demo node with QURSETUP.COM, and DOSBox, started with the [autoexec]
# that the tool printed, must leave a prompt in C:\GAME where QURSETUP installs. Then the node
# runs its new START.BAT with its number, 1 (the demo node has LSS1.BAT): the stand-in
# qurboot.exe and LSS1.BAT must both speak. DOSBox's COMMAND /C stands in for the node's
# "call START.BAT 1", so that the node's output can be put in a file.
#   tests/recipes/fat_image.sh QURSETUP.COM
set -euo pipefail
cd "$(dirname "$0")/../.."
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v dosbox >/dev/null || { echo "DOSBox is needed (Debian's dosbox)"; exit 77; }

cp -R examples/demo-node "$work/game"
cp docs/QURERROR.TXT "$work/game/"
tools/make-node-image.sh "$work/NODES.IMG" "$work/game" "$program" >"$work/node.conf"
export MTOOLS_SKIP_CHECK=1
image="$work/NODES.IMG@@32256"
printf '2\r\n4\r\n' >"$work/IN.TXT"
mcopy -i "$image" "$work/IN.TXT" ::/GAME/

# Runs DOSBox headless with the printed configuration, then one command at its prompt.
at_prompt() {
    HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 2 60 \
        dosbox -conf "$work/node.conf" -c "$1" -c exit >/dev/null 2>&1 </dev/null || true
}
# The bytes of a file of \GAME on the image, with its CR LF line ends.
on_image() { mtype -i "$image" "::/GAME/$1" 2>/dev/null || true; }
fail() { echo "$*" >&2; exit 1; }

at_prompt 'QURSETUP < IN.TXT > OUT.TXT'
case "$(on_image OUT.TXT)" in
    *"(4) - Quit"*) ;;
    *) fail "no menu from QURSETUP at the prompt in C:\\GAME: $(on_image OUT.TXT)" ;;
esac
[ "$(on_image START.BAT)" = $'qurboot.exe %1\r\ncall lss%1.bat %1\r' ] ||
    fail "the install wrote no START.BAT of its own: $(on_image START.BAT)"
cmp -s <(on_image OLDSTART.BAT) examples/demo-node/START.BAT ||
    fail "OLDSTART.BAT is not the demo node's START.BAT"

at_prompt 'command /c START.BAT 1 > NODE.TXT'
node=$(on_image NODE.TXT)
case "$node" in
    *"started for node 1"*"Node 1: the door game would start here"*) ;;
    *) fail "node 1 did not run through its START.BAT: $node" ;;
esac
echo "recipes: the FAT image of the demo node mounts in DOSBox at a prompt, QURSETUP installs there, and node 1 runs"
