import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig } from "vite";
import { khFonts } from "./src/build/kh_fonts";

const hosts = JSON.parse(readFileSync(resolve(__dirname, "hosts.json"), "utf8"));

// React's JSX through esbuild's automatic runtime (no React plug-in needed).
export default defineConfig({
  esbuild: { jsx: "automatic" },
  plugins: [khFonts(__dirname)],
  define: {
    __VELTO_HOSTS__: JSON.stringify({
      maker: hosts.maker,
      directFetchHosts: hosts.directFetchHosts,
      directFetchSuffixes: hosts.directFetchSuffixes,
    }),
  },
  server: { port: 5273, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: { main: resolve(__dirname, "index.html"), pet: resolve(__dirname, "pet/index.html") },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "shell/**/*.test.ts"],
    setupFiles: ["src/test_setup.ts"],
  },
});
