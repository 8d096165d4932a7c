// The product wordmark: "VELTO" with " AI" in an inner span.
export function Wordmark({ className, withAi = true }: { className?: string; withAi?: boolean }) {
  return (
    <span className={className ? `velto-wordmark ${className}` : "velto-wordmark"}>
      VELTO{withAi && <span className="velto-wordmark-ai"> AI</span>}
    </span>
  );
}
