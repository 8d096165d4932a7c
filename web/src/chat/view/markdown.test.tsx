import { act } from "react";
import { createRoot } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { Markdown } from "./Markdown";
import { loadMarkdownRenderer } from "./markdown/renderer";
import { sanitizeHtml } from "./markdown/sanitize";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(() => loadMarkdownRenderer());

const html = (text: string) => renderToStaticMarkup(<Markdown text={text} />);

function dom(text: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = html(text);
  return root;
}

const mathCount = (root: HTMLElement) => root.querySelectorAll(".katex").length;

describe("markdown", () => {
  it("renders code, math and emphasis without passing raw HTML through", () => {
    const root = dom("Use **bold** and `x<y` and $a^2$\n\n```ts\nconst a = '<b>';\n```\n\n$$\\sum x$$\n\n<img src=x onerror=alert(1)>");
    expect(root.querySelector("strong")?.textContent).toBe("bold");
    expect(root.querySelector(":not(pre) > code")?.textContent).toBe("x<y");
    const code = root.querySelector("pre code")!;
    expect(code.className).toContain("language-ts");
    expect(code.textContent).toBe("const a = '<b>';");
    expect(code.querySelector(".hljs-keyword")?.textContent).toBe("const");
    expect(root.querySelectorAll(".katex").length).toBe(2);
    expect(root.querySelector(".md-math-display .katex-display")).not.toBeNull();
    expect(root.querySelector("img")).toBeNull();
    expect(root.textContent).toContain("<img src=x onerror=alert(1)>");
  });

  it.each([
    ["[site](https://example.org)", "https://example.org"],
    ["[mail](mailto:a@b.c)", "mailto:a@b.c"],
    ["see www.example.org now", "http://www.example.org"],
    ["<https://example.org/a>", "https://example.org/a"],
    ["[bad](javascript:alert(1))", null],
    ["[bad](data:text/html,hi)", null],
  ])("links %s become anchors that open outside: %s", (text, href) => {
    const anchor = dom(text).querySelector("a");
    if (href === null) return expect(anchor).toBeNull();
    expect(anchor?.getAttribute("href")).toBe(href);
    expect(anchor?.getAttribute("target")).toBe("_blank");
    expect(anchor?.getAttribute("rel")).toBe("noreferrer noopener");
  });

  it("renders GitHub-flavoured tables, task lists and strikethrough, and keeps single line breaks", () => {
    const root = dom("| a | b |\n|---|:-:|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n~~gone~~\n\nline one\nline two");
    expect([...root.querySelectorAll("th")].map((cell) => cell.textContent)).toEqual(["a", "b"]);
    expect([...root.querySelectorAll("td")].map((cell) => cell.textContent)).toEqual(["1", "2"]);
    const boxes = [...root.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
    expect(boxes.map((box) => [box.checked, box.disabled])).toEqual([[true, true], [false, true]]);
    expect(root.querySelector("del")?.textContent).toBe("gone");
    expect(root.querySelector("br")).not.toBeNull();
  });

  it.each([
    ["$x^2$", 1],
    ["$a$, $b$ and $c$.", 3],
    ["\\(a+b\\) inline", 1],
    ["\\[a+b\\]", 1],
    ["$$\n\\int_0^1 x\\,dx\n$$", 1],
    ["text $$x$$ more", 1],
    ["It costs $5 and $6 at most.", 0],
    ["Between $3-$5 each.", 0],
    ["Prices: $5, $10 and $20.", 0],
    ["Pay \\$5 and \\$6", 0],
    ["a `$x$` span", 0],
    ["```\n$x$\n$$y$$\n```", 0],
    ["$ x $", 0],
    ["$$", 0],
  ])("math in %j: %i formula(s)", (text, formulas) => {
    const root = dom(text);
    expect(mathCount(root)).toBe(formulas);
    if (formulas === 0 && /\d/.test(text)) expect(root.textContent).toContain(text.replace(/\\\$/g, "$").replace(/`/g, ""));
  });

  it("shows TeX that does not parse as marked-up source instead of failing", () => {
    const root = dom("$\\frac{1$");
    expect(root.querySelector(".katex-error")?.textContent).toContain("\\frac{1");
  });

  it("highlights known languages and shows unknown ones as plain escaped code with a copy button", async () => {
    const known = dom("```python\ndef f():\n    return 1\n```");
    expect(known.querySelector("pre code .hljs-keyword")?.textContent).toBe("def");
    const streaming = dom("```python\ndef f():\n");
    expect(streaming.querySelector("pre code")?.textContent).toBe("def f():");
    expect(streaming.querySelector("pre code .hljs-keyword")).toBeNull();
    const unknown = dom("```nosuchlang\n<b>x</b>\n```");
    const code = unknown.querySelector("pre code")!;
    expect(code.children.length).toBe(0);
    expect(code.textContent).toBe("<b>x</b>");
    expect(unknown.querySelector("b")).toBeNull();

    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    act(() => root.render(<Markdown text={"```js\nlet a = 1;\n```"} />));
    const button = host.querySelector<HTMLButtonElement>('button[aria-label="Copy code"]')!;
    act(() => button.click());
    expect(writeText).toHaveBeenCalledWith("let a = 1;");
    await vi.waitFor(() => expect(button.textContent).toBe("Copied"));
    act(() => root.unmount());
    host.remove();
  });

  it("renders a text streamed piece by piece the same as the whole text at once", async () => {
    const text = "Intro [ref][1] and $x$.\n\n```js\nconst a = 1;\n```\n\n| a | b |\n|---|---|\n| 1 | $y$ |\n\n[1]: https://example.org\n";
    for (let end = 1; end < text.length; end += 7) html(text.slice(0, end));
    const streamed = html(text);
    vi.resetModules();
    const fresh = await import("./Markdown");
    await (await import("./markdown/renderer")).loadMarkdownRenderer();
    expect(renderToStaticMarkup(<fresh.Markdown text={text} />)).toBe(streamed);
    expect(dom(text).querySelector('a[href="https://example.org"]')?.textContent).toBe("ref");
  });
});

describe("markdown with hostile input", () => {
  const SAFE_URL = /^(?:https?:|mailto:)/i;

  function expectHarmless(root: HTMLElement) {
    expect(root.querySelectorAll("script, iframe, frame, object, embed, form, style, img, svg, link, meta, textarea, select").length).toBe(0);
    for (const element of root.querySelectorAll("*")) {
      for (const attribute of element.attributes) expect(attribute.name).not.toMatch(/^on/i);
      expect(element.getAttribute("style") ?? "").not.toMatch(/fixed|absolute|sticky|url\(/i);
    }
    for (const anchor of root.querySelectorAll("a[href]")) {
      expect(anchor.getAttribute("href")).toMatch(SAFE_URL);
      expect(anchor.getAttribute("target")).toBe("_blank");
    }
    expect(root.querySelectorAll("[src], [action], [formaction], [srcset]").length).toBe(0);
  }

  it.each([
    ["script tag", "<script>alert(1)</script>"],
    ["event handler", '<img src=x onerror="alert(1)">'],
    ["svg handler", "<svg onload=alert(1)><circle/></svg>"],
    ["iframe", '<iframe src="https://example.org"></iframe>'],
    ["form", '<form action="https://example.org"><input name="p"><button formaction="javascript:alert(1)">go</button></form>'],
    ["style sheet", "<style>body { display: none }</style>"],
    ["inline style", '<div style="position:fixed;inset:0">cover</div>'],
    ["raw anchor", '<a href="javascript:alert(1)">x</a>'],
    ["mixed-case scheme", "[x](JaVaScRiPt:alert(1))"],
    ["scheme after blank", "[x]( javascript:alert(1))"],
    ["entity-encoded scheme", "[x](&#106;avascript:alert(1))"],
    ["vbscript", "[x](vbscript:msgbox(1))"],
    ["autolink scheme", "<javascript:alert(1)>"],
    ["reference link", "[x][1]\n\n[1]: javascript:alert(1)"],
    ["data picture", "![x](data:image/svg+xml,<svg onload=alert(1)>)"],
    ["outside picture", "![tracker](https://example.org/pixel.png)"],
    ["link title breakout", '[x](https://example.org "a\\" onmouseover=\\"alert(1)")'],
    ["fence info breakout", '```js" onmouseover="alert(1)\nx\n```'],
    ["KaTeX href", "$\\href{javascript:alert(1)}{x}$"],
    ["KaTeX url", "$\\url{javascript:alert(1)}$"],
    ["KaTeX style", "$\\htmlStyle{position:fixed;top:0}{x}$"],
    ["KaTeX picture", "$\\includegraphics{https://example.org/a.png}$"],
    ["math in link text", "[$x$](javascript:alert(1))"],
  ])("the renderer makes %s harmless", (_name, text) => {
    expectHarmless(dom(text));
  });

  // The sanitiser on its own, as if the renderer had let markup through.
  it.each([
    ["script", "<p>a<script>alert(1)</script></p>"],
    ["handlers", '<img src=x onerror=alert(1)><b onclick="alert(1)">b</b>'],
    ["frames and forms", '<iframe src="https://example.org"></iframe><form action="/x"><input name="cookie"></form>'],
    ["style sheet and fixed overlay", '<style>*{display:none}</style><div style="position:fixed;top:0;left:0">x</div>'],
    ["style with a fetch", '<span style="background-image:url(https://example.org/t.png)">x</span>'],
    ["script links", '<a href="javascript:alert(1)">a</a><a href="data:text/html,x">b</a><a href="vbscript:x">c</a>'],
    ["MathML breakout", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>"],
    ["svg", '<svg><a href="javascript:alert(1)"><text>x</text></a></svg>'],
  ])("the sanitiser removes %s", (_name, markup) => {
    const root = document.createElement("div");
    root.innerHTML = sanitizeHtml(markup);
    expectHarmless(root);
  });

  it("keeps what KaTeX writes and opens web links outside", () => {
    const root = document.createElement("div");
    root.innerHTML = sanitizeHtml('<span style="height:0.43em;vertical-align:-0.2em;position:relative">x</span><a href="https://example.org">w</a>');
    expect(root.querySelector("span")?.getAttribute("style")).toBe("height:0.43em;vertical-align:-0.2em;position:relative");
    expect(root.querySelector("a")?.getAttribute("rel")).toBe("noreferrer noopener");
  });

  it("caps sizes written in TeX so a formula stays inside the message", () => {
    const root = dom("$\\rule{1000em}{1000em}$");
    for (const element of root.querySelectorAll<HTMLElement>("[style]")) {
      for (const match of (element.getAttribute("style") ?? "").matchAll(/(-?[\d.]+)em/g)) expect(Math.abs(Number(match[1]))).toBeLessThanOrEqual(10.5);
    }
  });
});
