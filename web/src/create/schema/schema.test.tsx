// The option fields of a cloud model as a person sees them: labels, order,
// width, the style LoRA list, the presenter picker, "Automatic" and the seed.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SchemaControl, type SchemaEntry } from "../SchemaControl";
import { humanizeFieldName, isNarrowField, orderedSchemaFields } from "./fields";
import { presenterGroup, presenterPhoto, presenterSlug, setPresenterTableForTests } from "./presenters";
import { mediaDuration, MEDIA_DURATION_LIMIT_MS } from "./media_duration";
import { useDebouncedValue } from "./debounce";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  setPresenterTableForTests();
  vi.useRealTimers();
});

function render(name: string, schema: SchemaEntry, value: unknown, title?: string) {
  const changes: unknown[] = [];
  act(() => root.render(<SchemaControl name={name} schema={schema} value={value} title={title} onChange={(v) => changes.push(v)} />));
  return changes;
}

function choose(select: HTMLSelectElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(select, value);
  act(() => void select.dispatchEvent(new Event("change", { bubbles: true })));
}

const click = (element: Element) => act(() => void (element as HTMLElement).click());
const buttons = () => [...host.querySelectorAll("button")].map((b) => b.textContent);

describe("field layout rules", () => {
  it.each([
    ["num_frames", "Num frames"],
    ["seed", "Seed"],
    ["aspect_ratio_mode", "Aspect ratio mode"],
  ])("%s is labelled %s", (name, label) => expect(humanizeFieldName(name)).toBe(label));

  it("orders by x-order-properties, then the rest in schema order", () => {
    const schema = {
      properties: { seed: {}, duration: {}, style: {}, prompt: {} },
      "x-order-properties": ["prompt", "duration"],
    };
    expect(orderedSchemaFields(schema).map(([name]) => name)).toEqual(["prompt", "duration", "seed", "style"]);
    expect(orderedSchemaFields({}).length).toBe(0);
  });

  it.each<[SchemaEntry, boolean]>([
    [{ type: "string", enum: ["720p", "1080p"] }, true],
    [{ type: "string", enum: ["720p", "thirteen-char"] }, false],
    [{ type: "string", enum: ["twelve-chars"] }, true],
    [{ type: "boolean" }, true],
    [{ type: ["integer", "null"] }, true],
    [{ type: "string" }, false],
  ])("%o narrow: %s", (field, narrow) => expect(isNarrowField(field)).toBe(narrow));
});

describe("SchemaControl", () => {
  it("labels: the given title, \"Style preset\" for preset, else the humanized name", () => {
    render("num_frames", { type: "string" }, "");
    expect(host.querySelector("label")!.textContent).toBe("Num frames");
    render("preset", { type: "string" }, "");
    expect(host.querySelector("label")!.textContent).toBe("Style preset");
    render("preset", { type: "string" }, "", "Look");
    expect(host.querySelector("label")!.textContent).toBe("Look");
  });

  it("an enum without a default offers Automatic first, which answers no value", () => {
    const changes = render("resolution", { type: "string", enum: ["720p", "1080p"] }, "1080p");
    const select = host.querySelector("select")!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Automatic", "720p", "1080p"]);
    choose(select, "");
    choose(select, "0");
    expect(changes).toEqual([undefined, "720p"]);
  });

  it("an enum with a default has no Automatic entry and shows the default", () => {
    render("resolution", { type: "string", enum: ["720p", "1080p"], default: "1080p" }, undefined);
    const select = host.querySelector("select")!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["720p", "1080p"]);
    expect(select.selectedOptions[0].textContent).toBe("1080p");
  });

  it("a boolean is a check box with its description as tooltip", () => {
    const changes = render("enhance", { type: "boolean", description: "Sharpen faces" }, undefined);
    const box = host.querySelector<HTMLInputElement>("input[type=checkbox]")!;
    expect(box.checked).toBe(false);
    expect(host.querySelector("label")!.title).toBe("Sharpen faces");
    click(box);
    expect(changes).toEqual([true]);
  });

  it("seed has Randomize, which sets an integer in 0..2147483646", () => {
    const random = vi.spyOn(Math, "random");
    const changes = render("seed", { type: "integer" }, 5);
    random.mockReturnValueOnce(0).mockReturnValueOnce(0.9999999999);
    const randomize = host.querySelector<HTMLButtonElement>("button[aria-label='Randomize seed']")!;
    expect(randomize.textContent).toBe("Randomize");
    click(randomize);
    click(randomize);
    expect(changes).toEqual([0, 2147483646]);
    random.mockRestore();
    render("steps", { type: "integer" }, 5);
    expect(host.querySelector("button")).toBeNull();
  });

  it("draws nothing for other arrays and objects", () => {
    render("image_paths", { type: "array" }, []);
    render("extra", { type: "object" }, {});
    expect(host.innerHTML).toBe("");
  });
});

describe("the style LoRA list", () => {
  const loras = (maxItems?: number): SchemaEntry => ({
    type: "array",
    maxItems,
    items: { properties: { path: { enum: ["ink", "neon", "film"] } } },
  });

  it("adds the first unused name at strength 1 and answers the whole list", () => {
    const changes = render("loras", loras(), [{ path: "ink", scale: 0.5 }]);
    expect(host.querySelector("legend")!.textContent).toBe("Style LoRAs · up to 3");
    const strength = host.querySelector<HTMLInputElement>("input[aria-label='LoRA 1 strength']")!;
    expect([strength.value, strength.step]).toEqual(["0.5", "0.1"]);
    click([...host.querySelectorAll("button")].find((b) => b.textContent === "+ Add style LoRA")!);
    expect(changes).toEqual([[{ path: "ink", scale: 0.5 }, { path: "neon", scale: 1 }]]);
  });

  it("shows no add button at the maximum, and Remove drops the entry", () => {
    const changes = render("loras", loras(2), [{ path: "ink" }, { path: "neon" }]);
    expect(buttons()).toEqual(["Remove", "Remove"]);
    expect(host.querySelector<HTMLInputElement>("input[aria-label='LoRA 2 strength']")!.value).toBe("1");
    click(host.querySelectorAll("button")[0]);
    expect(changes).toEqual([[{ path: "neon" }]]);
  });

  it("with every name used, adds the first name again", () => {
    const changes = render("loras", loras(5), [{ path: "ink" }, { path: "neon" }, { path: "film" }]);
    click([...host.querySelectorAll("button")].find((b) => b.textContent === "+ Add style LoRA")!);
    expect((changes[0] as unknown[])[3]).toEqual({ path: "ink", scale: 1 });
  });
});

describe("presenters", () => {
  const TABLE = [
    { name: "Anna Office", slug: "anna-office", gender: "f" as const },
    { name: "Anna Studio", slug: "anna-studio", gender: "f" as const },
    { name: "Bruno", slug: "bruno", gender: "m" as const },
  ];

  it("slugs trim, lower-case and join words with one dash", () => {
    expect(presenterSlug("Anna  Office ")).toBe("anna-office");
    expect(presenterGroup("Anna  Office ")).toBe("Anna");
  });

  it("only names in the table have a photo", () => {
    setPresenterTableForTests(TABLE);
    expect(presenterPhoto("Anna Office")).toBe("/presenters/anna-office.webp");
    expect(presenterPhoto("Nobody")).toBeNull();
  });

  it("an avatar field whose names have no photos is a plain drop-down", () => {
    render("avatar", { type: "string", enum: ["Nobody", "Someone"] }, "");
    expect(host.querySelector("select")).not.toBeNull();
  });

  it("the picker searches, groups by first word and picks", () => {
    setPresenterTableForTests(TABLE);
    const changes = render("avatar", { type: "string", enum: ["Anna Office", "Anna Studio", "Bruno", "Zed Plain"] }, undefined);
    expect(host.textContent).toContain("Presenter");
    expect(host.textContent).toContain("Choose a presenter");
    click(host.querySelector("button")!);
    const search = host.querySelector<HTMLInputElement>("input[type=search]")!;
    expect(document.activeElement).toBe(search);
    const rows = () => [...host.querySelectorAll("[role=option]")].map((r) => r.textContent);
    expect(rows()).toEqual(["Office", "Studio", "Bruno", "no photoPlain"]);
    expect([...host.querySelectorAll(".font-semibold")].map((h) => h.textContent)).toEqual(["Anna", "Bruno", "Zed"]);

    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, "STUD");
    act(() => void search.dispatchEvent(new Event("input", { bubbles: true })));
    expect(rows()).toEqual(["Studio"]);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, "xyz");
    act(() => void search.dispatchEvent(new Event("input", { bubbles: true })));
    expect(host.textContent).toContain("No matches");

    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, "");
    act(() => void search.dispatchEvent(new Event("input", { bubbles: true })));
    click(host.querySelectorAll("[role=option]")[2]);
    expect(changes).toEqual(["Bruno"]);
    expect(host.querySelector("[role=listbox]")).toBeNull();
  });
});

describe("small helpers", () => {
  it("useDebouncedValue answers a value once it stayed for the delay", () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    function Probe({ value }: { value: string }) {
      seen.push(useDebouncedValue(value, 300));
      return null;
    }
    act(() => root.render(<Probe value="a" />));
    act(() => root.render(<Probe value="ab" />));
    act(() => void vi.advanceTimersByTime(200));
    act(() => root.render(<Probe value="abc" />));
    act(() => void vi.advanceTimersByTime(299));
    expect(seen.at(-1)).toBe("a");
    act(() => void vi.advanceTimersByTime(1));
    expect(seen.at(-1)).toBe("abc");
    expect(seen).not.toContain("ab");
  });

  it("mediaDuration answers the metadata's duration, nothing for a bad one, and gives up after 8 s", async () => {
    vi.useFakeTimers();
    const unload = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    const created: HTMLMediaElement[] = [];
    const make = document.createElement.bind(document);
    const spy = vi.spyOn(document, "createElement").mockImplementation((tag: string) => {
      const element = make(tag);
      if (tag === "audio" || tag === "video") created.push(element as HTMLMediaElement);
      return element;
    });
    const fire = (element: HTMLMediaElement, duration: number) => {
      Object.defineProperty(element, "duration", { value: duration, configurable: true });
      element.onloadedmetadata?.(new Event("loadedmetadata"));
    };
    const good = mediaDuration("blob:voice", "audio");
    expect(created[0].preload).toBe("metadata");
    fire(created[0], 10.5);
    await expect(good).resolves.toBe(10.5);
    const endless = mediaDuration("blob:stream", "video");
    fire(created[1], Infinity);
    await expect(endless).resolves.toBeNull();
    const silent = mediaDuration("blob:never", "audio");
    await vi.advanceTimersByTimeAsync(MEDIA_DURATION_LIMIT_MS);
    await expect(silent).resolves.toBeNull();
    expect(unload).toHaveBeenCalledTimes(3);
    spy.mockRestore();
    unload.mockRestore();
  });
});
