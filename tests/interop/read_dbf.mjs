// Reads a dBase file with dbffile in its strict mode and prints, as JSON on
// stdout, the header, the column descriptors and every record, deleted ones
// included and marked, each record's values in column order:
//   numbers as numbers ("NaN" or "Infinity" as text), texts as dbffile returns
//   them (latin-1, trailing blanks dropped), logicals as true/false, dates as
//   "YYYY-MM-DD" ("Invalid Date" when the text is no date), no value as null.
// Usage: node read_dbf.mjs FILE.dbf
import { DBFFile, DELETED } from 'dbffile';

function plain(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : String(value);
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? 'Invalid Date' : value.toISOString().slice(0, 10);
  return value;
}

async function main() {
  const [path] = process.argv.slice(2);
  if (!path) throw new Error('usage: node read_dbf.mjs FILE.dbf');
  const dbf = await DBFFile.open(path, { includeDeletedRecords: true });
  const fields = dbf.fields.map(f => ({ name: f.name, type: f.type, size: f.size, decimalPlaces: f.decimalPlaces }));
  const records = [];
  for (;;) {
    const batch = await dbf.readRecords(1000);
    if (batch.length === 0) break;
    for (const r of batch) records.push({ deleted: r[DELETED] === true, values: dbf.fields.map(f => plain(r[f.name])) });
  }
  const out = {
    recordCount: dbf.recordCount,
    dateOfLastUpdate: plain(dbf.dateOfLastUpdate),
    fields,
    records,
  };
  process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch(err => {
  process.stderr.write(`read_dbf: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
