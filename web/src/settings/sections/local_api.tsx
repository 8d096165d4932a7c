export function LocalApiSection() {
  return null;
}
