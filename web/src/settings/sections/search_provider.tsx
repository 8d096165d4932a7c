export function SearchProviderSection() {
  return null;
}
