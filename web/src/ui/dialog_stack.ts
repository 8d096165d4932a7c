// The page's one stack of open dialogs and menus, in opening order. Only the
// top entry reacts to keys.
const stack: string[] = [];

export function push(id: string): void {
  remove(id);
  stack.push(id);
}

export function remove(id: string): void {
  const at = stack.indexOf(id);
  if (at >= 0) stack.splice(at, 1);
}

export function isTop(id: string): boolean {
  return stack.length > 0 && stack[stack.length - 1] === id;
}

export function stackSize(): number {
  return stack.length;
}

// The next index for Tab (or Shift+Tab) among `count` elements, wrapping;
// from outside the list Tab goes to the first and Shift+Tab to the last.
export function cycleIndex(count: number, current: number, backwards: boolean): number | null {
  if (count <= 0) return null;
  if (current < 0 || current >= count) return backwards ? count - 1 : 0;
  return backwards ? (current - 1 + count) % count : (current + 1) % count;
}
