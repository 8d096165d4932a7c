export function SubAgentsSection() {
  return null;
}
