// What a model may say on a Create turn: nothing is made before the customer
// approves an order, and no order exists until create_order placed one.
// False claims are steered once each; a repeat gets a note for the user.
// The per-reply order guard allows one order, none after a safety refusal.
import type { ToolCallResult } from "../types";

export const NOTHING_CREATED_STEER =
  "Nothing is being created: you have not placed an order, and nothing runs before the customer approves one. Either call create_order now, or tell the customer plainly what you still need from them. Do not say that something is being made or is ready.";
export const NOTHING_STARTED_NOTE = "Note: nothing has been started yet. An order with its price appears here first, and it only runs after you approve it.";
export const NO_ORDER_STEER =
  "There is no order: none was created in this reply, and the customer sees no order card. If create_order answered with an error, correct the call as the error says and call it again. Otherwise tell the customer plainly what you still need from them. Do not say that an order exists, is ready or can be approved.";
export const NO_ORDER_NOTE = "Note: no order was created, so there is nothing to approve yet. Say again what you would like and the order appears here with its price.";
export const ORDER_REFUSED_STEER =
  "Stop. The order was refused by the content check. Do not call create_order again in this reply and do not rephrase the request to get around the check. Tell the customer plainly that this cannot be created here.";
export const ORDER_PLACED_STEER =
  "Stop. You already placed an order in this reply and it is waiting for the customer's approval. Do not call create_order again. Tell the customer in their language what the order contains and what it costs in Velta-Cores.";

const SAFETY_REFUSALS = [
  "This prompt was blocked: content sexualizing minors is never generated, on any backend.",
  "Your account's content policy blocked this prompt. You can change it in Settings, under Content policy.",
];

const MEDIA = String.raw`(?:images?|pictures?|photos?|videos?|clips?|songs?|tracks?|music|voices?|audio|renders?|animations?|bild(?:er)?|fotos?|musik|lied(?:er)?|stimmen?)`;
const MADE = String.raw`(?:generat(?:ing|ed)|render(?:ing|ed)|creat(?:ing|ed)|being made|ready|on (?:its|their) way|wird (?:gerade )?(?:generiert|gerendert|erstellt|erzeugt)|werden (?:gerade )?(?:generiert|gerendert|erstellt|erzeugt)|wurden? (?:generiert|gerendert|erstellt|erzeugt)|ist fertig|sind fertig|ist bereit|sind bereit|generiere|erstelle)`;
// A media word and a "being made" word within one sentence, in either order.
const MEDIA_MADE_CLAIM = new RegExp(String.raw`\b${MEDIA}\b[^.!?\n]*\b${MADE}\b|\b${MADE}\b[^.!?\n]*\b${MEDIA}\b`, "i");

const ORDER = String.raw`(?:(?:your|the|my|this)\s+order|(?:dein|deine|ihr|ihre|der|die|den)\s+(?:auftrag|bestellung))`;
const ORDER_STATE = String.raw`(?:placed|ready|created|to be approved|waiting for (?:your )?approval|awaiting|approve|aufgegeben|erstellt|bereit|freigeben|bestätigen|wartet)`;
const ORDER_CLAIM = new RegExp(String.raw`\border card\b|\bauftragskarte\b|\bbestellkarte\b|\b${ORDER}\b[^.!?\n]*\b${ORDER_STATE}\b`, "i");

export function claimsMediaMade(text: string): boolean {
  return MEDIA_MADE_CLAIM.test(text);
}

export function claimsOrder(text: string): boolean {
  return ORDER_CLAIM.test(text);
}

export type ClaimVerdict = { steer: string } | { note: string } | null;

/** The per-reply state of Create: the order guard and the claim steering. */
export class CreateClaims {
  placed = false;
  safetyRefused = false;
  private madeSteered = false;
  private orderSteered = false;

  /** Whether one more `create_order` may run, given how many this batch already has. */
  allowsOrder(inBatch: number): boolean {
    return !this.placed && !this.safetyRefused && inBatch === 0;
  }

  /** The steer for a batch whose calls were all dropped as extra orders. */
  droppedOrderSteer(): string {
    return this.safetyRefused ? ORDER_REFUSED_STEER : ORDER_PLACED_STEER;
  }

  recordResults(results: readonly ToolCallResult[]): void {
    for (const result of results) {
      if (result.toolName !== "create_order") continue;
      const text = result.result ?? result.error ?? "";
      if (text.startsWith("Order ")) this.placed = true;
      if (SAFETY_REFUSALS.some((refusal) => text.includes(refusal))) this.safetyRefused = true;
    }
  }

  /**
   * A final reply checked for false claims: the first of each kind is
   * steered; a repeat after the steer ends with a note for the user.
   */
  review(reply: string): ClaimVerdict {
    if (this.placed) return null;
    const made = claimsMediaMade(reply);
    const order = claimsOrder(reply);
    if (made && !this.madeSteered) {
      this.madeSteered = true;
      return { steer: NOTHING_CREATED_STEER };
    }
    if (order && !this.orderSteered) {
      this.orderSteered = true;
      return { steer: NO_ORDER_STEER };
    }
    if (made) return { note: NOTHING_STARTED_NOTE };
    if (order) return { note: NO_ORDER_NOTE };
    return null;
  }
}

/** The answer with a claim note appended, unless the first note is already there. */
export function withClaimNote(answer: string, note: string): string {
  if (answer.includes(NOTHING_STARTED_NOTE)) return answer;
  return answer ? `${answer}\n\n${note}` : note;
}
