// The boot script of every window: installers, root choice, first render, and
// the fatal screen when any of it fails.
import { LucideProvider } from "lucide-react";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { chooseRootElement } from "./boot/choose_root";
import { showFatalBootScreen } from "./boot/fatal_screen";
import ReadyReport from "./boot/ReadyReport";
import { runInstallers } from "./boot/installers";
import { adoptBrowserSecret } from "./bridge/browser_secret";
import "./boot/boot_installers";
import "./index.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/components.css";
import "./styles/light.css";

async function boot(): Promise<void> {
  const rootElement = document.getElementById("root")!;
  adoptBrowserSecret();
  runInstallers();
  try {
    const [element, { ErrorBoundary }] = await Promise.all([chooseRootElement(), import("./boot/ErrorBoundary")]);
    createRoot(rootElement).render(
      <StrictMode>
        <ErrorBoundary root>
          <LucideProvider absoluteStrokeWidth strokeWidth={1}>
            {element}
          </LucideProvider>
          <ReadyReport />
        </ErrorBoundary>
      </StrictMode>,
    );
  } catch (error) {
    showFatalBootScreen(rootElement, error);
  }
}

void boot();
