// Finding catalogue packs: by repository link, and by the node types a
// workflow lacks.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { catalogueEntryForRepo, lookupMissingNodes, nodePackCatalogue, setNodePackCatalogue, type NodePackCatalogue } from "./node_pack_catalogue";
import { TEST_NODE_PACK_CATALOGUE as CATALOGUE } from "./node_pack_test_catalogue";

beforeEach(() => setNodePackCatalogue(CATALOGUE));
afterEach(() => setNodePackCatalogue(null));

describe("catalogueEntryForRepo", () => {
  it.each([
    ["the catalogue's own link", "https://github.com/packs-example/ComfyUI-GGUF", "gguf"],
    ["www., upper case, .git and a trailing slash", "  https://WWW.GitHub.com/Packs-Example/comfyui-gguf.git/ ", "gguf"],
    ["an entry whose link ends in .git", "https://github.com/packs-example/ComfyUI-RMBG", "rmbg"],
    ["a repository not in the catalogue", "https://github.com/packs-example/ComfyUI-Other", null],
    ["the same path on another host", "https://codeberg.org/packs-example/ComfyUI-GGUF", null],
    ["a link that fails the check", "http://github.com/packs-example/ComfyUI-GGUF", null],
  ])("%s", (_name, link, key) => {
    expect(catalogueEntryForRepo(link)?.key ?? null).toBe(key);
  });

  it("answers the first of two entries with one repository, and carries its pin", () => {
    const twice: NodePackCatalogue = { first: { ...CATALOGUE.rmbg }, second: { ...CATALOGUE.rmbg, commit: undefined } };
    setNodePackCatalogue(twice);
    expect(catalogueEntryForRepo("https://github.com/packs-example/ComfyUI-RMBG")).toMatchObject({ key: "first", commit: CATALOGUE.rmbg.commit });
  });

  it("knows no pack until a catalogue is plugged in", () => {
    setNodePackCatalogue(null);
    expect(nodePackCatalogue()).toEqual({});
    expect(catalogueEntryForRepo("https://github.com/packs-example/ComfyUI-GGUF")).toBeNull();
  });
});

describe("lookupMissingNodes", () => {
  const gguf = { key: "gguf", name: "ComfyUI-GGUF", repo: CATALOGUE.gguf.repo };
  const vhs = { key: "videohelpersuite", name: "ComfyUI-VideoHelperSuite", repo: CATALOGUE.videohelpersuite.repo };
  const ade = { key: "animatediff-evolved", name: "ComfyUI-AnimateDiff-Evolved", repo: CATALOGUE["animatediff-evolved"].repo };

  it.each([
    ["duplicates once", ["UnetLoaderGGUF", "UnetLoaderGGUF"], [{ ...gguf, types: ["UnetLoaderGGUF"] }], []],
    ["a name under a prefix", ["VHS_SplitImages"], [{ ...vhs, types: ["VHS_SplitImages"] }], []],
    ["a name the pack also provides", ["CLIPLoaderGGUF", "UnetLoaderGGUF"], [{ ...gguf, types: ["CLIPLoaderGGUF", "UnetLoaderGGUF"] }], []],
    ["a prefix is not a substring", ["MyVHS_Node"], [], ["MyVHS_Node"]],
    ["unknown names sorted", ["Zeta", "KSampler", "Alpha"], [], ["Alpha", "KSampler", "Zeta"]],
    [
      "packs in the order of their first sorted name, types sorted",
      ["VHS_LoadVideo", "UnetLoaderGGUF", "ADE_Foo", "Mystery", "ADE_Bar"],
      [{ ...ade, types: ["ADE_Bar", "ADE_Foo"] }, { ...gguf, types: ["UnetLoaderGGUF"] }, { ...vhs, types: ["VHS_LoadVideo"] }],
      ["Mystery"],
    ],
  ])("%s", (_name, types, installable, unknown) => {
    expect(lookupMissingNodes(types)).toEqual({ installable, unknown });
  });

  it("gives a name to the first entry in catalogue order", () => {
    const fork = { repo: "https://github.com/fork/VHS", name: "VHS-Fork", requiredNodes: ["VHS_VideoCombine"] };
    setNodePackCatalogue({ fork, ...CATALOGUE });
    expect(lookupMissingNodes(["VHS_VideoCombine"]).installable.map((pack) => pack.key)).toEqual(["fork"]);
    setNodePackCatalogue({ ...CATALOGUE, fork });
    expect(lookupMissingNodes(["VHS_VideoCombine"]).installable.map((pack) => pack.key)).toEqual(["videohelpersuite"]);
  });

  it("finds every type unknown with the empty catalogue", () => {
    setNodePackCatalogue(null);
    expect(lookupMissingNodes(["UnetLoaderGGUF", "RMBG"])).toEqual({ installable: [], unknown: ["RMBG", "UnetLoaderGGUF"] });
  });
});
