// Test-only Vite configuration: the harness bundle injected into pages of
// the real host, and the component pages served on loopback. Nothing built
// here ships.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { khFonts } from "../src/build/kh_fonts";

const here = dirname(fileURLToPath(import.meta.url));
const hosts = JSON.parse(readFileSync(resolve(here, "..", "hosts.json"), "utf8"));

export default defineConfig({
  root: resolve(here, "components"),
  logLevel: "warn",
  esbuild: { jsx: "automatic" },
  plugins: [khFonts(resolve(here, ".."))],
  css: { postcss: resolve(here, "..") },
  define: {
    "process.env.NODE_ENV": JSON.stringify("development"),
    __VELTO_HOSTS__: JSON.stringify({
      maker: hosts.maker,
      directFetchHosts: hosts.directFetchHosts,
      directFetchSuffixes: hosts.directFetchSuffixes,
    }),
  },
});
