// What the Create settings panel needs to draw a cloud model's options.
export * from "./fields";
export * from "./presenters";
export * from "./debounce";
export * from "./media_duration";
export { StyleLoraList, nextStyleLora, allowedLoraNames, styleLoraMax, DEFAULT_STYLE_LORA_MAX, type StyleLora } from "./StyleLoraList";
export { PresenterPicker } from "./PresenterPicker";
