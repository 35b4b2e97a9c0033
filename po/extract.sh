#!/bin/sh
# Writes the template of the native texts from the sources to $1 (default po/parvell-desktop.pot).
# The keywords are those of src/common/i18n.h.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/po/parvell-desktop.pot}
cd "$root"
find src -name '*.cpp' -o -name '*.h' | LC_ALL=C sort |
  xgettext --from-code=UTF-8 --language=C++ --keyword=tr --keyword=tr_n:1,2 --keyword=N_ \
    --add-comments=TRANSLATORS: --sort-by-file --add-location=file --no-wrap \
    --package-name=parvell-desktop --files-from=- -o "$out.new"
# Without the date of the run, the template changes only when a text does (fewer conflicts
# between branches that each add texts).
grep -v '^"POT-Creation-Date: ' "$out.new" >"$out"
rm -f "$out.new"
