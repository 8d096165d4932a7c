// The context menu: placed at the pointer inside the window, keyboard
// driven, above dialogs, closed by resize, wheel and outside clicks.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { isTop, push, remove } from "./dialog_stack";
import { assumedMenuSize, placeMenu } from "./menu_placement";
import { pageScale } from "./page_zoom";

export interface ContextMenuItem {
  id: string;
  label: string;
  run: () => void;
  destructive?: boolean;
}

// The element focused at the last mouse press, restored when a menu closes.
let focusAtPress: Element | null = null;
if (typeof document !== "undefined") {
  document.addEventListener("mousedown", () => (focusAtPress = document.activeElement), true);
}

export function ContextMenu({
  items,
  x,
  y,
  label,
  onClose,
}: {
  items: ContextMenuItem[];
  x: number;
  y: number;
  label?: string;
  onClose: () => void;
}) {
  const id = useId();
  const menuRef = useRef<HTMLDivElement>(null);
  const itemRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const zoom = pageScale(document.getElementById("root"));
  const [position, setPosition] = useState(() =>
    placeMenu({ x, y }, assumedMenuSize(items.length), { width: window.innerWidth, height: window.innerHeight }, zoom),
  );

  useLayoutEffect(() => {
    const menu = menuRef.current;
    if (!menu) return;
    const size = { width: menu.offsetWidth || assumedMenuSize(items.length).width, height: menu.offsetHeight || assumedMenuSize(items.length).height };
    setPosition(placeMenu({ x, y }, size, { width: window.innerWidth, height: window.innerHeight }, zoom));
  }, [x, y, items.length, zoom]);

  useEffect(() => {
    const restoreTo = (focusAtPress ?? document.activeElement) as HTMLElement | null;
    push(id);
    itemRefs.current[0]?.focus();
    const close = () => onCloseRef.current();
    const outside = (event: MouseEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) close();
    };
    window.addEventListener("resize", close);
    window.addEventListener("wheel", close, { passive: true });
    document.addEventListener("mousedown", outside, true);
    document.addEventListener("contextmenu", outside, true);
    return () => {
      window.removeEventListener("resize", close);
      window.removeEventListener("wheel", close);
      document.removeEventListener("mousedown", outside, true);
      document.removeEventListener("contextmenu", outside, true);
      remove(id);
      if (restoreTo && restoreTo.isConnected && typeof restoreTo.focus === "function") restoreTo.focus();
    };
  }, [id]);

  const focusItem = (index: number) => {
    const count = items.length;
    if (count === 0) return;
    itemRefs.current[((index % count) + count) % count]?.focus();
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (!isTop(id)) return;
    const current = itemRefs.current.indexOf(document.activeElement as HTMLButtonElement);
    const keys: Record<string, () => void> = {
      Escape: () => onCloseRef.current(),
      Tab: () => onCloseRef.current(),
      ArrowDown: () => focusItem(current + 1),
      ArrowUp: () => focusItem(current < 0 ? items.length - 1 : current - 1),
      Home: () => focusItem(0),
      End: () => focusItem(items.length - 1),
    };
    const action = keys[event.key];
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    action();
  };

  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      aria-label={label}
      data-kh-dialog=""
      data-kh-above-dialogs=""
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
      className="kh-elevated fixed z-[1000] min-w-[176px] rounded-control p-1"
      style={{ left: position.left, top: position.top }}
    >
      {items.map((item, index) => (
        <button
          key={item.id}
          ref={(el) => {
            itemRefs.current[index] = el;
          }}
          type="button"
          role="menuitem"
          data-destructive={item.destructive ? "" : undefined}
          className={`flex h-7 w-full items-center rounded-md px-2 text-left text-[12px] outline-none hover:bg-white/10 focus:bg-white/10 ${
            item.destructive ? "text-red-400" : "text-gray-200"
          }`}
          onMouseEnter={(event) => event.currentTarget.focus()}
          onClick={() => {
            onCloseRef.current();
            item.run();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>,
    document.body,
  );
}

// ---- item builders --------------------------------------------------------------------

export interface MessageMenuOptions {
  onEdit?: () => void;
  onRegenerate?: () => void;
  onCopy: () => void;
  copied?: boolean;
  onBranch?: () => void;
  onDelete: () => void;
  confirmingDelete?: boolean;
}

export function messageMenuItems(o: MessageMenuOptions): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  if (o.onEdit) items.push({ id: "edit", label: "Edit", run: o.onEdit });
  if (o.onRegenerate) items.push({ id: "regenerate", label: "Regenerate", run: o.onRegenerate });
  items.push({ id: "copy", label: o.copied ? "Copied" : "Copy text", run: o.onCopy });
  if (o.onBranch) items.push({ id: "branch", label: "Branch from here", run: o.onBranch });
  items.push({
    id: "delete",
    label: o.confirmingDelete ? "Click again to delete" : "Delete message",
    run: o.onDelete,
    destructive: true,
  });
  return items;
}

export interface ModelMenuOptions {
  isActive: boolean;
  canDelete: boolean;
  onSelect: () => void;
  onInfo: () => void;
  onDelete: () => void;
}

export function modelMenuItems(o: ModelMenuOptions): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  if (!o.isActive) items.push({ id: "select", label: "Use this model", run: o.onSelect });
  items.push({ id: "info", label: "Details", run: o.onInfo });
  if (o.canDelete) items.push({ id: "delete", label: "Delete model", run: o.onDelete, destructive: true });
  return items;
}
