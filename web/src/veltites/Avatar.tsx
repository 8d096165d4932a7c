// A Veltite's face: the logo tinted by its colour, with its emoji badge.
import { colourFilter } from "./model";

export function VeltiteAvatar({ color, emoji, size = 40 }: { color: string; emoji: string; size?: number }) {
  const badge = Math.round(size * 0.45);
  return (
    <span className="relative inline-block shrink-0" style={{ width: size, height: size }} aria-hidden="true">
      <img src="/velto-logo.png" alt="" width={size} height={size} style={{ filter: colourFilter(color) }} className="h-full w-full object-contain" />
      <span
        className="absolute bottom-0 right-0 flex items-center justify-center rounded-full bg-black/80 leading-none"
        style={{ width: badge, height: badge, fontSize: Math.round(size * 0.26) }}
      >
        {emoji}
      </span>
    </span>
  );
}
