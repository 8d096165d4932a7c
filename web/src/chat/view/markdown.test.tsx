import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Markdown } from "./Markdown";

const html = (text: string) => renderToStaticMarkup(<Markdown text={text} />);

describe("markdown", () => {
  it("renders code, math and emphasis without passing raw HTML through", () => {
    const out = html("Use **bold** and `x<y` and $a^2$\n\n```ts\nconst a = '<b>';\n```\n\n$$\\sum x$$\n\n<img src=x onerror=alert(1)>");
    expect(out).toContain("<strong>bold</strong>");
    expect(out).toContain("x&lt;y");
    expect(out).toContain('class="language-ts"');
    expect(out).toContain("const a = &#x27;&lt;b&gt;&#x27;;");
    expect(out).toContain("math-inline");
    expect(out).toContain("math-display");
    expect(out).not.toContain("<img");
  });

  it.each([
    ["[site](https://example.org)", true],
    ["[mail](mailto:a@b.c)", true],
    ["[bad](javascript:alert(1))", false],
    ["[bad](data:text/html,hi)", false],
  ])("links %s become anchors: %s", (text, anchor) => {
    expect(html(text).includes("<a ")).toBe(anchor);
  });
});
