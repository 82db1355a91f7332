#!/usr/bin/env bash
# The usage is written once, in --help (src/frontend/options.cpp). The README's "Options and
# exit status" and the man page's SYNOPSIS, OPTIONS and EXIT STATUS must agree with it: the
# same options, the same exit statuses, and each status given for what --help gives it for
# ("1 after the file error", "0 after choice 4 or at the end of input").
#   tests/usage_agrees.sh PROGRAM [SOURCE_DIR]
set -euo pipefail
program=$1
source_dir=${2:-$(dirname "$0")/..}
readme=$source_dir/README.md
man=$source_dir/docs/qursetup.1
failed=0
fail() { echo "$*" >&2; failed=1; }

# Lower case, roff's and Markdown's marks dropped, "standard input" said as "input".
plain() {
    sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/[`*]//g' |
        tr '[:upper:]' '[:lower:]' | sed 's/standard input/input/g'
}
# Fails unless the two lists, one item a line, hold the same items.
same_items() {
    local what=$1 from=$2 expected=$3 got=$4
    if [ "$(sort -u <<<"$expected")" != "$(sort -u <<<"$got")" ]; then
        fail "$from gives the $what as [$(echo $got)], --help as [$(echo $expected)]"
    fi
}

help=$("$program" --help)
options=$(sed -n 's/^Usage: qursetup //p' <<<"$help" | grep -oE -- '--[a-z]+' || true)
[ -n "$options" ] || fail "no options in the Usage line of --help"
# "Exit status: 1 after X, which ..., and 0 after Y or at Z otherwise." as one line.
statuses=$(awk '/^Exit status:/ {on = 1} on && /^$/ {on = 0} on' <<<"$help" | tr '\n' ' ')
[ -n "$statuses" ] || fail "no Exit status paragraph in --help"
codes=$(grep -oE '\b[0-9]+ after' <<<"$statuses" | cut -d' ' -f1 || true)
# What --help gives a status for, one condition a line: "file error", "choice 4", "end of input".
conditions_of() {
    grep -oE "\\b$1 after [^,.]*" <<<"$statuses" | sed -E "s/^$1 after //; s/ otherwise$//" |
        sed -E 's/ or (at )?/\n/g' | sed -E 's/^(at )?the //' | plain
}
# Fails unless the text given for a status names each of --help's conditions for it.
check_conditions() {
    local from=$1 code=$2 text=$3 condition
    text=$(plain <<<"$text" | tr '\n' ' ')
    while IFS= read -r condition; do
        [ -z "$condition" ] || [[ "$text" == *"$condition"* ]] ||
            fail "$from does not give status $code for \"$condition\", as --help does"
    done < <(conditions_of "$code")
}

# The man page: the SYNOPSIS, the .TP items of OPTIONS and of EXIT STATUS, and each status's
# text up to the next item.
section() { awk -v name="$1" '/^\.SH / {on = ($0 == ".SH " name); next} on' "$man"; }
items() { awk '/^\.TP/ {getline; sub(/^\.B +/, ""); print}' | plain; }
same_items options "the man page's SYNOPSIS" "$options" \
    "$(section SYNOPSIS | plain | grep -oE -- '--[a-z]+' || true)"
same_items options "the man page's OPTIONS" "$options" "$(section OPTIONS | items)"
same_items "exit statuses" "the man page's EXIT STATUS" "$codes" "$(section 'EXIT STATUS' | items)"
for code in $codes; do
    check_conditions "the man page" "$code" "$(section 'EXIT STATUS' |
        awk -v code="$code" '/^\.(TP|PP|SH)/ {item = 0} item; /^\.B / && prev ~ /^\.TP/ {item = ($2 == code)} {prev = $0}')"
done

# The README: the rows of the two tables under "Options and exit status".
readme_part=$(awk '/^#+ / {on = ($0 ~ /^#+ Options and exit status$/); next} on' "$readme")
[ -n "$readme_part" ] || fail "the README has no part \"Options and exit status\""
same_items options "the README" "$options" \
    "$(grep -oE '^\| `--[a-z]+`' <<<"$readme_part" | grep -oE -- '--[a-z]+' || true)"
same_items "exit statuses" "the README" "$codes" \
    "$(grep -oE '^\| `[0-9]+` \|' <<<"$readme_part" | grep -oE '[0-9]+' || true)"
for code in $codes; do
    check_conditions "the README" "$code" "$(grep -E "^\\| \`$code\` \\|" <<<"$readme_part")"
done

[ "$failed" -eq 0 ] || exit 1
echo "usage: the README and the man page give the options ($(echo $options)) and the exit statuses ($(echo $codes)) as --help does"
