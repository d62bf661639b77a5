import { describe, expect, it } from "vitest";
import { downloadPercent, formatBytes, progressBarWidth, progressLabel, progressSizes } from "./updateFormats";

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

describe("formatBytes", () => {
  it.each([
    [null, "--"],
    [undefined, "--"],
    [Number.NaN, "--"],
    [Number.POSITIVE_INFINITY, "--"],
    [-1, "--"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [99.94 * KB, "99.9 KB"],
    [100 * KB, "100 KB"],
    [1023 * KB, "1023 KB"],
    [MB, "1.0 MB"],
    [75.3 * MB, "75.3 MB"],
    [150 * MB, "150 MB"],
    [2.5 * GB, "2.5 GB"],
    [3000 * GB, "3000 GB"],
  ])("%s bytes → %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("downloadPercent", () => {
  it.each([
    { event: "Progress", downloaded: 0, total: 1000, percent: 0 },
    { event: "Progress", downloaded: 333, total: 1000, percent: 33 },
    { event: "Progress", downloaded: 335, total: 1000, percent: 34 },
    { event: "Progress", downloaded: 1500, total: 1000, percent: 100 },
    { event: "Progress", downloaded: 10, total: null, percent: null },
    { event: "Started", downloaded: 0, total: 0, percent: null },
    { event: "Finished", downloaded: 10, total: null, percent: 100 },
    { event: "Finished", downloaded: 0, total: 0, percent: 100 },
  ])("$event $downloaded / $total → $percent", ({ event, downloaded, total, percent }) => {
    expect(downloadPercent(event, downloaded, total)).toBe(percent);
  });
});

describe("progress bar and texts", () => {
  it.each([
    { percent: 0, installing: false, width: 8, label: "0%" },
    { percent: 50, installing: false, width: 50, label: "50%" },
    { percent: 100, installing: true, width: 100, label: "100%" },
    { percent: null, installing: false, width: 30, label: "Streaming" },
    { percent: null, installing: true, width: 100, label: "Installing" },
  ])("percent $percent, installing $installing", ({ percent, installing, width, label }) => {
    expect(progressBarWidth(percent, installing)).toBe(width);
    expect(progressLabel(percent, installing)).toBe(label);
  });

  it.each([
    { downloaded: 75.3 * MB, total: 150 * MB, text: "75.3 MB / 150 MB" },
    { downloaded: 512, total: null, text: "512 B" },
    { downloaded: 0, total: 0, text: "0 B / 0 B" },
  ])("sizes $text", ({ downloaded, total, text }) => {
    expect(progressSizes(downloaded, total)).toBe(text);
  });
});
