// Where the panel meets the user's imported workflows: the workflow
// selector and parameters, and whether Motion Control runs an imported
// workflow. Until that module publishes its section, nothing is drawn.
export function WorkflowSlot(_props: { model: string; modelType: string; mode: "image" | "video"; motion?: boolean }) {
  return null;
}

export function motionRunsWorkflow(_model: string, _modelType: string): boolean {
  return false;
}
