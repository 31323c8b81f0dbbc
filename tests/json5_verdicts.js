// Reads a JSON list of texts on standard input and writes, for each, what
// the reference JSON5 reader makes of it: [true, value] or [false, reason].
// Needs the json5 package on NODE_PATH.
"use strict";
const JSON5 = require("json5");

let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => { input += chunk; });
process.stdin.on("end", () => {
  const verdicts = JSON.parse(input).map((text) => {
    try {
      return [true, JSON5.parse(text)];
    } catch (e) {
      return [false, String(e.message)];
    }
  });
  process.stdout.write(JSON.stringify(verdicts));
});
