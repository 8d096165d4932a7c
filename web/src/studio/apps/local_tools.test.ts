import { describe, expect, it } from "vitest";
import { localTools } from "./local_tools";

function open(id: string) {
  const into = document.createElement("div");
  localTools(localStorage).find((app) => app.id === id)!.open(into, { signal: new AbortController().signal });
  return into;
}

function typeInto(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event("input"));
}

describe("local calculator apps", () => {
  it("the loan updates on every input, and 0 years shows no payment and no NaN", () => {
    const into = open("loan");
    const [amount, rate, years] = into.querySelectorAll("input");
    typeInto(amount, "12000");
    typeInto(rate, "0");
    typeInto(years, "1");
    expect(into.querySelector(".calc-result")!.textContent).toContain("Monthly payment: 1,000.00");
    typeInto(years, "0");
    expect(into.querySelector(".calc-result")!.textContent).not.toContain("Monthly payment");
    typeInto(rate, "abc");
    expect(into.textContent).not.toMatch(/NaN|Infinity/);
  });

  it("the GPA starts from its two rows and keeps the rows on this device", () => {
    localStorage.clear();
    const into = open("gpa");
    expect(into.querySelector(".calc-result")!.textContent).toBe("GPA: 3.65  (6 credits)");
    into.querySelector<HTMLButtonElement>('[aria-label="Remove course"]')!.click();
    expect(into.querySelector(".calc-result")!.textContent).toBe("GPA: 3.30  (3 credits)");
    expect(JSON.parse(localStorage.getItem("velto-gpa")!)).toHaveLength(1);
  });

  it("converts °F to °C", () => {
    const into = open("units");
    const kind = into.querySelector<HTMLSelectElement>('[aria-label="Kind"]')!;
    kind.value = "Temperature";
    kind.dispatchEvent(new Event("change"));
    const from = into.querySelector<HTMLSelectElement>('[aria-label="From"]')!;
    const to = into.querySelector<HTMLSelectElement>('[aria-label="To"]')!;
    from.value = "°F";
    to.value = "°C";
    from.dispatchEvent(new Event("change"));
    typeInto(into.querySelector<HTMLInputElement>('[aria-label="Amount"]')!, "212");
    expect(into.querySelector(".calc-result")!.textContent).toBe("100 °C");
  });
});
