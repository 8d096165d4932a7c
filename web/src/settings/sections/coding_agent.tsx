export function CodingAgentSection() {
  return null;
}
