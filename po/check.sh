#!/bin/sh
# Fails when a native text of the sources is missing from the template po/parvell-desktop.pot,
# or is not translated (or only fuzzily, or with other placeholders) in one of the translations
# that po/LINGUAS lists.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/po/extract.sh" "$work/sources.pot"
status=0
if [ -s "$work/sources.pot" ]; then
  if ! msgcmp --use-untranslated "$root/po/parvell-desktop.pot" "$work/sources.pot"; then
    echo "po/parvell-desktop.pot lacks texts of the sources: cmake --build build --target pot" >&2
    status=1
  fi
fi
for lang in $(grep -v '^#' "$root/po/LINGUAS"); do
  if ! msgcmp "$root/po/$lang.po" "$root/po/parvell-desktop.pot"; then
    echo "po/$lang.po does not translate every text of the template" >&2
    status=1
  fi
  python3 "$root/po/placeholders.py" "$root/po/$lang.po" || status=1
  stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$root/po/$lang.po" 2>&1)
  case "$stats" in
    *fuzzy*|*untranslated*) echo "po/$lang.po: $stats" >&2; status=1 ;;
  esac
done
exit $status
