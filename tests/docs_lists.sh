#!/usr/bin/env bash
# docs/TESTING.md names every package that ./test.sh installs and every ctest label of the
# suite, so that neither list drifts from what the run does.
#   tests/docs_lists.sh CTEST BUILD_DIR [SOURCE_DIR]
set -euo pipefail
ctest=$1 build=$2 source_dir=${3:-$(dirname "$0")/..}
page=$source_dir/docs/TESTING.md
failed=0

# The words after need_packages in test.sh, its continued lines joined.
packages=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$source_dir/test.sh" |
    grep -oE 'need_packages( +[^ )|;]+)+' | tr -s ' ' '\n' | grep -vx 'need_packages')
labels=$("$ctest" --test-dir "$build" --print-labels | awk '/^All Labels:/ {on = 1; next} on {print $1}')
[ -n "$packages" ] || { echo "no need_packages in test.sh" >&2; exit 1; }
[ -n "$labels" ] || { echo "ctest lists no label in $build" >&2; exit 1; }
for name in $packages; do
    grep -qF "\`$name\`" "$page" || { echo "docs/TESTING.md does not name the package $name" >&2; failed=1; }
done
for name in $labels; do
    grep -qF "\`$name\`" "$page" || { echo "docs/TESTING.md does not name the label $name" >&2; failed=1; }
done
[ "$failed" -eq 0 ] || exit 1
echo "docs: docs/TESTING.md names the $(wc -w <<<"$packages") packages of ./test.sh and the $(wc -w <<<"$labels") labels"
