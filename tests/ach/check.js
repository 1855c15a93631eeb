// Reads an ACH file that harbex orders wrote with the @ach/ach parser and
// checks it against the drafts the test made:
//   node check.js FILE ROUTING:CENTS ...
// Exits 1 with a line per fault.
'use strict';
const fs = require('fs');
const { Readable } = require('stream');
const ach = require('@ach/ach')();
const formats = require('@ach/ach/lib/transforms/formats');

const [file, ...drafts] = process.argv.slice(2);
const expected = drafts.map((d) => {
  const [routing, cents] = d.split(':');
  return { routing, cents: Number(cents) };
});
const faults = [];
const check = (ok, what) => { if (!ok) faults.push(what); };

const text = fs.readFileSync(file, 'latin1');
check(text.endsWith('\n'), 'the file does not end with a line feed');
const lines = text.split('\n');
lines.pop();
lines.forEach((line, i) =>
  check(line.length === 94, `record ${i + 1} has ${line.length} characters`));
check(lines.length % 10 === 0, `${lines.length} records: not whole blocks of ten`);

// Every field of every record against the parser's own field patterns.
function checkFields(line, format, name) {
  let at = 0;
  for (const field of format.fields) {
    const value = line.slice(at, at + field.length);
    at += field.length;
    if (field.pattern && !(field.optional && value.trim() === '')) {
      check(field.pattern.test(value),
            `${name} field ${field.name} '${value}' does not match ${field.pattern}`);
    }
    if (field.numeric) {
      check(/^ *\d+ *$/.test(value) || (field.optional && value.trim() === ''),
            `${name} field ${field.name} '${value}' is not numeric`);
    }
  }
  check(at === 94, `${name}: the parser's fields cover ${at} characters`);
}
const layouts = {
  '1': formats.fileHeader, '5': formats.batchHeader, '6': formats.WEB.entry,
  '8': formats.batchFooter, '9': formats.fileFooter,
};
let padding = false;
lines.forEach((line, i) => {
  if (/^9{94}$/.test(line) && padding) return;
  if (line[0] === '9') padding = true;
  const layout = layouts[line[0]];
  check(layout !== undefined, `record ${i + 1} has the unknown type '${line[0]}'`);
  if (layout) checkFields(line, layout, `record ${i + 1}`);
});
check(lines[0] && lines[0][0] === '1', 'the first record is no file header');

const parser = ach.getParser('ach');
parser.on('data', (parsed) => {
  const batches = parsed.batches || [];
  check(batches.length === 1, `${batches.length} batches, not one`);
  const batch = batches[0] || { entries: [], footer: {} };
  const footer = (parsed.file && parsed.file.footer) || {};
  check(batch.entryClassCode === 'WEB', `entry class ${batch.entryClassCode}`);
  check(batch.serviceClassCode === 225, `service class ${batch.serviceClassCode}`);
  const entries = batch.entries;
  check(entries.length === expected.length,
        `${entries.length} entries, expected ${expected.length}`);
  let hash = 0;
  let total = 0;
  let lastTrace = -1;
  expected.forEach((want, i) => {
    const e = entries[i] || {};
    const routing = String(e.receivingDFIIdentification).padStart(8, '0') +
                    String(e.checkDigit);
    check(routing === want.routing, `entry ${i + 1}: routing ${routing}, expected ${want.routing}`);
    check(e.transactionCode === '27', `entry ${i + 1}: transaction code ${e.transactionCode}`);
    check(e.amount === want.cents, `entry ${i + 1}: amount ${e.amount}, expected ${want.cents}`);
    check(e.traceNumber > lastTrace, `entry ${i + 1}: trace numbers do not ascend`);
    lastTrace = e.traceNumber;
    hash += Number(want.routing.slice(0, 8));
    total += want.cents;
  });
  hash %= 1e10;
  for (const [name, control] of [['batch control', batch.footer || {}],
                                 ['file control', footer]]) {
    check(control.entryAndAddendaCount === expected.length,
          `${name}: entry count ${control.entryAndAddendaCount}`);
    check(control.entryHash === hash, `${name}: entry hash ${control.entryHash}, expected ${hash}`);
    check(control.totalDebit === total, `${name}: total debit ${control.totalDebit}, expected ${total}`);
    check(control.totalCredit === 0, `${name}: total credit ${control.totalCredit}`);
  }
  check(footer.batchCount === 1, `file control: batch count ${footer.batchCount}`);
  check(footer.blockCount === lines.length / 10,
        `file control: block count ${footer.blockCount} for ${lines.length} records`);
  finish(true);
});
let done = false;
function finish(parsed) {
  if (done) return;
  done = true;
  if (!parsed) faults.push('the parser gave no file');
  if (faults.length) {
    faults.forEach((f) => console.error(`ach check: ${f}`));
    process.exit(1);
  }
  console.log(`ach check: ${expected.length} entries, ${lines.length / 10} blocks: all fields read back`);
}
parser.on('end', () => finish(false));
parser.on('error', (e) => { faults.push(`parser: ${e.message}`); finish(false); });
Readable.from([text]).pipe(parser);
