// Imported ComfyUI workflows: import and conversion, slots and injection,
// overrides and editable fields, native HiRes, and their views.
export * from "./api_workflow";
export * from "./slots";
export * from "./program_fields";
export * from "./overrides";
export * from "./inject";
export * from "./editable_fields";
export * from "./native_hires";
export * from "./node_definitions";
export * from "./canvas";
export * from "./subgraphs";
export * from "./convert";
export * from "./import_text";
export * from "./install";
export * from "./render_hooks";
export * from "./file_import";
export * from "./section_texts";
export { WorkflowSection, assignedWorkflowFor, type WorkflowSectionProps } from "./WorkflowSection";
export { WorkflowParameters } from "./WorkflowParameters";
export * from "./dialog_texts";
export * from "./missing_packs_texts";
export { WorkflowsDialog, type WorkflowsDialogProps } from "./WorkflowsDialog";
export { MissingPacksPanel, openNodePackSettings, type MissingPacksPanelProps } from "./MissingPacksPanel";
