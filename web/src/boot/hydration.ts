// The provider keys are read from the credential store before App renders, but
// never for longer than HYDRATION_LIMIT_MS.
export const HYDRATION_LIMIT_MS = 3000;

let hydrate: () => Promise<unknown> = () => Promise.resolve();

// The provider store registers its `hydrateProviderKeys` here.
export function setProviderKeyHydration(fn: () => Promise<unknown>): void {
  hydrate = fn;
}

export function raceProviderHydration(limitMs = HYDRATION_LIMIT_MS): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, limitMs);
  });
  let run: Promise<unknown>;
  try {
    run = hydrate();
  } catch {
    run = Promise.resolve();
  }
  return Promise.race([run.then(() => undefined, () => undefined), limit]).finally(() => clearTimeout(timer));
}
