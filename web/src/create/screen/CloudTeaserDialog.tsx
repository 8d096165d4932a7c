// The cloud teaser for a mode or model that does not run on this lane: what
// Velto Cloud would do, and the way there.
import { useUiStore } from "../../stores/ui_store";
import { Modal, ModalActions, ModalButton } from "../../ui/Modal";
import { useCreateStore } from "../create_store";
import { modeById } from "../modes";
import { taskNoun } from "../presentation/cloud_teaser";

export function teaserText(intent: string): string {
  const label = modeById(intent)?.label ?? "This mode";
  return `${label} runs on Velto Cloud. ${taskNoun(intent)} made there land in your gallery here.`;
}

export function CloudTeaserDialog() {
  const teaser = useUiStore((s) => s.cloudTeaser);
  const close = () => useUiStore.getState().setCloudTeaser(null);
  const go = () => {
    const ui = useUiStore.getState();
    if (teaser) useCreateStore.getState().setIntent(teaser);
    ui.setView("create");
    ui.setPendingCloudModel(null);
    ui.setCloudTeaser(null);
    ui.setCloudGateOpen(true);
  };
  return (
    <Modal open={!!teaser} onClose={close} title="Velto Cloud">
      <p data-cloud-teaser className="text-sm">
        {teaser ? teaserText(teaser) : ""}
      </p>
      <ModalActions>
        <ModalButton onClick={close}>Not now</ModalButton>
        <ModalButton variant="primary" onClick={go}>
          Try Velto Cloud
        </ModalButton>
      </ModalActions>
    </Modal>
  );
}
