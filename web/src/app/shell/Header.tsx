// The header: sidebar toggle and logo, the navigation, and the right-hand
// group (stale chip, feature slots, theme button).
import { Moon, PanelLeft, Sun } from "lucide-react";
import { useSettingsStore } from "../../stores/settings_store";
import { goHome, toggleTheme } from "../actions";
import { isNavItemCurrent, visibleNavItems, type NavItem } from "../logic/nav";
import { useCompareStore } from "../stores/compare_store";
import { useUiStore } from "../../stores/ui_store";
import { NAV_ICONS } from "./nav_icons";
import { chooseNavItem } from "./navigation";
import { NavMenu } from "./NavMenu";
import { Slot } from "./slots";
import { StaleChip } from "./StaleChip";
import { isLazyView, preloadMainView } from "../views/views";
import { useAppMode } from "./use_shell_state";

const iconButton = "flex h-8 w-8 items-center justify-center rounded-md text-neutral-400 hover:bg-white/10 hover:text-neutral-100";

export function Header() {
  const mode = useAppMode();
  const petEnabled = useSettingsStore((state) => state.settings.petEnabled !== false);
  const theme = useSettingsStore((state) => state.settings.theme);
  const currentView = useUiStore((state) => state.currentView);
  const toggleSidebar = useUiStore((state) => state.toggleSidebar);
  const isComparing = useCompareStore((state) => state.isComparing);
  const items = visibleNavItems(mode, petEnabled);
  const isCurrent = (item: NavItem) => isNavItemCurrent(item, currentView, isComparing);
  const light = theme === "light";

  return (
    <header data-kh-header className="flex h-11 shrink-0 items-center gap-2 border-b border-white/5 px-2">
      <div className="flex items-center gap-1">
        <button type="button" aria-label="Toggle sidebar" title="Toggle sidebar" className={iconButton} onClick={toggleSidebar}>
          <PanelLeft size={16} />
        </button>
        <button type="button" aria-label="Velto AI" title="Velto AI" className="flex h-8 items-center gap-2 rounded-md px-2 text-sm font-semibold" onClick={goHome}>
          <span aria-hidden="true" className="inline-block h-3.5 w-3.5 rounded-full bg-kh-accent" />
          <span className="hidden sm:inline">Velto AI</span>
        </button>
      </div>
      <nav aria-label="Views" className="flex flex-1 items-center justify-center gap-1">
        <NavMenu items={items} isCurrent={isCurrent} />
        {items.map((item) => {
          const Icon = NAV_ICONS[item.id];
          const current = isCurrent(item);
          return (
            <button
              key={item.id}
              type="button"
              data-kh-nav={item.id}
              aria-label={item.label}
              title={item.label}
              aria-current={current ? "page" : undefined}
              className={`${iconButton} ${current ? "bg-white/10 text-neutral-100" : ""}`}
              onClick={() => chooseNavItem(item)}
              onPointerEnter={() => item.view && isLazyView(item.view) && preloadMainView(item.view)}
              onFocus={() => item.view && isLazyView(item.view) && preloadMainView(item.view)}
            >
              <Icon size={16} />
            </button>
          );
        })}
      </nav>
      <div className="flex items-center gap-1">
        <StaleChip />
        <Slot name="petLauncher" />
        <Slot name="cloudSwitch" />
        <Slot name="downloadsMenu" />
        <Slot name="updateNotifier" />
        <button
          type="button"
          data-kh-theme-toggle
          aria-label={light ? "Dark Mode" : "Light Mode"}
          title={light ? "Dark Mode" : "Light Mode"}
          className={iconButton}
          onClick={toggleTheme}
        >
          {light ? <Moon size={16} /> : <Sun size={16} />}
        </button>
      </div>
    </header>
  );
}
