// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { matchRulesCases } from "../matchRulesCases";
import type { RoomPlayer } from "../protocol";
import { player } from "../testSnapshots";

const SystemCollator = Intl.Collator;

// The machine's locale as the default of Intl: a collator made without a locale gets this one.
function systemLocale(locale: string): void {
  const Collator = function (locales?: string | string[], options?: Intl.CollatorOptions) {
    return new SystemCollator(locales ?? locale, options);
  } as unknown as typeof Intl.Collator;
  Collator.supportedLocalesOf = SystemCollator.supportedLocalesOf;
  Intl.Collator = Collator;
}

afterEach(() => {
  Intl.Collator = SystemCollator;
});

// players.ts loaded afresh under the given system locale.
async function playersUnder(locale: string) {
  systemLocale(locale);
  vi.resetModules();
  return import("./players");
}

const slotCases = matchRulesCases().filter((c) => c.name.startsWith("Slots:"));

describe("slot order is the server's on every machine", () => {
  it.each(["cs-CZ", "tr-TR", "da-DK", "lt-LT", "et-EE", "en-US", "ja-JP"])("under %s", async (locale) => {
    const { sortMembers } = await playersUnder(locale);
    for (const c of slotCases) {
      const players: RoomPlayer[] = c.players.map((p) => ({ ...player(p.id, p.id === c.host ? "HOST" : "GUEST"), display_name: p.name }));
      expect(sortMembers({ host_player_id: c.host, players }).map((p) => p.player_id), c.name).toEqual(c.expect.slots);
    }
  });

  it("a Czech machine still gives CHIP slot 2 and DAVE slot 3, as the server plans the rounds", async () => {
    const { slotMembers } = await playersUnder("cs-CZ");
    const members = [player("h", "HOST"), player("d", "GUEST"), player("c", "GUEST")];
    members[0]!.display_name = "ZZ";
    members[1]!.display_name = "DAVE";
    members[2]!.display_name = "CHIP";
    const room = { host_player_id: "h", players: members, settings: { mode: "ARENA" } } as Parameters<typeof slotMembers>[0];
    expect(slotMembers(room, "h").map((m) => m?.displayName ?? null)).toEqual(["ZZ", "CHIP", "DAVE", null]);
  });
});
