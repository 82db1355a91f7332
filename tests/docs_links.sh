#!/usr/bin/env bash
# Every link of the README and of docs/*.md to a file of the tree, or to a part of a page, leads
# somewhere: the file is there, and the part is a heading of that page (by GitHub's rule for
# headings' anchors: lower case, marks dropped, spaces as hyphens).
#   tests/docs_links.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
failed=0

anchors() {
    grep -E '^#+ ' "$1" | sed -E 's/^#+ +//' | tr '[:upper:]' '[:lower:]' |
        sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

for page in README.md docs/*.md; do
    dir=$(dirname "$page")
    while IFS= read -r link; do
        case "$link" in http://* | https://* | mailto:*) continue ;; esac
        file=${link%%#*}
        anchor=
        [[ "$link" == *'#'* ]] && anchor=${link#*#}
        target=$page
        if [ -n "$file" ]; then
            target=$dir/$file
            [ -e "$target" ] || { echo "$page: no file $file" >&2; failed=1; continue; }
        fi
        if [ -n "$anchor" ] && ! anchors "$target" | grep -qxF "$anchor"; then
            echo "$page: no heading for #$anchor in $target" >&2
            failed=1
        fi
    done < <(grep -oE '\]\([^)]+\)' "$page" | sed -E 's/^\]\(//; s/\)$//')
done
[ "$failed" -eq 0 ] || exit 1
echo "docs: every link of README.md and docs/*.md leads to a file and a heading there"
