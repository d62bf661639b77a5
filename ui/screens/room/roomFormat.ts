// Small display rules the room screens share: clock texts, the shortened room id, the hidden join
// code, colour classes of difficulties and timers.
import type { DifficultyLetter, RoundPhase } from "../../arena/match/viewModel";

export const ROOM_ID_VISIBLE_LENGTH = 18;
export const BPL_REGULATION = "3 STAGES";
// Below this many seconds the lobby timer turns to the alert colour and pulses.
export const LOBBY_TIMER_ALERT_BELOW = 60;

// "m:ss": minutes written plainly, seconds always two digits.
export function formatClock(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// Array.from walks code points, so an id is never cut inside a surrogate pair.
export function shortRoomId(roomId: string): string {
  const characters = Array.from(roomId);
  return characters.length > ROOM_ID_VISIBLE_LENGTH
    ? `${characters.slice(0, ROOM_ID_VISIBLE_LENGTH).join("")}…`
    : roomId;
}

export function maskedJoinCode(joinCode: string): string {
  return "*".repeat(Array.from(joinCode).length);
}

export function lobbyTimerAlert(seconds: number): boolean {
  return seconds < LOBBY_TIMER_ALERT_BELOW;
}

export const DIFFICULTY_LETTERS = ["B", "N", "H", "A", "L"] as const;

// Class suffix of a difficulty colour; anything unrecognised is drawn in slate.
export function difficultyTone(letter: DifficultyLetter | string): string {
  return (DIFFICULTY_LETTERS as readonly string[]).includes(letter) ? `diff-${letter.toLowerCase()}` : "diff-none";
}

export function phaseTone(phase: RoundPhase): string {
  return phase === "MUSIC_SELECT" ? "tone-cyan" : phase === "PLAY_START" ? "tone-amber" : "tone-red tone-pulse";
}

// The chart search dialog's time box: cyan above 30 s, amber from 30 down to 11, red and pulsing
// from 10 s on.
export function timeLeftTone(seconds: number): string {
  if (seconds > 30) return "tone-cyan";
  if (seconds > 10) return "tone-amber";
  return "tone-red tone-pulse";
}

export function hasText(value: string | null | undefined): value is string {
  return typeof value === "string" && value.trim() !== "";
}
