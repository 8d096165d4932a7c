// The mask editor: its component and the rules behind it.
export { MaskEditor, type MaskEditorProps } from "./MaskEditor";
export { applyMask, type MaskApplyDeps } from "./mask_apply";
export {
  MASK_HINT_KEY,
  UNDO_LIMIT,
  MaskHistory,
  canvasSize,
  clampBrush,
  defaultBrush,
  fitScale,
  hintDismissed,
  largestBrush,
  maskKeyAction,
  undoTitles,
  wheelScale,
} from "./mask_model";
