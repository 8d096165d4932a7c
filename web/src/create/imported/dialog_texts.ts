// Texts of the "Workflows & tags" dialog.
export const DIALOG_TITLE = "Workflows & tags";
export const TAB_LABELS = { workflows: "Workflows", models: "Models", tags: "Tags" } as const;
export const HOW_IT_WORKS = "How it works";
export const INSTALL_HEADING = "Install a workflow";
export const NAME_PLACEHOLDER = "Workflow name (optional)";
export const CHOOSE_FILES = "Choose files";
export const CHOOSE_FOLDER = "Choose folder";
export const PASTE_PLACEHOLDER = "Or paste the workflow JSON here";
export const INSTALL_PASTED = "Install pasted workflow";
export const IMPORTING = "Importing…";
export const COMPATIBILITY_TAGS = "Compatibility tags";
export const MODEL_TAGS = "Model tags";
export const SEARCH_MODELS = "Search installed models";
export const NO_COMFY_MODELS = "No ComfyUI models found";
export const NO_COMFY_MODELS_HINT = "Make sure ComfyUI is running, then refresh.";
export const NEW_TAG_PLACEHOLDER = "New tag, for example Wan 2.2";
export const CREATE_TAG = "Create";
export const CONFIRM_WINDOW_MS = 3_000;

export const removeTitle = (what: "workflow" | "tag") => "Click again to remove this " + what;

export interface HowItWorksStep {
  title: string;
  /** Parts in bold are marked with `bold`. */
  text: { text: string; bold?: boolean }[];
}

export const HOW_IT_WORKS_STEPS: HowItWorksStep[] = [
  {
    title: "Save from ComfyUI",
    text: [
      { text: "Use " },
      { text: "Save", bold: true },
      { text: ", " },
      { text: "Export", bold: true },
      { text: " or" },
      { text: " " },
      { text: "Save (API Format)", bold: true },
      {
        text: " in ComfyUI. A normal save is converted with the node definitions of the running ComfyUI, so keep ComfyUI started while you import. Subgraphs are unpacked. The older group nodes are not: export those with Save (API Format).",
      },
    ],
  },
  {
    title: "Install it",
    text: [
      {
        text: "Pick one or more files, a whole folder, or paste the JSON on the Workflows view. Every file of a folder is named after the file and gets its own result. Importing again under the same name updates the workflow in place and keeps its tags.",
      },
    ],
  },
  {
    title: "Missing nodes",
    text: [
      {
        text: "When ComfyUI does not know a node of the workflow, Velto AI names it. For a pack Velto AI knows it offers the install right there. For any other, paste the pack's Git link under Settings, ComfyUI node packs. Restart ComfyUI afterwards and import again.",
      },
    ],
  },
  {
    title: "Pair it with a model",
    text: [
      {
        text: "Create a tag on the Tags view, for example the model family it was built for. Then give that same tag to the workflow here and to a model on the Models view. The shared tag is the whole pairing.",
      },
    ],
  },
  {
    title: "Use it",
    text: [
      { text: "In Create, open " },
      { text: "Advanced settings", bold: true },
      {
        text: " (the sliders next to the Create button). The Workflow selector lists every workflow whose tags match the current model. Pick yours instead of Auto and the next render runs through your graph. Your prompt, size, steps and seed are still injected, so the Create controls keep working. On Motion Control only the model, prompt, seed, character picture and driving video are filled in; everything else runs as you saved it.",
      },
    ],
  },
  {
    title: "Back to the built-in graph",
    text: [{ text: "Set the Workflow selector back to " }, { text: "Auto", bold: true }, { text: "." }],
  },
  {
    title: "Remove a workflow or tag",
    text: [{ text: "Click its trash icon, then click it again to confirm. Deleting a tag also detaches it from every workflow and model that carried it." }],
  },
];
