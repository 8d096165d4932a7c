// The chooser shown when detection found two or more local backends.
import { useState } from "react";
import { useProviderStore } from "../../providers";
import { Modal, ModalActions, ModalButton } from "../../ui/Modal";
import { addAllBackends, chooseBackend, chooserLead, chooserTitle, engineHoldsSlot } from "../logic/backend_detection";
import { useBackendChooserStore } from "../services/detection_service";
import { useUiStore } from "../../stores/ui_store";

export function BackendChooser() {
  const backends = useBackendChooserStore((state) => state.backends);
  const closeChooser = useBackendChooserStore((state) => state.close);
  const providers = useProviderStore();
  const [selected, setSelected] = useState(0);
  const [hideForGood, setHideForGood] = useState(true);
  if (!backends || backends.length === 0) return null;
  const engineSlot = engineHoldsSlot(providers);
  const close = () => {
    if (hideForGood) useProviderStore.getState().setHideBackendSelector(true);
    closeChooser();
  };
  return (
    <Modal open onClose={close} title={chooserTitle(backends.length)}>
      <div data-kh-backend-chooser className="flex flex-col gap-3 text-sm">
        <p>{chooserLead(backends, engineSlot)}</p>
        <div role="radiogroup" aria-label="Backends" className="flex flex-col gap-1">
          {backends.map((backend, index) => (
            <label key={backend.id + backend.baseUrl} className="flex cursor-pointer items-center gap-2 rounded-md border border-white/10 px-3 py-2">
              <input type="radio" name="kh-backend" checked={selected === index} onChange={() => setSelected(index)} />
              <span className="font-medium">{backend.name}</span>
              <span className="ml-auto text-xs opacity-70">localhost:{backend.port}</span>
            </label>
          ))}
        </div>
        <label className="flex items-center gap-2 text-xs">
          <input type="checkbox" checked={hideForGood} onChange={(event) => setHideForGood(event.target.checked)} />
          Don't show this again
        </label>
        <button
          type="button"
          className="self-start text-xs underline opacity-80"
          onClick={() => {
            close();
            useUiStore.getState().openSettingsAt("providers");
          }}
        >
          Settings → Providers
        </button>
      </div>
      <ModalActions>
        <ModalButton onClick={close}>{engineSlot ? "Keep Velto Engine" : "Skip"}</ModalButton>
        {backends.length > 1 && (
          <ModalButton
            onClick={() => {
              addAllBackends(backends);
              close();
            }}
          >
            Add all side by side
          </ModalButton>
        )}
        <ModalButton
          variant="primary"
          onClick={() => {
            chooseBackend(backends[selected] ?? backends[0]);
            close();
          }}
        >
          Use selected
        </ModalButton>
      </ModalActions>
    </Modal>
  );
}
