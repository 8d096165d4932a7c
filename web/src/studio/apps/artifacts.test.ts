import { afterEach, describe, expect, it, vi } from "vitest";
import { FALLBACK_SANDBOX, artifactFileName, parseArtifacts, previewDocument, showPreview } from "./artifacts";

describe("artifacts", () => {
  it("keeps pages, pictures and long blocks, titled by their title element or a running number", () => {
    const long = "x = 1\n".repeat(150);
    const answer = [
      "```html\n<title>My Game</title><canvas></canvas>\n```",
      "```html\n<p>hi</p>\n```",
      "```xml\n<svg viewBox='0 0 1 1'></svg>\n```",
      "```xml\n<note/>\n```",
      "```js\nlet a = 1;\n```",
      "```python\n" + long + "```",
    ].join("\n\n");
    expect(parseArtifacts(answer).map((a) => [a.title, a.lang, a.previewable])).toEqual([
      ["My Game", "html", true],
      ["Web page 1", "html", true],
      ["SVG image 1", "svg", true],
      ["python file 1", "python", false],
    ]);
  });

  it.each([
    [{ title: "My Game: v2!", lang: "html" }, "My-Game-v2.html"],
    [{ title: "python file 1", lang: "python" }, "python-file-1.py"],
    [{ title: "x".repeat(60), lang: "rust" }, `${"x".repeat(40)}.txt`],
  ])("names the download of %j", (a, name) => {
    expect(artifactFileName({ code: "", previewable: false, ...a })).toBe(name);
  });

  it("wraps fragments into a page", () => {
    expect(previewDocument({ lang: "svg", code: "<svg/>", title: "", previewable: true })).toContain("place-items:center;background:#fff");
    expect(previewDocument({ lang: "html", code: "<p>x</p>", title: "", previewable: true })).toContain("margin:12px");
    expect(previewDocument({ lang: "html", code: "<!doctype html><html></html>", title: "", previewable: true })).toBe("<!doctype html><html></html>");
  });
});

describe("preview", () => {
  afterEach(() => vi.useRealTimers());
  const page = { lang: "html", code: "<p>hi</p>", title: "Web page 1", previewable: true };

  it("falls back after 3.5 s to a local frame sandboxed without the App's origin", () => {
    vi.useFakeTimers();
    const into = document.createElement("div");
    showPreview(into, page, "https://velto.example");
    expect(into.querySelector("iframe")!.getAttribute("src")).toBe("https://velto.example/artifact-frame");
    vi.advanceTimersByTime(3499);
    expect(into.querySelector("iframe[sandbox]")).toBeNull();
    vi.advanceTimersByTime(1);
    const local = into.querySelector("iframe")!;
    expect(local.getAttribute("sandbox")).toBe(FALLBACK_SANDBOX);
    expect(local.getAttribute("sandbox")).not.toContain("allow-same-origin");
    expect(local.srcdoc).toContain("<p>hi</p>");
  });

  it("without a session uses the local frame at once", () => {
    const into = document.createElement("div");
    showPreview(into, page, null);
    expect(into.querySelector("iframe")!.getAttribute("sandbox")).toBe(FALLBACK_SANDBOX);
  });
});
