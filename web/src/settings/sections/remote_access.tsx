export function RemoteAccessSection() {
  return null;
}
