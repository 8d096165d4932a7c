// Test support: one node of a ComfyUI "object_info" catalogue, declared by its
// input types and outputs, and the type names the declarations use.
export type Declared = string | string[];
export type Inputs = Record<string, Declared>;

export const I = "INT";
export const F = "FLOAT";
export const S = "STRING";
export const B = "BOOLEAN";
export const COND = "CONDITIONING";

const spec = (declared: Declared) => [declared];

export function node(required: Inputs, output: string[], optional: Inputs = {}) {
  return {
    input: {
      required: Object.fromEntries(Object.entries(required).map(([k, v]) => [k, spec(v)])),
      optional: Object.fromEntries(Object.entries(optional).map(([k, v]) => [k, spec(v)])),
    },
    output,
  };
}
