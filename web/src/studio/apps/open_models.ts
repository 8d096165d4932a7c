// The open-model apps: public GPU spaces shown in a frame, one per kind of
// media, each with a few variants to choose from.
import { h, safeLink } from "../page/dom";
import type { CloneApp } from "./registry";

export const SPACES_HOST = "hf.space";
export const FRAME_HEIGHT = "78vh";
export const SHARED_GPU_WARNING =
  "These run on free shared GPUs, so you may wait in a queue and there are daily limits. Anything you upload goes to a public service, so do not use private pictures.";

interface Variant {
  /** The Space's subdomain on the Spaces host. */
  space: string;
  label: string;
}

interface OpenModelSpec {
  id: string;
  name: string;
  about: string;
  note: string;
  licence: string;
  variants: Variant[];
}

export const OPEN_MODEL_APPS: OpenModelSpec[] = [
  {
    id: "open-trellis",
    name: "Tripo-style 3D (TRELLIS)",
    about: "Turn a picture into a textured 3D model with TRELLIS.",
    note: "Upload one clear picture of a single object on a plain background, then download the GLB.",
    licence: "TRELLIS is released by its authors under the MIT licence; check the Space for the terms of its outputs.",
    variants: [{ space: "trellis-community-trellis", label: "TRELLIS (image to 3D)" }],
  },
  {
    id: "open-hunyuan3d",
    name: "Meshy-style 3D (Hunyuan3D)",
    about: "Picture or text to a 3D mesh with texture, on Hunyuan3D.",
    note: "Works best with a centred object; texturing takes longer than the shape.",
    licence: "Hunyuan3D is under its authors' community licence, which limits some regions and large commercial use.",
    variants: [
      { space: "tencent-hunyuan3d-2-1", label: "Hunyuan3D 2.1" },
      { space: "tencent-hunyuan3d-2", label: "Hunyuan3D 2" },
    ],
  },
  {
    id: "open-hi3dgen",
    name: "Hi3D-style 3D (Hi3DGen)",
    about: "High-detail 3D geometry from one picture, with Hi3DGen.",
    note: "Gives an untextured, detailed mesh: good for printing or sculpting on.",
    licence: "Hi3DGen is released by its authors for research; check the Space for its licence.",
    variants: [{ space: "stable-x-hi3dgen", label: "Hi3DGen" }],
  },
  {
    id: "open-flux-krea",
    name: "Krea-style images (FLUX.1 Krea)",
    about: "Photographic images from a prompt with FLUX.1 Krea [dev].",
    note: "Write a detailed prompt; the look favours natural, photographic pictures.",
    licence: "FLUX.1 Krea [dev] is under a non-commercial licence from its makers.",
    variants: [{ space: "black-forest-labs-flux-1-krea-dev", label: "FLUX.1 Krea [dev]" }],
  },
  {
    id: "open-video",
    name: "Video (Wan, LTX, CogVideoX, Hunyuan)",
    about: "Short videos from a prompt with open video models.",
    note: "Clips are a few seconds long; shorter prompts queue faster.",
    licence: "Each model has its own licence (Apache 2.0 for Wan, the LTX and CogVideoX licences, Tencent's for HunyuanVideo).",
    variants: [
      { space: "wan-ai-wan2-1", label: "Wan 2.1" },
      { space: "lightricks-ltx-video-distilled", label: "LTX Video" },
      { space: "thudm-cogvideox-5b-space", label: "CogVideoX 5B" },
      { space: "tencent-hunyuanvideo", label: "HunyuanVideo" },
    ],
  },
  {
    id: "open-picture-video",
    name: "Picture to video (FramePack, SVD, AnimateDiff)",
    about: "Bring a still picture to life as a short clip.",
    note: "Start from a sharp picture; describe the motion you want where the Space asks.",
    licence: "FramePack is Apache 2.0; Stable Video Diffusion and AnimateDiff have their own licences.",
    variants: [
      { space: "lllyasviel-framepack", label: "FramePack" },
      { space: "multimodalart-stable-video-diffusion", label: "Stable Video Diffusion" },
      { space: "guoyww-animatediff", label: "AnimateDiff" },
    ],
  },
  {
    id: "open-image-tools",
    name: "Image tools (background remover, upscalers)",
    about: "Remove backgrounds and upscale pictures with open models.",
    note: "Pictures are processed on the public Space, one at a time.",
    licence: "Each tool has its own licence; some are for non-commercial use only.",
    variants: [
      { space: "briaai-bria-rmbg-2-0", label: "Background remover" },
      { space: "finegrain-finegrain-image-enhancer", label: "Upscaler and enhancer" },
    ],
  },
  {
    id: "open-voice",
    name: "Voice (text to speech)",
    about: "Natural speech from text with open voice models.",
    note: "Pick a voice in the Space and paste a paragraph at a time.",
    licence: "Kokoro is Apache 2.0; check each Space for its voice licences.",
    variants: [{ space: "hexgrad-kokoro-tts", label: "Kokoro TTS" }],
  },
];

/** A variant's page on the Spaces host, in the dark theme. */
export function spaceAddress(space: string): string {
  return `https://${space}.${SPACES_HOST}/?__theme=dark`;
}

export function openModelApp(spec: OpenModelSpec): CloneApp {
  return {
    id: spec.id,
    name: spec.name,
    about: spec.about,
    group: "Images, video, 3D and voice",
    open(into) {
      const frame = h("iframe", { className: "space-frame", title: spec.name, allow: "clipboard-write; fullscreen" }) as HTMLIFrameElement;
      frame.style.height = FRAME_HEIGHT;
      const openLink = h("span", {});
      const show = (variant: Variant) => {
        const address = spaceAddress(variant.space);
        frame.src = address;
        openLink.replaceChildren(safeLink(address, "Open in browser"));
      };
      const chooser = h(
        "select",
        { "aria-label": "Model", onchange: (e: Event) => show(spec.variants[Number((e.target as HTMLSelectElement).value)]) },
        ...spec.variants.map((v, i) => h("option", { value: i }, v.label)),
      );
      into.append(
        h("p", { className: "about" }, spec.note),
        h("div", { className: "key-row" }, chooser, openLink),
        h("p", { className: "muted" }, spec.licence),
        h("p", { className: "warning" }, SHARED_GPU_WARNING),
        frame,
      );
      show(spec.variants[0]);
    },
  };
}
