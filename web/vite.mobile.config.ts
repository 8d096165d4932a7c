import { resolve } from "node:path";
import { defineConfig } from "vite";
import { viteSingleFile } from "vite-plugin-singlefile";

// The phone page: one self-contained HTML document (inline script and
// styles), which the program embeds and the remote-access server sends.
export default defineConfig({
  root: resolve(__dirname, "mobile"),
  base: "./",
  plugins: [viteSingleFile({ removeViteModuleLoader: true })],
  build: {
    outDir: resolve(__dirname, "dist-mobile"),
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 100_000_000,
  },
});
