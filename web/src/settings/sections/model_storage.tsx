// The "Model Storage" section.
export function ModelStorageSection() {
  return null;
}
