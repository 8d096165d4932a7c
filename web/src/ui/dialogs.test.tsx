import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activateModelFile } from "./activate_model_file";
import { ContextMenu, messageMenuItems, modelMenuItems } from "./ContextMenu";
import { CopyText } from "./CopyText";
import { cycleIndex } from "./dialog_stack";
import { initialFocusTarget, isDestructive } from "./focus";
import { assumedMenuSize, placeMenu } from "./menu_placement";
import { Modal, ModalActions, ModalButton } from "./Modal";
import { computePlatz } from "./popover_platz";
import { ModelGridSkeleton, SettingsSkeleton } from "./Skeletons";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  host.id = "app-under-test";
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const render = (node: React.ReactNode) => act(() => root.render(node));
const key = (k: string, shift = false) =>
  act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey: shift, bubbles: true })));

describe("focus rules", () => {
  it.each([
    [0, 0, false, null],
    [3, -1, false, 0],
    [3, -1, true, 2],
    [3, 2, false, 0],
    [3, 0, true, 2],
    [3, 1, false, 2],
  ])("cycleIndex(%i, %i, %s) = %s", (count, current, backwards, out) => expect(cycleIndex(count, current, backwards)).toBe(out));

  it.each([
    ["<button>Delete</button>", true],
    ["<button>Cancel</button>", false],
    ["<button>Verlauf löschen</button>", true],
    ["<button>Zuruecksetzen</button>", true],
    ['<button aria-label="Remove file">x</button>', true],
    ['<button data-label="ÜBERSCHREIBEN">ok</button>', true],
    ["<button data-safe>Delete</button>", false],
    ["<button data-destructive>Go</button>", true],
  ])("destructive %s → %s", (html, destructive) => {
    const div = document.createElement("div");
    div.innerHTML = html;
    expect(isDestructive(div.firstElementChild!)).toBe(destructive);
  });

  it("initial focus order", () => {
    const panel = document.createElement("div");
    const first = (html: string) => {
      panel.innerHTML = html;
      return initialFocusTarget(panel).textContent;
    };
    expect(first("<button data-dialog-close>X</button><button>Delete</button><button>Cancel</button>")).toBe("Cancel");
    expect(first("<button data-safe>Delete</button><button>Cancel</button>")).toBe("Delete");
    expect(first("<a href='#'>Help</a><button>Delete</button><button data-autofocus>Name</button>")).toBe("Name");
    expect(first("<button data-dialog-close>X</button><a href='#'>Help</a>")).toBe("Help");
    expect(first("<button data-dialog-close>X</button><button>Delete</button>")).toBe("X");
  });
});

function TwoDialogs() {
  const [outer, setOuter] = useState(true);
  const [inner, setInner] = useState(true);
  return (
    <>
      <button id="opener">open</button>
      <Modal open={outer} onClose={() => setOuter(false)} title="Outer">
        <button>Outer action</button>
      </Modal>
      <Modal open={inner} onClose={() => setInner(false)} title="Inner">
        <ModalActions>
          <ModalButton variant="danger">Delete</ModalButton>
          <ModalButton>Cancel</ModalButton>
        </ModalActions>
      </Modal>
    </>
  );
}

describe("Modal", () => {
  it("Escape closes only the top dialog; inert siblings are restored exactly", () => {
    const bystander = document.createElement("div");
    bystander.id = "bystander";
    const alreadyHidden = document.createElement("div");
    alreadyHidden.setAttribute("aria-hidden", "true");
    document.body.append(bystander, alreadyHidden);
    render(<TwoDialogs />);
    expect(document.activeElement?.textContent).toBe("Cancel");
    expect(host.hasAttribute("inert")).toBe(true);
    expect(bystander.getAttribute("aria-hidden")).toBe("true");
    key("Escape");
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(1);
    expect(document.querySelector('[role="dialog"]')?.getAttribute("aria-labelledby")).toBeTruthy();
    key("Escape");
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(0);
    expect(host.hasAttribute("inert")).toBe(false);
    expect(bystander.hasAttribute("aria-hidden")).toBe(false);
    expect(alreadyHidden.getAttribute("aria-hidden")).toBe("true");
  });

  it("Tab wraps inside the dialog and focus returns to the opener", () => {
    function Host() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button id="opener" onClick={() => setOpen(true)}>open</button>
          <Modal open={open} onClose={() => setOpen(false)} ariaLabel="Choose">
            <button>One</button>
            <button>Two</button>
          </Modal>
        </>
      );
    }
    render(<Host />);
    const opener = document.getElementById("opener")!;
    opener.focus();
    act(() => opener.click());
    expect(document.activeElement?.textContent).toBe("One");
    expect(document.querySelector('[role="dialog"]')?.getAttribute("aria-label")).toBe("Choose");
    key("Tab");
    expect(document.activeElement?.textContent).toBe("Two");
    key("Tab");
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Close");
    key("Tab");
    expect(document.activeElement?.textContent).toBe("One");
    key("Tab", true);
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Close");
    key("Escape");
    expect(document.activeElement).toBe(opener);
  });

  it("keepMounted keeps a closed dialog in the page, hidden", () => {
    render(
      <Modal open={false} onClose={() => {}} title="Kept" keepMounted>
        <p>content</p>
      </Modal>,
    );
    const kept = document.querySelector("[data-kh-dialog]") as HTMLElement;
    expect(kept.hidden).toBe(true);
    expect(kept.textContent).toContain("content");
  });
});

describe("context menu", () => {
  it.each([
    { name: "fits at the pointer", x: 100, y: 100, zoom: 1, out: { left: 100, top: 100 } },
    { name: "50 px from the right edge opens leftward", x: 974, y: 100, zoom: 1, out: { left: 974 - 176, top: 100 } },
    { name: "near the bottom opens upward", x: 100, y: 740, zoom: 1, out: { left: 100, top: 740 - 92 } },
    { name: "in page units at zoom 1.15", x: 115, y: 115, zoom: 1.15, out: { left: 100, top: 100 } },
  ])("$name", ({ x, y, zoom, out }) => {
    const placed = placeMenu({ x, y }, assumedMenuSize(3), { width: 1024, height: 768 }, zoom);
    expect(placed.left).toBeCloseTo(out.left);
    expect(placed.top).toBeCloseTo(out.top);
  });

  it("too big for either side is clamped inside the margins", () => {
    expect(placeMenu({ x: 50, y: 10 }, { width: 300, height: 40 }, { width: 320, height: 400 })).toEqual({ left: 12, top: 10 });
    expect(placeMenu({ x: 50, y: 10 }, { width: 400, height: 40 }, { width: 320, height: 400 })).toEqual({ left: 8, top: 10 });
  });

  it("item labels and states", () => {
    const f = () => {};
    expect(messageMenuItems({ onEdit: f, onRegenerate: f, onCopy: f, onBranch: f, onDelete: f }).map((i) => i.label)).toEqual([
      "Edit",
      "Regenerate",
      "Copy text",
      "Branch from here",
      "Delete message",
    ]);
    const confirming = messageMenuItems({ onCopy: f, copied: true, onDelete: f, confirmingDelete: true });
    expect(confirming.map((i) => i.label)).toEqual(["Copied", "Click again to delete"]);
    expect(confirming[1].destructive).toBe(true);
    expect(modelMenuItems({ isActive: true, canDelete: false, onSelect: f, onInfo: f, onDelete: f }).map((i) => i.label)).toEqual(["Details"]);
    expect(modelMenuItems({ isActive: false, canDelete: true, onSelect: f, onInfo: f, onDelete: f }).map((i) => i.label)).toEqual([
      "Use this model",
      "Details",
      "Delete model",
    ]);
  });

  it("keys move with wrap, choosing runs and closes, an outside click closes, focus returns", () => {
    const ran: string[] = [];
    const onClose = vi.fn();
    const trigger = document.createElement("button");
    document.body.appendChild(trigger);
    trigger.focus();
    const items = ["a", "b", "c"].map((id) => ({ id, label: id.toUpperCase(), run: () => ran.push(id) }));
    render(<ContextMenu items={items} x={10} y={10} onClose={onClose} />);
    const menu = document.querySelector('[role="menu"]') as HTMLElement;
    expect(menu.hasAttribute("data-kh-above-dialogs")).toBe(true);
    expect(document.activeElement?.textContent).toBe("A");
    const press = (k: string) => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    press("ArrowUp");
    expect(document.activeElement?.textContent).toBe("C");
    press("ArrowDown");
    expect(document.activeElement?.textContent).toBe("A");
    press("End");
    act(() => (document.activeElement as HTMLElement).click());
    expect(ran).toEqual(["c"]);
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => void document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(2);
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(onClose).toHaveBeenCalledTimes(3);
    render(null);
    expect(document.activeElement).toBe(trigger);
  });
});

describe("popover placement", () => {
  const base = (scale: number, zoom: number) => ({
    scale,
    zoom,
    window: { width: 1000 * zoom, height: 1000 * zoom },
    // The anchor sits 300 px from the top; 100 px remain below after gap and margin.
    anchor: { left: 200 * scale, top: 300 * scale, right: 300 * scale, bottom: 888 * scale },
    popover: { left: 200 * scale, top: 892 * scale, right: 400 * scale, bottom: 1092 * scale },
    neededHeight: 200,
    clips: [],
  });

  it.each([
    { name: "zoom 1", scale: 1, zoom: 1 },
    { name: "zoom 1.15, rectangles zoomed", scale: 1.15, zoom: 1.15 },
    { name: "zoom 1.15, rectangles in layout units", scale: 1, zoom: 1.15 },
  ])("opens upward with the room above ($name)", ({ scale, zoom }) => {
    const input = base(scale, zoom);
    if (scale === 1 && zoom !== 1) input.window = { width: 1000 * zoom, height: 1000 * zoom };
    const platz = computePlatz(input, {});
    expect(platz.nachOben).toBe(true);
    expect(platz.style?.maxHeight).toBe(300 - 4 - 8);
  });

  it("fixed placement lines up with the anchor's right edge in page units at zoom 1.15", () => {
    const s = 1.15;
    const platz = computePlatz(
      {
        scale: s,
        zoom: s,
        window: { width: 1000 * s, height: 800 * s },
        anchor: { left: 700 * s, top: 100 * s, right: 900 * s, bottom: 130 * s },
        popover: { left: 0, top: 0, right: 150 * s, bottom: 100 * s },
        neededHeight: 100,
        clips: [],
      },
      { fest: "rechts" },
    );
    const style = platz.style as Record<string, number | string>;
    expect(style.position).toBe("fixed");
    for (const [name, value] of Object.entries({ top: 134, right: 100, minWidth: 200, maxWidth: 892 })) {
      expect(style[name]).toBeCloseTo(value);
    }
  });

  it("inline placement shifts back inside a clipping container and caps the width", () => {
    const platz = computePlatz(
      {
        scale: 1,
        zoom: 1,
        window: { width: 1000, height: 800 },
        anchor: { left: 400, top: 100, right: 450, bottom: 120 },
        popover: { left: 400, top: 124, right: 700, bottom: 200 },
        neededHeight: 76,
        clips: [{ left: 100, top: 0, right: 600, bottom: 800 }],
      },
      { breiteDeckeln: true },
    );
    expect(platz.style).toMatchObject({ marginLeft: -108, marginRight: 108, maxWidth: 484 });
  });
});

describe("small controls", () => {
  it("CopyText shows Copied for 2 s and keeps the click from the surrounding element", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const outer = vi.fn();
    render(
      <div onClick={outer}>
        <CopyText text="hello" />
      </div>,
    );
    const button = host.querySelector("button")!;
    await act(async () => button.click());
    expect(writeText).toHaveBeenCalledWith("hello");
    expect(button.textContent).toBe("Copied");
    expect(outer).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(2000));
    expect(button.textContent).toBe("Copy");
  });

  it("activateModelFile refreshes, activates the file's key and returns it", async () => {
    const steps: string[] = [];
    const key = await activateModelFile({
      filename: "/models/Qwen2.5-7B.Q4_K_M.gguf",
      refresh: () => void steps.push("refresh"),
      activate: (k) => void steps.push(`activate ${k}`),
    });
    expect(key).toBe("openai::Qwen2.5-7B.Q4_K_M.gguf");
    expect(steps).toEqual(["refresh", "activate openai::Qwen2.5-7B.Q4_K_M.gguf"]);
  });

  it("skeletons are busy polite status regions with their hidden label", () => {
    render(
      <>
        <SettingsSkeleton />
        <ModelGridSkeleton />
      </>,
    );
    const regions = host.querySelectorAll('[role="status"]');
    expect(Array.from(regions, (r) => [r.getAttribute("aria-busy"), r.getAttribute("aria-live"), r.querySelector(".kh-sr-only")?.textContent])).toEqual([
      ["true", "polite", "Loading settings"],
      ["true", "polite", "Loading models"],
    ]);
    expect(regions[1].className).toContain("kh-skeleton--classic");
  });
});
