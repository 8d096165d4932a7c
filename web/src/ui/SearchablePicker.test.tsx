// The searchable drop-down in jsdom: what the button shows, the list at the
// page's top level, search, group headers, closing, and where it opens.
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Modal } from "./Modal";
import { SearchablePicker, type SearchablePickerProps } from "./SearchablePicker";
import { filterPickerOptions, groupHeaders, type PickerOption } from "./searchable_picker_rules";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const OPTIONS: PickerOption[] = [
  { value: "flux", label: "FLUX.1 dev", sublabel: "diffusion_models", badge: "F", tags: [{ text: "Best", tone: "accent" }, { text: "16 GB" }], group: "Image" },
  { value: "sdxl", label: "Juggernaut XL", sublabel: "checkpoints", title: "SDXL photoreal", group: "Image" },
  { value: "wan", label: "Wan 2.1", sublabel: "diffusion_models", group: "Video" },
  { value: "pony", label: "Pony", group: "Image" },
];

describe("picker rules", () => {
  it.each([
    ["an empty search keeps all", "  ", ["flux", "sdxl", "wan", "pony"]],
    ["by label, without case", "juggER", ["sdxl"]],
    ["by sublabel", "DIFFUSION", ["flux", "wan"]],
    ["by title", "photoreal", ["sdxl"]],
    ["nothing", "zzz", []],
  ])("search: %s", (_name, query, values) => {
    expect(filterPickerOptions(OPTIONS, query).map((option) => option.value)).toEqual(values);
  });

  it("puts a header with the group's count at the first option of each run", () => {
    expect(groupHeaders(OPTIONS)).toEqual([{ group: "Image", count: 3 }, null, { group: "Video", count: 1 }, { group: "Image", count: 3 }]);
    expect(groupHeaders([{ value: "a", label: "a" }, { value: "b", label: "b", group: "G" }])).toEqual([null, { group: "G", count: 1 }]);
  });
});

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

function Harness(props: Partial<SearchablePickerProps> & { onPicked?: (value: string) => void }) {
  const [value, setValue] = useState<string | null>(props.value ?? null);
  return (
    <SearchablePicker
      options={OPTIONS}
      ariaLabel="Model"
      {...props}
      value={value}
      onChange={(next) => {
        setValue(next);
        props.onPicked?.(next);
      }}
    />
  );
}

const render = (node: React.ReactNode) => act(() => root.render(node));
const trigger = () => document.querySelector<HTMLButtonElement>("[data-kh-picker]")!;
const list = () => document.querySelector<HTMLElement>("[data-kh-picker-list]");
const open = () => act(() => trigger().click());
const press = (target: Element) => act(() => void target.dispatchEvent(new Event("pointerdown", { bubbles: true })));
const escape = () => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
async function search(text: string) {
  const field = list()!.querySelector<HTMLInputElement>("input")!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("SearchablePicker", () => {
  it("shows the placeholder, then the chosen option's badge and label", () => {
    render(<Harness />);
    expect(trigger().textContent).toBe("Select...");
    render(<Harness placeholder="Pick a model" />);
    expect(trigger().textContent).toBe("Pick a model");
    act(() => root.unmount());
    root = createRoot(host);
    render(<Harness value="flux" />);
    expect(trigger().textContent).toBe("FFLUX.1 dev");
    expect(trigger().getAttribute("aria-label")).toBe("Model: FLUX.1 dev");
  });

  it("opens a list at the page's top level with headers, badges, tags and sublabels", () => {
    render(<Harness />);
    expect(list()).toBeNull();
    open();
    expect(trigger().getAttribute("aria-expanded")).toBe("true");
    expect(list()!.parentElement).toBe(document.body);
    expect(host.contains(list())).toBe(false);
    expect([...list()!.querySelectorAll("[data-kh-picker-group]")].map((header) => header.textContent)).toEqual(["Image(3)", "Video(1)", "Image(3)"]);
    const flux = list()!.querySelector('[role="option"]')!;
    expect(flux.textContent).toBe("FFLUX.1 devBest16 GBdiffusion_models");
    expect([...flux.querySelectorAll("[data-tone]")].map((tag) => tag.getAttribute("data-tone"))).toEqual(["accent", "quiet"]);
    expect(list()!.querySelector("input")).toBeNull();
  });

  it("searches label, sublabel and title from a focused field, and says when nothing matches", async () => {
    render(<Harness searchable />);
    open();
    const field = list()!.querySelector("input")!;
    expect(field.placeholder).toBe("Search...");
    expect(document.activeElement).toBe(field);
    await search("PHOTO");
    expect(list()!.querySelectorAll('[role="option"]')).toHaveLength(1);
    expect(list()!.textContent).toContain("Juggernaut XL");
    expect(list()!.textContent).toContain("Image(1)");
    await search("nothing like it");
    expect(list()!.querySelectorAll('[role="option"]')).toHaveLength(0);
    expect(list()!.textContent).toContain("No matches");
  });

  it("closes after a choice with onChange called, and the search starts empty next time", async () => {
    const picked = vi.fn();
    render(<Harness searchable onPicked={picked} />);
    open();
    await search("wan");
    act(() => list()!.querySelector<HTMLButtonElement>('[role="option"]')!.click());
    expect(picked).toHaveBeenCalledWith("wan");
    expect(list()).toBeNull();
    expect(trigger().textContent).toBe("Wan 2.1");
    expect(document.activeElement).toBe(trigger());
    open();
    expect(list()!.querySelector("input")!.value).toBe("");
    expect(list()!.querySelector('[aria-selected="true"]')!.textContent).toContain("Wan 2.1");
  });

  it.each([
    ["a press outside", () => press(document.body), null],
    ["Escape", () => escape(), "trigger"],
    ["a second click on the button", () => open(), null],
  ])("closes on %s", async (_name, action, focus) => {
    render(<Harness searchable />);
    open();
    await press(list()!.querySelector("input")!);
    expect(list()).not.toBeNull();
    await action();
    expect(list()).toBeNull();
    if (focus) expect(document.activeElement).toBe(trigger());
  });

  it("inside a dialog, Escape closes the list first and the dialog after", () => {
    const closeDialog = vi.fn();
    render(
      <Modal open onClose={closeDialog} title="Settings">
        <Harness />
      </Modal>,
    );
    open();
    escape();
    expect(list()).toBeNull();
    expect(closeDialog).not.toHaveBeenCalled();
    escape();
    expect(closeDialog).toHaveBeenCalledTimes(1);
  });

  describe("placement", () => {
    // The button near the bottom of a 768-pixel window and a 200-pixel list.
    function layout(buttonTop: number) {
      vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
        const button = this.hasAttribute("data-kh-picker");
        const top = button ? buttonTop : 0;
        const height = button ? 30 : 200;
        return { left: 600, right: 800, top, bottom: top + height, width: 200, height, x: 600, y: top, toJSON: () => ({}) } as DOMRect;
      });
      vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
        return this.hasAttribute("data-kh-picker-list") ? 200 : 0;
      });
    }

    it.each([
      ["opens below with room below", 100, "left", { up: false, top: 134, left: 600 }],
      ["opens above without room below", 700, "left", { up: true, bottom: 72, left: 600 }],
      ["aligns its right edge with the button's", 100, "right", { up: false, top: 134, right: 224 }],
    ] as const)("%s", (_name, buttonTop, align, expected) => {
      layout(buttonTop);
      render(<Harness align={align} />);
      open();
      const popover = list()!;
      expect(popover.hasAttribute("data-up")).toBe(expected.up);
      expect(popover.style.position).toBe("fixed");
      expect(popover.style.visibility).toBe("");
      for (const side of ["top", "bottom", "left", "right"] as const) {
        const wanted = (expected as Record<string, number | boolean>)[side];
        expect(popover.style[side]).toBe(wanted === undefined ? "" : `${wanted}px`);
      }
    });
  });
});
