// The local calculators as shelf apps: results update on every input and
// nothing leaves the device.
import { h } from "../page/dom";
import { GPA_START_ROWS, GRADE_POINTS, TEMPERATURES, UNITS, breakEven, compound, convert, gpaText, loan, runway, tipSplit, type GpaRow } from "../tools/calculators";
import { BEEP_HZ, BEEP_SECONDS, FOCUS_MODES, clock, nextMode, type FocusMode } from "../tools/focus_timer";
import type { CloneApp } from "./registry";

interface NumberField {
  id: string;
  label: string;
  def: number;
}

const money = (n: number) => n.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

function formApp(
  id: string,
  name: string,
  about: string,
  group: string,
  fields: NumberField[],
  result: (v: Record<string, string>) => Array<string | HTMLElement>,
): CloneApp {
  return {
    id,
    name,
    about,
    group,
    open(into) {
      const values: Record<string, string> = {};
      const out = h("div", { className: "calc-result", "aria-live": "polite" });
      const update = () => out.replaceChildren(...result(values).map((line) => (typeof line === "string" ? h("p", {}, line) : line)));
      into.append(
        h("p", { className: "about" }, about),
        h(
          "div",
          { className: "fields" },
          ...fields.map((f) => {
            values[f.id] = String(f.def);
            return h(
              "label",
              { className: "field" },
              h("span", {}, f.label),
              h("input", {
                type: "number",
                value: f.def,
                oninput: (e: Event) => {
                  values[f.id] = (e.target as HTMLInputElement).value;
                  update();
                },
              }),
            );
          }),
        ),
        out,
      );
      update();
    },
  };
}

function gpaApp(storage: Storage): CloneApp {
  return {
    id: "gpa",
    name: "GPA calculator",
    about: "Your grade point average from courses, credits and grades.",
    group: "Study and learning",
    open(into) {
      let rows: GpaRow[];
      try {
        const saved: unknown = JSON.parse(storage.getItem("velto-gpa") ?? "null");
        rows = Array.isArray(saved) && saved.length ? (saved as GpaRow[]) : GPA_START_ROWS.map((r) => ({ ...r }));
      } catch {
        rows = GPA_START_ROWS.map((r) => ({ ...r }));
      }
      const list = h("div", { className: "gpa-rows" });
      const out = h("p", { className: "calc-result", "aria-live": "polite" });
      const save = () => {
        storage.setItem("velto-gpa", JSON.stringify(rows));
        out.textContent = gpaText(rows);
      };
      const draw = () => {
        list.replaceChildren(
          ...rows.map((row, i) =>
            h(
              "div",
              { className: "key-row" },
              h("input", { type: "text", value: row.name, placeholder: "Course", oninput: (e: Event) => ((row.name = (e.target as HTMLInputElement).value), save()) }),
              h("input", { type: "number", min: 0, max: 12, value: String(row.credits), oninput: (e: Event) => ((row.credits = (e.target as HTMLInputElement).value), save()) }),
              h(
                "select",
                { onchange: (e: Event) => ((row.grade = (e.target as HTMLSelectElement).value), save()) },
                ...Object.keys(GRADE_POINTS).map((g) => h("option", { value: g, selected: g === row.grade }, g)),
              ),
              h("button", { type: "button", "aria-label": "Remove course", onclick: () => (rows.splice(i, 1), save(), draw()) }, "×"),
            ),
          ),
        );
      };
      into.append(list, h("button", { type: "button", onclick: () => (rows.push({ name: "", credits: 3, grade: "A" }), save(), draw()) }, "Add course"), out);
      draw();
      save();
    },
  };
}

function unitsApp(): CloneApp {
  return {
    id: "units",
    name: "Unit converter",
    about: "Length, weight, volume, speed, area, data and temperature.",
    group: "Money and numbers",
    open(into) {
      const kinds = [...Object.keys(UNITS), "Temperature"];
      let kind = kinds[0];
      const unitsOf = (k: string) => (k === "Temperature" ? TEMPERATURES : Object.keys(UNITS[k]));
      const amount = h("input", { type: "number", value: 1, "aria-label": "Amount" }) as HTMLInputElement;
      const from = h("select", { "aria-label": "From" }) as HTMLSelectElement;
      const to = h("select", { "aria-label": "To" }) as HTMLSelectElement;
      const out = h("p", { className: "calc-result", "aria-live": "polite" });
      const update = () => (out.textContent = `${convert(kind, amount.value, from.value, to.value)} ${to.value}`);
      const fill = () => {
        const units = unitsOf(kind);
        from.replaceChildren(...units.map((u) => h("option", { value: u }, u)));
        to.replaceChildren(...units.map((u, i) => h("option", { value: u, selected: i === 1 }, u)));
        update();
      };
      const kindPick = h("select", { "aria-label": "Kind", onchange: (e: Event) => ((kind = (e.target as HTMLSelectElement).value), fill()) }, ...kinds.map((k) => h("option", { value: k }, k)));
      for (const el of [amount, from, to]) el.addEventListener("input", update);
      for (const el of [from, to]) el.addEventListener("change", update);
      into.append(h("div", { className: "key-row" }, kindPick, amount, from, to), out);
      fill();
    },
  };
}

function beep(): void {
  try {
    const audio = new AudioContext();
    const tone = audio.createOscillator();
    tone.frequency.value = BEEP_HZ;
    tone.connect(audio.destination);
    tone.start();
    tone.stop(audio.currentTime + BEEP_SECONDS);
    tone.onended = () => void audio.close();
  } catch {
    // No audio output: the clock still shows the change.
  }
}

function focusTimerApp(): CloneApp {
  return {
    id: "pomodoro",
    name: "Focus timer (Pomodoro)",
    about: "25-minute focus blocks with short and long breaks.",
    group: "Study and learning",
    open(into) {
      let mode: FocusMode = "focus";
      let left = FOCUS_MODES.focus.minutes * 60;
      let blocks = 0;
      let ticker: ReturnType<typeof setInterval> | null = null;
      const pageTitle = document.title;
      const face = h("p", { className: "timer-clock", "aria-live": "off" });
      const done = h("p", { className: "muted" });
      const toggle = h("button", { type: "button", className: "generate" }, "Start");
      const modeButtons = (Object.keys(FOCUS_MODES) as FocusMode[]).map((m) =>
        h("button", { type: "button", "data-mode": m, onclick: () => (stop(), setMode(m)) }, FOCUS_MODES[m].label),
      );
      const draw = () => {
        face.textContent = clock(left);
        done.textContent = `Focus blocks finished: ${blocks}`;
        for (const b of modeButtons) b.classList.toggle("active", b.dataset.mode === mode);
        document.title = ticker ? `${clock(left)} · ${FOCUS_MODES[mode].label}` : pageTitle;
      };
      const setMode = (m: FocusMode) => {
        mode = m;
        left = FOCUS_MODES[m].minutes * 60;
        draw();
      };
      const stop = () => {
        if (ticker) clearInterval(ticker);
        ticker = null;
        toggle.textContent = "Start";
        draw();
      };
      const tick = () => {
        left -= 1;
        if (left > 0) return draw();
        beep();
        if (mode === "focus") blocks += 1;
        stop();
        setMode(nextMode(mode, blocks));
      };
      toggle.addEventListener("click", () => {
        if (ticker) return stop();
        ticker = setInterval(tick, 1000);
        toggle.textContent = "Pause";
        draw();
      });
      into.append(h("div", { className: "key-row" }, ...modeButtons), face, h("div", { className: "key-row" }, toggle, h("button", { type: "button", onclick: () => (stop(), setMode(mode)) }, "Reset")), done);
      draw();
      return () => {
        if (ticker) clearInterval(ticker);
        document.title = pageTitle;
      };
    },
  };
}

export function localTools(storage: Storage): CloneApp[] {
  return [
    gpaApp(storage),
    focusTimerApp(),
    formApp(
      "runway",
      "Cash runway calculator",
      "How long your cash lasts with growing revenue.",
      "Business and startup",
      [
        { id: "cash", label: "Cash", def: 50000 },
        { id: "costs", label: "Monthly costs", def: 8000 },
        { id: "revenue", label: "Monthly revenue", def: 1500 },
        { id: "growth", label: "Revenue growth (% a month)", def: 8 },
      ],
      (v) => {
        const r = runway(v);
        const table = h(
          "table",
          {},
          h("tr", {}, h("th", {}, "Month"), h("th", {}, "Revenue"), h("th", {}, "Cash")),
          ...r.table.map((m) => h("tr", {}, h("td", {}, String(m.month)), h("td", {}, money(m.revenue)), h("td", {}, money(m.cash)))),
        );
        return [r.text, `Monthly ${r.profitToday >= 0 ? "profit" : "loss"} today: ${money(Math.abs(r.profitToday))}`, table];
      },
    ),
    formApp(
      "breakeven",
      "Break-even calculator",
      "How many sales a month cover your fixed costs.",
      "Business and startup",
      [
        { id: "fixed", label: "Fixed costs a month", def: 3000 },
        { id: "price", label: "Price per unit", def: 25 },
        { id: "unitCost", label: "Cost per unit", def: 9 },
      ],
      (v) => {
        const r = breakEven(v);
        return r.units === null ? [r.text] : [r.text, `Revenue: ${money(r.revenue!)}`, `Margin: ${r.marginPercent}%`];
      },
    ),
    formApp(
      "loan",
      "Loan and mortgage calculator",
      "Monthly payment, total and interest of a loan.",
      "Money and numbers",
      [
        { id: "amount", label: "Amount", def: 250000 },
        { id: "rate", label: "Yearly rate (%)", def: 6.5 },
        { id: "years", label: "Years", def: 30 },
      ],
      (v) => {
        const r = loan(v);
        if (!r) return ["Enter a length of at least one month."];
        return [`Monthly payment: ${money(r.payment)}`, `Total paid: ${money(r.total)}`, `Interest: ${money(r.interest)} (${r.interestPercent}% of the loan)`];
      },
    ),
    formApp(
      "compound",
      "Savings and compound interest calculator",
      "What regular saving grows to.",
      "Money and numbers",
      [
        { id: "start", label: "Starting amount", def: 1000 },
        { id: "deposit", label: "Monthly deposit", def: 200 },
        { id: "rate", label: "Yearly return (%)", def: 6 },
        { id: "years", label: "Years", def: 20 },
      ],
      (v) => {
        const r = compound(v);
        return [`Balance: ${money(r.balance)}`, `Money put in: ${money(r.putIn)}`, `Growth: ${money(r.growth)}`];
      },
    ),
    unitsApp(),
    formApp(
      "tipsplit",
      "Tip and bill splitter",
      "The tip, the total and each person's share.",
      "Money and numbers",
      [
        { id: "bill", label: "Bill", def: 86.4 },
        { id: "tip", label: "Tip (%)", def: 18 },
        { id: "people", label: "People", def: 4 },
      ],
      (v) => {
        const r = tipSplit(v);
        return [`Tip: ${money(r.tip)}`, `Total: ${money(r.total)}`, `Each of ${r.people}: ${money(r.perPerson)}`];
      },
    ),
  ];
}
