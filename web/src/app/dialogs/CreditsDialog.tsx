// Shown when the cloud account ran out of what a job needs.
import { Modal, ModalActions, ModalButton } from "../../ui/Modal";
import { dispatchWindowEvent, OPEN_PET_EVENT } from "../events";
import { creditsTitle } from "../logic/banners";

export function CreditsDialog({ reason, onClose }: { reason: string | null; onClose: () => void }) {
  return (
    <Modal open={reason !== null} onClose={onClose} title={creditsTitle(reason)}>
      <ModalActions>
        <ModalButton onClick={onClose}>Not now</ModalButton>
        <ModalButton
          variant="primary"
          onClick={() => {
            onClose();
            dispatchWindowEvent(OPEN_PET_EVENT);
          }}
        >
          Play with Velto
        </ModalButton>
      </ModalActions>
    </Modal>
  );
}
