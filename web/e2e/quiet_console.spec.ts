// With no model server, ComfyUI or anything else running beside the program,
// the interface treats that as the normal state it is: a walk through every
// view, with the one-time backend detection probing its ports, leaves no
// error or warning in the console and none from the page in the backend's log.
import type { ConsoleMessage } from "@playwright/test";
import { expect, test } from "./fixtures";

// Onboarding done in the persisted settings too (the fixture marks it in the
// backend), so the frame opens instead of the onboarding view.
const SETTINGS_SCRIPT = `
  try {
    if (!localStorage.getItem("chat-settings")) {
      localStorage.setItem("chat-settings", JSON.stringify({ state: { settings: { onboardingDone: true } }, version: 23 }));
    }
  } catch (e) {}
`;

test("every view with nothing running beside the program: no console error, warning or page error", async ({ velto, browser }) => {
  await velto.start({ onboardingDone: true });
  // A profile of its own, without the page fixture's session keys: the
  // one-time detection of local backends runs as on a user's first load.
  const context = await browser.newContext();
  try {
    await context.addInitScript(SETTINGS_SCRIPT);
    const page = await context.newPage();
    const problems: string[] = [];
    const proxied: string[] = [];
    page.on("console", (message: ConsoleMessage) => {
      if (message.type() === "error" || message.type() === "warning") problems.push(`console ${message.type()}: ${message.text()}`);
    });
    page.on("pageerror", (error) => problems.push(`pageerror: ${error.message}`));
    page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`));
    page.on("request", (request) => {
      if (!request.url().startsWith(velto.origin)) proxied.push(request.url());
    });

    await page.goto(velto.address);
    const header = page.locator("[data-kh-header]");
    await expect(header).toBeVisible();
    await expect(page.getByTestId("chat-view")).toBeVisible();
    for (const [label, view] of [
      ["Create", "CreateExperimental"],
      ["Studio", "StudioView"],
      ["Voice", "VoiceView"],
      ["Benchmark", "BenchmarkView"],
      ["Models", "ModelManager"],
      ["Settings", "SettingsPage"],
      ["Chat", null],
      ["Compare", null],
      ["Chat", null],
    ] as const) {
      await header.getByRole("button", { name: label, exact: true }).click();
      if (view) await expect(page.locator(`[data-kh-view=${view}]`)).toBeVisible();
      else if (label === "Compare") await expect(page.locator("[data-kh-compare]")).toBeVisible();
      else await expect(page.getByTestId("chat-view")).toBeVisible();
      // Leaving the Studio while its frame still loads cancels the frame's
      // script download, which the browser reports as a failed request; a
      // user who looks at the view waits for the page, and so does the walk.
      if (view === "StudioView") {
        await expect(page.frameLocator("iframe[title='Velto Studio']").getByRole("heading", { name: "Velto Studio" })).toBeVisible();
      }
    }
    // The pet has no view of its own: it opens over the current one.
    await header.getByRole("button", { name: "Pet", exact: true }).click();
    // Long enough for the detection probes (2.5 s at most) and the model
    // listing that every start runs.
    await page.waitForTimeout(4_000);

    expect(problems).toEqual([]);
    // The page asks the backend, never a closed port itself.
    expect(proxied).toEqual([]);
    const pageLines = velto
      .logText()
      .split("\n")
      .filter((line) => line.includes("src=frontend") && /\b(WARN|ERROR)\b/.test(line));
    expect(pageLines).toEqual([]);
  } finally {
    await context.close();
  }
});
