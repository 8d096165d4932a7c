// The frameless window's title bar (desktop shell only): a 32-pixel drag
// region with the word mark and the window buttons.
import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect, useState } from "react";
import { isDesktopShell, isMacOS, shellApi } from "../../bridge/shell";

function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const shell = shellApi();
    if (!shell) return;
    let alive = true;
    const read = () => {
      shell.isMaximized().then(
        (value) => alive && setMaximized(value === true),
        () => {},
      );
    };
    read();
    window.addEventListener("resize", read);
    return () => {
      alive = false;
      window.removeEventListener("resize", read);
    };
  }, []);
  return maximized;
}

const ignore = () => {};

export function TitleBar() {
  const maximized = useMaximized();
  if (!isDesktopShell()) return null;
  if (isMacOS()) return <div data-kh-drag-region className="h-8 w-full shrink-0" />;
  const shell = shellApi();
  const button = "flex h-8 w-11 items-center justify-center text-neutral-400 hover:bg-white/10 hover:text-neutral-100";
  return (
    <div data-kh-drag-region data-kh-title-bar className="flex h-8 w-full shrink-0 select-none items-center justify-between">
      <div className="flex items-center gap-2 pl-3 text-xs font-semibold tracking-wide text-neutral-300">
        <span aria-hidden="true" className="inline-block h-3 w-3 rounded-full bg-kh-accent" />
        <span>Velto AI</span>
      </div>
      <div className="flex h-full">
        <button type="button" aria-label="Minimize" title="Minimize" className={button} onClick={() => shell?.minimize().catch(ignore)}>
          <Minus size={14} />
        </button>
        <button
          type="button"
          aria-label={maximized ? "Restore" : "Maximize"}
          title={maximized ? "Restore" : "Maximize"}
          className={button}
          onClick={() => shell?.toggleMaximize().catch(ignore)}
        >
          {maximized ? <Copy size={12} /> : <Square size={12} />}
        </button>
        <button type="button" aria-label="Close" title="Close" className={`${button} hover:bg-red-600`} onClick={() => shell?.close().catch(ignore)}>
          <X size={14} />
        </button>
      </div>
    </div>
  );
}
