// A progress label that counts the seconds since its step began:
// "Freeing graphics memory... 3s", refreshed every second.

export function renderTicker(label: string, show: (text: string) => void, now: () => number = Date.now): () => void {
  const began = now();
  show(`${label} 0s`);
  const timer = setInterval(() => show(`${label} ${Math.floor((now() - began) / 1000)}s`), 1_000);
  return () => clearInterval(timer);
}
