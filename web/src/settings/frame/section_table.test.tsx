import { describe, expect, it } from "vitest";
import { tabSections, type SectionConditions } from "./section_table";

const PLAIN: SectionConditions = { mac: false, managedEngine: false, agentMode: true, agentWorkflows: true, cloudMode: false };
const titles = (tab: Parameters<typeof tabSections>[0], conditions: Partial<SectionConditions> = {}) =>
  tabSections(tab, { ...PLAIN, ...conditions }).map((entry) => entry.title);

const GENERAL = [
  "Velto Cloud Account",
  "Content policy",
  "Cloud API Keys",
  "Appearance",
  "Velto Pet",
  "Maker Tools (OpenSCAD, Blender, Arduino)",
  "Generation",
  "Hardware (GPU picker)",
  "Import from other chatbots",
  "Chat Backup",
  "Chat Reply Timeout",
  "Image / Video Generation Timeouts",
  "Privacy",
  "Onboarding",
  "Updates",
  "Troubleshoot",
];

describe("the sections of each tab", () => {
  it.each([
    { name: "General here", tab: "general" as const, conditions: {}, expected: GENERAL },
    {
      name: "General in cloud mode",
      tab: "general" as const,
      conditions: { cloudMode: true },
      expected: GENERAL.filter((title) => !title.includes("Timeout")),
    },
    {
      name: "General on a Mac",
      tab: "general" as const,
      conditions: { mac: true },
      expected: GENERAL.map((title) => (title === "Hardware (GPU picker)" ? "Hardware" : title)).filter(
        (title) => title !== "Image / Video Generation Timeouts",
      ),
    },
    { name: "AI Backends", tab: "backends" as const, conditions: {}, expected: ["Providers", "Model Storage", "CivitAI API key", "Hugging Face token"] },
    {
      name: "AI Backends with the managed engine",
      tab: "backends" as const,
      conditions: { managedEngine: true },
      expected: ["Providers", "Model Storage", "CivitAI API key", "Hugging Face token", "Velto Engine (expert)"],
    },
  ])("$name", ({ tab, conditions, expected }) => {
    expect(titles(tab, conditions)).toEqual(expected);
  });

  it("opens the account and the providers by default, nothing else", () => {
    const open = [...tabSections("general", PLAIN), ...tabSections("backends", { ...PLAIN, managedEngine: true })]
      .filter((entry) => entry.defaultOpen)
      .map((entry) => entry.title);
    expect(open).toEqual(["Velto Cloud Account", "Providers"]);
  });
});
