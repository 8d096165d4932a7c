// The quick parameters, the "Advanced settings" panel and the LoRA stack.
export { QuickParams, NO_CLOUD_LENGTH_TEXT } from "./QuickParams";
export { AdvancedSettingsPanel, AdvancedSettingsButton, PanelContent, PANEL_TITLE, PANEL_TOOLTIP, type AdvancedSettingsPanelProps } from "./AdvancedSettingsPanel";
export { LoraStack, type LoraStackProps } from "./LoraStack";
export { StrengthEditor } from "./StrengthEditor";
export { NumberField, Slider, Switch, Segmented } from "./controls";
export type { PanelLists } from "./panel_lists";
export * from "./size_math";
export * from "./number_rules";
export { panelSections, quickRowHidden, quickKind, panelModel } from "./panel_rules";
