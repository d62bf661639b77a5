// The sound cues shipped in public/se/ (made by scripts/make-sounds.sh), by name.
export const SOUND_FILES = {
  roundIntro: "/se/round_intro.mp3",
  countBeep: "/se/count_beep.mp3",
  phaseLocked: "/se/phase_locked.mp3",
  countGo: "/se/count_go.mp3",
  matchFound: "/se/match_found.mp3",
  cancel: "/se/cancel.mp3",
  error: "/se/error.mp3",
} as const;

export type SoundName = keyof typeof SOUND_FILES;
