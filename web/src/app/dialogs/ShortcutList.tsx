// The list of keyboard shortcuts ("kh-show-shortcuts").
import { isMacOS } from "../../bridge/shell";
import { Modal } from "../../ui/Modal";
import { SHORTCUTS, shortcutLabel } from "../logic/shortcuts";

export function ShortcutList({ open, onClose }: { open: boolean; onClose: () => void }) {
  const mac = isMacOS();
  return (
    <Modal open={open} onClose={onClose} title="Keyboard shortcuts">
      <dl data-kh-shortcut-list className="grid grid-cols-[1fr_auto] gap-x-6 gap-y-2 text-sm">
        {SHORTCUTS.map((shortcut) => (
          <div key={shortcut.action} className="contents">
            <dt>{shortcut.label}</dt>
            <dd>
              <kbd className="t-mono rounded border border-white/15 px-1.5 py-0.5 text-xs">{shortcutLabel(shortcut, mac)}</kbd>
            </dd>
          </div>
        ))}
        <div className="contents">
          <dt>Close the top panel or dialog</dt>
          <dd>
            <kbd className="t-mono rounded border border-white/15 px-1.5 py-0.5 text-xs">Escape</kbd>
          </dd>
        </div>
      </dl>
    </Modal>
  );
}
