// The chat header's model picker: grouping, marks, search and keys.
export * from "./picker_groups";
export * from "./picker_texts";
export * from "./picker_switch";
export { ModelPicker, type ModelPickerProps } from "./ModelPicker";
