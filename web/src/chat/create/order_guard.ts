// One create_order per reply, and none after the content check refused one.
import { ADULT_CLOUD_TEXT, MINOR_SAFETY_TEXT } from "../../cloud/safety";

export const REFUSED_STOP_TEXT =
  "Stop. The order was refused by the content check. Do not call create_order again in this reply and do not rephrase the request to get around the check. Tell the customer plainly that this cannot be created here.";
export const PLACED_STOP_TEXT =
  "Stop. You already placed an order in this reply and it is waiting for the customer's approval. Do not call create_order again. Tell the customer in their language what the order contains and what it costs in Velta-Cores.";

export interface OrderGuard {
  placed: boolean;
  safetyRefused: boolean;
}

export const newOrderGuard = (): OrderGuard => ({ placed: false, safetyRefused: false });

/** Whether another create_order may run in this reply. */
export function orderAllowed(guard: OrderGuard): boolean {
  return !guard.placed && !guard.safetyRefused;
}

/** The guard after a create_order result. */
export function afterOrderResult(guard: OrderGuard, result: string): OrderGuard {
  return {
    placed: guard.placed || result.startsWith("Order "),
    safetyRefused: guard.safetyRefused || result.includes(MINOR_SAFETY_TEXT) || result.includes(ADULT_CLOUD_TEXT),
  };
}

/** The steering text when every create_order of a step was dropped. */
export function droppedOrderText(guard: OrderGuard): string {
  return guard.safetyRefused ? REFUSED_STOP_TEXT : PLACED_STOP_TEXT;
}
