// What the running local API has done since it started, read every 3 seconds.
import { useEffect, useState } from "react";
import { backendCall } from "../../../bridge/backend";
import { agoText, formatCount, readUsage, withoutCountsText, type LocalApiUsage } from "../../../local_api";

export const USAGE_POLL_MS = 3_000;

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex justify-between gap-3">
      <dt className="opacity-70">{label}</dt>
      <dd className="tabular-nums">{value}</dd>
    </div>
  );
}

export function UsageBlock() {
  const [usage, setUsage] = useState<LocalApiUsage | null>(null);
  useEffect(() => {
    let alive = true;
    const read = () =>
      backendCall("local_api_usage").then(
        (answer) => alive && setUsage(readUsage(answer)),
        () => {},
      );
    void read();
    const timer = setInterval(read, USAGE_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);
  if (!usage) return null;
  const requests = formatCount(usage.requests) + (usage.failed > 0 ? ` (${formatCount(usage.failed)} failed)` : "");
  const last = usage.lastModel !== null && usage.lastAt !== null ? `${usage.lastModel}, ${agoText(usage.lastAt, Date.now())}` : "none yet";
  return (
    <div className="space-y-1" data-kh-local-api-usage>
      <p className="font-medium">Since the API started</p>
      <dl className="space-y-0.5">
        <Row label="Model requests" value={requests} />
        <Row label="Running now" value={formatCount(usage.active)} />
        <Row label="Tokens in" value={formatCount(usage.promptTokens)} />
        <Row label="Tokens out" value={formatCount(usage.completionTokens)} />
        <Row label="Last model" value={last} />
      </dl>
      {usage.withoutCounts > 0 && <p className="text-xs opacity-70">{withoutCountsText(usage.withoutCounts)}</p>}
    </div>
  );
}
