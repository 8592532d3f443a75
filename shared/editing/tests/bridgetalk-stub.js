// Runs a bridge script the way the scripting host would, with a BridgeTalk that delivers the message body to a
// stand-in application object, and prints what arrived as JSON: the message target, the number of waits and each
// call with its argument.
'use strict';
const fs = require('fs');

const received = [];
const record = (method) => (argument) => { received.push([method, argument]); return 'done'; };
globalThis.app = {
  openFCPXML: record('openFCPXML'),
  openDocument: record('openDocument'),
  project: { exportFinalCutProXML: record('project.exportFinalCutProXML') },
};
let sleeps = 0;
globalThis.$ = { sleep: () => { sleeps += 1; } };

let pending = [];
function BridgeTalk() {}
BridgeTalk.pump = function () {
  const due = pending;
  pending = [];
  due.forEach((deliver) => deliver());
};
BridgeTalk.prototype.send = function () {
  const message = this;
  const result = (0, eval)(message.body);
  pending.push(() => message.onResult({ body: String(result) }));
  return true;
};
globalThis.BridgeTalk = BridgeTalk;

(0, eval)(fs.readFileSync(process.argv[2], 'utf8'));
process.stdout.write(JSON.stringify({ target: globalThis.message.target, sleeps, received }));
