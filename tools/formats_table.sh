#!/bin/sh
# The README's table of the machines data/KVFORMS.DEF covers, made from the
# file's maker headings ("NOTE ---- maker ----") and BEGIN lines.
#   tools/formats_table.sh            print the table
#   tools/formats_table.sh README.md  put it between the README's markers
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

table() {
    tr -d '\r' <"$root/data/KVFORMS.DEF" | awk '
        BEGIN { print "| maker | format | diskette |"; print "|---|---|---|" }
        /^NOTE ---- .* ----$/ { maker = substr($0, 11, length($0) - 15); next }
        /^BEGIN / {
            name = $2
            description = $0
            sub(/^BEGIN +[^ ]+ +/, "", description)
            printf "| %s | %s | %s |\n", maker, name, description
        }'
}

if [ $# -eq 0 ]; then
    table
    exit 0
fi

readme=$1
start='<!-- machines table: tools/formats_table.sh README.md -->'
end='<!-- end of machines table -->'
grep -qxF "$start" "$readme" && grep -qxF "$end" "$readme" || {
    echo "$readme has no machines table markers" >&2
    exit 1
}
new=$(mktemp)
trap 'rm -f "$new" "$new.table"' EXIT
table >"$new.table"
awk -v start="$start" -v end="$end" -v table="$new.table" '
    $0 == start { print; while ((getline line < table) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0 }
    !skipping { print }' "$readme" >"$new"
cat "$new" >"$readme"
