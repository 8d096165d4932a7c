// The order card under an answer that placed a Create order: the items with
// their prices and states, and Approve, "Not now" and Stop.
import { orderCard, orderTotals, type Order } from "../../cloud/orders";

export const ORDER_CARD_TEXTS = {
  approve: "Approve",
  notNow: "Not now",
  stop: "Stop",
  about: "about",
  refunded: "refunded",
  credits: "credits",
} as const;

const STATUS_TEXTS: Readonly<Record<string, string>> = {
  waiting: "Waiting",
  queued: "Queued",
  running: "Rendering…",
  done: "Done",
  failed: "Failed",
};

const en = (value: number) => Math.round(value).toLocaleString("en-US");

export interface OrderCardActions {
  approve: (order: Order) => void;
  decline: (order: Order) => void;
  stop: (order: Order) => void;
}

export function OrderCardView({ order, running, actions }: { order: Order; running: boolean; actions: OrderCardActions }) {
  const card = orderCard(order);
  const totals = orderTotals(order);
  const waiting = order.state === "awaiting" || order.state === "repricing";
  return (
    <div className="mt-2 rounded-lg border border-white/10 p-3 text-sm" role="group" aria-label={`Order ${order.id.slice(0, 8)}`}>
      <ul className="flex flex-col gap-2">
        {card.items.map((item) => (
          <li key={item.id} className="flex flex-col gap-0.5">
            <div className="flex items-center justify-between gap-2">
              <span className="font-medium">{item.detail || item.title}</span>
              <span className="tabular-nums">
                {item.estimated ? `${ORDER_CARD_TEXTS.about} ` : ""}
                {en(item.status === "done" ? (item.spent ?? item.credits) : item.credits)} {ORDER_CARD_TEXTS.credits}
              </span>
            </div>
            <div className="text-xs opacity-70">
              {STATUS_TEXTS[item.status] ?? item.status}
              {item.error ? ` · ${item.error}` : ""}
              {item.refunded ? ` · ${ORDER_CARD_TEXTS.refunded}` : ""}
            </div>
            {item.steps && (
              <ol className="ml-4 list-decimal text-xs opacity-80">
                {item.steps.map((step, index) => (
                  <li key={index}>
                    {step.title} · {step.model} · {en(step.credits)} {ORDER_CARD_TEXTS.credits} · {STATUS_TEXTS[step.status] ?? step.status}
                  </li>
                ))}
              </ol>
            )}
          </li>
        ))}
      </ul>
      <div className="mt-2 flex items-center justify-between gap-2">
        <span className="tabular-nums">
          {totals.estimated ? `${ORDER_CARD_TEXTS.about} ` : ""}
          {en(totals.order)} {ORDER_CARD_TEXTS.credits}
        </span>
        <span className="flex gap-2">
          {waiting && !running && (
            <>
              <button type="button" className="kh-control" onClick={() => actions.approve(order)}>
                {ORDER_CARD_TEXTS.approve}
              </button>
              <button type="button" className="kh-control" onClick={() => actions.decline(order)}>
                {ORDER_CARD_TEXTS.notNow}
              </button>
            </>
          )}
          {order.state === "running" && (
            <button type="button" className="kh-control" onClick={() => actions.stop(order)}>
              {ORDER_CARD_TEXTS.stop}
            </button>
          )}
        </span>
      </div>
      {order.note && <p className="mt-1 text-xs opacity-70">{order.note}</p>}
    </div>
  );
}
