// The "CivitAI API key" section.
export function CivitaiKeySection() {
  return null;
}
