// Independent check of the compiler's output: every sample is compiled with
// as1c and must be read back by the avm1-parser package without a single
// unknown or malformed action, with every branch landing on an action.
//
//   node independent_parse.mjs AS1C SAMPLE.as...
// A sample picks its SWF version with a first line "// swf-version: N".
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { Avm1Parser, parseCfg } from "avm1-parser";
import { ActionType } from "avm1-types/action-type";
import { CfgFlowType } from "avm1-types/cfg/cfg-flow-type";

const [as1c, ...samples] = process.argv.slice(2);
if (!as1c || samples.length === 0) {
  console.error("usage: node independent_parse.mjs AS1C SAMPLE.as...");
  process.exit(2);
}

// Linear walk: every record parses, branches land on record starts, and the
// block ends with exactly one End as its last byte.
function checkLinear(bytes, problems) {
  const parser = new Avm1Parser(bytes);
  const starts = new Set();
  const branches = [];
  let endSeen = false;
  while (parser.getBytePos() < bytes.length) {
    const at = parser.getBytePos();
    starts.add(at);
    let action;
    try {
      action = parser.readNext();
    } catch (e) {
      problems.push(`offset ${at}: ${e.message}`);
      return;
    }
    if (action.action === ActionType.Raw || action.action === ActionType.Error) {
      problems.push(`offset ${at}: unreadable action ${JSON.stringify(action)}`);
      return;
    }
    if (action.action === ActionType.End) {
      endSeen = parser.getBytePos() === bytes.length;
      if (!endSeen && at !== bytes.length - 1) {
        // An End inside the block is fine only as a function body's last byte
        // (not produced by the compiler) - flag anything else.
        problems.push(`offset ${at}: End before the end of the block`);
      }
    }
    if (action.action === ActionType.Jump || action.action === ActionType.If) {
      branches.push({ at, target: parser.getBytePos() + action.offset });
    }
  }
  starts.add(bytes.length);
  if (!endSeen) problems.push("block does not end with End");
  for (const b of branches) {
    if (!starts.has(b.target)) problems.push(`offset ${b.at}: branch to ${b.target}, not an action start`);
  }
}

function checkCfg(cfg, where, problems) {
  for (const block of cfg.blocks) {
    for (const action of block.actions) {
      if (action.action === ActionType.Raw || action.action === ActionType.Error) {
        problems.push(`${where}${block.label}: unreadable action`);
      }
      if (action.action === ActionType.DefineFunction || action.action === ActionType.DefineFunction2) {
        checkCfg(action.body, `${where}${action.name || "<anonymous>"}/`, problems);
      }
    }
    if (block.flow.type === CfgFlowType.Error) problems.push(`${where}${block.label}: flow error`);
    if (block.flow.type === CfgFlowType.With) checkCfg(block.flow.body, `${where}with/`, problems);
  }
}

const dir = mkdtempSync(join(tmpdir(), "avm1-parse-"));
let failed = 0;
try {
  for (const sample of samples) {
    const source = readFileSync(sample, "utf8");
    const m = /^\/\/ swf-version: (\d+)/.exec(source);
    const version = m ? m[1] : "5";
    const out = join(dir, basename(sample) + ".bin");
    const problems = [];
    try {
      execFileSync(as1c, ["--swf-version", version, "-o", out, sample], { stdio: ["ignore", "ignore", "pipe"] });
    } catch (e) {
      problems.push(`as1c failed: ${e.stderr}`);
    }
    if (problems.length === 0) {
      const bytes = new Uint8Array(readFileSync(out));
      checkLinear(bytes, problems);
      try {
        checkCfg(parseCfg(bytes), "", problems);
      } catch (e) {
        problems.push(`parseCfg: ${e.message}`);
      }
    }
    if (problems.length > 0) {
      failed++;
      console.error(`FAIL ${sample}\n  ${problems.join("\n  ")}`);
    } else {
      console.log(`ok   ${sample}`);
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed === 0 ? 0 : 1);
