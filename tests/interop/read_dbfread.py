# Reads a dBase file with dbfread and prints its records as JSON on stdout:
# {"fields": [names], "records": [[values in column order], ...]}, numbers as
# numbers, no value as null, texts as dbfread decodes them.
# Usage: python3 read_dbfread.py FILE.dbf
import json
import sys

import dbfread


def main():
    table = dbfread.DBF(sys.argv[1], load=True)
    records = [[row[name] for name in table.field_names] for row in table.records]
    json.dump({"fields": table.field_names, "records": records}, sys.stdout, default=str)
    sys.stdout.write("\n")


main()
