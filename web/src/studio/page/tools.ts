// The Studio's tool catalogue: what each tool asks for and which service
// calls it makes through the relay.
import type { JobResult } from "./jobs";
import type { Relay } from "./relay";
import {
  HI3D_FORMAT_CHOICES,
  HI3D_MODELS,
  HI3D_MODERN,
  MESHY_3D_FIELDS,
  MESHY_PICTURE_MODELS,
  MESHY_SHAPES,
  MESH_FORMATS,
  meshy3dBody,
  shapeField,
  type Field,
  type Values,
} from "./tool_fields";
import { HI3D_FORMATS, dropEmpty, meshy3dResult, meshyImageResult, meshyReport, readPictureBack, runHi3d, runKrea, runMeshyTask, type Progress } from "./runners";
import type { ServiceId } from "./services";

export type TabId = "images" | "edit" | "video" | "3d" | "tools" | "agents" | "chat" | "clone";
export type SourceKind = "meshy" | "meshy-task" | "glb" | "rig";
export type Source = { taskId: string } | { url: string };

export interface ToolContext {
  relay: Relay;
  prompt: string;
  images: string[];
  src: Source | null;
  v: Values;
  progress: Progress;
  session(): { api: string; token: string } | null;
}

export interface Tool {
  id: string;
  tab: TabId;
  svc: ServiceId;
  label: string;
  about: string;
  prompt?: "req" | "opt";
  image?: { min: number; max: number };
  src?: { label: string; kind: SourceKind };
  fields?: Field[];
  extra?: "imgsvc";
  special?: "krea-agent";
  /** A step run when the tool is shown. */
  pre?: "meshy-animations";
  run(ctx: ToolContext): Promise<JobResult>;
}

const plain = (...values: string[]): Array<[string, string]> => values.map((v) => [v, v]);
const check = (id: string, label: string, def = true): Field => ({ id, label, type: "check", def });

export const UPSCALE_PROMPT = "Upscale this image to high resolution and keep fine details sharp. Do not change the content.";
export const I2V_DEFAULT_PROMPT = "subtle natural motion, gentle camera drift";
export const AGENT_PICTURE_SUFFIX = ", single object centered in frame, three-quarter view, plain light neutral background, soft even studio lighting, no text";

/** Source members for tools on an existing model. */
export function sourceBody(src: Source | null): Record<string, unknown> {
  if (!src) return {};
  return "taskId" in src ? { input_task_id: src.taskId } : { model_url: src.url };
}

const KREA_IMAGE_MODELS: Array<[string, string, string]> = [
  ["krea-2-large", "Krea 2 Large", "/generate/image/krea/krea-2/large"],
  ["krea-2-medium", "Krea 2 Medium", "/generate/image/krea/krea-2/medium"],
  ["krea-2-turbo", "Krea 2 Turbo", "/generate/image/krea/krea-2/medium-turbo"],
  ["ideogram", "Krea · Ideogram 4.5", "/generate/image/ideogram/ideogram-4.5"],
  ["nano-banana", "Krea · Nano Banana Pro", "/generate/image/google/nano-banana-pro"],
  ["seedream", "Krea · Seedream 4", "/generate/image/bytedance/seedream-4"],
  ["gpt-image-2", "Krea · GPT Image 2", "/generate/image/openai/gpt-image-2"],
];

const krea3Fields = (withShape: boolean): Field[] => [
  ...(withShape ? [shapeField()] : []),
  { id: "thinking_mode", label: "Thinking", type: "select", options: plain("fast", "high"), def: "fast" },
  { id: "resolution", label: "Resolution", type: "select", options: plain("1K", "2K"), def: "1K" },
];

const VIDEO_MODELS: Array<[string, string]> = [
  ["google/veo-3.1", "Veo 3.1"],
  ["kling/kling-2.5", "Kling 2.5"],
  ["kling/kling-3.0", "Kling 3.0"],
  ["alibaba/wan-2.5", "Wan 2.5"],
];
const videoFields: Field[] = [
  shapeField(undefined, "16:9"),
  { id: "duration", label: "Length (seconds)", type: "select", options: plain("5", "10"), def: "5" },
];

async function openaiImage(ctx: ToolContext, prompt: string, size = "1024x1024"): Promise<JobResult> {
  const answer = await ctx.relay.call("openai", "/v1/images/generations", { model: "gpt-image-1", prompt, size, n: 1 });
  const first = (Array.isArray(answer.data) ? answer.data[0] : undefined) as { b64_json?: unknown; url?: unknown } | undefined;
  const url = typeof first?.b64_json === "string" ? `data:image/png;base64,${first.b64_json}` : typeof first?.url === "string" ? first.url : "";
  if (!url) throw new Error("OpenAI finished without a picture.");
  return { kind: "image", url, urls: [url] };
}

const withTexture = (v: Values) => v.should_texture !== false;

/** A Meshy tool on an existing model whose answer is a finished 3D task. */
function meshyModelTool(id: string, label: string, about: string, path: string, body: (ctx: ToolContext) => Record<string, unknown>, extra: Partial<Tool> = {}): Tool {
  return {
    id,
    tab: "tools",
    svc: "meshy",
    label,
    about,
    src: { label: "Model", kind: "meshy" },
    ...extra,
    run: async (ctx) => meshy3dResult(await runMeshyTask(ctx.relay, path, { ...sourceBody(ctx.src), ...body(ctx) }, ctx.progress)),
  };
}

function hi3dForm(entries: Record<string, unknown>): FormData {
  const form = new FormData();
  for (const [key, value] of Object.entries(dropEmpty(entries))) {
    if (value instanceof Blob) form.append(key, value, key === "image" || key === "images" ? "image.png" : `${key}.png`);
    else form.append(key, String(value));
  }
  return form;
}

const VIEW_NAMES = ["front", "back", "left", "right"];

/** The Hi3D picture-to-3D call. */
export async function hi3dGeneral(ctx: ToolContext, v: Values, span?: [number, number]): Promise<JobResult> {
  const type = String(v.request_type ?? "3");
  const model = String(v.model ?? "hi3dv3.0");
  const modern = HI3D_MODERN.has(model);
  const form = new FormData();
  const put = (key: string, value: unknown) => {
    if (value === undefined || value === null || value === "" || (typeof value === "number" && Number.isNaN(value))) return;
    form.append(key, String(value));
  };
  put("request_type", type);
  put("model", model);
  put("resolution", v.resolution ?? HI3D_MODELS[model]?.[0]);
  if (type === "2") {
    const url = ctx.src && "url" in ctx.src ? ctx.src.url : String(v.mesh_url ?? "").trim();
    if (!url) throw new Error("Paste the link to your GLB model (texture-only needs one).");
    put("mesh_url", url);
  } else {
    if (!ctx.images.length) throw new Error("Choose a picture first.");
    const bytes = await Promise.all(ctx.images.map((image) => readPictureBack(image, ctx.session())));
    if (bytes.length === 1) form.append("images", bytes[0], "image.png");
    else bytes.forEach((blob, i) => form.append("multi_images", blob, `view${VIEW_NAMES[i] ?? i}.png`));
  }
  if (modern && type !== "1") put("pbr", v.pbr === false ? "0" : "1");
  put("rmbg", v.rmbg === false ? "0" : "1");
  if (modern) put("shading", v.shading ?? 0.5);
  put("face", v.face === "" || v.face === undefined ? "" : Number(v.face));
  const format = String(v.format ?? "2");
  put("format", format);
  return runHi3d(ctx.relay, "/open-api/v1/submit-task", "/open-api/v1/query-task", form, ctx.progress, {
    fileName: HI3D_FORMATS[format] ?? "glb",
    span,
  });
}

/** The agents' first step: a picture of the object alone, by the chosen service. */
export async function agentPicture(ctx: ToolContext, service: string): Promise<string> {
  const prompt = `${ctx.prompt}${AGENT_PICTURE_SUFFIX}`.slice(0, 790);
  const step: Progress = () => {};
  if (service === "openai") return ((await openaiImage(ctx, prompt)) as { url: string }).url;
  if (service === "meshy") {
    const task = await runMeshyTask(ctx.relay, "/openapi/v1/text-to-image", { ai_model: "nano-banana-pro", prompt, aspect_ratio: "1:1" }, step);
    return (meshyImageResult(task) as { url: string }).url;
  }
  const result = await runKrea(ctx.relay, "/generate/image/krea/krea-3", { prompt, aspect_ratio: "1:1", thinking_mode: "fast", resolution: "1K" }, step);
  return (result as { url: string }).url;
}

const PICTURE_SERVICES: Array<[string, string]> = [
  ["krea", "Krea 3"],
  ["openai", "OpenAI"],
  ["meshy", "Meshy"],
];

export const TOOLS: Tool[] = [
  {
    id: "krea-3",
    tab: "images",
    svc: "krea",
    label: "Krea 3",
    about: "Krea's own image model: sharp detail and good text, fast or thoughtful.",
    prompt: "req",
    fields: krea3Fields(true),
    run: (ctx) => runKrea(ctx.relay, "/generate/image/krea/krea-3", { prompt: ctx.prompt, ...ctx.v }, ctx.progress),
  },
  ...KREA_IMAGE_MODELS.map(
    ([id, label, path]): Tool => ({
      id,
      tab: "images",
      svc: "krea",
      label,
      about: `${label} through your Krea account.`,
      prompt: "req",
      fields: [shapeField()],
      run: (ctx) => runKrea(ctx.relay, path, { prompt: ctx.prompt, aspect_ratio: ctx.v.aspect_ratio }, ctx.progress),
    }),
  ),
  {
    id: "openai-img",
    tab: "images",
    svc: "openai",
    label: "OpenAI · GPT Image",
    about: "OpenAI's image model, billed to your OpenAI API account.",
    prompt: "req",
    fields: [{ id: "size", label: "Size", type: "select", options: [["1024x1024", "Square"], ["1536x1024", "Wide"], ["1024x1536", "Tall"]], def: "1024x1024" }],
    run: (ctx) => openaiImage(ctx, ctx.prompt, String(ctx.v.size)),
  },
  {
    id: "meshy-t2i",
    tab: "images",
    svc: "meshy",
    label: "Meshy · Text to image",
    about: "Pictures made for 3D: a clean subject, optional multi-view sheet.",
    prompt: "req",
    fields: [
      { id: "ai_model", label: "Model", type: "select", options: MESHY_PICTURE_MODELS, def: "nano-banana-pro" },
      { ...shapeField(MESHY_SHAPES), when: (v) => !v.generate_multi_view },
      check("generate_multi_view", "Multi-view sheet", false),
      check("remove_background", "Remove background", false),
      { id: "pose_mode", label: "Pose", type: "select", options: [["", "any"], ["a-pose", "a-pose"], ["t-pose", "t-pose"]], def: "" },
    ],
    run: async (ctx) =>
      meshyImageResult(
        await runMeshyTask(
          ctx.relay,
          "/openapi/v1/text-to-image",
          {
            prompt: ctx.prompt,
            ai_model: ctx.v.ai_model,
            aspect_ratio: ctx.v.generate_multi_view ? undefined : ctx.v.aspect_ratio,
            generate_multi_view: ctx.v.generate_multi_view,
            remove_background: ctx.v.remove_background,
            pose_mode: ctx.v.pose_mode,
          },
          ctx.progress,
        ),
      ),
  },
  {
    id: "edit-krea-3",
    tab: "edit",
    svc: "krea",
    label: "Krea 3 · Edit",
    about: "Change a picture with a sentence.",
    prompt: "req",
    image: { min: 1, max: 1 },
    fields: krea3Fields(false),
    run: (ctx) => runKrea(ctx.relay, "/generate/image/krea/krea-3", { prompt: ctx.prompt, image_urls: ctx.images, ...ctx.v }, ctx.progress),
  },
  {
    id: "edit-nano",
    tab: "edit",
    svc: "krea",
    label: "Krea · Nano Banana edit",
    about: "Edit or combine up to four pictures.",
    prompt: "req",
    image: { min: 1, max: 4 },
    run: (ctx) => runKrea(ctx.relay, "/generate/image/google/nano-banana-pro", { prompt: ctx.prompt, image_urls: ctx.images }, ctx.progress),
  },
  {
    id: "upscale",
    tab: "edit",
    svc: "krea",
    label: "Krea · Upscale",
    about: "A larger, sharper copy of a picture.",
    prompt: "opt",
    image: { min: 1, max: 1 },
    run: (ctx) =>
      runKrea(
        ctx.relay,
        "/generate/image/google/nano-banana-pro",
        { prompt: ctx.prompt.trim() ? `${UPSCALE_PROMPT} ${ctx.prompt.trim()}` : UPSCALE_PROMPT, image_urls: ctx.images },
        ctx.progress,
      ),
  },
  {
    id: "meshy-i2i",
    tab: "edit",
    svc: "meshy",
    label: "Meshy · Picture to picture",
    about: "Restyle one to five reference pictures.",
    prompt: "req",
    image: { min: 1, max: 5 },
    fields: [
      { id: "ai_model", label: "Model", type: "select", options: MESHY_PICTURE_MODELS, def: "nano-banana-pro" },
      shapeField(MESHY_SHAPES),
      check("remove_background", "Remove background", false),
    ],
    run: async (ctx) =>
      meshyImageResult(
        await runMeshyTask(
          ctx.relay,
          "/openapi/v1/image-to-image",
          { ai_model: ctx.v.ai_model, prompt: ctx.prompt, reference_image_urls: ctx.images, aspect_ratio: ctx.v.aspect_ratio, remove_background: ctx.v.remove_background },
          ctx.progress,
        ),
      ),
  },
  ...VIDEO_MODELS.map(
    ([model, name]): Tool => ({
      id: `vid-${model}`,
      tab: "video",
      svc: "krea",
      label: `Krea · ${name}`,
      about: `A short clip from a sentence with ${name}.`,
      prompt: "req",
      fields: videoFields,
      run: (ctx) => runKrea(ctx.relay, `/generate/video/${model}`, { prompt: ctx.prompt, aspect_ratio: ctx.v.aspect_ratio, duration: Number(ctx.v.duration) }, ctx.progress),
    }),
  ),
  ...VIDEO_MODELS.filter(([m]) => m === "kling/kling-2.5" || m === "google/veo-3.1").map(
    ([model, name]): Tool => ({
      id: `i2v-${model}`,
      tab: "video",
      svc: "krea",
      label: `Krea · ${name} from a picture`,
      about: `Bring a still picture to life with ${name}.`,
      prompt: "opt",
      image: { min: 1, max: 1 },
      fields: videoFields,
      run: (ctx) =>
        runKrea(
          ctx.relay,
          `/generate/video/${model}`,
          { prompt: ctx.prompt.trim() || I2V_DEFAULT_PROMPT, start_image: ctx.images[0], aspect_ratio: ctx.v.aspect_ratio, duration: Number(ctx.v.duration) },
          ctx.progress,
        ),
    }),
  ),
  {
    id: "meshy-text",
    tab: "3d",
    svc: "meshy",
    label: "Meshy · Text to 3D",
    about: "A 3D model from a sentence: a shape first, then its textures.",
    prompt: "req",
    fields: [
      ...MESHY_3D_FIELDS,
      { id: "negative_prompt", label: "Avoid", type: "text", def: "" },
      check("should_texture", "Add textures"),
      { id: "texture_prompt", label: "Texture note", type: "text", def: "", when: withTexture },
      { id: "texture_resolution", label: "Texture size", type: "select", options: plain("2k", "4k", "8k"), def: "2k", when: withTexture },
    ],
    run: async (ctx) => {
      const texture = withTexture(ctx.v);
      const preview = await runMeshyTask(
        ctx.relay,
        "/openapi/v2/text-to-3d",
        { mode: "preview", prompt: ctx.prompt, ...meshy3dBody(ctx.v), negative_prompt: ctx.v.negative_prompt },
        ctx.progress,
        { span: texture ? [4, 50] : [4, 100] },
      );
      if (!texture) return meshy3dResult(preview);
      const refined = await runMeshyTask(
        ctx.relay,
        "/openapi/v2/text-to-3d",
        { mode: "refine", preview_task_id: preview.id, enable_pbr: ctx.v.enable_pbr, texture_prompt: ctx.v.texture_prompt, texture_resolution: ctx.v.texture_resolution },
        ctx.progress,
        { span: [50, 100] },
      );
      return meshy3dResult(refined);
    },
  },
  {
    id: "meshy-image",
    tab: "3d",
    svc: "meshy",
    label: "Meshy · Picture to 3D",
    about: "A 3D model from one picture.",
    image: { min: 1, max: 1 },
    fields: [check("should_texture", "Add textures"), check("image_enhancement", "Enhance the picture"), check("remove_lighting", "Remove baked lighting"), ...MESHY_3D_FIELDS, { id: "texture_prompt", label: "Texture note", type: "text", def: "" }],
    run: async (ctx) =>
      meshy3dResult(
        await runMeshyTask(
          ctx.relay,
          "/openapi/v1/image-to-3d",
          {
            image_url: ctx.images[0],
            should_texture: ctx.v.should_texture,
            enable_pbr: ctx.v.enable_pbr,
            image_enhancement: ctx.v.image_enhancement,
            remove_lighting: ctx.v.remove_lighting,
            ...meshy3dBody(ctx.v),
            texture_prompt: ctx.v.texture_prompt,
          },
          ctx.progress,
        ),
      ),
  },
  {
    id: "meshy-multi",
    tab: "3d",
    svc: "meshy",
    label: "Meshy · Several pictures to 3D",
    about: "A 3D model from up to four views of one object.",
    image: { min: 1, max: 4 },
    fields: [check("should_texture", "Add textures"), ...MESHY_3D_FIELDS, { id: "texture_prompt", label: "Texture note", type: "text", def: "" }],
    run: async (ctx) =>
      meshy3dResult(
        await runMeshyTask(
          ctx.relay,
          "/openapi/v1/multi-image-to-3d",
          { image_urls: ctx.images, should_texture: ctx.v.should_texture, enable_pbr: ctx.v.enable_pbr, ...meshy3dBody(ctx.v), texture_prompt: ctx.v.texture_prompt },
          ctx.progress,
        ),
      ),
  },
  {
    id: "hi3d-general",
    tab: "3d",
    svc: "hi3d",
    label: "Hi3D · Picture to 3D",
    about: "Hi3D's models: shape and texture from up to four views, or textures for a model you have.",
    image: { min: 0, max: 4 },
    fields: [
      { id: "request_type", label: "Make", type: "select", options: [["3", "Shape and texture"], ["1", "Shape only"], ["2", "Texture an existing model"]], def: "3" },
      { id: "mesh_url", label: "GLB link", type: "text", def: "", when: (v) => v.request_type === "2" },
      { id: "model", label: "Model", type: "select", options: Object.keys(HI3D_MODELS).map((m) => [m, m]), def: "hi3dv3.0" },
      ...Object.entries(HI3D_MODELS).map(
        ([model, sizes]): Field => ({ id: `resolution:${model}`, label: "Resolution", type: "select", options: plain(...sizes), def: sizes[0], when: (v) => v.model === model }),
      ),
      { id: "pbr", label: "PBR materials", type: "check", def: true, when: (v) => HI3D_MODERN.has(String(v.model)) && v.request_type !== "1" },
      check("rmbg", "Remove background"),
      { id: "shading", label: "Shading", type: "number", def: 0.5, min: 0, max: 1, step: 0.1, when: (v) => HI3D_MODERN.has(String(v.model)) },
      { id: "face", label: "Faces", type: "number", def: "", min: 100000, max: 5000000, step: 10000, hint: "automatic", when: (v) => HI3D_MODERN.has(String(v.model)) },
      { id: "format", label: "Format", type: "select", options: HI3D_FORMAT_CHOICES, def: "2" },
    ],
    run: (ctx) => hi3dGeneral(ctx, { ...ctx.v, resolution: ctx.v[`resolution:${ctx.v.model}`] }),
  },
  {
    id: "hi3d-relief",
    tab: "3d",
    svc: "hi3d",
    label: "Hi3D · Relief from a picture",
    about: "An embossed or engraved plate from one picture.",
    image: { min: 1, max: 1 },
    fields: [
      { id: "model_type", label: "Quality", type: "select", options: plain("pro", "base"), def: "pro" },
      check("rmbg", "Remove background"),
      { id: "height_relief", label: "Relief height", type: "number", def: 1.3, min: 0.1, step: 0.1 },
      { id: "width", label: "Width (mm)", type: "number", def: 40, min: 1 },
      { id: "sculpmode", label: "Style", type: "select", options: [["0", "Emboss"], ["1", "Engrave"]], def: "0" },
      { id: "format", label: "Format", type: "select", options: [["3", "STL"], ["4", "GLB"], ["5", "3MF"], ["2", "PNG"], ["1", "EXR"], ["6", "BMP"]], def: "3" },
    ],
    run: async (ctx) => {
      const image = await readPictureBack(ctx.images[0], ctx.session());
      const form = hi3dForm({ image, model_type: ctx.v.model_type, rmbg: ctx.v.rmbg ? "1" : "0", height_relief: ctx.v.height_relief, width: ctx.v.width, sculpmode: ctx.v.sculpmode, format: ctx.v.format });
      return runHi3d(ctx.relay, "/open-api/v1/depth/create-task", "/open-api/v1/depth/query-task", form, ctx.progress, { fileName: "depth" });
    },
  },
  {
    id: "hi3d-split",
    tab: "tools",
    svc: "hi3d",
    label: "Hi3D · Split into parts",
    about: "Cut a model into printable parts with joints.",
    src: { label: "GLB model", kind: "glb" },
    fields: [
      { id: "model", label: "Object", type: "select", options: plain("character", "general"), def: "character" },
      {
        id: "part",
        label: "Parts",
        type: "select",
        options: [["a", "6 parts"], ["b", "5 parts"], ["c", "4 without head"], ["d", "4 with head"], ["e", "3 parts"], ["f", "2 parts"]],
        def: "a",
        when: (v) => v.model === "character",
      },
      { id: "joint", label: "Joints", type: "select", options: plain("ball", "dovetail", "pin", "none"), def: "ball", when: (v) => v.model === "character" },
      { id: "merge", label: "Merge", type: "select", options: plain("yes", "no"), def: "no", when: (v) => v.model === "character" && v.joint !== "none" },
      { id: "level", label: "Detail", type: "select", options: plain("medium", "low", "high"), def: "medium", when: (v) => v.model === "general" },
      { id: "format", label: "Format", type: "select", options: [["1", "OBJ"], ["2", "GLB"], ["3", "STL"], ["4", "FBX"], ["6", "3MF"]], def: "1" },
    ],
    run: (ctx) => {
      const character = ctx.v.model === "character";
      const form = hi3dForm({
        mesh_url: ctx.src && "url" in ctx.src ? ctx.src.url : "",
        model: ctx.v.model,
        part: character ? ctx.v.part : "",
        joint: character ? ctx.v.joint : "",
        merge: character && ctx.v.joint !== "none" ? ctx.v.merge : "",
        level: character ? "" : ctx.v.level,
        format: ctx.v.format,
      });
      return runHi3d(ctx.relay, "/open-api/v1/split/create-task", "/open-api/v1/split/query-task", form, ctx.progress, {
        fileName: HI3D_FORMATS[String(ctx.v.format)] ?? "obj",
      });
    },
  },
  {
    id: "hi3d-multicolor",
    tab: "tools",
    svc: "hi3d",
    label: "Hi3D · Colour regions",
    about: "Split a model's surface into a few print colours.",
    src: { label: "GLB model", kind: "glb" },
    fields: [
      { id: "number_color", label: "Colours", type: "number", def: 4, min: 0, max: 8 },
      { id: "min_region_faces", label: "Smallest region (faces)", type: "number", def: 50, when: (v) => Number(v.number_color) > 0 },
      { id: "format", label: "Format", type: "select", options: [["1", "OBJ"], ["2", "GLB"], ["4", "FBX"], ["6", "3MF"]], def: "1" },
    ],
    run: (ctx) => {
      const form = hi3dForm({
        mesh_url: ctx.src && "url" in ctx.src ? ctx.src.url : "",
        model: "multicolor",
        number_color: ctx.v.number_color,
        min_region_faces: Number(ctx.v.number_color) > 0 ? ctx.v.min_region_faces : "",
        format: ctx.v.format,
      });
      return runHi3d(ctx.relay, "/open-api/v1/muilticolor/create-task", "/open-api/v1/muilticolor/query-task", form, ctx.progress, {
        fileName: HI3D_FORMATS[String(ctx.v.format)] ?? "obj",
      });
    },
  },
  meshyModelTool(
    "m-retexture",
    "Meshy · Retexture",
    "New textures for a model, from a sentence or a style picture.",
    "/openapi/v1/retexture",
    (ctx) => ({
      ai_model: ctx.v.ai_model,
      art_style: ctx.v.art_style,
      enable_pbr: ctx.v.enable_pbr,
      enable_original_uv: ctx.v.enable_original_uv,
      texture_resolution: ctx.v.texture_resolution,
      text_style_prompt: ctx.prompt.trim(),
      image_style_url: ctx.images[0],
    }),
    {
      prompt: "opt",
      image: { min: 0, max: 1 },
      fields: [
        { id: "ai_model", label: "Model", type: "select", options: [["latest", "latest"], ["meshy-6", "meshy-6"], ["meshy-5", "meshy-5"]], def: "latest" },
        { id: "art_style", label: "Style", type: "select", options: plain("realistic", "cartoon"), def: "realistic" },
        check("enable_pbr", "PBR maps", false),
        check("enable_original_uv", "Keep the original UVs"),
        { id: "texture_resolution", label: "Texture size", type: "select", options: plain("2k", "4k", "8k"), def: "2k" },
      ],
    },
  ),
  meshyModelTool(
    "m-remesh",
    "Meshy · Remesh",
    "A cleaner mesh with the face count you want.",
    "/openapi/v1/remesh",
    (ctx) => ({ target_formats: [ctx.v.format], topology: ctx.v.topology, target_polycount: Number(ctx.v.target_polycount), origin_at: ctx.v.origin_at, auto_size: ctx.v.auto_size }),
    {
      fields: [
        { id: "format", label: "Format", type: "select", options: MESH_FORMATS, def: "glb" },
        { id: "topology", label: "Faces", type: "select", options: plain("triangle", "quad"), def: "triangle" },
        { id: "target_polycount", label: "Polygon target", type: "number", def: 30000, min: 100, max: 300000, step: 1000 },
        { id: "origin_at", label: "Origin", type: "select", options: plain("bottom", "center"), def: "bottom" },
        check("auto_size", "Real-world size", false),
      ],
    },
  ),
  meshyModelTool("m-convert", "Meshy · Convert", "The same model in another file format.", "/openapi/v1/convert", (ctx) => ({ target_formats: [ctx.v.format || "fbx"] }), {
    fields: [{ id: "format", label: "Format", type: "select", options: MESH_FORMATS, def: "fbx" }],
  }),
  {
    ...meshyModelTool("m-resize", "Meshy · Resize", "Scale a model to a real size.", "/openapi/v1/resize", (ctx) => ({
      resize_height: ctx.v.resize_height === "" ? undefined : Number(ctx.v.resize_height),
      resize_longest_side: ctx.v.resize_longest_side === "" ? undefined : Number(ctx.v.resize_longest_side),
      auto_size: ctx.v.auto_size,
      origin_at: ctx.v.origin_at,
    })),
    fields: [
      { id: "resize_height", label: "Height (m)", type: "number", def: "", min: 0, step: 0.01 },
      { id: "resize_longest_side", label: "Longest side (m)", type: "number", def: "", min: 0, step: 0.01 },
      check("auto_size", "Auto size", false),
      { id: "origin_at", label: "Origin", type: "select", options: plain("bottom", "center"), def: "bottom" },
    ],
  },
  meshyModelTool("m-uv", "Meshy · UV unwrap", "Lay out a model's UVs for texturing.", "/openapi/v1/uv-unwrap", () => ({})),
  {
    ...meshyModelTool("m-rig", "Meshy · Rig", "A skeleton for a character, ready to animate.", "/openapi/v1/rigging", (ctx) => ({
      animation_type: ctx.v.animation_type,
      height_meters: Number(ctx.v.height_meters),
    })),
    fields: [
      { id: "animation_type", label: "Skeleton", type: "select", options: plain("biped", "quadruped"), def: "biped" },
      { id: "height_meters", label: "Height (m)", type: "number", def: 1.7, min: 0.1, step: 0.1 },
    ],
    run: async (ctx) =>
      meshy3dResult(
        await runMeshyTask(ctx.relay, "/openapi/v1/rigging", { ...sourceBody(ctx.src), animation_type: ctx.v.animation_type, height_meters: Number(ctx.v.height_meters) }, ctx.progress),
        { rigged: true },
      ),
  },
  {
    id: "m-animate",
    pre: "meshy-animations",
    tab: "tools",
    svc: "meshy",
    label: "Meshy · Animate",
    about: "Put a rigged model in motion from Meshy's animation library.",
    src: { label: "Rigged model", kind: "rig" },
    fields: [
      { id: "action_id", label: "Animation", type: "number", def: 1, min: 0, hint: "Animation number (see the Meshy library)" },
      { id: "fps", label: "Frame rate", type: "select", options: [["", "as made"], ["30", "30"], ["24", "24"], ["25", "25"], ["60", "60"]], def: "" },
    ],
    run: async (ctx) => {
      if (!ctx.src || !("taskId" in ctx.src)) throw new Error("Pick a rigged model (made with the rigging tool) or paste its task ID.");
      const action = String(ctx.v.action_id ?? "");
      const body: Record<string, unknown> = { rig_task_id: ctx.src.taskId, action_id: /^\d+$/.test(action) ? Number(action) : action };
      if (ctx.v.fps) body.post_process = { operation_type: "change_fps", fps: Number(ctx.v.fps) };
      return meshy3dResult(await runMeshyTask(ctx.relay, "/openapi/v1/animations", body, ctx.progress), { animated: true });
    },
  },
  meshyModelTool(
    "m-multicolor",
    "Meshy · Multi-colour print",
    "Split a model's colours for a multi-colour printer.",
    "/openapi/v1/print/multi-color",
    (ctx) => ({ style: ctx.v.style, max_colors: Number(ctx.v.max_colors), max_depth: Number(ctx.v.max_depth), printer_brand: ctx.v.printer_brand }),
    {
      fields: [
        { id: "style", label: "Style", type: "text", def: "" },
        { id: "max_colors", label: "Colours", type: "number", def: 4, min: 1, max: 16 },
        { id: "max_depth", label: "Depth", type: "number", def: 4, min: 3, max: 6 },
        { id: "printer_brand", label: "Printer", type: "select", options: plain("bambu", "anycubic", "creality", "flashforge", "snapmaker", "elegoo", "prusa", "qidi", "ankermake"), def: "bambu" },
      ],
    },
  ),
  {
    ...meshyModelTool("m-split", "Meshy · Split for printing", "Cut a Meshy model into parts that print well.", "/openapi/v1/print/split", (ctx) => ({
      prompt: ctx.prompt.slice(0, 600),
      mode: ctx.v.mode,
    })),
    src: { label: "Meshy task", kind: "meshy-task" },
    prompt: "opt",
    fields: [{ id: "mode", label: "Split", type: "select", options: plain("auto", "by_parts", "by_color"), def: "auto" }],
  },
  meshyModelTool("m-repair", "Meshy · Repair for printing", "Close holes and fix the mesh so it prints.", "/openapi/v1/print/repair", () => ({})),
  {
    ...meshyModelTool("m-analyze", "Meshy · Printability check", "A report on whether the model will print.", "/openapi/v1/print/analyze", () => ({})),
    run: async (ctx) => meshyReport(await runMeshyTask(ctx.relay, "/openapi/v1/print/analyze", sourceBody(ctx.src), ctx.progress)),
  },
  {
    id: "krea-agent",
    tab: "agents",
    svc: "krea",
    label: "Krea · Agent",
    about: "Talk to Krea's agent: it plans, makes and refines pictures and videos with you, in one session.",
    special: "krea-agent",
    run: async () => {
      throw new Error("The Krea agent runs in its own panel.");
    },
  },
  {
    id: "hi3d-agent",
    tab: "agents",
    svc: "hi3d",
    label: "Agent · Idea to Hi3D model",
    about: "A picture of your idea, then a textured Hi3D model of it.",
    prompt: "req",
    extra: "imgsvc",
    fields: [{ id: "imgsvc", label: "Picture by", type: "select", options: PICTURE_SERVICES, def: "krea" }, check("master", "Master quality (slowest)", false)],
    run: async (ctx) => {
      ctx.progress(2);
      const picture = await agentPicture(ctx, String(ctx.v.imgsvc));
      ctx.progress(40);
      return hi3dGeneral(
        { ...ctx, images: [picture] },
        { request_type: "3", model: "hi3dv3.0", resolution: ctx.v.master ? "2048master" : "2048quality", pbr: true, rmbg: true, shading: 0.5, format: "2" },
        [42, 98],
      );
    },
  },
  {
    id: "meshy-agent",
    tab: "agents",
    svc: "meshy",
    label: "Agent · Idea to Meshy model",
    about: "A picture of your idea, then a textured Meshy model, rigged if you like.",
    prompt: "req",
    extra: "imgsvc",
    fields: [
      { id: "imgsvc", label: "Picture by", type: "select", options: PICTURE_SERVICES, def: "krea" },
      check("rig", "Also rig it (characters)", false),
      { id: "animation_type", label: "Skeleton", type: "select", options: plain("biped", "quadruped"), def: "biped", when: (v) => !!v.rig },
    ],
    run: async (ctx) => {
      ctx.progress(2);
      const picture = await agentPicture(ctx, String(ctx.v.imgsvc));
      ctx.progress(25);
      const rig = !!ctx.v.rig;
      const model = await runMeshyTask(
        ctx.relay,
        "/openapi/v1/image-to-3d",
        { image_url: picture, should_texture: true, enable_pbr: true, topology: "triangle" },
        ctx.progress,
        { span: [25, rig ? 70 : 98] },
      );
      const made = meshy3dResult(model);
      if (!rig) return made;
      const rigged = await runMeshyTask(ctx.relay, "/openapi/v1/rigging", { input_task_id: model.id, animation_type: ctx.v.animation_type }, ctx.progress, { span: [72, 98] });
      const result = meshy3dResult(rigged, { rigged: true });
      if (result.kind === "3d" && !result.thumb && made.kind === "3d") result.thumb = made.thumb;
      return result;
    },
  },
];

export const MESHY_ANIMATIONS_PATH = "/openapi/v1/animations/library";

/** Meshy's animation library as chooser options: the id, and the name with its category. */
export function animationChoices(answer: unknown): Array<[string, string]> {
  const body = answer as { data?: unknown; result?: unknown; animations?: unknown } | null;
  const list = Array.isArray(answer) ? answer : [body?.data, body?.result, body?.animations].find(Array.isArray) ?? [];
  const choices: Array<[string, string]> = [];
  for (const entry of list as Array<Record<string, unknown>>) {
    if (!entry || typeof entry !== "object") continue;
    const raw = entry.id ?? entry.action_id;
    if ((typeof raw !== "string" && typeof raw !== "number") || raw === "") continue;
    const id = String(raw);
    const name = (typeof entry.name === "string" && entry.name) || (typeof entry.title === "string" && entry.title) || `Action ${id}`;
    const category = typeof entry.category === "string" && entry.category ? ` (${entry.category})` : "";
    choices.push([id, `${name}${category}`]);
  }
  return choices;
}

export function toolsOf(tab: TabId): Tool[] {
  return TOOLS.filter((tool) => tool.tab === tab);
}
