// Command names the interface sends to the backend are snake_case words.
export function isCommandName(name: string): boolean {
  return /^[a-z][a-z_]*[a-z]$/.test(name);
}
