// What the Create tools need from the chat they run in.
import type { Character, HandleContext, Order, PriceDeps } from "../../cloud/orders";
import type { SafetyResult } from "../../cloud/safety";

export interface CreateToolEnv {
  conversationId: string | null;
  handles: () => HandleContext;
  /** True when the account's content policy is "off". */
  openAllowed: () => Promise<boolean>;
  /** The prompt check bound to the cloud tier and the account's policy. */
  checkSafety: () => Promise<(text: string) => SafetyResult>;
  characters: () => Promise<Character[]>;
  /** The quota's remaining credits; undefined when they cannot be read. */
  credits: () => Promise<number | undefined>;
  spentBefore: (conversationId: string) => number;
  priceDeps: PriceDeps;
  addOrder: (order: Order) => void;
  newId: () => string;
  now: () => number;
}
