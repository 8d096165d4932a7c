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

const BACKENDS = ["Providers", "Model Storage", "CivitAI API key", "Hugging Face token"];
const COMFY = ["ComfyUI (Image & Video)", "ComfyUI node packs"];
const AGENT = [
  "Personas",
  "Memory",
  "Agent Permissions",
  "Sub-agents",
  "Agent Workflows",
  "Plugins",
  "Coding Agent",
  "Search Provider",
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
    { name: "AI Backends", tab: "backends" as const, conditions: {}, expected: [...BACKENDS, ...COMFY] },
    {
      name: "AI Backends with the managed engine",
      tab: "backends" as const,
      conditions: { managedEngine: true },
      expected: [...BACKENDS, "Velto Engine (expert)", ...COMFY],
    },
    // The Mac's own media section belongs to the Mac build.
    { name: "AI Backends on a Mac", tab: "backends" as const, conditions: { mac: true }, expected: BACKENDS },
    { name: "Agent", tab: "agent" as const, conditions: {}, expected: AGENT },
    {
      name: "Agent without workflows",
      tab: "agent" as const,
      conditions: { agentWorkflows: false },
      expected: AGENT.filter((title) => title !== "Agent Workflows"),
    },
    {
      name: "Agent without agent mode",
      tab: "agent" as const,
      conditions: { agentMode: false, agentWorkflows: false },
      expected: ["Personas", "Memory"],
    },
    { name: "Voice & Remote", tab: "voice-remote" as const, conditions: {}, expected: ["Speech", "Remote Access", "Local API"] },
  ])("$name", ({ tab, conditions, expected }) => {
    expect(titles(tab, conditions)).toEqual(expected);
  });

  it("opens the account, the providers and speech by default, and a ComfyUI section only when asked for", () => {
    const openTitles = (conditions: SectionConditions) =>
      (["general", "backends", "agent", "voice-remote"] as const)
        .flatMap((tab) => tabSections(tab, conditions))
        .filter((entry) => entry.defaultOpen)
        .map((entry) => entry.title);
    expect(openTitles({ ...PLAIN, managedEngine: true })).toEqual(["Velto Cloud Account", "Providers", "Speech"]);
    expect(openTitles({ ...PLAIN, focusSection: "comfyui-nodes" })).toEqual([
      "Velto Cloud Account",
      "Providers",
      "ComfyUI (Image & Video)",
      "ComfyUI node packs",
      "Speech",
    ]);
    expect(openTitles({ ...PLAIN, comfyInstallRunning: true })).toEqual(["Velto Cloud Account", "Providers", "ComfyUI (Image & Video)", "Speech"]);
  });
});
