// The interface's one tool registry, built at start with the built-in tools
// and their executors.
import { BUILTIN_DEFINITIONS, CREATE_TOOL_DEFINITIONS } from "./catalogue";
import { fileEdit } from "./file_edit";
import { fileList, fileRead, fileSearch, fileWrite } from "./file_tools";
import { mediaExecutor } from "./media_tools";
import { todoWrite } from "./plan_and_code_tools";
import { prResume } from "./pr_resume";
import { runRetiredTool } from "./retired_tools";
import { shellExecute } from "./shell_tool";
import { ToolRegistry, type RetiredRunner } from "./tool_registry";
import type { ToolExecutor } from "./types";
import { screenshot, webFetch, webSearch } from "./web_tools";

const executors: Record<string, ToolExecutor> = {
  todo_write: todoWrite,
  web_search: (args) => webSearch(args),
  web_fetch: (args) => webFetch(args),
  file_read: fileRead,
  file_write: fileWrite,
  file_edit: fileEdit,
  file_list: fileList,
  file_search: fileSearch,
  screenshot: () => screenshot(),
  shell_execute: shellExecute,
  pr_resume: prResume,
  image_generate: mediaExecutor("image"),
  video_generate: mediaExecutor("video"),
};

const pending = (name: string): ToolExecutor => async () => `Error: ${name} is not available in this version yet.`;

let retiredRunner: RetiredRunner | null = runRetiredTool;

/** Executors that live in other modules of this folder register here before the registry is made. */
export function provideBuiltinExecutor(name: string, executor: ToolExecutor): void {
  executors[name] = executor;
  const definition = BUILTIN_DEFINITIONS.find((d) => d.name === name);
  if (registry && definition && registry.getToolByName(name)) registry.registerBuiltin(definition, executor);
}

export function provideRetiredRunner(runner: RetiredRunner): void {
  retiredRunner = runner;
  registry?.setRetiredRunner(runner);
}

export function createBuiltinRegistry(): ToolRegistry {
  const created = new ToolRegistry();
  for (const definition of BUILTIN_DEFINITIONS) created.registerBuiltin(definition, executors[definition.name] ?? pending(definition.name));
  created.setRetiredRunner(retiredRunner);
  for (const definition of CREATE_TOOL_DEFINITIONS) {
    created.registerBuiltin(definition, pending(definition.name));
    created.withdrawBuiltin(definition.name);
  }
  return created;
}

let registry: ToolRegistry | null = null;

export function getToolRegistry(): ToolRegistry {
  registry ??= createBuiltinRegistry();
  return registry;
}

export function resetToolRegistryForTests(): void {
  registry = null;
}
