export function AgentWorkflowsSection() {
  return null;
}
