// The account memories' cloud synchronisation block of the Memory section.
export function MemoryCloudSync() {
  return null;
}
