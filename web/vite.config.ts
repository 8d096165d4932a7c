import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { configDefaults, defineConfig } from "vitest/config";
import { katexFonts } from "./src/build/katex_fonts";
import { khFonts } from "./src/build/kh_fonts";
import { pdfFonts } from "./src/build/pdf_fonts";
import { petPersonas } from "./src/build/pet_personas";

// Vitest files that start a real engine are named real_engine*.test.ts.
const REAL_ENGINE_FILES = "src/**/real_engine*.test.ts";

const hosts = JSON.parse(readFileSync(resolve(__dirname, "hosts.json"), "utf8"));

// React's JSX through esbuild's automatic runtime (no React plug-in needed).
export default defineConfig({
  esbuild: { jsx: "automatic" },
  plugins: [khFonts(__dirname), katexFonts(), petPersonas(), pdfFonts()],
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
      input: {
        main: resolve(__dirname, "index.html"),
        pet: resolve(__dirname, "pet/index.html"),
        studio: resolve(__dirname, "studio/index.html"),
        "computer-glow": resolve(__dirname, "computer-glow.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["src/test_setup.ts"],
    // Tests wait on conditions, never on the clock; the ceiling only has to
    // outlast a machine busy with parallel builds (child processes, stand-ins).
    testTimeout: 20_000,
    // Files that start real engines hold fixed ports: they form a project of
    // their own that runs after the others, one file at a time.
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          include: ["src/**/*.test.ts", "src/**/*.test.tsx", "shell/**/*.test.ts", "mobile/**/*.test.ts"],
          exclude: [...configDefaults.exclude, REAL_ENGINE_FILES],
        },
      },
      {
        extends: true,
        // Each file in a process of its own (a page's shell globals cannot be
        // installed twice); `npm test` runs this project with one worker.
        test: { name: "real-engine", include: [REAL_ENGINE_FILES], pool: "forks", poolOptions: { forks: { isolate: true } } },
      },
    ],
  },
});
