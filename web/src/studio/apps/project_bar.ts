// The Claude-style clone's project chooser and editor: name, instructions and
// knowledge from text files and public GitHub projects.
import { h } from "../page/dom";
import {
  KNOWLEDGE_FILE_CHARS,
  PROJECTS_KEPT,
  PROJECT_INSTRUCTIONS_MAX,
  PROJECT_NAME_MAX,
  REPO_FORM,
  ATTACHMENT_ACCEPT,
  addKnowledge,
  githubKnowledge,
  parseRepo,
  projectContext,
  readProjects,
  type Project,
} from "./projects";

const PROJECTS_KEY = "velto-claude-projects";
const CURRENT_KEY = "velto-claude-project";

export interface ProjectBar {
  element: HTMLElement;
  /** The open project's context for the system prompt, if any. */
  context(): string | null;
}

export function projectBar(storage: Storage, fetchImpl?: typeof fetch): ProjectBar {
  let projects = readProjects(storage.getItem(PROJECTS_KEY));
  let currentId = storage.getItem(CURRENT_KEY) ?? "";
  const store = () => {
    try {
      storage.setItem(PROJECTS_KEY, JSON.stringify(projects.slice(0, PROJECTS_KEPT)));
      storage.setItem(CURRENT_KEY, currentId);
    } catch {
      // Storage full: the project stays for this session.
    }
  };
  const current = () => projects.find((p) => p.id === currentId) ?? null;

  const chooser = h("select", { "aria-label": "Project" }) as HTMLSelectElement;
  const editor = h("div", { className: "project-editor", hidden: true });
  const fillChooser = () => {
    chooser.replaceChildren(h("option", { value: "" }, "No project"), ...projects.map((p) => h("option", { value: p.id, selected: p.id === currentId }, p.name)));
    chooser.value = current() ? currentId : "";
  };
  chooser.addEventListener("change", () => {
    currentId = chooser.value;
    store();
  });

  const edit = (project: Project, isNew: boolean) => {
    const draft: Project = { ...project, knowledge: [...project.knowledge] };
    const name = h("input", { type: "text", maxlength: PROJECT_NAME_MAX, "aria-label": "Project name", placeholder: "Project name" }) as HTMLInputElement;
    name.value = draft.name;
    const instructions = h("textarea", { rows: 4, maxlength: PROJECT_INSTRUCTIONS_MAX, "aria-label": "Project instructions", placeholder: "Instructions for every reply" }) as HTMLTextAreaElement;
    instructions.value = draft.instructions;
    const status = h("p", { className: "status", role: "status" });
    const list = h("ul", { className: "knowledge" });
    const drawList = () =>
      list.replaceChildren(
        ...draft.knowledge.map((piece, i) =>
          h("li", {}, `${piece.name} (${piece.text.length.toLocaleString("en-US")} characters) `, h("button", { type: "button", "aria-label": `Remove ${piece.name}`, onclick: () => (draft.knowledge.splice(i, 1), drawList()) }, "×")),
        ),
      );
    const files = h("input", { type: "file", multiple: true, accept: ATTACHMENT_ACCEPT, "aria-label": "Add text files" }) as HTMLInputElement;
    files.addEventListener("change", async () => {
      for (const file of Array.from(files.files ?? [])) {
        const problem = addKnowledge(draft, { name: file.name, text: (await file.text()).slice(0, KNOWLEDGE_FILE_CHARS) });
        if (problem) {
          status.textContent = problem;
          break;
        }
      }
      files.value = "";
      drawList();
    });
    const repo = h("input", { type: "text", "aria-label": "GitHub project", placeholder: "owner/name or a GitHub address" }) as HTMLInputElement;
    const addRepo = h("button", { type: "button" }, "Add from GitHub");
    addRepo.addEventListener("click", async () => {
      const parsed = parseRepo(repo.value);
      if (!parsed) return void (status.textContent = REPO_FORM);
      status.textContent = "Reading the project...";
      try {
        const problem = addKnowledge(draft, await githubKnowledge(parsed.owner, parsed.name, fetchImpl));
        status.textContent = problem ?? "";
        if (!problem) repo.value = "";
        drawList();
      } catch (error) {
        status.textContent = error instanceof Error ? error.message : String(error);
      }
    });
    const save = h("button", { type: "button", className: "generate" }, "Save");
    save.addEventListener("click", () => {
      draft.name = name.value.trim().slice(0, PROJECT_NAME_MAX);
      if (!draft.name) return void (status.textContent = "Give the project a name first.");
      draft.instructions = instructions.value.slice(0, PROJECT_INSTRUCTIONS_MAX);
      projects = isNew ? [draft, ...projects].slice(0, PROJECTS_KEPT) : projects.map((p) => (p.id === draft.id ? draft : p));
      currentId = draft.id;
      store();
      fillChooser();
      editor.hidden = true;
    });
    const remove = isNew
      ? null
      : h("button", {
          type: "button",
          onclick: () => {
            projects = projects.filter((p) => p.id !== draft.id);
            if (currentId === draft.id) currentId = "";
            store();
            fillChooser();
            editor.hidden = true;
          },
        }, "Delete project");
    editor.replaceChildren(
      h("label", { className: "field" }, h("span", {}, "Name"), name),
      h("label", { className: "field" }, h("span", {}, "Instructions"), instructions),
      h("p", { className: "help" }, "Knowledge"),
      list,
      h("div", { className: "key-row" }, files),
      h("div", { className: "key-row" }, repo, addRepo),
      status,
      h("div", { className: "actions" }, save, remove, h("button", { type: "button", onclick: () => (editor.hidden = true) }, "Cancel")),
    );
    drawList();
    editor.hidden = false;
  };

  const editButton = h("button", {
    type: "button",
    onclick: () => {
      const project = current();
      if (project) edit(project, false);
    },
  }, "Edit");
  const newButton = h("button", {
    type: "button",
    onclick: () => edit({ id: `p${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`, name: "", instructions: "", knowledge: [] }, true),
  }, "New");
  fillChooser();
  return {
    element: h("div", { className: "project-bar" }, h("div", { className: "key-row" }, chooser, editButton, newButton), editor),
    context: () => {
      const project = current();
      return project ? projectContext(project) : null;
    },
  };
}
