// Create orders: a priced list of cloud runs that a chat proposes and the
// user approves before anything is spent.
import type { JobKind } from "../jobs";
import type { SafetyResult } from "../safety";

export type OrderState = "awaiting" | "running" | "repricing" | "declined" | "stopped" | "done";
export type RunStatus = "waiting" | "queued" | "running" | "done" | "failed";

export interface RunPrice {
  credits: number;
  /** True when the price depends on a length known only when the run happens. */
  estimated: boolean;
  source: "table" | "estimate" | "quote" | "formula";
  assumedSeconds?: number;
}

export type RunInputs = Record<string, string | string[]>;

export interface OrderRun {
  engine: "create" | "step";
  title: string;
  model: string;
  kind: JobKind;
  prompt: string;
  options: Record<string, unknown>;
  inputs: RunInputs;
  price: RunPrice;
  outputSeconds?: number;
  status: RunStatus;
  // intent runs
  intent?: string;
  characterTab?: "train" | "use";
  character?: { id: string; family: string } | null;
  // step runs
  role?: string;
  presetId?: string;
  stepIndex?: number;
  carry?: string;
  // while running
  requestId?: string;
  jobId?: string;
  resultUrl?: string;
  spent?: number;
  approvedCredits?: number;
  requoted?: number;
  error?: string;
  refunded?: boolean;
  interrupted?: boolean;
  stoppedLate?: boolean;
}

export interface OrderItem {
  n: number;
  type: "intent" | "preset" | "speech";
  title: string;
  detail: string;
  kind: JobKind;
  runs: OrderRun[];
}

export interface Order {
  id: string;
  conversationId: string;
  createdAt: number;
  state: OrderState;
  items: OrderItem[];
  spentBefore: number;
  approvedAt?: number;
  note?: string;
}

export type HandleKind = "image" | "video" | "audio";

export interface HandleContext {
  results: { jobId: string; kind: HandleKind; createdAt: number; title?: string }[];
  gallery: { id: string; jobId?: string; kind: HandleKind; remoteUrl?: string; createdAt: number; title?: string }[];
  attachments: {
    messageId: string;
    index: number;
    mimeType: string;
    name: string;
    kind: HandleKind;
    base64?: string;
    file?: Blob | null;
  }[];
  now: number;
}

export interface Character {
  id: string;
  name: string;
  family: string;
}

export interface PlanContext {
  conversationId: string;
  handles: () => HandleContext;
  openAllowed: boolean;
  characters: Character[];
  checkSafety: (text: string) => SafetyResult;
  spentBefore: number;
  now: number;
  newId: () => string;
}

export class OrderSpecError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "OrderSpecError";
  }
}
export class CreateInputError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CreateInputError";
  }
}
export class HandleError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "HandleError";
  }
}

export const MAX_ORDER_ITEMS = 8;
export const FPS = 16;
export const KEEP_MS = 7 * 24 * 3600 * 1000;
