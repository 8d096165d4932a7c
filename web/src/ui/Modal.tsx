// The modal dialog: dialog stack, inert page, initial focus, focus return,
// Escape and a wrapping Tab for the top dialog only.
import { X } from "lucide-react";
import { useId, useLayoutEffect, useRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cycleIndex, isTop, push, remove } from "./dialog_stack";
import { focusableElements, inertOutside, initialFocusTarget } from "./focus";

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  titleMark?: ReactNode;
  children?: ReactNode;
  hideHeader?: boolean;
  maxWidth?: string;
  panelRadius?: string;
  panelPad?: string;
  ariaLabel?: string;
  keepMounted?: boolean;
}

const isBlank = (title: ReactNode) => title === undefined || title === null || (typeof title === "string" && !title.trim());

export function Modal({
  open,
  onClose,
  title,
  titleMark,
  children,
  hideHeader = false,
  maxWidth = "max-w-lg",
  panelRadius = "rounded-2xl",
  panelPad = "p-6",
  ariaLabel,
  keepMounted = false,
}: ModalProps) {
  const id = useId();
  const rootRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useLayoutEffect(() => {
    if (!open) return;
    const root = rootRef.current;
    const panel = panelRef.current;
    if (!root || !panel) return;
    const before = document.activeElement as HTMLElement | null;
    push(id);
    const restore = inertOutside(root);
    initialFocusTarget(panel).focus();
    const onKey = (event: KeyboardEvent) => {
      if (!isTop(id)) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        onCloseRef.current();
      } else if (event.key === "Tab") {
        event.preventDefault();
        const items = focusableElements(panel);
        const next = cycleIndex(items.length, items.indexOf(document.activeElement as HTMLElement), event.shiftKey);
        (next === null ? panel : items[next]).focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      restore();
      remove(id);
      if (before && before.isConnected) before.focus();
    };
  }, [open, id]);

  if (!open && !keepMounted) return null;
  const showHeader = !hideHeader && !isBlank(title);
  const titleId = `${id}-title`;
  const labelling =
    showHeader && !ariaLabel
      ? { "aria-labelledby": titleId }
      : { "aria-label": ariaLabel ?? (typeof title === "string" && title.trim() ? title : "Dialog") };

  return createPortal(
    <div ref={rootRef} data-kh-dialog="" className="fixed inset-0 z-[100]" hidden={!open} aria-hidden={!open || undefined}>
      <div className="kh-dialog-scrim kh-dialog-fade absolute inset-0" onMouseDown={() => onCloseRef.current()} />
      <div
        className="relative flex h-full w-full items-center justify-center p-4"
        onMouseDown={(event) => {
          if (event.target === event.currentTarget) onCloseRef.current();
        }}
      >
        <div
          ref={panelRef}
          role="dialog"
          aria-modal="true"
          tabIndex={-1}
          {...labelling}
          className={`kh-dialog kh-dialog-rise relative w-full ${maxWidth} ${panelRadius} ${panelPad} outline-none`}
          style={{ maxHeight: "calc(90vh / var(--ui-scale, 1))", overflowY: "auto" }}
        >
          {showHeader ? (
            <div className="mb-4 flex items-start gap-3">
              <h2 id={titleId} className="t-title flex min-w-0 flex-1 items-center gap-2">
                {title}
                {titleMark}
              </h2>
              <button type="button" data-dialog-close="" aria-label="Close" className="kh-control kh-control--icon" onClick={() => onCloseRef.current()}>
                <X size={14} />
              </button>
            </div>
          ) : (
            <button
              type="button"
              data-dialog-close=""
              aria-label="Close"
              className="kh-control kh-control--icon absolute right-3 top-3"
              onClick={() => onCloseRef.current()}
            >
              <X size={14} />
            </button>
          )}
          {children}
        </div>
      </div>
    </div>,
    document.body,
  );
}

export function ModalActions({ children, stack = false }: { children?: ReactNode; stack?: boolean }) {
  return (
    <div data-modal-actions="" className={`kh-dialog-actions -mx-6 -mb-6 mt-6 ${stack ? "flex-col items-stretch" : ""}`}>
      {children}
    </div>
  );
}

export type ModalButtonVariant = "primary" | "secondary" | "quiet" | "danger";

export function ModalButton({
  variant = "secondary",
  className = "",
  type = "button",
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ModalButtonVariant }) {
  const look = variant === "primary" ? "kh-primary" : `kh-dialog-btn-${variant}`;
  return <button type={type} className={`kh-dialog-btn ${look} ${className}`} {...rest} />;
}
