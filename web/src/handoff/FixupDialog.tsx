// The question of a render fix-up (download files, update ComfyUI), drawn
// from the Create store's prompt. Cancel, Escape and closing answer no.
import { useCreateStore } from "../create/create_store";
import { Modal, ModalActions, ModalButton } from "../ui/Modal";

export function FixupDialog() {
  const prompt = useCreateStore((state) => state.fixupPrompt);
  const answer = (yes: boolean) => prompt?.resolve(yes);
  return (
    <Modal open={prompt !== null} onClose={() => answer(false)} title={prompt?.title ?? ""}>
      <p data-kh-fixup-detail="" className="text-sm leading-relaxed opacity-90">
        {prompt?.detail}
      </p>
      <ModalActions>
        <ModalButton onClick={() => answer(false)}>Cancel</ModalButton>
        <ModalButton variant="primary" onClick={() => answer(true)}>
          {prompt?.confirm}
        </ModalButton>
      </ModalActions>
    </Modal>
  );
}
