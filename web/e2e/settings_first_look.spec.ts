// The Settings page as a new user first meets it in the real browser host,
// with no keychain and a build without an update server: every tab shows
// sentences instead of raw errors, a section's controls stay put while it
// opens, the Privacy section names every request the page made on its own,
// and the small accent buttons read as well as the neutral ones, dark and
// light.
import type { Page } from "@playwright/test";
import { settled, textContrasts } from "./contrast";
import { expect, test } from "./fixtures";
import { clickOpen, expectOpenAtRest, openSection, openSettings, profileScript, settingsView } from "./settings_helpers";

const TABS = ["General", "AI Backends", "Agent", "Voice & Remote"];
// Texts of the system's own libraries that must never reach the page.
const RAW_TEXTS = [/keychain unavailable/i, /D-Bus/, /\$DISPLAY/, /this build has no/i, /Check your connection/];

async function openApp(page: Page, address: string): Promise<void> {
  await page.addInitScript(profileScript());
  await page.goto(address);
  await expect(page.locator("[data-kh-header]")).toBeVisible();
}

/** Opens every closed section of the current tab, the lowest first so that nothing moves under the next click. */
async function openAllSections(page: Page): Promise<void> {
  const closed = await settingsView(page).locator('section > button[aria-controls$="-body"][aria-expanded="false"]:visible').all();
  // Named by the bodies they open: the toggles' own locators stop matching once clicked.
  const bodies = await Promise.all(closed.map((toggle) => toggle.getAttribute("aria-controls")));
  for (const body of bodies.reverse()) {
    await clickOpen(page.locator(`button[aria-controls="${body}"]`));
    await expectOpenAtRest(page.locator(`#${body}`));
  }
}

// A click or a Tab reaches a control while its section is still opening: the
// control is brought into view by scrolling the page, never the half-open
// body, whose growth would then carry it away from under the pointer.
test("a control brought into view while its section opens stays where it was shown", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  await openSettings(page, "Agent");
  const bodyScroll = await page.evaluate(async () => {
    const toggle = document.querySelector<HTMLButtonElement>('button[aria-controls="set-agent-workflows-body"]')!;
    toggle.click();
    // The body is mounted at once and starts growing on the next frame.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const body = document.getElementById("set-agent-workflows-body")!;
    const last = [...body.querySelectorAll("button")].at(-1)!;
    last.scrollIntoView({ block: "nearest" });
    return body.scrollTop;
  });
  expect(bodyScroll).toBe(0);
});

test("a build without an update server says so instead of asking to check the connection", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  await openSettings(page);
  const updates = await openSection(page, "Updates");
  await updates.getByRole("button", { name: "Check for updates" }).click();
  await expect(updates).toContainText("This build does not check for updates: it was made without an update server.");
  await expect(updates).not.toContainText("Check your connection");
});

test("without a keychain the token section says what is missing and what still works, and no tab shows a raw error", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  await openSettings(page, "AI Backends");
  const token = await openSection(page, "Hugging Face token");
  await expect(token.getByRole("status")).toHaveText(
    "No system keychain is available here (the Secret Service is not running), so a token lasts only until Velto AI closes. Models that need no token download as usual.",
  );
  await expect(token.getByRole("alert")).toHaveCount(0);

  for (const tab of TABS) {
    await settingsView(page).getByRole("tab", { name: tab, exact: true }).click();
    await openAllSections(page);
    const text = await settingsView(page).innerText();
    for (const raw of RAW_TEXTS) expect(text, `${tab} shows ${raw}`).not.toMatch(raw);
  }
});

// What each request the page sends to a server outside this computer on its
// own is, and the words of its line in the Privacy section.
const LISTED: Array<[RegExp, string]> = [
  [/\/api\/pet\/catalog$/, "the pet's wardrobe catalogue"],
  [/\/api\/pet\/state$/, "the pet's look and needs"],
  [/\/api\/v1\/app-hub\/status$/, "the list of maker tools"],
  [/\/api\/config$/, "from the Velto AI site, once at start"],
];

test("the Privacy section lists each request the page made on its own", async ({ velto, page }) => {
  const outside = new Set<string>();
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.origin !== velto.origin && !url.protocol.startsWith("data")) outside.add(`${url.origin}${url.pathname}`);
  });
  await velto.start({ onboardingDone: true });
  await openApp(page, velto.address);
  // The roaming pet breaks out at once ("?roam=now") instead of some minutes later.
  const url = new URL(page.url());
  url.search = "?roam=now";
  await page.goto(url.toString());
  await expect(page.locator("[data-velto-roamer]")).toHaveAttribute("data-velto-roamer", /breaking|out/, { timeout: 8_000 });
  const header = page.locator("[data-kh-header]");
  for (const view of ["Create", "Studio", "Benchmark", "Chat"]) await header.getByRole("button", { name: view, exact: true }).click();
  await openSettings(page);
  await openSection(page, "Maker Tools (OpenSCAD, Blender, Arduino)");
  const privacy = await openSection(page, "Privacy");
  const lines = await privacy.getByTestId("privacy-automatic-requests").getByRole("listitem").allInnerTexts();
  expect(lines.length).toBeGreaterThan(3);

  // The roaming pet's catalogue and the maker tools list are asked for on this first look.
  await expect.poll(() => [...outside].filter((url) => /\/api\/(pet\/catalog|v1\/app-hub\/status)$/.test(url)).length).toBe(2);
  for (const url of outside) {
    const entry = LISTED.find(([pattern]) => pattern.test(url));
    expect(entry, `${url} is sent on its own but is not described here`).toBeDefined();
    expect(lines.some((line) => line.includes(entry![1])), `the Privacy section names ${url}`).toBe(true);
  }
});

test("the small accent buttons read as well as the neutral ones, dark and light", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await page.emulateMedia({ reducedMotion: "reduce" });
  await openApp(page, velto.address);
  await openSettings(page, "AI Backends");
  await openAllSections(page);
  for (const theme of ["dark", "light"] as const) {
    if (theme === "light") await page.getByRole("button", { name: "Light Mode" }).click();
    await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${theme}\\b`));
    // The page's backgrounds fade to the new theme; a colour read mid-fade is neither theme's.
    await settled(page);
    const ratios = async (selector: string) => (await Promise.all((await settingsView(page).locator(selector).all()).map((button) => textContrasts(button)))).flat();
    const accent = await ratios("button.kh-tonal:not([disabled])");
    const neutral = await ratios("button.kh-control:not([disabled])");
    expect(accent.length, `${theme}: accent buttons`).toBeGreaterThan(2);
    expect(neutral.length, `${theme}: neutral buttons`).toBeGreaterThan(2);
    // The neutral buttons' own label colour (some of them are dimmed on purpose, which reads lower).
    const level = Math.max(...neutral.map((entry) => entry.ratio));
    expect(accent.filter((entry) => entry.ratio < level), `${theme}: below the neutral buttons' ${level}:1`).toEqual([]);
  }
});
