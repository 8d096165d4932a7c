// The shipped "/studio/clone-catalog.json" is the registry's full catalogue:
// run with UPDATE_CLONE_CATALOG=1 to write it after adding an app.
import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { AppServices } from "./chat_app";
import { builtInApps } from "./clone_tab";
import { CloudChat } from "./cloud_chat";
import { AppRegistry, GROUPS, GROUP_OF, TOOL_ORDER } from "./registry";
import { MODEL_TOOLS } from "./model_tools";

const CATALOG_FILE = resolve(__dirname, "../../../public/studio/clone-catalog.json");

function registry(): AppRegistry {
  const services = {
    api: () => null,
    chat: new CloudChat({ session: () => null, askForSession: () => {} }),
    storage: localStorage,
    post: () => {},
  } as unknown as AppServices;
  const apps = new AppRegistry();
  apps.register(builtInApps(services, () => document.createElement("div")));
  return apps;
}

describe("the Clone catalogue", () => {
  it("lists the 100 apps in display order and matches the shipped file", () => {
    const catalog = registry().catalog();
    expect(catalog).toHaveLength(100);
    expect(new Set(catalog.map((a) => a.id)).size).toBe(100);
    expect(catalog.every((a) => (GROUPS as readonly string[]).includes(a.group))).toBe(true);
    expect(catalog.slice(0, 5).map((a) => a.id)).toEqual(["chatgpt", "claude", "gemini", "grok", "deepseek"]);
    if (process.env.UPDATE_CLONE_CATALOG) writeFileSync(CATALOG_FILE, `${JSON.stringify(catalog, null, 2)}\n`);
    expect(JSON.parse(readFileSync(CATALOG_FILE, "utf8"))).toEqual(catalog);
  });

  it("has every tool in the fixed group table, each group in the listed order", () => {
    expect(TOOL_ORDER).toHaveLength(84);
    const catalog = registry().catalog();
    for (const id of TOOL_ORDER) expect(catalog.find((a) => a.id === id)?.group).toBe(GROUP_OF[id]);
    const study = catalog.filter((a) => a.group === "Study and learning").map((a) => a.id);
    expect(study).toEqual(["flashcards", "quiz", "essay", "citation", "studyplan", "tutor", "solver", "gpa", "pomodoro", "debate", "langlesson"]);
    expect(MODEL_TOOLS).toHaveLength(72);
  });

  it("leaves a switched-off app out of the list but keeps it in the catalogue", () => {
    const apps = registry();
    apps.setSwitches({ disabled: ["quiz", "open-voice"] });
    expect(apps.list()).toHaveLength(98);
    expect(apps.list().some((a) => a.id === "quiz")).toBe(false);
    expect(apps.catalog()).toHaveLength(100);
  });
});
