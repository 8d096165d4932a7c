// A searchable list of presenters with their photos, grouped by first word.
import { useEffect, useRef, useState } from "react";
import { presenterGroup, presenterPhoto } from "./presenters";

interface Props {
  names: readonly string[];
  value: string;
  onChange: (name: string) => void;
  disabled?: boolean;
}

function restOfName(name: string): string {
  const rest = name.trim().split(/\s+/).slice(1).join(" ");
  return rest || name;
}

function Photo({ name, width, height, lazy }: { name: string; width: number; height: number; lazy?: boolean }) {
  const photo = presenterPhoto(name);
  if (!photo) {
    return (
      <span className="inline-flex items-center justify-center text-[10px] opacity-60" style={{ width, height }}>
        no photo
      </span>
    );
  }
  return <img src={photo} alt="" width={width} height={height} loading={lazy ? "lazy" : undefined} className="object-cover" />;
}

export function PresenterPicker({ names, value, onChange, disabled }: Props) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const searchRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) searchRef.current?.focus();
  }, [open]);

  const needle = search.toLowerCase();
  const shown = names.filter((name) => name.toLowerCase().includes(needle));
  const pick = (name: string) => {
    onChange(name);
    setOpen(false);
    setSearch("");
  };

  return (
    <div className="relative flex flex-col gap-1">
      <button type="button" className="kh-control flex items-center gap-2" disabled={disabled} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {value && presenterPhoto(value) ? <Photo name={value} width={40} height={23} /> : <span style={{ width: 40, height: 23 }} className="inline-block border" />}
        <span className="flex-1 text-left">{value || "Choose a presenter"}</span>
        <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div className="flex max-h-80 flex-col gap-1 overflow-auto rounded border p-2" role="listbox" aria-label="Presenters">
          <input ref={searchRef} type="search" className="kh-control" placeholder="Search presenters…" value={search} onChange={(e) => setSearch(e.target.value)} />
          {shown.length === 0 && <p className="opacity-60">No matches</p>}
          {shown.map((name, index) => {
            const group = presenterGroup(name);
            const header = index === 0 || presenterGroup(shown[index - 1]) !== group;
            return (
              <div key={name}>
                {header && <div className="mt-1 text-xs font-semibold opacity-70">{group}</div>}
                <button
                  type="button"
                  role="option"
                  aria-selected={name === value}
                  className={"flex w-full items-center gap-2 rounded px-1 text-left" + (name === value ? " bg-[var(--kh-accent-soft,rgba(127,127,255,0.2))]" : "")}
                  onClick={() => pick(name)}
                >
                  <Photo name={name} width={56} height={32} lazy />
                  <span>{restOfName(name)}</span>
                </button>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
