// The hidden "[Create report]" messages that tell the chat model what an
// order did, word for word as the model expects them.
import { repriceInfo, runCreditsOf, type Order } from "../../cloud/orders";

export const REPORT_PREFIX = "[Create report]";
const en = (value: number) => Math.round(value).toLocaleString("en-US");
const shortId = (id: string) => id.slice(0, 8);

export function declinedByReplyReport(order: Order): string {
  return `${REPORT_PREFIX} The customer declined order ${shortId(order.id)}. Nothing was created and no Velta-Cores were used. Ask what they would like to change.`;
}

export function declinedByButtonReport(order: Order, button: string): string {
  return (
    `${REPORT_PREFIX} The customer declined order ${shortId(order.id)} with the "${button}" button on the order card. ` +
    "Nothing was created and no Velta-Cores were used. That order is closed: do not say it is running or ready, and do not place it again unless the customer asks."
  );
}

/** The report after a run: finished, paused for a new price, or stopped. */
export function orderReport(order: Order, spentInChat: number): string {
  const id = shortId(order.id);
  const reprice = repriceInfo(order);
  const finished = order.state === "done";
  const head = finished
    ? `Order ${id} is finished.`
    : order.state === "repricing"
      ? `Order ${id} is paused: one item costs more than the customer approved.`
      : `Order ${id} stopped before it was finished.`;
  const lines = [REPORT_PREFIX, "", head];
  for (const item of order.items) {
    for (const run of item.runs) {
      const title = item.runs.length > 1 ? `${item.title} · ${run.title}` : item.title;
      let line = `${item.n}. ${title}`;
      if (run.status === "done") {
        line += `: done${run.jobId ? `, result job:${shortId(run.jobId)}` : ""}, ${en(run.spent ?? runCreditsOf(run))} credits`;
      } else if (run.status === "failed") {
        line += `: failed${run.error ? ` (${run.error})` : ""}${run.refunded ? ", refunded" : ""}`;
      } else {
        line += ": not run, nothing charged";
      }
      lines.push(line);
    }
  }
  const used = order.items.flatMap((item) => item.runs).filter((run) => run.status === "done").reduce((sum, run) => sum + (run.spent ?? runCreditsOf(run)), 0);
  lines.push(`Velta-Cores used by this order: ${en(used)}. Used in this chat so far: ${en(spentInChat)}.`);
  if (reprice) {
    lines.push(
      `Item ${reprice.item} now costs ${en(reprice.credits)} credits, ${en(reprice.difference)} more than approved. Nothing was charged for it. ` +
        "Ask the customer whether to continue at the new price; they confirm on the order card or with a short yes.",
    );
  } else if (order.note) {
    lines.push(order.note);
  }
  lines.push(
    finished
      ? "The customer already sees the results in the chat. Comment briefly in their language and suggest one sensible next step. Do not list the links, and do not start anything without a new order."
      : "Tell the customer briefly, in their language, what happened and what they can do next. Do not start anything without a new order.",
  );
  return lines.join("\n");
}
