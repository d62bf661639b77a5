// Sizes, percents and the progress bar of the gate screen.

const UNITS = [" KB", " MB", " GB"] as const;

// "--" for nothing usable; bytes below 1 KB; otherwise KB, MB or GB with one decimal below 100.
export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return "--";
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return (value < 100 ? value.toFixed(1) : value.toFixed(0)) + UNITS[unit];
}

// The share of a download done, in whole percent; "Finished" of a download of unknown size is 100.
export function downloadPercent(event: string, downloadedBytes: number, totalBytes: number | null): number | null {
  if (totalBytes !== null && totalBytes > 0) return Math.min(100, Math.round((downloadedBytes / totalBytes) * 100));
  return event === "Finished" ? 100 : null;
}

// Bar width in percent: a known percent (never thinner than 8 so that it stays visible), full
// while installing, else a third that pulses.
export function progressBarWidth(percent: number | null, installing: boolean): number {
  if (percent !== null && Number.isFinite(percent)) return Math.min(100, Math.max(8, percent));
  return installing ? 100 : 30;
}

// The right-hand text under the bar.
export function progressLabel(percent: number | null, installing: boolean): string {
  if (percent !== null && Number.isFinite(percent)) return `${percent}%`;
  return installing ? "Installing" : "Streaming";
}

// "75.3 MB / 150 MB", or just the downloaded size while the total is unknown.
export function progressSizes(downloadedBytes: number, totalBytes: number | null): string {
  const downloaded = formatBytes(downloadedBytes);
  return totalBytes === null ? downloaded : `${downloaded} / ${formatBytes(totalBytes)}`;
}
