# Reads a dBase file with dbfread and prints as JSON on stdout its columns and
# its records twice: as dbfread reads their values and as the bytes of each
# column ({"fields": [{"name", "type", "width", "decimals"}], "records":
# [[values in column order], ...], "raw": [[hex of each column's bytes], ...]}).
# Numbers are numbers, no value null, dates YYYY-MM-DD. Texts are decoded as
# the .cpg file beside the dBase file names (as GDAL does), else as dbfread
# reads the code page mark; a .cpg that gives a Windows code page by its
# number ("1252") means that code page. Deleted records are left out, as
# dbfread leaves them.
# Usage: python3 read_dbfread_columns.py FILE.dbf
import json
import os
import sys

import dbfread


def encoding_of(dbf):
    cpg = os.path.splitext(dbf)[0] + ".cpg"
    if not os.path.exists(cpg):
        return None
    with open(cpg) as f:
        name = f.read().strip()
    return "cp" + name if name.isdigit() else name


def main():
    path = sys.argv[1]
    encoding = encoding_of(path)
    table = dbfread.DBF(path, encoding=encoding, load=True)
    raw = dbfread.DBF(path, encoding=encoding, raw=True, load=True)
    names = table.field_names
    json.dump(
        {
            "fields": [
                {"name": f.name, "type": f.type, "width": f.length, "decimals": f.decimal_count}
                for f in table.fields
            ],
            "records": [[row[name] for name in names] for row in table.records],
            "raw": [[row[name].hex() for name in names] for row in raw.records],
        },
        sys.stdout,
        default=str,
    )
    sys.stdout.write("\n")


main()
