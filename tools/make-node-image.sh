#!/usr/bin/env bash
# Makes a DOSBox hard disk image that holds a node: 32 MB of 65 cylinders of 16 heads and 63
# sectors (a geometry that DOSBox's imgmount takes), one FAT16 partition from sector 63, and the
# game's directory copied into \GAME, with QURSETUP.COM when it is given. It needs mtools and
# dosfstools; the partition table is written here, so no partitioning tool is needed. Then it
# prints the [autoexec] section of a DOSBox configuration that mounts the image and leaves the
# DOS prompt in C:\GAME.
#   tools/make-node-image.sh IMAGE GAME_DIR [QURSETUP.COM]
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 IMAGE GAME_DIR [QURSETUP.COM]" >&2
    exit 2
fi
image=$1 game=$2 program=${3:-}
export PATH="$PATH:/usr/sbin:/sbin"  # mkfs.fat
for tool in mkfs.fat mmd mcopy; do
    command -v "$tool" >/dev/null || { echo "$0: needs $tool (dosfstools, mtools)" >&2; exit 1; }
done
[ -d "$game" ] || { echo "$0: no directory $game" >&2; exit 1; }

cylinders=65 heads=16 sectors=63
start=63                                         # the partition's first sector
count=$((cylinders * heads * sectors - start))   # its sectors: 65457
offset=$((start * 512))                          # where mtools finds it: byte 32256

# Every byte of a number as a printf escape, the lowest first.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

rm -f "$image"
truncate -s $((cylinders * heads * sectors * 512)) "$image"
# The partition table: one entry at byte 446, active no, from CHS 0/1/1, type 6 (FAT16), to the
# largest CHS there is, from sector 63 for count sectors; then the boot signature.
# shellcheck disable=SC2059
printf "\\x00\\x01\\x01\\x00\\x06\\xfe\\xff\\xff$(le32 $start)$(le32 $count)" |
    dd of="$image" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$image" bs=1 seek=510 conv=notrunc status=none
mkfs.fat --offset $start -h $start -F 16 "$image" $((count / 2)) >/dev/null  # size in KB

export MTOOLS_SKIP_CHECK=1
mmd -i "$image@@$offset" ::/GAME
if [ -n "$(ls -A "$game")" ]; then
    mcopy -i "$image@@$offset" -s -Q "$game"/* ::/GAME/
fi
if [ -n "$program" ]; then
    mcopy -i "$image@@$offset" -o "$program" ::/GAME/QURSETUP.COM
fi

cat <<EOF
[autoexec]
imgmount c $(realpath "$image") -t hdd -fs fat
c:
cd \\GAME
EOF
