import { afterEach, describe, expect, it } from "vitest";
import {
  CLONE_FAILED,
  ENCODE_FAILED,
  NO_CANVAS_CONTEXT,
  RENDER_FAILED,
  visualCapture,
  VisualCaptureError,
  type CaptureEnvironment,
} from "./visualCapture";

// The page's own DOM and styles (jsdom); the image, canvas and download pieces, which jsdom does
// not have, are recorded instead.
function environment(overrides: Partial<CaptureEnvironment> = {}) {
  const log = {
    created: [] as string[],
    revoked: [] as string[],
    loaded: [] as string[],
    canvas: null as { width: number; height: number } | null,
    drawing: [] as string[],
    downloads: [] as Array<[string, string]>,
  };
  const env: CaptureEnvironment = {
    getComputedStyle: (element) => window.getComputedStyle(element),
    devicePixelRatio: 1,
    createObjectURL: () => {
      const url = `blob:capture-${log.created.length + 1}`;
      log.created.push(url);
      return url;
    },
    revokeObjectURL: (url) => log.revoked.push(url),
    loadImage: async (url) => {
      log.loaded.push(url);
      return {} as CanvasImageSource;
    },
    createCanvas: (width, height) => {
      log.canvas = { width, height };
      return {
        width,
        height,
        getContext: () => ({
          scale: (x: number, y: number) => log.drawing.push(`scale ${x} ${y}`),
          drawImage: (_image: unknown, x: number, y: number, w: number, h: number) => log.drawing.push(`draw ${x} ${y} ${w} ${h}`),
        }),
      } as unknown as HTMLCanvasElement;
    },
    encodePng: async () => new Blob(["png"], { type: "image/png" }),
    download: (url, fileName) => log.downloads.push([url, fileName]),
    ...overrides,
  };
  return { env, log };
}

function target(width = 100.2, height = 50.5): HTMLElement {
  const root = document.createElement("div");
  root.id = "visual-capture-root";
  root.innerHTML = `<section><p class="accent">ルーム 1</p><span>two</span></section>`;
  document.body.appendChild(root);
  const style = document.createElement("style");
  style.textContent = ".accent { color: rgb(34, 211, 238); font-weight: 700; }";
  document.head.appendChild(style);
  root.getBoundingClientRect = () => ({ width, height, x: 0, y: 0, top: 0, left: 0, right: width, bottom: height, toJSON: () => ({}) });
  return root;
}

function svgOf(url: string): string {
  expect(url.startsWith("data:image/svg+xml;charset=utf-8,")).toBe(true);
  return decodeURIComponent(url.slice(url.indexOf(",") + 1));
}

afterEach(() => {
  document.body.innerHTML = "";
  document.head.innerHTML = "";
});

describe("visualCapture", () => {
  it("draws the element with its computed styles into a PNG offered under the file name", async () => {
    const { env, log } = environment({ devicePixelRatio: 2.7 });
    const element = target();
    await visualCapture(element, "arena-final.png", env);

    const svg = svgOf(log.loaded[0]!);
    expect(svg).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="101" height="51"/);
    expect(svg).toContain('<foreignObject x="0" y="0" width="100%" height="100%">');
    // The stylesheet's rule reaches the picture as the paragraph's own inline style.
    const paragraph = new DOMParser().parseFromString(svg, "image/svg+xml").querySelector("p")!;
    expect(paragraph.getAttribute("style")).toContain("color: rgb(34, 211, 238)");
    expect(paragraph.textContent).toBe("ルーム 1");
    // The page itself is left as it was.
    expect(element.querySelector("p")!.getAttribute("style")).toBeNull();

    expect(log.canvas).toEqual({ width: 202, height: 102 });
    expect(log.drawing).toEqual(["scale 2 2", "draw 0 0 101 51"]);
    expect(log.downloads).toEqual([["blob:capture-1", "arena-final.png"]]);
    expect(log.revoked).toEqual(log.created);
  });

  it.each([
    [undefined, 1],
    [0.5, 1],
    [Number.NaN, 1],
    [3, 3],
  ])("scales by the whole device pixel ratio: %s gives %d", async (ratio, scale) => {
    const { env, log } = environment({ devicePixelRatio: ratio });
    await visualCapture(target(10, 20), "x.png", env);
    expect(log.canvas).toEqual({ width: 10 * scale, height: 20 * scale });
  });

  const failures: Array<[string, string, (element: HTMLElement) => Partial<CaptureEnvironment>]> = [
    [
      "the clone is not an element",
      CLONE_FAILED,
      (element) => {
        element.cloneNode = () => document.createTextNode("flat");
        return {};
      },
    ],
    ["the image does not load", RENDER_FAILED, () => ({ loadImage: async () => Promise.reject(new Error("decode")) })],
    [
      "the canvas has no 2D context",
      NO_CANVAS_CONTEXT,
      () => ({ createCanvas: (w, h) => Object.assign(document.createElement("canvas"), { width: w, height: h, getContext: () => null }) }),
    ],
    ["the encoder gives nothing", ENCODE_FAILED, () => ({ encodePng: async () => null })],
    ["the encoder throws", ENCODE_FAILED, () => ({ encodePng: async () => Promise.reject(new DOMException("tainted", "SecurityError")) })],
  ];

  it.each(failures)("fails when %s, offers nothing and releases its URLs", async (_case, message, arrange) => {
    const element = target();
    const { env, log } = environment(arrange(element));
    const failure = visualCapture(element, "x.png", env);
    await expect(failure).rejects.toThrow(message);
    await expect(failure).rejects.toBeInstanceOf(VisualCaptureError);
    expect(log.downloads).toEqual([]);
    expect(log.revoked).toEqual(log.created);
  });
});
