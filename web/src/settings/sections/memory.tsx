export function MemorySection() {
  return null;
}
