#!/usr/bin/env bash
# The README's FreeDOS steps: tools/freedos-package.sh puts the package under an 8.3 name; then
# what FDINST INSTALL does with it (no FreeDOS runs here: the package is unzipped into the
# FreeDOS folder, %DOSDIR%), and in DOSBox the sysop's steps: the starter QUR.CFG copied from
# where the package puts it, and QURSETUP run from the PATH in the game's directory.
#   tests/recipes/freedos_package.sh DOS_BUILD
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v dosbox >/dev/null || { echo "DOSBox is needed (Debian's dosbox)"; exit 77; }
command -v unzip >/dev/null || { echo "unzip is needed"; exit 77; }
fail() { echo "$*" >&2; exit 1; }

out=$(tools/freedos-package.sh "$work/A" "$build")
zip=$(cd "$work/A" && ls)
[[ "$zip" =~ ^[A-Z0-9_-]{1,8}\.ZIP$ ]] || fail "the package's name $zip is no 8.3 name"
case "$out" in *"FDINST INSTALL $zip"*) ;; *) fail "no FDINST line for $zip: $out" ;; esac

unzip -q "$work/A/$zip" -d "$work/FDOS"
cp -R examples/demo-node "$work/NODE"
rm "$work/NODE/QUR.CFG"
printf '4\r\n' >"$work/NODE/IN.TXT"
printf '%s\r\n' '@echo off' 'set DOSDIR=C:\FDOS' 'set PATH=Z:\;C:\FDOS\BIN' 'cd \NODE' \
    'copy %DOSDIR%\DOC\QURSETUP\QUR.CFG QUR.CFG > NUL' 'QURSETUP < IN.TXT > OUT.TXT' >"$work/RUN.BAT"
HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 2 60 \
    dosbox -conf /dev/null -c "mount c \"$work\"" -c c: -c 'call RUN.BAT' -c exit \
    >/dev/null 2>&1 </dev/null || true
cmp -s "$work/NODE/QUR.CFG" docs/starter/QUR.CFG ||
    fail "no starter QUR.CFG at %DOSDIR%\\DOC\\QURSETUP\\QUR.CFG"
grep -q '(4) - Quit' "$work/NODE/OUT.TXT" 2>/dev/null ||
    fail "no menu from QURSETUP on the PATH after the package was unpacked"
echo "recipes: the FreeDOS package, as $zip, unpacks into %DOSDIR%, and QURSETUP runs from its BIN on the starter QUR.CFG"
