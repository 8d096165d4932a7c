// The renderer arrives after the first render: a message is plain text until
// then, and formatted once it is loaded, without a second load per message.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import { Markdown } from "./Markdown";
import { loadMarkdownRenderer, markdownRenderer } from "./markdown/renderer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it("shows the text as it stands until the renderer is loaded, then formats it", async () => {
  expect(markdownRenderer()).toBeNull();
  const host = document.createElement("div");
  const root = createRoot(host);
  act(() => root.render(<><Markdown text={"**bold** <b>x</b>"} /><Markdown text={"`code`"} /></>));
  expect(host.querySelector("strong")).toBeNull();
  expect(host.textContent).toContain("**bold** <b>x</b>");
  await act(() => loadMarkdownRenderer());
  expect(host.querySelector("strong")?.textContent).toBe("bold");
  expect(host.querySelector("b")).toBeNull();
  expect(host.querySelector(":not(pre) > code")?.textContent).toBe("code");
  act(() => root.unmount());
});
