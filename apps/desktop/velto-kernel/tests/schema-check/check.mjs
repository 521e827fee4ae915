// Holds every published capability schema to the draft-07 meta-schema, compiles it, and checks
// real outputs and the documented example inputs against it.
// Usage: node check.mjs <schema_dump program>
import { execFileSync } from "node:child_process";
import Ajv from "ajv";

const dumper = process.argv[2];
if (!dumper) {
  console.error("usage: node check.mjs <schema_dump>");
  process.exit(2);
}
const doc = JSON.parse(execFileSync(dumper, [], { encoding: "utf8", timeout: 60000 }));

const ajv = new Ajv({ strict: true, allowUnionTypes: true, allErrors: true });
ajv.addFormat("int64", { type: "number", validate: (n) => Number.isInteger(n) });

let passed = 0;
let failed = 0;
function check(ok, what, detail) {
  if (ok) {
    passed += 1;
  } else {
    failed += 1;
    console.error(`FAIL ${what}${detail ? ": " + detail : ""}`);
  }
}

const validators = {};
const names = doc.specs.map((s) => s.name);
check(
  JSON.stringify(names) === JSON.stringify(["list_actions", "mark_conversation", "propose_action", "send_message"]),
  "capability names",
  names.join(","),
);
for (const spec of doc.specs) {
  for (const side of ["inputSchema", "outputSchema"]) {
    const schema = spec[side];
    const what = `${spec.name} ${side}`;
    check(schema.$schema === "http://json-schema.org/draft-07/schema#", `${what} names draft-07`);
    const metaOk = ajv.validateSchema(schema);
    check(metaOk, `${what} against the draft-07 meta-schema`, ajv.errorsText(ajv.errors));
    try {
      validators[`${spec.name}.${side}`] = ajv.compile(schema);
      check(true, `${what} compiles`);
    } catch (e) {
      check(false, `${what} compiles`, e.message);
    }
  }
}
// The MCP descriptors carry the same schemas.
for (const tool of doc.mcpTools) {
  check(ajv.validateSchema(tool.inputSchema), `${tool.name} tool inputSchema`, ajv.errorsText(ajv.errors));
  check(ajv.validateSchema(tool._meta.velto.outputSchema), `${tool.name} tool outputSchema`, ajv.errorsText(ajv.errors));
}

function validate(name, side, value) {
  const v = validators[`${name}.${side}`];
  if (!v) return [false, "no validator"];
  const ok = v(value);
  return [ok, ok ? "" : ajv.errorsText(v.errors)];
}

// Every output of a real run conforms to its published schema.
for (const s of doc.samples) {
  const [ok, why] = validate(s.capability, "outputSchema", s.output);
  check(ok, `${s.capability} output ${JSON.stringify(s.output).slice(0, 80)}`, why);
  const [inOk, inWhy] = validate(s.capability, "inputSchema", s.input);
  check(inOk, `${s.capability} input ${JSON.stringify(s.input)}`, inWhy);
}

// Documented inputs: what the schema admits and what it refuses.
const inputs = [
  ["send_message", { platform: "slack", conversationId: "C1", text: "hi" }, true],
  ["send_message", { platform: "slack", conversationId: "C1", type: "send", text: "hi", sourceMessageId: null }, true],
  ["send_message", { platform: "slack", conversationId: "C1" }, false],
  ["send_message", { platform: "slack", conversationId: "C1", text: "hi", extra: 1 }, false],
  ["propose_action", {}, true],
  ["propose_action", { type: "rsvp", sourceConversationId: "ev1", payload: "accepted" }, true],
  ["propose_action", { payload: 5 }, false],
  ["list_actions", { status: null }, true],
  ["list_actions", { limit: 1.5 }, false],
  ["list_actions", { foo: 1 }, false],
  ["mark_conversation", { platform: "x", conversationId: "y", status: "done" }, true],
  ["mark_conversation", { platform: "x", conversationId: "y", status: "Done" }, false],
  ["mark_conversation", {}, false],
];
for (const [name, input, expected] of inputs) {
  const [ok, why] = validate(name, "inputSchema", input);
  check(ok === expected, `${name} input ${JSON.stringify(input)} ${expected ? "admitted" : "refused"}`, why);
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
