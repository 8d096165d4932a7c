// The engine's lists the panel offers. The Create provider's value carries
// them under the same names, so the screen can pass it as it is.
export interface PanelLists {
  samplerList: string[];
  schedulerList: string[];
  loraList: string[];
  vaeList: string[];
  /** Mac: the key format of each LoRA file by name. */
  loraKeys?: Record<string, string>;
  /** Mac: how each LoRA file weights its layers by name. */
  loraAlpha?: Record<string, string>;
  refreshModelLists: () => void | Promise<void>;
}
