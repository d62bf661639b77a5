// The arena server options of the desktop suite. run.sh starts the suite's server with them,
// and the latency benchmark its own (through tests/e2e/shared/arenaServer.mjs).

// Phases cut to fractions of a second so that a match runs in seconds; the lobby and picking
// waits stay long enough for a slow start of the app.
export const SHORT_PHASES = [
  "--ready-check-seconds", "300",
  "--picking-seconds", "120",
  "--first-round-lead-seconds", "0.2",
  "--result-phase-seconds", "0.3",
  "--play-start-seconds", "1",
  "--soft-ttl-seconds", "120",
  "--result-deadline-seconds", "30",
  "--match-ttl-seconds", "900",
  "--rejoin-seconds", "30",
  "--messages-per-second", "100",
];
