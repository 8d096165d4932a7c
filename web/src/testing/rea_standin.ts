// The plug-in runtime stand-in for tests: tests/standins/rea packed with
// `npm pack` (with its npm-registry integrity, for KH_REA_INTEGRITY), a fake
// `node` in a version-manager folder of a host's HOME, and the live processes
// of a started plug-in server.
// Test-only: nothing under src/ outside *.test.ts files imports this module.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { get as httpsGet } from "node:https";
import { join } from "node:path";
import { STANDINS_DIR } from "./standin";

export interface PackedRea {
  /** The tarball's path, "<dir>/rea-agents-6.5.0.tgz". */
  tarball: string;
  /** "sha512-" + base64 of the tarball's SHA-512, as the npm registry writes it. */
  integrity: string;
}

/** Packs tests/standins/rea into `dir` (also npm's HOME for the pack, so nothing lands in the user's cache). */
export function packReaStandin(dir: string): PackedRea {
  execFileSync("npm", ["pack", "--silent", "--pack-destination", dir, join(STANDINS_DIR, "rea")], {
    cwd: dir,
    env: { ...process.env, HOME: dir, npm_config_cache: join(dir, ".npm"), npm_config_update_notifier: "false", npm_config_offline: "true" },
    stdio: "ignore",
  });
  const tarball = join(dir, "rea-agents-6.5.0.tgz");
  return { tarball, integrity: "sha512-" + createHash("sha512").update(readFileSync(tarball)).digest("base64") };
}

export interface LoopbackCertificate {
  cert: string;
  key: string;
}

/**
 * A self-signed certificate for 127.0.0.1 in `dir`: the npm registry stand-in
 * serves https with it (the backend asks the registry over https only) and the
 * backend trusts it through KH_TEST_CA_FILE.
 */
export function makeLoopbackCertificate(dir: string): LoopbackCertificate {
  const cert = join(dir, "cert.pem");
  const key = join(dir, "key.pem");
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
      "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
    { stdio: "ignore" },
  );
  return { cert, key };
}

/** GET over https trusting `certificate` only; answers the body's JSON. */
export function getJsonTrusting<T>(url: string, certificate: LoopbackCertificate): Promise<T> {
  return new Promise((resolveJson, reject) => {
    const request = httpsGet(url, { ca: readFileSync(certificate.cert) }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (chunk: string) => (body += chunk));
      response.on("end", () => {
        try {
          resolveJson(JSON.parse(body) as T);
        } catch (error) {
          reject(error);
        }
      });
    });
    request.on("error", reject);
  });
}

/**
 * Writes "<home>/.nvm/versions/node/<version>/bin/node": it prints `version`
 * for `--version` and hands every other call to `realNode`, so a program run
 * with that folder first on PATH (npx itself) still runs on the real Node.js.
 * Answers the folder.
 */
export function installFakeNode(home: string, version: string, realNode = process.execPath): string {
  const bin = join(home, ".nvm", "versions", "node", version, "bin");
  mkdirSync(bin, { recursive: true });
  const script = join(bin, "node");
  writeFileSync(
    script,
    `#!/bin/sh\nif [ "$#" -eq 1 ] && [ "$1" = "--version" ]; then echo ${version}; exit 0; fi\nexec ${JSON.stringify(realNode)} "$@"\n`,
  );
  chmodSync(script, 0o755);
  return bin;
}

/**
 * Live (not zombie) processes run with HOME `home` whose command line ends in
 * "rea mcp": npx (titled "npm exec rea mcp") and the server it started.
 */
export function reaServerProcesses(home: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const line = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").filter(Boolean).join(" ");
      if (!line.endsWith("rea mcp")) continue;
      if (!readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) continue;
      found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
