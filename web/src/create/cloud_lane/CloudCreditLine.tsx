// The credit line under the composer on the cloud lane: the price of the
// run, what the account has left and how many runs that buys.
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { useCreateStore } from "../create_store";
import { creditLine, runUnit } from "./credit_line";
import { useCloudPrice } from "./prices";

export function CloudCreditLine() {
  const backend = useCreateStore((state) => state.backend);
  const quota = useCloudAccountStore((state) => state.quota);
  const price = useCloudPrice();
  if (backend !== "cloud" || !price.plan) return null;
  const line = creditLine(quota, price.credits ?? undefined, runUnit(price.plan.kind, price.plan.op));
  return (
    <div className="flex flex-wrap items-center gap-2 text-xs opacity-80" data-testid="cloud-credit-line">
      {price.error ? <span role="alert">{price.error}</span> : null}
      {!price.error && price.credits !== null ? <span>{price.credits.toLocaleString("en-US")} credits per run</span> : null}
      {line ? (
        <span title={line.tooltip} className={line.short ? "font-semibold text-red-600" : undefined}>
          {line.text}
        </span>
      ) : null}
    </div>
  );
}
