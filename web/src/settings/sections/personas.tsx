export function PersonasSection() {
  return null;
}
