#!/usr/bin/env bash
# Puts the FreeDOS package that the DOS build made, QURSETUP.ZIP, into a folder (a floppy's, a
# share's or a disk image's folder), and prints what to type on FreeDOS to install it.
#   tools/freedos-package.sh DEST [DOS_BUILD]     (DOS_BUILD: build-dos by default)
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 DEST [DOS_BUILD]" >&2
    exit 2
fi
dest=$1 build=${2:-build-dos}
# The package as the DOS build names it: already the 8.3 name, that of its entry, which FDINST
# and FDNPKG take as it is.
dos_zip=QURSETUP.ZIP
built_zip="$build/$dos_zip"

[ -f "$built_zip" ] || {
    echo "$0: no $built_zip: build it with cmake --preset dos && cmake --build --preset dos" >&2
    exit 1
}
mkdir -p "$dest"
cp "$built_zip" "$dest/$dos_zip"
cat <<EOF
$dest/$dos_zip is the FreeDOS package. On FreeDOS, from the folder that holds it:
  FDINST INSTALL $dos_zip
EOF
