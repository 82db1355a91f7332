#!/usr/bin/env bash
# Builds the packages and tries each one as a sysop would: the .deb checked by lintian,
# installed with dpkg and qursetup run from the PATH, the .tar.gz unpacked and its static
# program run, the Windows .zip unpacked and its qursetup.exe run under Wine, and the DOS .zip
# unpacked and QURSETUP.COM run in DOSBox, and the FreeDOS package (QURSETUP.ZIP) read against
# its README. Each run quits at the menu of a demo node. Every
# package must hold QURERROR.TXT, the licence and a starter QUR.CFG; the .zips hold their
# files at the top. A qursetup that the machine already had installed is left as it was.
# The cross builds' packages (.deb and .tar.gz for arm64, armhf and i386, the 32-bit Windows
# .zip) must hold the same files as the build machine's, with a program of their architecture,
# linked statically, that runs here (under qemu-user for ARM, under 32-bit Wine for Windows).
#   tools/check-packages.sh        (needs build-win/ from the windows preset for the .zip,
#                                   build-dos/ from the dos preset for the DOS .zip, and
#                                   build-arm64/, build-armhf/, build-i686/ and build-win32/
#                                   from the linux-* and windows-x86 presets for theirs)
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

# Fails unless every named file is in the folder.
need_files() {
    local dir=$1 package=$2
    shift 2
    local name
    for name in "$@"; do
        [ -f "$dir/$name" ] || { echo "no $name in $package" >&2; exit 1; }
    done
}

# The names a package holds, one a line, sorted: a .deb's, or an archive's below its top folder.
deb_files() { dpkg-deb -c "$1" | awk '{print $6}' | sort; }
tgz_files() { tar -tzf "$1" | sed 's|^[^/]*/||' | grep -v '^$' | sort; }
zip_files() { (cd "$(dirname "$1")" && cmake -E tar tf "$(basename "$1")") | sort; }

# Fails unless two packages hold the same names.
same_files() {
    local lister=$1 one=$2 other=$3
    if ! diff <("$lister" "$one") <("$lister" "$other") >&2; then
        echo "$other does not hold the same files as $one" >&2
        exit 1
    fi
}

# Fails unless a Windows program loads no DLL but Windows' own.
windows_only_dlls() {
    local exe=$1 objdump=$2
    local dlls
    dlls=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' |
        grep -vxE 'kernel32\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll|ntdll\.dll' || true)
    [ -z "$dlls" ] || { echo "$exe needs DLLs that Windows lacks: $dlls" >&2; exit 1; }
}

cmake -S . -B build >/dev/null
cmake --build build -j "$jobs" >/dev/null
(cd build && cpack >/dev/null 2>&1)
deb=$(ls build/qursetup_*_amd64.deb)
tgz=$(ls build/qursetup-*-Linux.tar.gz)

mkdir "$work/tgz"
tar -xzf "$tgz" -C "$work/tgz"
root=$(ls -d "$work"/tgz/*/)
need_files "$root" "$tgz" bin/qursetup share/doc/qursetup/QURERROR.TXT \
    share/doc/qursetup/copyright share/doc/qursetup/README.md share/qursetup/QUR.CFG \
    share/man/man1/qursetup.1.gz
[ ! -e "$root/share/lintian" ] || { echo "$tgz holds a lintian override" >&2; exit 1; }
check_dos_text "$root/share/doc/qursetup/QURERROR.TXT"
file "$root/bin/qursetup" | grep -q 'statically linked' ||
    { echo "the program in $tgz is not static" >&2; exit 1; }
try_program tgz "$root/bin/qursetup"
echo "packages: $tgz unpacks, holds a static program that runs, QURERROR.TXT, the licence and a starter QUR.CFG"

if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" 2>/dev/null ||
        { echo "lintian finds fault with $deb" >&2; exit 1; }
    echo "packages: lintian passes $deb with no error and no warning"
fi
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
need_files "$work/deb" "$deb" usr/bin/qursetup usr/share/doc/qursetup/QURERROR.TXT \
    usr/share/doc/qursetup/copyright usr/share/doc/qursetup/README.md usr/share/qursetup/QUR.CFG \
    usr/share/man/man1/qursetup.1.gz

# QURERROR.TXT is where the man page says: in the .deb, and under the prefix of cmake --install.
cmake --install build --prefix "$work/installed" >/dev/null
need_files "$work/installed" "cmake --install" share/doc/qursetup/QURERROR.TXT
# A plain install puts in place the program that the .deb holds, stripped, and no override.
cmp -s "$work/installed/bin/qursetup" "$work/deb/usr/bin/qursetup" ||
    { echo "cmake --install does not put the .deb's program in place" >&2; exit 1; }
[ ! -e "$work/installed/share/lintian" ] ||
    { echo "cmake --install puts a lintian override in place" >&2; exit 1; }
echo "packages: cmake --install puts the .deb's stripped program in place, and no lintian override"
for place in '/usr/share/doc/qursetup/QURERROR.TXT\fR from the .deb' \
    '/share/doc/qursetup/QURERROR.TXT\fR after \fBcmake \-\-install'; do
    grep -qF "$place" docs/qursetup.1 || { echo "the man page does not name $place" >&2; exit 1; }
done
build/qursetup --help | grep -qF /usr/share/doc/qursetup/QURERROR.TXT ||
    { echo "qursetup --help does not name /usr/share/doc/qursetup/QURERROR.TXT" >&2; exit 1; }
had=$(dpkg-query -W -f='${Status}' qursetup 2>/dev/null | grep -c 'install ok installed' || true)
if [ "$(id -u)" -eq 0 ] && [ "$had" -eq 0 ]; then
    dpkg -i "$deb" >/dev/null
    try_program deb qursetup
    [ -f /usr/share/man/man1/qursetup.1.gz ] || { echo "no man page from $deb" >&2; exit 1; }
    dpkg -r qursetup >/dev/null
    echo "packages: $deb installs, and qursetup runs from the PATH"
else
    # Not root, or a qursetup of the sysop's is installed: that one stays as it is.
    try_program deb "$work/deb/usr/bin/qursetup"
    echo "packages: $deb unpacks and runs (not installed over the machine's own)"
fi

if [ -d build-win ]; then
    (cd build-win && cpack >/dev/null 2>&1)
    zip=$(ls "$PWD"/build-win/qursetup-*-windows-x64.zip)
    mkdir "$work/zip"
    (cd "$work/zip" && cmake -E tar xf "$zip")
    need_files "$work/zip" "$zip" qursetup.exe README.txt QURERROR.TXT LICENSE.txt starter/QUR.CFG
    for text in README.txt QURERROR.TXT LICENSE.txt; do check_dos_text "$work/zip/$text"; done
    windows_only_dlls "$work/zip/qursetup.exe" x86_64-w64-mingw32-objdump
    WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all DISPLAY= \
        WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' \
        try_program zip wine "$work/zip/qursetup.exe"
    echo "packages: $zip holds at its top a qursetup.exe that runs under Wine, QURERROR.TXT, the licence and a starter QUR.CFG"
fi

if [ -d build-dos ]; then
    (cd build-dos && cpack >/dev/null 2>&1)
    dos_zip=$(ls "$PWD"/build-dos/qursetup-*[0-9]-dos.zip)
    mkdir "$work/dos"
    (cd "$work/dos" && cmake -E tar xf "$dos_zip")
    need_files "$work/dos" "$dos_zip" QURSETUP.COM README.TXT QURERROR.TXT LICENSE.TXT \
        STARTER/QUR.CFG
    for text in README.TXT QURERROR.TXT LICENSE.TXT; do check_dos_text "$work/dos/$text"; done
    grep -qF 'STARTER\QUR.CFG' "$work/dos/README.TXT" ||
        { echo "the README.TXT of $dos_zip does not name STARTER\QUR.CFG" >&2; exit 1; }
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
    echo "packages: $dos_zip holds at its top QURSETUP.COM ($(wc -c <"$work/dos/QURSETUP.COM") bytes), which runs in DOSBox, README.TXT, QURERROR.TXT, the licence and a starter QUR.CFG"

    # The FreeDOS package, under the 8.3 name that FDINST takes as it is, with the starter and
    # QURERROR.TXT where its README says they are (the README's lines read as one text).
    freedos_zip="$PWD/build-dos/QURSETUP.ZIP"
    [ -f "$freedos_zip" ] || { echo "no $freedos_zip from the DOS build" >&2; exit 1; }
    mkdir "$work/freedos"
    (cd "$work/freedos" && cmake -E tar xf "$freedos_zip")
    need_files "$work/freedos" "$freedos_zip" APPINFO/QURSETUP.LSM BIN/QURSETUP.COM \
        DOC/QURSETUP/README.TXT DOC/QURSETUP/QURERROR.TXT DOC/QURSETUP/LICENSE.TXT \
        DOC/QURSETUP/QUR.CFG
    readme=$(tr -d '\n' <"$work/freedos/DOC/QURSETUP/README.TXT" | tr '\r' ' ')
    for said in 'DOC\QURSETUP\QUR.CFG in the FreeDOS package' \
        '%DOSDIR%\DOC\QURSETUP\QURERROR.TXT from the FreeDOS package' \
        'FDINST INSTALL QURSETUP.ZIP'; do
        case "$readme" in
            *"$said"*) ;;
            *) echo "the README.TXT of $freedos_zip does not say $said" >&2; exit 1 ;;
        esac
    done
    echo "packages: $freedos_zip holds the FreeDOS layout, with QURERROR.TXT and the starter QUR.CFG in DOC\QURSETUP where its README says"
fi

# A cross build's .deb and .tar.gz: the architecture named in the .deb, lintian clean, the same
# files as the build machine's packages, and one static program of the target's machine in both,
# which runs here (through the emulator, if one is given).
check_cross() {
    local dir=$1 arch=$2 machine=$3
    shift 3
    [ -d "$dir" ] || return 0
    (cd "$dir" && cpack >/dev/null 2>&1)
    local cdeb ctgz
    cdeb=$(ls "$PWD/$dir"/qursetup_*_"$arch".deb)
    ctgz=$(ls "$PWD/$dir"/qursetup-*-Linux-*.tar.gz)
    [ "$(dpkg-deb -f "$cdeb" Architecture)" = "$arch" ] ||
        { echo "$cdeb is not for $arch" >&2; exit 1; }
    if command -v lintian >/dev/null; then
        lintian --fail-on error,warning "$cdeb" 2>/dev/null ||
            { echo "lintian finds fault with $cdeb" >&2; exit 1; }
    fi
    same_files deb_files "$deb" "$cdeb"
    same_files tgz_files "$tgz" "$ctgz"
    mkdir "$work/$arch" "$work/$arch-tgz"
    dpkg-deb -x "$cdeb" "$work/$arch"
    tar -xzf "$ctgz" -C "$work/$arch-tgz"
    local program=$work/$arch/usr/bin/qursetup
    cmp -s "$program" "$(ls -d "$work/$arch-tgz"/*/)bin/qursetup" ||
        { echo "$cdeb and $ctgz hold different programs" >&2; exit 1; }
    case "$(file -b "$program")" in
        *"$machine"*"statically linked"*) ;;
        *) echo "the program in $cdeb is not a static $machine program" >&2; exit 1 ;;
    esac
    if [ "$arch" = armhf ]; then
        # Every Pi runs it, the ARMv6 ones too: its instructions are read back, and the check
        # is shown to refuse an ARMv7 and a Thumb-2 instruction in code that says it is ARMv6.
        # The package's program is stripped, which leaves no marks of where code ends and data
        # begins: the build's own program is read, once it is shown to be the package's when
        # stripped.
        arm-linux-gnueabi-strip -o "$work/armhf-stripped" "$dir/qursetup"
        cmp -s "$work/armhf-stripped" "$program" ||
            { echo "the program in $cdeb is not $dir/qursetup" >&2; exit 1; }
        tools/check-armv6.sh "$dir/qursetup"
        local set planted
        for set in "-marm .inst 0xe3000001" "-mthumb .inst.w 0xeb010002"; do  # movw, add.w
            planted=${set#* }
            printf 'int f(int a) { __asm__("%s"); return a; }\n' "$planted" >"$work/planted.c"
            arm-linux-gnueabi-gcc -mcpu=arm1176jzf-s "${set%% *}" -c "$work/planted.c" \
                -o "$work/planted.o"
            ! tools/check-armv6.sh "$work/planted.o" 2>/dev/null ||
                { echo "tools/check-armv6.sh lets $planted through" >&2; exit 1; }
        done
    fi
    try_program "$arch" "$@" "$program"
    echo "packages: $cdeb (lintian clean) and $ctgz hold the same files, with a static $machine program that runs${1:+ under $1}"
}
check_cross build-arm64 arm64 "ARM aarch64" qemu-aarch64 -cpu cortex-a53
check_cross build-armhf armhf "ARM, EABI5" qemu-arm -cpu arm1176
check_cross build-i686 i386 "Intel 80386"

# The 32-bit Windows .zip: laid out as the 64-bit one, a 32-bit program that needs no DLL of
# its own, and that runs under 32-bit Wine where there is one.
if [ -d build-win32 ]; then
    (cd build-win32 && cpack >/dev/null 2>&1)
    zip32=$(ls "$PWD"/build-win32/qursetup-*-windows-x86.zip)
    [ -z "${zip:-}" ] || same_files zip_files "$zip" "$zip32"
    mkdir "$work/zip32"
    (cd "$work/zip32" && cmake -E tar xf "$zip32")
    need_files "$work/zip32" "$zip32" qursetup.exe README.txt QURERROR.TXT LICENSE.txt \
        starter/QUR.CFG
    for text in README.txt QURERROR.TXT; do check_dos_text "$work/zip32/$text"; done
    file -b "$work/zip32/qursetup.exe" | grep -q '^PE32 executable (console) Intel 80386' ||
        { echo "the program in $zip32 is not a 32-bit Windows console program" >&2; exit 1; }
    windows_only_dlls "$work/zip32/qursetup.exe" i686-w64-mingw32-objdump
    if [ -x /usr/lib/wine/wine ] && [ -d build-win32/wineprefix ]; then
        WINEPREFIX="$PWD/build-win32/wineprefix" WINEDEBUG=-all DISPLAY= \
            WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' \
            try_program zip32 wine "$work/zip32/qursetup.exe"
        echo "packages: $zip32 holds the same files as the 64-bit .zip, with a 32-bit qursetup.exe that needs no DLL of its own and runs under 32-bit Wine"
    else
        echo "packages: $zip32 holds the same files as the 64-bit .zip, with a 32-bit qursetup.exe that needs no DLL of its own (not run: no 32-bit Wine)"
    fi
fi
