#!/usr/bin/env bash
# Fails unless a static 32-bit ARM program runs on the ARM1176 of the Pi 1 and the Pi Zero:
# ARMv6 with VFP2, no Thumb-2, no NEON. The build attributes say what each object was built
# for, but a library's hand-written code may say less than it holds, so every instruction of
# the program, its libraries' included, is read back too. The program must not be stripped:
# its mapping symbols tell code from data, and its function names where the unwinder is.
#   tools/check-armv6.sh PROGRAM [OBJDUMP] [READELF]
set -euo pipefail
program=$1
objdump=${2:-arm-linux-gnueabi-objdump}
readelf=${3:-arm-linux-gnueabi-readelf}
fail() { echo "$program: $*" >&2; exit 1; }

attributes=$("$readelf" -A "$program")
cpu=$(sed -n 's/^ *Tag_CPU_arch: //p' <<<"$attributes")
case "$cpu" in
    v4T | v5T | v5TE | v5TEJ | v6 | v6KZ | v6K) ;;
    *) fail "built for $cpu, newer than ARMv6" ;;
esac
! grep -q 'Tag_THUMB_ISA_use: Thumb-2' <<<"$attributes" || fail "built for Thumb-2"
! grep -q 'Tag_Advanced_SIMD_arch' <<<"$attributes" || fail "built for NEON"
fp=$(sed -n 's/^ *Tag_FP_arch: //p' <<<"$attributes")
case "$fp" in
    "" | VFPv1 | VFPv2) ;;
    *) fail "built for $fp, newer than VFP2" ;;
esac

# libgcc's unwinder saves and restores D16 to D31 only for a frame that saved them, which
# code built for VFP2 never does: those two are left out.
unused='__gnu_Unwind_(Save|Restore)_VFP_D_16_to_31'
symbols=$("$readelf" -sW "$program")
grep -qE ' \$[adt](\..*)?$' <<<"$symbols" || fail "is stripped: code cannot be told from data"
listing=$("$objdump" -d --no-show-raw-insn "$program" |
    awk -v unused="^[0-9a-f]+ <($unused)>:" '/^[0-9a-f]+ <.*>:$/ { skip = $0 ~ unused } !skip')
# The instructions that ARMv7 added to the ARM set: wide moves, bit fields, barriers, division,
# and the VFP3/VFP4 and NEON forms (Q registers, D16 to D31, integer lanes, float constants).
# Condition codes may follow a mnemonic.
cond='(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?'
newer=$(grep -E $'\t'"(movw|movt|ubfx|sbfx|bfi|bfc|rbit|mls|sdiv|udiv)$cond"$'\t'"|"$'\t'"(dmb|dsb|isb|pli)\b|"$'\t'"v[a-z0-9]*(\.[a-z0-9]+)*"$'\t'".*\b(q[0-9]+|d(1[6-9]|2[0-9]|3[01]))\b|"$'\t'"v[a-z]+$cond\.(i|u|s|p)(8|16|32|64)\b|"$'\t'"vmov$cond\.f(32|64)"$'\t'"[^,]*, #|"$'\t'"(vfma|vfms|vfnma|vfnms|vcvt[abnmr])" \
    <<<"$listing" | head -5 || true)
[ -z "$newer" ] || fail "holds instructions newer than ARMv6 with VFP2:"$'\n'"$newer"
# Thumb code is marked by $t symbols. Thumb-1 runs on ARMv6; Thumb-2 is its 32-bit
# instructions other than the bl/blx pair that Thumb-1 has too.
if grep -qE ' \$t(\..*)?$' <<<"$symbols"; then
    wide=$("$objdump" -d "$program" |
        grep -E $'^ *[0-9a-f]+:\t[0-9a-f]{4} [0-9a-f]{4} \t' | grep -vE $'\t(bl|blx)\t' | head -5 || true)
    [ -z "$wide" ] || fail "holds Thumb-2 instructions:"$'\n'"$wide"
fi
echo "$program: ARMv6 ($cpu) with ${fp:-no} floating point, no Thumb-2, no NEON"
