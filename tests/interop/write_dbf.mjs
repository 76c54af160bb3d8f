// Writes a new dBase III file with dbffile from a JSON description:
//   { "fields": [{"name": "NAME", "type": "C", "size": 10, "decimalPlaces": 0}, ...],
//     "records": [[value, ...], ...] }
// each record's values in column order: texts for "C", numbers for "N",
// true/false for "L", "YYYY-MM-DD" for "D" (a date in UTC), null for no value.
// Usage: node write_dbf.mjs DESCRIPTION.json OUT.dbf   (OUT.dbf must not exist)
import { readFile } from 'node:fs/promises';
import { DBFFile } from 'dbffile';

async function main() {
  const [descPath, outPath] = process.argv.slice(2);
  if (!descPath || !outPath) throw new Error('usage: node write_dbf.mjs DESCRIPTION.json OUT.dbf');
  const desc = JSON.parse(await readFile(descPath, 'utf8'));
  const fields = desc.fields.map(f => ({ name: f.name, type: f.type, size: f.size, decimalPlaces: f.decimalPlaces || 0 }));
  const records = desc.records.map(values => {
    if (values.length !== fields.length) throw new Error(`a record has ${values.length} values for ${fields.length} columns`);
    const record = {};
    fields.forEach((f, i) => {
      const v = values[i];
      record[f.name] = f.type === 'D' && v !== null ? new Date(`${v}T00:00:00Z`) : v;
    });
    return record;
  });
  const dbf = await DBFFile.create(outPath, fields, { fileVersion: 0x03 });
  await dbf.appendRecords(records);
}

main().catch(err => {
  process.stderr.write(`write_dbf: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
