// One tile of the persona grid: the persona's picture or icon and its name,
// with the hover actions of the user's own personas.
import {
  Anchor,
  BarChart3,
  Bot,
  Brain,
  Clock,
  Code,
  Crown,
  Download,
  Feather,
  Flame,
  Globe,
  GraduationCap,
  Heart,
  HelpCircle,
  Laugh,
  MessageCircle,
  Mic,
  Pencil,
  Search,
  Shield,
  Skull,
  Sparkles,
  Sword,
  Trash2,
  User,
  Zap,
  type LucideIcon,
} from "lucide-react";
import type { Persona } from "../../../stores/personas";
import { personaIconName, personaImage, type PersonaIconName } from "./persona_rules";

const ICONS: Record<PersonaIconName, LucideIcon> = {
  Bot,
  Code,
  Feather,
  BarChart3,
  Zap,
  User,
  Globe,
  Shield,
  Flame,
  Skull,
  GraduationCap,
  Sword,
  Clock,
  Laugh,
  Crown,
  Brain,
  Anchor,
  HelpCircle,
  Sparkles,
  Heart,
  MessageCircle,
  Search,
  Mic,
};

export function PersonaTile({
  persona,
  active,
  disabled,
  onPick,
  onExport,
  onEdit,
  onDelete,
}: {
  persona: Persona;
  active: boolean;
  disabled: boolean;
  onPick: () => void;
  onExport: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const image = personaImage(persona.imageDataUrl);
  const iconName = personaIconName(persona.icon);
  const Icon = ICONS[iconName];
  const own = persona.isBuiltIn !== true;
  return (
    <div
      className={`group relative kh-tile ${active ? "kh-tile--active" : ""} ${disabled ? "pointer-events-none opacity-40" : ""}`}
      aria-disabled={disabled}
      data-kh-persona={persona.id}
    >
      <button
        type="button"
        className="flex w-full flex-col items-center gap-1 p-2 text-xs"
        aria-pressed={active}
        title={persona.name}
        disabled={disabled}
        onClick={onPick}
      >
        {image ? (
          <img src={image} alt="" className="h-10 w-10 rounded object-cover" data-kh-persona-image />
        ) : (
          <Icon className="h-6 w-6" aria-hidden="true" data-kh-icon={iconName} />
        )}
        <span className="max-w-full truncate">{persona.name}</span>
      </button>
      {own && !disabled && (
        <div className="absolute right-1 top-1 hidden gap-0.5 group-focus-within:flex group-hover:flex">
          {persona.card !== undefined && persona.card !== null && (
            <button type="button" className="kh-control kh-control--icon" aria-label="Export as character card" title="Export as character card" onClick={onExport}>
              <Download className="h-3 w-3" aria-hidden="true" />
            </button>
          )}
          <button type="button" className="kh-control kh-control--icon" aria-label="Edit persona" title="Edit persona" onClick={onEdit}>
            <Pencil className="h-3 w-3" aria-hidden="true" />
          </button>
          <button type="button" className="kh-control kh-control--icon" aria-label="Delete persona" title="Delete persona" onClick={onDelete}>
            <Trash2 className="h-3 w-3" aria-hidden="true" />
          </button>
        </div>
      )}
    </div>
  );
}
