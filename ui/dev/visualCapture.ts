// Writes an element of the page to a PNG file without any help from the shell: the element is
// cloned with its computed styles inlined, drawn through an SVG foreign object onto a canvas and
// offered as a download.

export const CLONE_FAILED = "Failed to clone capture target.";
export const RENDER_FAILED = "Failed to render visual capture image.";
export const NO_CANVAS_CONTEXT = "Canvas 2D context is unavailable.";
export const ENCODE_FAILED = "Failed to encode PNG.";

// The browser pieces a capture uses; tests hand in their own where the test page has none.
export interface CaptureEnvironment {
  getComputedStyle(element: Element): CSSStyleDeclaration;
  devicePixelRatio: number | undefined;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  loadImage(url: string): Promise<CanvasImageSource>;
  createCanvas(width: number, height: number): HTMLCanvasElement;
  encodePng(canvas: HTMLCanvasElement): Promise<Blob | null>;
  download(url: string, fileName: string): void;
}

export function browserCaptureEnvironment(): CaptureEnvironment {
  return {
    getComputedStyle: (element) => window.getComputedStyle(element),
    devicePixelRatio: window.devicePixelRatio,
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    loadImage: (url) =>
      new Promise((resolve, reject) => {
        const image = new Image();
        image.onload = () => resolve(image);
        image.onerror = () => reject(new Error(RENDER_FAILED));
        image.src = url;
      }),
    createCanvas: (width, height) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      return canvas;
    },
    encodePng: (canvas) => new Promise((resolve) => canvas.toBlob(resolve, "image/png")),
    download: (url, fileName) => {
      const link = document.createElement("a");
      link.href = url;
      link.download = fileName;
      link.style.display = "none";
      document.body.appendChild(link);
      link.click();
      link.remove();
    },
  };
}

export class VisualCaptureError extends Error {}

function inlineComputedStyles(source: Element, clone: Element, env: CaptureEnvironment): void {
  const computed = env.getComputedStyle(source);
  const style = (clone as HTMLElement).style;
  if (style && computed.cssText) {
    // Engines that serialise a computed style give every property at once, far faster.
    style.cssText = computed.cssText;
  } else if (style) {
    for (let i = 0; i < computed.length; i += 1) {
      const name = computed.item(i);
      style.setProperty(name, computed.getPropertyValue(name), computed.getPropertyPriority(name));
    }
  }
  const sourceChildren = source.children;
  const cloneChildren = clone.children;
  const count = Math.min(sourceChildren.length, cloneChildren.length);
  for (let i = 0; i < count; i += 1) inlineComputedStyles(sourceChildren[i]!, cloneChildren[i]!, env);
}

function svgDocument(markup: string, width: number, height: number): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<foreignObject x="0" y="0" width="100%" height="100%">${markup}</foreignObject></svg>`
  );
}

// Resolves once the download has been offered; rejects with a VisualCaptureError carrying one of
// the four messages above.
export async function visualCapture(element: Element, fileName: string, env: CaptureEnvironment = browserCaptureEnvironment()): Promise<void> {
  const clone = element.cloneNode(true);
  if (clone.nodeType !== 1) throw new VisualCaptureError(CLONE_FAILED);
  inlineComputedStyles(element, clone as Element, env);

  const box = element.getBoundingClientRect();
  const width = Math.max(1, Math.ceil(box.width));
  const height = Math.max(1, Math.ceil(box.height));
  // The serialiser names the XHTML namespace on the outermost element itself.
  const markup = new XMLSerializer().serializeToString(clone);
  // A data address rather than an object URL: WebKit keeps a canvas readable only when the SVG
  // image it draws came from one.
  const svg = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svgDocument(markup, width, height))}`;

  const urls: string[] = [];
  const objectUrl = (blob: Blob) => {
    const url = env.createObjectURL(blob);
    urls.push(url);
    return url;
  };
  try {
    let image: CanvasImageSource;
    try {
      image = await env.loadImage(svg);
    } catch {
      throw new VisualCaptureError(RENDER_FAILED);
    }
    const ratio = env.devicePixelRatio;
    const scale = Math.max(1, Math.floor(typeof ratio === "number" && Number.isFinite(ratio) ? ratio : 1));
    const canvas = env.createCanvas(width * scale, height * scale);
    const context = canvas.getContext("2d");
    if (!context) throw new VisualCaptureError(NO_CANVAS_CONTEXT);
    context.scale(scale, scale);
    context.drawImage(image, 0, 0, width, height);
    let png: Blob | null;
    try {
      png = await env.encodePng(canvas);
    } catch {
      png = null;
    }
    if (!png) throw new VisualCaptureError(ENCODE_FAILED);
    env.download(objectUrl(png), fileName);
  } finally {
    for (const url of urls) env.revokeObjectURL(url);
  }
}
