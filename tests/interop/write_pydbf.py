# Writes two dBase files with python-dbf into the folder given:
#   db3.dbf  dBase III, code page 1252 (mark 0x03): text with accents, dates,
#            logicals, numbers with decimals and without, a record of no
#            values and a record marked deleted (the second);
#   fox.dbf  FoxPro with memo (version byte 0xF5; its memo text in fox.fpt),
#            code page 850 (mark 0x02): a float (F) column and a memo column.
#            python-dbf gives a FoxPro file without memo columns version byte
#            0, which no reader takes, hence the memo.
# Usage: python3 write_pydbf.py FOLDER
import datetime
import os
import sys

import dbf


def write(path, columns, kind, codepage, rows, deleted=()):
    table = dbf.Table(path, columns, dbf_type=kind, codepage=codepage)
    table.open(dbf.READ_WRITE)
    for row in rows:
        table.append(row)
    for n in deleted:
        dbf.delete(table[n])
    table.close()


def main():
    folder = sys.argv[1]
    write(
        os.path.join(folder, "db3.dbf"),
        "name C(20); born D; alive L; amount N(10,2); count N(5,0)",
        "db3",
        "cp1252",
        [
            ("Zoë", datetime.date(1999, 12, 31), True, -12.5, -7),
            ("gone", datetime.date(2000, 1, 1), False, 1.0, 1),
            ("Ana", None, None, None, None),
            ("Émile", datetime.date(2024, 2, 29), False, 12345.67, 42),
        ],
        deleted=[1],
    )
    write(
        os.path.join(folder, "fox.dbf"),
        "name C(12); rate F(12,4); born D; ok L; qty N(4,0); note M",
        "fp",
        "cp850",
        [
            ("Ça va", 3.25, datetime.date(1970, 1, 1), True, -5, "first note"),
            ("x", -0.0625, datetime.date(2038, 1, 19), False, 9999, "second note"),
        ],
    )


main()
