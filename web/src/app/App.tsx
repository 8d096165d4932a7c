// The application shell. Until the real shell arrives it shows its window once
// mounted and a short notice.
import { useEffect } from "react";
import { showWindowBestEffort } from "../boot/show_window";

export default function App() {
  useEffect(() => {
    void showWindowBestEffort();
  }, []);
  return (
    <div id="kh-app" className="flex h-full flex-col bg-[#161616] text-neutral-200">
      <div data-kh-drag-region className="h-8 w-full" />
      <main className="flex flex-1 items-center justify-center text-sm text-neutral-400">Velto AI</main>
    </div>
  );
}
