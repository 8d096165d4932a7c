// Placeholders shown while a lazily loaded view arrives: a busy, politely
// announced status region with a hidden label and pulsing blocks in the
// shape of the view.
import type { CSSProperties, ReactNode } from "react";
import { isMacOS } from "../bridge/shell";

function Frame({ label, children, className = "", style }: { label: string; children: ReactNode; className?: string; style?: CSSProperties }) {
  return (
    <div role="status" aria-busy="true" aria-live="polite" className={`kh-skeleton ${className}`} style={style}>
      <span className="kh-sr-only">{label}</span>
      <div aria-hidden="true" className="contents">
        {children}
      </div>
    </div>
  );
}

function Block({ className = "", style }: { className?: string; style?: CSSProperties }) {
  return <div className={`kh-skeleton-block animate-pulse ${className}`} style={style} />;
}

const repeat = (n: number, render: (i: number) => ReactNode) => Array.from({ length: n }, (_, i) => render(i));

export function SettingsSkeleton() {
  return (
    <Frame label="Loading settings" className="flex flex-col gap-4 p-6">
      <Block className="h-6 w-40" />
      <div className="flex gap-2">{repeat(5, (i) => <Block key={i} className="h-7 w-20 rounded-full" />)}</div>
      {repeat(4, (i) => <Block key={i} className="h-24 w-full" />)}
    </Frame>
  );
}

export function ModelsSkeleton() {
  return (
    <Frame label="Loading models" className="flex h-full gap-4 p-4">
      <div className="flex w-48 flex-col gap-2">{repeat(3, (i) => <Block key={i} className="h-10" />)}</div>
      <div className="grid flex-1 grid-cols-3 gap-3">{repeat(6, (i) => <Block key={i} className="h-32" />)}</div>
    </Frame>
  );
}

export function BenchmarkSkeleton() {
  return (
    <Frame label="Loading benchmark" className="flex flex-col gap-3 p-6">
      <Block className="h-8 w-64" />
      {repeat(5, (i) => <Block key={i} className="h-10 w-full" />)}
    </Frame>
  );
}

export function CreateSkeleton() {
  return (
    <Frame label="Loading create" className="flex h-full flex-col gap-3 p-4">
      <div className="flex gap-2">{repeat(4, (i) => <Block key={i} className="h-8 w-24" />)}</div>
      <Block className="min-h-48 flex-1" />
      <Block className="h-20 w-full" />
    </Frame>
  );
}

export function SetupSkeleton() {
  return (
    <Frame label="Loading setup" className="flex h-full flex-col items-center justify-center gap-6" style={{ background: "#161616" }}>
      <div className="flex gap-2">{repeat(4, (i) => <Block key={i} className="h-2 w-2 rounded-full" />)}</div>
      <Block className="h-40 w-80" />
    </Frame>
  );
}

export function ModelGridSkeleton({ layout = isMacOS() ? "mac" : "classic" }: { layout?: "mac" | "classic" }) {
  return (
    <Frame label="Loading models" className={`kh-skeleton--${layout} grid gap-3 p-4 ${layout === "mac" ? "grid-cols-2" : "grid-cols-3"}`}>
      {repeat(6, (i) => (
        <Block key={i} className={layout === "mac" ? "h-20" : "h-36"} />
      ))}
    </Frame>
  );
}

export function CivitaiSearchSkeleton() {
  return (
    <Frame label="Searching CivitAI" className="grid grid-cols-3 gap-3 p-4">
      {repeat(6, (i) => <Block key={i} className="h-44" />)}
    </Frame>
  );
}

export function ModelListSkeleton() {
  return (
    <Frame label="Loading model list" className="flex flex-col gap-2 p-4">
      {repeat(6, (i) => <Block key={i} className="h-9 w-full" />)}
    </Frame>
  );
}

export function LocalScanSkeleton() {
  return (
    <Frame label="Scanning for local models" className="flex flex-col gap-2 p-4">
      {repeat(3, (i) => <Block key={i} className="h-3" style={{ width: `${90 - i * 20}%` }} />)}
    </Frame>
  );
}

export function VoiceSkeleton() {
  return (
    <Frame label="Loading voice" className="flex h-full flex-col items-center justify-center gap-6 p-6">
      <Block className="h-32 w-32 rounded-full" />
      <Block className="h-4 w-56" />
      <div className="flex gap-3">{repeat(3, (i) => <Block key={i} className="h-10 w-10 rounded-full" />)}</div>
    </Frame>
  );
}
