// The page's first painted frame, as ReadyReport notes it. Work that can wait
// (reads of the credential store, whose first call may start the keyring
// daemon) runs after it instead of competing with the first render.
let markPainted: () => void = () => {};
const painted = new Promise<void>((resolve) => {
  markPainted = resolve;
});

export function firstFramePainted(): Promise<void> {
  return painted;
}

export function noteFirstFramePainted(): void {
  markPainted();
}
