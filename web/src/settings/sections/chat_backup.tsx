// The "Chat Backup" section.
export function ChatBackupSection() {
  return null;
}
