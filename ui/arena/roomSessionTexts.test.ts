// @vitest-environment node
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { pickRejectionText } from "./roomSessionTexts";

const serverSource = (name: string) => readFileSync(fileURLToPath(new URL(`../../server/src/${name}`, import.meta.url)), "utf8");

// The reasons the arena server puts into PICK_REJECTED: the pick handler's own refusals and the
// pick rule's. Read from its sources, so that a reason added there without words here fails.
function serverPickRefusals(): string[] {
  const machine = serverSource("room_machine.cpp");
  const handler = machine.slice(machine.indexOf("RoomMachine::on_pick"), machine.indexOf("RoomMachine::freeze_picks"));
  const rules = serverSource("room_rules.cpp");
  const rule = rules.slice(rules.indexOf("pick_refusal("), rules.indexOf("void apply_pick"));
  const reasons = [
    ...[...handler.matchAll(/reject\("([A-Z_]+)"\)/g)].map((m) => m[1]!),
    ...[...rule.matchAll(/return "([A-Z_]+)"/g)].map((m) => m[1]!),
  ];
  return [...new Set(reasons)].sort();
}

describe("pick rejection texts", () => {
  it("finds the server's refusals", () => {
    expect(serverPickRefusals()).toEqual(
      expect.arrayContaining(["CHART_NOT_FOUND", "DUPLICATE_PICK", "INVALID_STATE", "NOT_YOUR_TURN", "PLAY_STYLE_MISMATCH"]),
    );
  });

  it.each(serverPickRefusals())("says %s in words, not as its code", (reason) => {
    const text = pickRejectionText(reason);
    // The general sentence names the code; a reason of the server's gets a sentence of its own.
    expect(text).not.toContain(reason);
  });

  it("names an unknown reason's code in a general sentence", () => {
    expect(pickRejectionText("NEW_RULE")).toBe("The server refused this pick (NEW_RULE).");
  });
});
