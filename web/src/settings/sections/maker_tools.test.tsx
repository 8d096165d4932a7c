import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { MakerToolsSection } from "./maker_tools";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const CATALOGUE = {
  apps: [
    { id: "openscad", name: "OpenSCAD", site: "https://openscad.example" },
    { id: "blender", name: "Blender", site: "https://blender.example" },
    { id: "arduino-cli", name: "Arduino CLI", site: "https://arduino.example" },
  ],
};

let host: HTMLDivElement;
let root: Root;
let shell: FakeShell | null = null;
let fetchMock: ReturnType<typeof vi.fn>;
let logged: string[];
beforeEach(() => {
  logged = [];
  vi.spyOn(console, "error").mockImplementation((line: unknown) => void logged.push(String(line)));
  fetchMock = vi.fn(async () => new Response(JSON.stringify(CATALOGUE), { status: 200 }));
  vi.stubGlobal("fetch", fetchMock);
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const rows = () =>
  [...host.querySelectorAll("[data-kh-app-hub]")].map((row) => [row.getAttribute("data-kh-app-hub"), row.textContent?.trim()]);

async function show() {
  act(() => root.render(<MakerToolsSection />));
  expect(host.textContent).toContain("Checking…");
  await vi.waitFor(() => expect(host.textContent).not.toContain("Checking…"));
}

describe("maker tools", () => {
  it("asks the maker's site for the catalogue and checks each app in the desktop app", async () => {
    shell = installFakeShell({
      app_hub_check_installed: ({ id }) => {
        if (id === "arduino-cli") throw "the check failed";
        return id === "openscad";
      },
      log_write: () => null,
    });
    await show();
    expect(fetchMock.mock.calls[0][0]).toBe("https://velto.example/api/v1/app-hub/status");
    await vi.waitFor(() =>
      expect(rows()).toEqual([
        ["openscad", "OpenSCAD Installed"],
        ["blender", "Blender Not foundInstall"],
        ["arduino-cli", "Arduino CLI Not foundInstall"],
      ]),
    );
    expect(host.textContent).not.toContain("Install detection needs the desktop app.");
  });

  it("outside the desktop app shows the catalogue with install links only", async () => {
    await show();
    expect(rows()).toEqual([
      ["openscad", "OpenSCADInstall"],
      ["blender", "BlenderInstall"],
      ["arduino-cli", "Arduino CLIInstall"],
    ]);
    expect(host.textContent).toContain("Install detection needs the desktop app.");
  });

  it.each([
    ["an error status", async () => new Response("{}", { status: 502 })],
    ["no answer", async () => Promise.reject(new TypeError("Failed to fetch"))],
    ["no JSON", async () => new Response("<html>", { status: 200 })],
  ])("%s leaves the catalogue empty and logs it", async (_name, answer) => {
    fetchMock.mockImplementation(answer);
    await show();
    expect(host.textContent).toContain("Could not reach the catalogue.");
    expect(logged.join("\n")).toContain("[AppHubSettings] could not load the catalog");
  });
});
