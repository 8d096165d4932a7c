// The node definitions of a workflow's classes for its parameter controls,
// read once per set of classes; `silent` when ComfyUI did not answer.
import { useEffect, useState } from "react";
import { cachedNodeDefinitions, type DefinitionsReader, type NodeDefinitions } from "./node_definitions";

export interface DefinitionsState {
  definitions: NodeDefinitions | null;
  loading: boolean;
  silent: boolean;
}

export function useNodeDefinitions(classes: readonly string[], reader?: DefinitionsReader): DefinitionsState {
  const key = [...new Set(classes)].sort().join("\n");
  const [state, setState] = useState<DefinitionsState>({ definitions: null, loading: true, silent: false });
  useEffect(() => {
    let live = true;
    setState((s) => ({ ...s, loading: true }));
    void cachedNodeDefinitions(key ? key.split("\n") : [], reader).then((definitions) => {
      if (live) setState({ definitions, loading: false, silent: definitions === null });
    });
    return () => {
      live = false;
    };
  }, [key, reader]);
  return state;
}
