// The navigation items as a keyboard-driven menu: arrows wrap, Home and End
// jump, Escape and Tab close, a press outside closes.
import { Menu } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { NavItem } from "../logic/nav";
import { NAV_ICONS } from "./nav_icons";
import { chooseNavItem } from "./navigation";

export function NavMenu({ items, isCurrent }: { items: NavItem[]; isCurrent: (item: NavItem) => boolean }) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const itemRefs = useRef<(HTMLButtonElement | null)[]>([]);

  useEffect(() => {
    if (!open) return;
    itemRefs.current[active]?.focus();
  }, [open, active]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer, true);
    return () => document.removeEventListener("pointerdown", onPointer, true);
  }, [open]);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) buttonRef.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const count = items.length;
    if (event.key === "ArrowDown") setActive((index) => (index + 1) % count);
    else if (event.key === "ArrowUp") setActive((index) => (index - 1 + count) % count);
    else if (event.key === "Home") setActive(0);
    else if (event.key === "End") setActive(count - 1);
    else if (event.key === "Escape") close(true);
    else if (event.key === "Tab") return close(false);
    else return;
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <div ref={rootRef} className="relative">
      <button
        ref={buttonRef}
        type="button"
        aria-label="Main navigation"
        title="Main navigation"
        aria-haspopup="menu"
        aria-expanded={open}
        className="flex h-8 w-8 items-center justify-center rounded-md text-neutral-400 hover:bg-white/10 hover:text-neutral-100"
        onClick={() => {
          const current = items.findIndex(isCurrent);
          setActive(current >= 0 ? current : 0);
          setOpen((was) => !was);
        }}
      >
        <Menu size={16} />
      </button>
      {open && (
        <div role="menu" aria-label="Main navigation" onKeyDown={onKeyDown} className="absolute left-0 top-9 z-50 min-w-44 rounded-lg border border-white/10 bg-kh-overlay p-1 shadow-lg">
          {items.map((item, index) => {
            const Icon = NAV_ICONS[item.id];
            return (
              <button
                key={item.id}
                ref={(element) => {
                  itemRefs.current[index] = element;
                }}
                type="button"
                role="menuitem"
                tabIndex={index === active ? 0 : -1}
                aria-current={isCurrent(item) ? "page" : undefined}
                className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-white/10 focus:bg-white/10 focus:outline-none"
                onClick={() => {
                  close(true);
                  chooseNavItem(item);
                }}
              >
                <Icon size={14} />
                {item.label}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
