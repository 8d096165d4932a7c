// Points the maker's addresses at stand-in servers for one test file. The
// addresses are build constants (from web/hosts.json); a test file replaces
// the modules that export them with copies whose address members read from
// `makerHosts` while a value is set there:
//
//   vi.mock("../site/site_config", async (original) =>
//     (await import("../testing/maker_hosts")).withMakerHosts(await original()));
//   vi.mock("../bridge/hosts", async (original) =>
//     (await import("../testing/maker_hosts")).withMakerHosts(await original()));
//   ...
//   makerHosts.site = cloud.url; makerHosts.hostedDb = db.url;
//
// Test-only: nothing under src/ outside *.test.ts files imports this module.
export const makerHosts: { site?: string; hostedDb?: string } = {};

export function withMakerHosts<T extends object>(original: T): T {
  const copy = { ...original } as Record<string, unknown>;
  const source = original as Record<string, unknown>;
  const address = (name: string, override: () => string | undefined) => {
    if (!(name in source)) return;
    Object.defineProperty(copy, name, {
      enumerable: true,
      get: () => override() ?? source[name],
    });
  };
  address("SITE_BASE_URL", () => makerHosts.site);
  address("HOSTED_DB_URL", () => makerHosts.hostedDb);
  return copy as T;
}
