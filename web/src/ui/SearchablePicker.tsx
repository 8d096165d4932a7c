// The drop-down used across Settings and Create: a button with the chosen
// option, and a list at the top level of the page, placed against the
// button (above it when there is no room below), optionally searchable, with
// group headers, badges, tags and sublabels. It closes on a press outside,
// on Escape and after a choice.
import { ChevronDown } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { isTop, push, remove } from "./dialog_stack";
import { filterPickerOptions, groupHeaders, type PickerOption } from "./searchable_picker_rules";
import { usePopoverPlatz } from "./usePopoverPlatz";

export type { PickerOption, PickerTag } from "./searchable_picker_rules";

export interface SearchablePickerProps {
  options: readonly PickerOption[];
  value: string | null | undefined;
  onChange: (value: string) => void;
  searchable?: boolean;
  placeholder?: string;
  size?: "md" | "sm";
  align?: "left" | "right";
  /** Height of the option list in pixels. */
  maxHeight?: number;
  ariaLabel?: string;
}

export const SEARCH_PLACEHOLDER = "Search...";
export const NO_MATCHES = "No matches";

const BUTTON_SIZE = {
  md: "h-9 px-3 text-sm",
  sm: "h-7 px-2 text-xs",
} as const;

const TAG_TONE = {
  accent: "bg-[var(--color-kh-accent-soft,#60a5fa33)] text-[var(--color-kh-accent,#60a5fa)]",
  quiet: "bg-white/10 opacity-80",
} as const;

function Badge({ badge }: { badge: ReactNode }) {
  return badge === undefined || badge === null || badge === "" ? null : <span className="shrink-0">{badge}</span>;
}

export function SearchablePicker({
  options,
  value,
  onChange,
  searchable = false,
  placeholder = "Select...",
  size = "md",
  align = "left",
  maxHeight = 280,
  ariaLabel,
}: SearchablePickerProps) {
  const id = useId();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const buttonRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const platz = usePopoverPlatz(popoverRef, open, {
    anker: buttonRef.current,
    rolle: listRef.current,
    fest: align === "right" ? "rechts" : "links",
  });

  const chosen = options.find((option) => option.value === value);
  const shown = useMemo(() => (searchable ? filterPickerOptions(options, query) : [...options]), [options, query, searchable]);
  const headers = useMemo(() => groupHeaders(shown), [shown]);

  const close = (refocus: boolean) => {
    setOpen(false);
    setQuery("");
    if (refocus) buttonRef.current?.focus();
  };
  const closeRef = useRef(close);
  closeRef.current = close;

  useEffect(() => {
    if (!open) return;
    push(id);
    const outside = (event: Event) => {
      const target = event.target as Node;
      if (buttonRef.current?.contains(target) || popoverRef.current?.contains(target)) return;
      closeRef.current(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !isTop(id)) return;
      event.preventDefault();
      event.stopPropagation();
      closeRef.current(true);
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("keydown", onKey, true);
      remove(id);
    };
  }, [open, id]);

  const choose = (option: PickerOption) => {
    close(true);
    onChange(option.value);
  };

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={ariaLabel ? `${ariaLabel}: ${chosen ? chosen.label : placeholder}` : undefined}
        title={chosen?.title}
        data-kh-picker=""
        className={`flex min-w-0 items-center gap-2 rounded-md border border-[var(--kh-border,#8884)] bg-transparent text-left outline-none focus-visible:border-[var(--color-kh-accent,#60a5fa)] ${BUTTON_SIZE[size]}`}
        onClick={() => (open ? close(false) : setOpen(true))}
      >
        {chosen ? <Badge badge={chosen.badge} /> : null}
        <span className={`min-w-0 flex-1 truncate ${chosen ? "" : "opacity-60"}`}>{chosen ? chosen.label : placeholder}</span>
        <ChevronDown size={size === "sm" ? 12 : 14} className={`shrink-0 opacity-70 transition-transform ${open ? "rotate-180" : ""}`} aria-hidden />
      </button>
      {open &&
        createPortal(
          <div
            ref={popoverRef}
            data-kh-dialog=""
            data-kh-above-dialogs=""
            data-kh-picker-list=""
            data-up={platz.nachOben ? "" : undefined}
            className="kh-elevated fixed z-[1000] flex flex-col overflow-hidden rounded-control p-1 text-sm"
            style={platz.style}
          >
            {searchable && (
              <input
                autoFocus
                aria-label={ariaLabel ? `Search ${ariaLabel}` : "Search"}
                placeholder={SEARCH_PLACEHOLDER}
                className="mb-1 w-full shrink-0 rounded-md border border-[var(--kh-border,#8884)] bg-transparent px-2 py-1 text-sm outline-none focus:border-[var(--color-kh-accent,#60a5fa)]"
                value={query}
                onChange={(event) => setQuery(event.target.value)}
              />
            )}
            <div ref={listRef} role="listbox" aria-label={ariaLabel} className="min-h-0 flex-1 overflow-y-auto" style={{ maxHeight }}>
              {shown.length === 0 && <p className="px-2 py-1.5 text-xs opacity-70">{NO_MATCHES}</p>}
              {shown.map((option, index) => (
                <div key={option.value}>
                  {headers[index] && (
                    <div className="flex items-center gap-1 px-2 pb-0.5 pt-2 text-[11px] uppercase tracking-wide opacity-60" data-kh-picker-group="">
                      <span>{headers[index]!.group}</span>
                      <span>({headers[index]!.count})</span>
                    </div>
                  )}
                  <button
                    type="button"
                    role="option"
                    aria-selected={option.value === value}
                    title={option.title}
                    className={`flex w-full flex-col rounded-md px-2 py-1.5 text-left outline-none hover:bg-white/10 focus:bg-white/10 ${
                      option.value === value ? "bg-white/5" : ""
                    }`}
                    onClick={() => choose(option)}
                  >
                    <span className="flex w-full items-center gap-2">
                      <Badge badge={option.badge} />
                      <span className="min-w-0 flex-1 truncate">{option.label}</span>
                      {(option.tags ?? []).map((tag) => (
                        <span key={tag.text} data-tone={tag.tone ?? "quiet"} className={`shrink-0 rounded px-1 text-[10px] ${TAG_TONE[tag.tone ?? "quiet"]}`}>
                          {tag.text}
                        </span>
                      ))}
                    </span>
                    {option.sublabel && <span className="w-full truncate text-xs opacity-60">{option.sublabel}</span>}
                  </button>
                </div>
              ))}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
