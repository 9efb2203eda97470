#!/usr/bin/env bash
# The example project's job, for scripts/run-example.sh (and its test):
#
#   scripts/example-job.sh <korvane program> <examples folder>
#
# In the examples folder (the data folder of the project "invoices"):
# 1. the one-shot conversion of each invoice in xml/ into JSON and SQL files
#    in out/;
# 2. the main job: the batch run over a source table listing the invoices,
#    into a SQLite database (out/invoices.db, made afresh here, the source
#    table and the target tables in one file); the rows it loaded are printed
#    table by table.
set -euo pipefail
korvane="$(realpath "$1")"
cd "$2"
mkdir -p out
for xml in "$PWD"/xml/*.xml; do
  for format in json sql; do
    "$korvane" -proj=invoices -noui -input="$xml" -format="$format" -output="$PWD/out" | grep -E '^(Generated|\[ERROR\])'
  done
done
echo "Output files:"
ls -1 "$PWD"/out/*.json "$PWD"/out/*.sql

# The database of the batch run: the source table of XML files (paths under
# the project's root-xml-folder "xml") and the target tables with the unique
# keys of the project's upserts.
db=out/invoices.db
rm -f "$db"
{
  cat <<'SQL'
CREATE TABLE xml_files (id INTEGER PRIMARY KEY, xml_path varchar(255) NOT NULL,
                        parsing_status varchar(20), processed_date varchar(20));
CREATE TABLE main (id varchar(36), number varchar(20) PRIMARY KEY, issued varchar(10),
                   customer varchar(200), currency varchar(3), total REAL);
CREATE TABLE lines (number varchar(20) NOT NULL, item_number INTEGER NOT NULL, sku varchar(40),
                    description varchar(255), qty INTEGER, price REAL, UNIQUE (number, item_number));
CREATE TABLE notes (number varchar(20) NOT NULL, item_number INTEGER NOT NULL, text varchar(255),
                    UNIQUE (number, item_number));
SQL
  id=0
  for xml in xml/*.xml; do
    id=$((id + 1))
    name="${xml#xml/}"
    echo "INSERT INTO xml_files (id, xml_path) VALUES ($id, '${name//\'/\'\'}');"
  done
} | sqlite3 "$db"

echo
echo "Batch run over the source table xml_files into $db:"
status=0
"$korvane" -proj=invoices -noui -start >out/batch.log 2>&1 || status=$?
grep -E '^(Reading|Generation|\[SUCCESS\]|\[ERROR\]|\[WARNING\])' out/batch.log | grep -v -e '^\[ERROR\] No files for processing' -e '^\[WARNING\] UI disabled' | uniq || true
if ((status != 0)); then
  echo "The batch run ended with status $status (see out/batch.log in the examples folder)" >&2
  exit "$status"
fi

# Prints a table's rows under its name and count.
show() {
  echo
  echo "$1 ($(sqlite3 "$db" "SELECT count(*) FROM $1") rows):"
  sqlite3 -header -column "$db" "$2"
}
echo
echo "Rows loaded, table by table:"
show main "SELECT number, issued, customer, currency, total FROM main ORDER BY number"
show lines "SELECT number, item_number, sku, description, qty, price FROM lines ORDER BY number, item_number"
show notes "SELECT number, item_number, text FROM notes ORDER BY number, item_number"
echo
echo "Processed marks in the source table:"
show xml_files "SELECT id, xml_path, parsing_status, processed_date FROM xml_files ORDER BY id"
