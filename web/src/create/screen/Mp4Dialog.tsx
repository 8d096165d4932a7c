// The question the ComfyUI lane asks when a video render would need MP4
// output that this ComfyUI lacks: install the node pack, keep the animated
// .webp fallback, or stop. Closing the dialog stops the render.
import { Modal, ModalActions, ModalButton } from "../../ui/Modal";
import { useCreateStore } from "../create_store";
import type { VhsAnswer } from "../create_store";

export const MP4_DIALOG_TITLE = "Install MP4 support?";

export function Mp4Dialog() {
  const ask = useCreateStore((s) => s.vhsInstallPrompt);
  const answer = (value: VhsAnswer) => {
    useCreateStore.getState().setVhsInstallPrompt(null);
    ask?.(value);
  };
  return (
    <Modal open={!!ask} onClose={() => answer("cancel")} title={MP4_DIALOG_TITLE}>
      <div className="flex flex-col gap-2 text-sm">
        <p>
          This ComfyUI has no <code>VHS_VideoCombine</code> node, so the video falls back to <code>SaveAnimatedWEBP</code> and you get an
          animated .webp file instead of an MP4.
        </p>
        <p>
          The installer clones ComfyUI-VideoHelperSuite (about 5 MB) into custom_nodes, installs its requirements and restarts ComfyUI.
        </p>
      </div>
      <ModalActions stack>
        <ModalButton variant="primary" onClick={() => answer("install")}>
          Install VHS_VideoCombine + continue
        </ModalButton>
        <ModalButton onClick={() => answer("webp")}>Continue anyway with animated .webp</ModalButton>
        <ModalButton variant="quiet" onClick={() => answer("cancel")}>
          Cancel generation
        </ModalButton>
      </ModalActions>
    </Modal>
  );
}
