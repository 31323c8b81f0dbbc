// Reads a JSON list of jobs on standard input, each {table, copies, marker}
// with texts in base64, and writes for each what the reference JSON5 reader
// makes of it: {parsed, table, twice, reason, copies}. `table` is whether
// the text is a resource table: one list of entries (objects whose Metadata
// object has a numeric Species), every element of it an entry, and no entry
// anywhere else. `twice` is whether an object has a key twice, which the
// reader keeps the last of: it defines each member on its object, and a
// member defined on an object that has it already is a key met again.
// Each of `copies` is [place, text]: the verdict is whether that text is
// the table with `marker` put in its entry list at `place`.
// Needs the json5 package on NODE_PATH.
"use strict";
const JSON5 = require("json5");

function isObject(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

function isEntry(e) {
  return isObject(e) && isObject(e.Metadata) &&
         typeof e.Metadata.Species === "number";
}

// The table's list of entries, or null when it is no table.
function entryList(value) {
  const lists = [];
  let misplaced = false;
  (function visit(v, insideElement) {
    if (Array.isArray(v)) {
      let entries = 0;
      for (const e of v) {
        if (isEntry(e)) {
          entries++;
          if (insideElement) misplaced = true;
        }
        visit(e, insideElement || isObject(e));
      }
      if (entries > 0) {
        lists.push(v);
        if (entries !== v.length) misplaced = true;
      }
    } else if (isObject(v)) {
      for (const key of Object.keys(v)) visit(v[key], insideElement);
    }
  })(value, false);
  return !misplaced && lists.length === 1 ? lists[0] : null;
}

function decode(text) {
  return Buffer.from(text, "base64").toString("utf8");
}

let keyTwice = false;
const define = Object.defineProperty;
Object.defineProperty = function(object, key, descriptor) {
  if (Object.prototype.hasOwnProperty.call(object, key)) keyTwice = true;
  return define(object, key, descriptor);
};

function parse(text) {
  keyTwice = false;
  try {
    const value = JSON5.parse(decode(text));
    return {ok: true, value: value, twice: keyTwice};
  } catch (e) {
    return {ok: false, reason: String(e.message)};
  }
}

let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => { input += chunk; });
process.stdin.on("end", () => {
  const verdicts = JSON.parse(input).map((job) => {
    const table = parse(job.table);
    const entries = table.ok ? entryList(table.value) : null;
    const verdict = {parsed: table.ok, table: entries !== null,
                     twice: Boolean(table.twice), reason: table.reason || ""};
    if (job.copies) {
      const marker = JSON.stringify(JSON5.parse(decode(job.marker)));
      verdict.copies = job.copies.map(([place, text]) => {
        const copy = parse(text);
        const list = copy.ok ? entryList(copy.value) : null;
        if (list === null || entries === null ||
            list.length !== entries.length + 1 ||
            JSON.stringify(list[place]) !== marker) {
          return false;
        }
        list.splice(place, 1);
        return JSON.stringify(copy.value) === JSON.stringify(table.value);
      });
    }
    return verdict;
  });
  process.stdout.write(JSON.stringify(verdicts));
});
