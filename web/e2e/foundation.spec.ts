// The visual foundation in the embedded interface: self-hosted fonts, the
// zoom, the themes and the reduced-motion rules, read as computed styles.
import { expect, test } from "./fixtures";

test("fonts come from the embedded assets", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  // Anything fetched from another machine (a font CDN) fails the test; the
  // interface's own probes of local backends on loopback ports do not.
  const external: string[] = [];
  page.on("request", (request) => {
    const host = new URL(request.url()).hostname;
    const loopback = host === "localhost" || host === "127.0.0.1" || host === "[::1]";
    if (!request.url().startsWith(velto.origin) && !loopback) external.push(request.url());
  });
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  const css = await page.evaluate(async () => (await fetch("/fonts/kh-fonts.css")).text());
  expect(css).toContain("font-display: swap");
  const file = /url\((\/fonts\/woff2\/inter-latin-400-normal\.woff2)\)/.exec(css)![1];
  const font = await page.evaluate(async (path) => {
    const response = await fetch(path);
    return { status: response.status, type: response.headers.get("content-type") };
  }, file);
  expect(font).toEqual({ status: 200, type: "font/woff2" });
  await page.evaluate(() => document.fonts.ready);
  expect(await page.evaluate(() => document.fonts.check("13px Inter"))).toBe(true);
  expect(external).toEqual([]);
});

test("zoom, themes and reduced motion", async ({ velto, page }) => {
  await velto.start({ onboardingDone: true });
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(velto.address);
  await expect(page.locator("#kh-app")).toBeVisible();
  const styles = await page.evaluate(() => {
    const probe = document.createElement("div");
    probe.innerHTML = '<div class="animate-spin"></div><div class="kh-caret"><p>x</p></div><div class="kh-tool-shimmer">t</div>';
    document.body.appendChild(probe);
    const [spin, caret, shimmer] = Array.from(probe.children);
    const dark = getComputedStyle(document.body).backgroundImage;
    document.documentElement.classList.replace("dark", "light");
    const light = getComputedStyle(document.body).backgroundImage;
    return {
      rootZoom: getComputedStyle(document.getElementById("root")!).zoom,
      probeZoom: getComputedStyle(probe).zoom,
      spin: getComputedStyle(spin).animationIterationCount,
      spinDuration: getComputedStyle(spin).animationDuration,
      caret: getComputedStyle(caret.firstElementChild!, "::after").animationName,
      shimmer: getComputedStyle(shimmer).animationIterationCount,
      darkGlow: dark.includes("radial-gradient"),
      lightGlow: light.includes("radial-gradient"),
    };
  });
  expect(styles).toEqual({
    rootZoom: "1.15",
    probeZoom: "1.15",
    spin: "infinite",
    spinDuration: "1.5s",
    caret: "none",
    shimmer: "1",
    darkGlow: true,
    lightGlow: false,
  });
});
