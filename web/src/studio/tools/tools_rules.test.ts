import { describe, expect, it } from "vitest";
import { GPA_START_ROWS, breakEven, compound, convert, gpaText, loan, runway, tipSplit } from "./calculators";
import { UNCLEAN, craftResult, pairKey } from "./craft";
import { flashcardCsv } from "./flashcards";
import { BOX_H, PAD, ROW, layout, parseOutline } from "./mind_map";
import { CALL_OPENING, callMessages, canScore, scoreMessages, spokenText, type CallTurn } from "./call_practice";
import { clock, nextMode } from "./focus_timer";
import { MODEL_TOOLS } from "./tool_table";
import { firstCodeBlock } from "../apps/model_tools";
import { OPEN_MODEL_APPS, spaceAddress } from "../apps/open_models";

const noBadNumbers = (value: unknown) => expect(JSON.stringify(value)).not.toMatch(/NaN|Infinity|null/);

describe("calculators", () => {
  it("GPA from the two starting rows, and rows without credits", () => {
    expect(gpaText(GPA_START_ROWS)).toBe("GPA: 3.65  (6 credits)");
    expect(gpaText([{ name: "x", credits: "", grade: "A" }, { name: "y", credits: "abc", grade: "B" }])).toBe("Add credits to see your GPA.");
    expect(gpaText([{ name: "", credits: 40, grade: "C" }])).toBe("GPA: 2.00  (12 credits)");
  });

  it("runway stops at 60 months when cash never runs out, and counts months when it does", () => {
    const rich = runway({ cash: 1e9, costs: 1, revenue: 0, growth: 0 });
    expect(rich.text).toBe("Your cash lasts more than 5 years at these numbers.");
    expect(rich.monthsComputed).toBe(60);
    expect(rich.table).toHaveLength(12);
    expect(runway({ cash: 10000, costs: 3000, revenue: 0, growth: 0 }).text).toBe("Your cash runs out in about 4 months.");
    expect(runway({}).profitToday).toBe(-6500);
  });

  it.each([
    [{ fixed: 3000, price: 25, unitCost: 9 }, { units: 188, revenue: 4700, marginPercent: 64 }],
    [{ price: 9, unitCost: 9 }, { text: "Each sale loses money.", units: null }],
    [{ price: 5, unitCost: 9 }, { text: "Each sale loses money." }],
  ])("break-even %j", (input, expected) => {
    expect(breakEven(input)).toMatchObject(expected);
  });

  it("a loan at 0 % divides the amount evenly; 0 years shows no payment", () => {
    expect(loan({ amount: 12000, rate: 0, years: 1 })).toEqual({ payment: 1000, total: 12000, interest: 0, interestPercent: 0 });
    expect(loan({ amount: 250000, rate: 6.5, years: 30 })?.payment).toBe(1580.17);
    expect(loan({ years: 0 })).toBeNull();
    expect(loan({ years: "" })?.payment).toBe(1580.17);
  });

  it("compound interest month by month", () => {
    expect(compound({ start: 1000, deposit: 0, rate: 12, years: 1 }).balance).toBe(1126.83);
    const d = compound({});
    expect(d.putIn).toBe(1000 + 200 * 240);
    expect(d.balance).toBeGreaterThan(d.putIn);
    noBadNumbers(compound({ start: "x", deposit: "", rate: "y", years: "z" }));
  });

  it.each([
    ["Temperature", 212, "°F", "°C", "100"],
    ["Temperature", -40, "°C", "°F", "-40"],
    ["Temperature", 0, "K", "°C", "-273.15"],
    ["Data", 1, "KiB", "B", "1024"],
    ["Data", 1, "MB", "KiB", "976.5625"],
    ["Length", 1, "in", "cm", "2.54"],
    ["Weight", 1, "lb", "kg", "0.453592"],
    ["Length", "", "m", "km", "0"],
    ["Length", 1, "m", "parsec", "0"],
  ])("%s: %j %s in %s", (kind, amount, from, to, result) => {
    expect(convert(kind, amount, from, to)).toBe(result);
  });

  it("tip split with 0 people counts one", () => {
    expect(tipSplit({ bill: 100, tip: 10, people: 0 })).toEqual({ tip: 10, total: 110, perPerson: 110, people: 1 });
    expect(tipSplit({}).perPerson).toBe(25.49);
    noBadNumbers(tipSplit({ bill: "lots", tip: "", people: "none" }));
  });
});

describe("Infinite Craft", () => {
  it("the pair key is the same for either order and ignores emoji and case", () => {
    expect(pairKey("💧 Water", "🔥 Fire")).toBe("fire|water");
    expect(pairKey("🔥 FIRE", "💧 water")).toBe("fire|water");
  });

  it.each([
    ["♨️ Steam", "♨️ Steam"],
    ["**🌋 Lava Lake**\nBecause fire and earth.", "🌋 Lava Lake"],
    ["Steam", null],
    ["1 Steam", null],
    [`🌫️ ${"x".repeat(41)}`, null],
    ["", null],
  ])("answer %j", (answer, result) => {
    expect(craftResult(answer)).toBe(result);
  });

  it("has one refusal text", () => {
    expect(UNCLEAN).toBe("The AI did not give a clean result. Try again.");
  });
});

describe("mind map", () => {
  it("parses a heading with nested items, numbered ones included", () => {
    const tree = parseOutline("# Coffee\n- Beans\n  - Arabica\n  - Robusta\n1. Brewing\n  1. Espresso\n    - Crema");
    expect(tree).toEqual({
      text: "Coffee",
      children: [
        { text: "Beans", children: [{ text: "Arabica", children: [] }, { text: "Robusta", children: [] }] },
        { text: "Brewing", children: [{ text: "Espresso", children: [{ text: "Crema", children: [] }] }] },
      ],
    });
  });

  it("refuses a heading alone, and names a list without heading", () => {
    expect(parseOutline("# Only a title")).toBeNull();
    expect(parseOutline("- a\n- b")?.text).toBe("Mind map");
  });

  it("lays out a row per leaf, parents centred, each branch with its own hue", () => {
    const { nodes, height } = layout(parseOutline("# R\n- A\n  - a1\n  - a2\n- B")!);
    const [root, a, a1, a2, b] = nodes;
    expect([a1.y, a2.y, b.y]).toEqual([PAD, PAD + ROW, PAD + 2 * ROW]);
    expect(a.y).toBe((a1.y + a2.y) / 2);
    expect(root.y).toBe((a.y + b.y) / 2);
    expect([a.hue, a1.hue, b.hue, root.hue]).toEqual([8, 8, 65, null]);
    expect(height).toBe(PAD * 2 + 2 * ROW + BOX_H);
    expect(layout({ text: "x".repeat(30), children: [] }).nodes[0].label).toBe(`${"x".repeat(23)}…`);
  });
});

describe("mind map picture", () => {
  it("draws labels as text, never as markup, with the root in red", async () => {
    const { mindMapSvg } = await import("../apps/mind_map_app");
    const svg = mindMapSvg("# <b>Root</b>\n- <img src=x onerror=alert(1)>\n  - leaf")!;
    expect(svg.querySelector("img")).toBeNull();
    expect([...svg.querySelectorAll("text")].map((t) => t.textContent)).toEqual(["<b>Root</b>", "<img src=x onerror=aler…", "leaf"]);
    expect(svg.querySelector("rect")!.getAttribute("fill")).toBe("#d9363e");
    expect(mindMapSvg("# Only a heading")).toBeNull();
  });
});

describe("flashcard CSV", () => {
  it("turns Q/A pairs into quoted rows, numbered and bold labels too", () => {
    const answer = 'Q: What is "H2O"?\nA: Water\n\n2. **Question:** Capital of France?\n**Answer:** Paris\n\nA: stray answer';
    expect(flashcardCsv(answer)).toBe('Front,Back\n"What is ""H2O""?","Water"\n"Capital of France?","Paris"');
  });
});

describe("focus timer", () => {
  it.each([
    ["focus", 1, "short"],
    ["focus", 3, "short"],
    ["focus", 4, "long"],
    ["focus", 8, "long"],
    ["short", 1, "focus"],
    ["long", 4, "focus"],
  ] as const)("after %s with %i blocks done → %s", (finished, blocks, next) => {
    expect(nextMode(finished, blocks)).toBe(next);
  });

  it("shows minutes and seconds", () => {
    expect([clock(25 * 60), clock(59), clock(-3)]).toEqual(["25:00", "00:59", "00:00"]);
  });
});

describe("call practice", () => {
  it("cleans a reply for speaking, and an empty one is silence", () => {
    expect(spokenText("**Hi!** I'm _Sam_ from `Brightside`.\n- one\n# two")).toBe("Hi! I'm Sam from Brightside. one two");
    expect(spokenText("** ``` x ``` **")).toBe("(silence)");
  });

  it("the model plays the agent: the customer's lines are the user's, and scoring needs three turns", () => {
    const turns: CallTurn[] = [
      { who: "customer", text: CALL_OPENING },
      { who: "agent", text: "Hi, this is Sam." },
    ];
    const messages = callMessages("SCRIPT-TEXT", turns);
    expect(messages[0].role).toBe("system");
    expect(messages[0].content).toContain("SCRIPT-TEXT");
    expect(messages.slice(1).map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(canScore(turns)).toBe(false);
    expect(canScore([...turns, { who: "customer", text: "Sure." }])).toBe(true);
    expect(scoreMessages("S", turns)[1].content).toContain("Customer: (The customer picks up the phone.) Hello?\nAgent: Hi, this is Sam.");
  });
});

describe("model tool table", () => {
  it("builds the user message from the filled fields only, areas on their own lines", () => {
    const tool = MODEL_TOOLS.find((t) => t.id === "notebook")!;
    expect(tool.user({ sources: "  Foxes eat mice. ", question: "" })).toBe("Answer my question from these sources only.\n\nYour sources:\nFoxes eat mice.");
    expect(MODEL_TOOLS.find((t) => t.id === "citation")!.user({ style: "APA 7", details: "Smith 2020" })).toBe("Style: APA 7\nSource details:\nSmith 2020");
  });

  it("every preview tool asks for a page and every download tool for a code block", () => {
    for (const tool of MODEL_TOOLS.filter((t) => t.html)) expect(tool.system).toContain("```html");
    expect(MODEL_TOOLS.filter((t) => t.html).map((t) => t.id)).toEqual(["landing", "wireframe", "store", "logo"]);
    expect(MODEL_TOOLS.filter((t) => t.file).map((t) => t.id)).toEqual(["notebook", "resumematch", "contract"]);
    expect(MODEL_TOOLS.find((t) => t.id === "textcad")!.ext).toBe("scad");
    expect(firstCodeBlock("Here:\n```openscad\ncube(10);\n```\nand ```x\nno\n```")).toBe("cube(10);\n");
    expect(firstCodeBlock("no code")).toBeNull();
  });
});

describe("open-model apps", () => {
  it("frame a Space's page on the Spaces host in the dark theme", () => {
    expect(spaceAddress("trellis-community-trellis")).toBe("https://trellis-community-trellis.hf.space/?__theme=dark");
    expect(OPEN_MODEL_APPS).toHaveLength(8);
  });
});
