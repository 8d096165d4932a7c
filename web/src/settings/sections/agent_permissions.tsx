export function AgentPermissionsSection() {
  return null;
}
