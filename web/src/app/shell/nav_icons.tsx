// Icons of the navigation items.
import { Boxes, Clapperboard, Columns2, Gauge, Gem, MessageSquare, Mic, PawPrint, Settings, Sparkles, type LucideIcon } from "lucide-react";
import type { NavItemId } from "../logic/nav";

export const NAV_ICONS: Record<NavItemId, LucideIcon> = {
  chat: MessageSquare,
  create: Sparkles,
  studio: Clapperboard,
  veltites: Gem,
  voice: Mic,
  compare: Columns2,
  benchmark: Gauge,
  models: Boxes,
  settings: Settings,
  pet: PawPrint,
};
