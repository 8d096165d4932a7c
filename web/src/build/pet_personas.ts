// Build step: "/pet/personas.json", the interface's built-in personas as a
// plain list {id, name, prompt} for the pet page, generated from the same
// table so the two cannot drift. Served in development, emitted in the build.
import type { Plugin } from "vite";
import { BUILT_IN_PERSONAS } from "../stores/personas";

export const PET_PERSONAS_PATH = "/pet/personas.json";

export function petPersonasJson(): string {
  const list = BUILT_IN_PERSONAS.map(({ id, name, prompt }) => ({ id, name, prompt: id === "unrestricted" ? "" : prompt }));
  return JSON.stringify(list, null, 2) + "\n";
}

export function petPersonas(): Plugin {
  return {
    name: "pet-personas",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if ((req.url ?? "").split("?")[0] !== PET_PERSONAS_PATH) return next();
        res.setHeader("Content-Type", "application/json; charset=utf-8");
        res.end(petPersonasJson());
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: PET_PERSONAS_PATH.slice(1), source: petPersonasJson() });
    },
  };
}
