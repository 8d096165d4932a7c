// The mask editor over the source image: paint what the AI should change.
// It follows the store's source: it closes when the source goes, and a new
// source starts it afresh (brush size, undo history, an empty mask).
import { Brush, Eraser, FlipVertical2, Maximize, Redo2, Trash2, Undo2, X, ZoomIn, ZoomOut } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { isMacOS } from "../../bridge/shell";
import { uploadImage } from "../../comfy/files";
import { useCreateStore, type SourceImage } from "../create_store";
import { applyMask } from "./mask_apply";
import { blobToDataUrl, clearMask, dab, invertMask, line, maskContext, maskIsEmpty, maskPng, restore, snapshot, type MaskTool } from "./mask_canvas";
import {
  BRUSH_KEY_STEP,
  BUTTON_ZOOM,
  MaskHistory,
  MIN_BRUSH,
  canvasSize,
  clampBrush,
  clampScale,
  defaultBrush,
  dismissHint,
  fitScale,
  hintDismissed,
  largestBrush,
  maskHint,
  maskKeyAction,
  undoTitles,
  wheelScale,
  type AlphaSnapshot,
} from "./mask_model";

export interface MaskEditorProps {
  onClose: () => void;
}

export function MaskEditor({ onClose }: MaskEditorProps) {
  const source = useCreateStore((s) => s.source);
  useEffect(() => {
    if (!source) onClose();
  }, [source, onClose]);
  if (!source) return null;
  return createPortal(<MaskEditorSurface key={`${source.url}|${source.width}x${source.height}`} source={source} onClose={onClose} />, document.body);
}

interface View {
  scale: number;
  x: number;
  y: number;
}

interface Point {
  x: number;
  y: number;
}

function MaskEditorSurface({ source, onClose }: { source: SourceImage; onClose: () => void }) {
  const { width, height } = canvasSize(source.width, source.height);
  const intent = useCreateStore((s) => s.intent);
  const backend = useCreateStore((s) => s.backend);
  const setMask = useCreateStore((s) => s.setMask);
  const mac = isMacOS();
  const titles = undoTitles(mac);

  const viewRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const ctxRef = useRef<CanvasRenderingContext2D | null>(null);
  const history = useRef(new MaskHistory<AlphaSnapshot>());
  const lastPoint = useRef<Point | null>(null);
  const panFrom = useRef<{ x: number; y: number; view: View } | null>(null);
  const spaceHeld = useRef(false);

  const [tool, setTool] = useState<MaskTool>("brush");
  const [brush, setBrush] = useState(() => clampBrush(defaultBrush(width, height), width, height));
  const [view, setView] = useState<View>({ scale: 1, x: 0, y: 0 });
  const [viewSize, setViewSize] = useState({ width: 0, height: 0 });
  const [cursor, setCursor] = useState<Point | null>(null);
  const [cursorSeen, setCursorSeen] = useState(false);
  const [counts, setCounts] = useState({ undo: 0, redo: 0 });
  const [hintOpen, setHintOpen] = useState(() => !hintDismissed());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [panning, setPanning] = useState(false);

  const ctx = () => {
    if (!ctxRef.current && canvasRef.current) ctxRef.current = maskContext(canvasRef.current);
    return ctxRef.current;
  };
  const syncCounts = () => setCounts({ undo: history.current.undoCount, redo: history.current.redoCount });

  const fit = useCallback(() => {
    const el = viewRef.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    setViewSize({ width: box.width, height: box.height });
    setView({ scale: fitScale(box.width, box.height, width, height), x: 0, y: 0 });
  }, [width, height]);

  useLayoutEffect(() => {
    fit();
    const el = viewRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const box = el.getBoundingClientRect();
      setViewSize({ width: box.width, height: box.height });
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [fit]);

  // A change that can be undone: the state before it goes on the undo stack.
  const change = (apply: (c: CanvasRenderingContext2D) => void) => {
    const c = ctx();
    if (!c) return;
    history.current.record(snapshot(c));
    apply(c);
    syncCounts();
  };

  const undo = () => {
    const c = ctx();
    if (!c) return;
    const previous = history.current.undo(snapshot(c));
    if (previous) restore(c, previous);
    syncCounts();
  };
  const redo = () => {
    const c = ctx();
    if (!c) return;
    const next = history.current.redo(snapshot(c));
    if (next) restore(c, next);
    syncCounts();
  };
  const invert = () => change(invertMask);
  const clear = () => change(clearMask);
  const resize = (delta: number) => setBrush((size) => clampBrush(size + delta, width, height));
  const zoom = (factor: number) => setView((v) => ({ ...v, scale: clampScale(v.scale * factor) }));

  const apply = async () => {
    const c = ctx();
    if (!c || busy) return;
    setBusy(true);
    setError(null);
    try {
      await applyMask({ width, height }, backend === "local" && !mac, {
        isEmpty: () => maskIsEmpty(c),
        makePng: () => maskPng(c),
        toDataUrl: blobToDataUrl,
        upload: uploadImage,
        setMask,
      });
      onClose();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  const keyHandler = useRef<(event: KeyboardEvent) => void>(() => {});
  keyHandler.current = (event: KeyboardEvent) => {
    if (event.key === " ") {
      spaceHeld.current = event.type === "keydown";
      setPanning(spaceHeld.current);
      event.preventDefault();
      return;
    }
    if (event.type !== "keydown") return;
    const target = event.target as HTMLElement | null;
    if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA") && (target as HTMLInputElement).type !== "range") return;
    const action = maskKeyAction(event);
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    if (action === "undo") undo();
    else if (action === "redo") redo();
    else if (action === "brush") setTool("brush");
    else if (action === "eraser") setTool("eraser");
    else if (action === "invert") invert();
    else if (action === "smaller") resize(-BRUSH_KEY_STEP);
    else if (action === "larger") resize(BRUSH_KEY_STEP);
    else if (action === "cancel") onClose();
  };
  useEffect(() => {
    const listener = (event: KeyboardEvent) => keyHandler.current(event);
    window.addEventListener("keydown", listener, true);
    window.addEventListener("keyup", listener, true);
    return () => {
      window.removeEventListener("keydown", listener, true);
      window.removeEventListener("keyup", listener, true);
    };
  }, []);

  const imagePoint = (event: { clientX: number; clientY: number }): Point | null => {
    const canvas = canvasRef.current;
    if (!canvas) return null;
    const box = canvas.getBoundingClientRect();
    if (!box.width || !box.height) return null;
    return { x: ((event.clientX - box.left) * width) / box.width, y: ((event.clientY - box.top) * height) / box.height };
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button === 1 || (event.button === 0 && spaceHeld.current)) {
      event.preventDefault();
      panFrom.current = { x: event.clientX, y: event.clientY, view };
      return;
    }
    if (event.button !== 0 || event.target !== canvasRef.current) return;
    const point = imagePoint(event);
    if (!point) return;
    change((c) => dab(c, tool, brush, point.x, point.y));
    lastPoint.current = point;
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const pan = panFrom.current;
    if (pan) {
      setView({ ...pan.view, x: pan.view.x + event.clientX - pan.x, y: pan.view.y + event.clientY - pan.y });
      return;
    }
    if (event.target !== canvasRef.current) return;
    const point = imagePoint(event);
    if (!point) return;
    setCursor(point);
    setCursorSeen(true);
    const from = lastPoint.current;
    const c = ctx();
    if (from && c) {
      line(c, tool, brush, from, point);
      lastPoint.current = point;
    }
  };

  const endStroke = () => {
    lastPoint.current = null;
    panFrom.current = null;
  };
  const onCanvasLeave = () => {
    lastPoint.current = null;
    setCursor(null);
  };

  const shownCursor = cursor ?? (cursorSeen ? null : { x: width / 2, y: height / 2 });
  const left = (viewSize.width - width * view.scale) / 2 + view.x;
  const top = (viewSize.height - height * view.scale) / 2 + view.y;
  const hintText = maskHint(intent);

  return (
    <div role="dialog" aria-modal="true" aria-label="Mask editor" className="fixed inset-0 z-50 flex flex-col bg-neutral-950/95 text-neutral-100">
      <header className="flex items-center gap-3 border-b border-white/10 px-4 py-2">
        <h2 className="text-sm font-semibold">Mask editor</h2>
        <span className="text-xs text-neutral-400">
          {width} × {height}
        </span>
        <div className="ml-auto flex gap-2">
          <button type="button" className="rounded px-3 py-1 text-sm hover:bg-white/10" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="rounded bg-red-600 px-3 py-1 text-sm font-medium hover:bg-red-500 disabled:opacity-50" disabled={busy} onClick={() => void apply()}>
            Apply mask
          </button>
        </div>
      </header>
      <div role="toolbar" aria-label="Mask tools" className="flex flex-wrap items-center gap-2 border-b border-white/10 px-4 py-2 text-xs">
        <ToolButton active={tool === "brush"} label="Brush (B)" onClick={() => setTool("brush")}>
          <Brush size={14} />
        </ToolButton>
        <ToolButton active={tool === "eraser"} label="Eraser (E)" onClick={() => setTool("eraser")}>
          <Eraser size={14} />
        </ToolButton>
        <label className="flex items-center gap-2">
          Size
          <input
            type="range"
            aria-label="Size"
            min={MIN_BRUSH}
            max={Math.max(MIN_BRUSH, largestBrush(width, height))}
            value={brush}
            onChange={(event) => setBrush(clampBrush(Number(event.target.value), width, height))}
          />
          <span className="w-14 tabular-nums">{brush} px</span>
        </label>
        <ToolButton label={titles.undo} disabled={!counts.undo} onClick={undo}>
          <Undo2 size={14} />
        </ToolButton>
        <ToolButton label={titles.redo} disabled={!counts.redo} onClick={redo}>
          <Redo2 size={14} />
        </ToolButton>
        <ToolButton label="Invert (I)" onClick={invert}>
          <FlipVertical2 size={14} />
        </ToolButton>
        <ToolButton label="Clear" onClick={clear}>
          <Trash2 size={14} />
        </ToolButton>
        <span className="mx-2 h-4 w-px bg-white/20" />
        <ToolButton label="Zoom out" onClick={() => zoom(1 / BUTTON_ZOOM)}>
          <ZoomOut size={14} />
        </ToolButton>
        <span className="w-12 text-center tabular-nums" aria-label="Zoom">
          {Math.round(view.scale * 100)}%
        </span>
        <ToolButton label="Zoom in" onClick={() => zoom(BUTTON_ZOOM)}>
          <ZoomIn size={14} />
        </ToolButton>
        <ToolButton label="Fit" onClick={fit}>
          <Maximize size={14} />
        </ToolButton>
        <span className="text-neutral-400"> hold Space to pan · scroll to zoom</span>
      </div>
      <div
        ref={viewRef}
        className={`relative flex-1 overflow-hidden ${panning ? "cursor-grab" : "cursor-none"}`}
        onWheel={(event) => setView((v) => ({ ...v, scale: wheelScale(v.scale, event.deltaY) }))}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endStroke}
        onPointerCancel={endStroke}
        onAuxClick={(event) => event.preventDefault()}
      >
        <div
          className="absolute left-0 top-0 origin-top-left"
          style={{ width, height, transform: `translate(${left}px, ${top}px) scale(${view.scale})` }}
        >
          <img src={source.url} alt="" draggable={false} className="absolute inset-0 h-full w-full select-none" style={{ width, height }} />
          <canvas
            ref={canvasRef}
            data-testid="mask-canvas"
            width={width}
            height={height}
            className="absolute inset-0 touch-none"
            style={{ width, height, opacity: 0.5 }}
            onPointerLeave={onCanvasLeave}
          />
          {shownCursor && (
            <svg className="pointer-events-none absolute inset-0" width={width} height={height} viewBox={`0 0 ${width} ${height}`} aria-hidden="true">
              <circle
                cx={shownCursor.x}
                cy={shownCursor.y}
                r={brush / 2}
                fill="none"
                stroke={tool === "eraser" ? "rgb(252,165,165)" : "#fff"}
                strokeWidth={Math.max(1, 2 / view.scale)}
              />
            </svg>
          )}
        </div>
      </div>
      <footer className="flex flex-wrap items-center gap-3 border-t border-white/10 px-4 py-2 text-xs text-neutral-300">
        <span>Red = will be regenerated. Paint over what you want the AI to change.</span>
        {error && (
          <span role="alert" className="text-red-400">
            {error}
          </span>
        )}
        {hintOpen && (
          <span className="ml-auto flex items-center gap-2 rounded bg-white/10 px-2 py-1">
            {hintText}
            <button
              type="button"
              title="Got it"
              aria-label="Dismiss this hint"
              onClick={() => {
                dismissHint();
                setHintOpen(false);
              }}
            >
              <X size={12} />
            </button>
          </span>
        )}
      </footer>
    </div>
  );
}

function ToolButton({
  label,
  active = false,
  disabled = false,
  onClick,
  children,
}: {
  label: string;
  active?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active || undefined}
      disabled={disabled}
      onClick={onClick}
      className={`flex items-center gap-1 rounded px-2 py-1 hover:bg-white/10 disabled:opacity-40 ${active ? "bg-white/15" : ""}`}
    >
      {children}
      <span>{label}</span>
    </button>
  );
}
