// The option fields the Studio's tools share.
export type FieldValue = string | number | boolean;
export type Values = Record<string, FieldValue>;

export interface Field {
  id: string;
  label: string;
  type: "select" | "check" | "number" | "text";
  options?: Array<[string, string]>;
  def?: FieldValue;
  min?: number;
  max?: number;
  step?: number;
  hint?: string;
  /** Shown only when this answers true for the current values. */
  when?: (v: Values) => boolean;
}

const plain = (...values: string[]): Array<[string, string]> => values.map((v) => [v, v]);

export const SHAPES: Array<[string, string]> = [
  ["1:1", "Square (1:1)"],
  ["16:9", "Wide (16:9)"],
  ["9:16", "Tall (9:16)"],
  ["4:3", "4:3"],
  ["3:4", "3:4"],
  ["3:2", "3:2"],
  ["2:3", "2:3"],
  ["21:9", "Cinema (21:9)"],
];
export const MESHY_SHAPES = SHAPES.filter(([v]) => v !== "21:9");

export const MESHY_3D_MODELS = plain("latest", "meshy-7.1", "meshy-7", "meshy-6", "meshy-6-lite");
export const MESHY_PICTURE_MODELS = plain("nano-banana-pro", "nano-banana", "nano-banana-2", "nano-banana-2-lite", "gpt-image-2");
export const MESH_FORMATS = plain("glb", "obj", "fbx", "stl", "usdz", "blend", "3mf");
export const HI3D_FORMAT_CHOICES: Array<[string, string]> = [
  ["2", "GLB"],
  ["1", "OBJ"],
  ["3", "STL"],
  ["4", "FBX"],
  ["5", "USDZ"],
  ["6", "3MF"],
];
export const HI3D_MODELS: Record<string, string[]> = {
  "hi3dv3.0": ["2048quality", "2048master"],
  "hitem3dv2.1": ["1536fast", "1536pro"],
  "hitem3dv2.0": ["1536", "1536pro"],
  "hitem3dv1.5": ["512", "1024", "1536", "1536pro"],
  "scene-portraitv2.1": ["1536profast", "1536pro"],
  "scene-portraitv2.0": ["1536pro"],
  "scene-portraitv1.5": ["1536"],
};
export const HI3D_MODERN = new Set(["hi3dv3.0", "hitem3dv2.0", "hitem3dv2.1", "scene-portraitv2.0", "scene-portraitv2.1"]);

export const shapeField = (list = SHAPES, def = "1:1"): Field => ({ id: "aspect_ratio", label: "Shape", type: "select", options: list, def });

export const MESHY_3D_FIELDS: Field[] = [
  { id: "ai_model", label: "Model", type: "select", options: MESHY_3D_MODELS, def: "latest" },
  { id: "model_type", label: "Mesh type", type: "select", options: plain("standard", "lowpoly", "smart-topology"), def: "standard" },
  { id: "topology", label: "Faces", type: "select", options: plain("triangle", "quad"), def: "triangle" },
  { id: "target_polycount", label: "Polygon target", type: "number", def: 30000, min: 100, max: 300000, step: 1000 },
  { id: "pose_mode", label: "Pose", type: "select", options: [["", "any"], ["a-pose", "a-pose"], ["t-pose", "t-pose"]], def: "" },
  { id: "geometry_resolution", label: "Geometry detail", type: "select", options: plain("standard", "2k", "4k"), def: "standard" },
  { id: "enable_pbr", label: "Realistic material maps (PBR)", type: "check", def: false },
];

/** The Meshy 3D fields as request members. */
export function meshy3dBody(v: Values): Record<string, unknown> {
  return {
    ai_model: v.ai_model,
    model_type: v.model_type,
    topology: v.topology,
    target_polycount: Number(v.target_polycount),
    pose_mode: v.pose_mode || undefined,
    geometry_resolution: v.geometry_resolution && v.geometry_resolution !== "standard" ? v.geometry_resolution : undefined,
  };
}

/** The fields' defaults under the values already chosen. */
export function withDefaults(fields: Field[], chosen: Values = {}): Values {
  const values: Values = {};
  for (const field of fields) values[field.id] = chosen[field.id] ?? field.def ?? "";
  return values;
}
