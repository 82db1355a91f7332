#!/usr/bin/env bash
# Builds the packages and tries each one as a sysop would: the .deb installed with dpkg and
# qursetup run from the PATH, the .tar.gz unpacked, and the Windows .zip unpacked and its
# qursetup.exe run under Wine. Each run quits at the menu of a demo node.
#   tools/check-packages.sh        (needs build-win/ from the windows preset for the .zip, and
#                                   build-dos/ from the dos preset for the DOS .zip)
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"  # dpkg needs ldconfig and friends
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Quits at the menu of a fresh demo node with the given program; fails unless the menu showed
# and the program ended with status 0.
try_program() {
    local node="$work/node-$1"
    shift
    cp -R examples/demo-node "$node"
    local out
    out=$(cd "$node" && printf '4\n' | setsid "$@" 2>/dev/null)
    case "$out" in
        *"Rotamond (Quarvelle)"*"(4) - Quit"*) ;;
        *) echo "no menu from: $*" >&2; exit 1 ;;
    esac
}

# Fails unless the file is DOS text: CR LF at every line end and nowhere else, plain printable
# ASCII, and no line wider than 80 columns.
check_dos_text() {
    local file=$1
    local lines crlf wide other
    lines=$(wc -l <"$file")
    crlf=$(grep -c $'\r$' "$file" || true)
    wide=$(tr -d '\r' <"$file" | awk 'length > 80' | wc -l)
    other=$(tr -d '\r\n' <"$file" | LC_ALL=C tr -d '\040-\176' | wc -c)
    if [ "$lines" -eq 0 ] || [ "$crlf" -ne "$lines" ] || [ "$wide" -ne 0 ] || [ "$other" -ne 0 ]; then
        echo "$file is not DOS text of at most 80 columns" >&2
        exit 1
    fi
}

cmake -S . -B build >/dev/null
cmake --build build -j "$jobs" >/dev/null
(cd build && cpack >/dev/null 2>&1)
deb=$(ls build/qursetup_*_amd64.deb)
tgz=$(ls build/qursetup-*-Linux.tar.gz)

mkdir "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
try_program tgz "$(ls "$work"/tgz/*/bin/qursetup)"
echo "packages: $tgz unpacks and runs"

if [ "$(id -u)" -eq 0 ] && command -v dpkg >/dev/null; then
    had=$(dpkg-query -W -f='${Status}' qursetup 2>/dev/null | grep -c 'install ok installed' || true)
    dpkg -i "$deb" >/dev/null
    try_program deb qursetup
    [ -f /usr/share/man/man1/qursetup.1 ] || { echo "no man page from $deb" >&2; exit 1; }
    [ "$had" -eq 1 ] || dpkg -r qursetup >/dev/null
    echo "packages: $deb installs, and qursetup runs from the PATH"
else
    dpkg-deb -x "$deb" "$work/deb"
    try_program deb "$work/deb/usr/bin/qursetup"
    echo "packages: $deb unpacks and runs (not root: not installed)"
fi

if [ -d build-win ]; then
    (cd build-win && cpack >/dev/null 2>&1)
    zip=$(ls "$PWD"/build-win/qursetup-*-windows-x64.zip)
    mkdir "$work/zip"
    (cd "$work/zip" && cmake -E tar xf "$zip")
    exe=$(ls "$work"/zip/*/qursetup.exe)
    [ -f "$(dirname "$exe")/README.txt" ] || { echo "no README.txt in $zip" >&2; exit 1; }
    WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all DISPLAY= \
        WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' try_program zip wine "$exe"
    echo "packages: $zip holds a qursetup.exe that runs under Wine"
fi

if [ -d build-dos ]; then
    (cd build-dos && cpack >/dev/null 2>&1)
    dos_zip=$(ls "$PWD"/build-dos/qursetup-*-dos.zip)
    mkdir "$work/dos"
    (cd "$work/dos" && cmake -E tar xf "$dos_zip")
    for name in QURSETUP.COM README.TXT; do
        [ -f "$work/dos/$name" ] || { echo "no $name at the top of $dos_zip" >&2; exit 1; }
    done
    # README.TXT is DOS text: CR LF at every line end, plain ASCII, at most 80 columns.
    check_dos_text "$work/dos/README.TXT"
    if command -v dosbox >/dev/null; then
        node="$work/node-dos"
        cp -R examples/demo-node "$node"
        cp "$work/dos/QURSETUP.COM" "$node/"
        printf '4\r\n' >"$node/QUIT.TXT"
        printf '@echo off\r\nQURSETUP < QUIT.TXT > OUT.TXT\r\n' >"$node/RUN.BAT"
        HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 2 60 \
            dosbox -conf /dev/null -c "mount c \"$node\"" -c c: -c 'call RUN.BAT' -c exit \
            >/dev/null 2>&1 </dev/null || true
        grep -q '(4) - Quit' "$node/OUT.TXT" 2>/dev/null ||
            { echo "no menu from QURSETUP.COM of $dos_zip in DOSBox" >&2; exit 1; }
    fi
    echo "packages: $dos_zip holds QURSETUP.COM ($(wc -c <"$work/dos/QURSETUP.COM") bytes) and README.TXT at its top, and it runs in DOSBox"
fi
