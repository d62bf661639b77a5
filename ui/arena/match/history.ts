// The "Match History" columns of both screens, newest round first.
import type { RoundResultRow } from "./roundResults";
import type { ArenaHistoryEntry, BplHistoryEntry, SlotMember } from "./viewModel";

function slotOf(members: ReadonlyArray<SlotMember | null>, playerId: string | undefined): number | null {
  if (playerId === undefined) return null;
  const index = members.findIndex((member) => member?.playerId === playerId);
  return index < 0 ? null : index + 1;
}

// Rounds in which somebody has a figure; each slot shows its points, else its metric, else 0.
export function arenaHistory(rows: readonly RoundResultRow[], members: ReadonlyArray<SlotMember | null>): ArenaHistoryEntry[] {
  return rows
    .filter((row) => row.results.some((entry) => entry.metricValue !== null || entry.arenaPoints !== null))
    .map((row) => ({
      roundIndex: row.roundIndex,
      roundNumber: row.roundIndex + 1,
      title: row.title,
      cells: members.map((member) => {
        const entry = member ? row.results.find((result) => result.playerId === member.playerId) : undefined;
        return entry?.arenaPoints ?? entry?.metricValue ?? 0;
      }),
      winnerSlot: slotOf(members, row.winnerPlayerIds[0]),
    }))
    .reverse();
}

// Stages in which a player has a metric (a lone metric wins its stage); a stage without winner is a draw.
export function bplHistory(rows: readonly RoundResultRow[], members: ReadonlyArray<SlotMember | null>): BplHistoryEntry[] {
  return rows
    .filter((row) => row.results[0]?.metricValue != null || row.results[1]?.metricValue != null)
    .map((row): BplHistoryEntry => {
      const valueOf = (member: SlotMember | null | undefined) =>
        (member ? row.results.slice(0, 2).find((result) => result.playerId === member.playerId)?.metricValue : null) ?? null;
      const winner = slotOf(members, row.winnerPlayerIds[0]);
      return {
        roundIndex: row.roundIndex,
        roundNumber: row.roundIndex + 1,
        title: row.title,
        values: [valueOf(members[0]), valueOf(members[1])],
        winnerSlot: winner === 1 || winner === 2 ? winner : null,
      };
    })
    .reverse();
}
