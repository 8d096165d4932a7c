// The mask editor over a made-up source of "?w=" × "?h=" pixels (1000 × 800
// by default), on the cloud lane so "Apply mask" stores the record without
// an upload. The page exposes the stored mask as window.__maskScene.
import { useEffect, useState } from "react";
import { useCreateStore } from "../../src/create/create_store";
import { MaskEditor } from "../../src/create/mask_editor";

function sourceUrl(width: number, height: number): string {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d")!;
  const gradient = ctx.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, "#2563eb");
  gradient.addColorStop(1, "#16a34a");
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, width, height);
  const url = canvas.toDataURL("image/jpeg", 0.8);
  canvas.width = canvas.height = 0;
  return url;
}

export function MaskEditorScene() {
  const params = new URLSearchParams(location.search);
  const width = Number(params.get("w") ?? 1000);
  const height = Number(params.get("h") ?? 800);
  const [open, setOpen] = useState(false);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    localStorage.removeItem("kh-mask-editor-hint-dismissed");
    useCreateStore.setState({
      backend: "cloud",
      imageSubMode: "img2img",
      mask: null,
      source: { filename: "", url: sourceUrl(width, height), width, height },
    });
    (window as unknown as { __maskScene: unknown }).__maskScene = {
      mask: () => useCreateStore.getState().mask,
      setMask: (mask: unknown) => useCreateStore.setState({ mask: mask as never }),
    };
    setReady(true);
  }, [width, height]);
  if (!ready) return null;
  return (
    <div style={{ padding: 24 }}>
      <button id="open-mask" onClick={() => setOpen(true)}>
        Paint mask
      </button>
      <p id="mask-state">{open ? "open" : "closed"}</p>
      {open && <MaskEditor onClose={() => setOpen(false)} />}
    </div>
  );
}
