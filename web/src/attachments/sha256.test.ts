import { describe, expect, it } from "vitest";
import { platformSha256Hex, Sha256, sha256OfBlobInSlices } from "./sha256";

const MiB = 1024 * 1024;

// One pseudo-random buffer; each case hashes a prefix of it.
const DATA = (() => {
  const words = new Uint32Array((9 * MiB) / 4 + 1);
  let x = 2463534242;
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    words[i] = x;
  }
  return new Uint8Array(words.buffer);
})();
const bytes = (n: number) => DATA.subarray(0, n);

describe("own SHA-256", () => {
  it("known vectors", () => {
    expect(new Sha256().hex()).toBe("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    expect(new Sha256().update(new TextEncoder().encode("abc")).hex()).toBe(
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    );
  });

  it.each([0, 1, 55, 56, 64, 4 * MiB - 1, 4 * MiB, 4 * MiB + 1, 9 * MiB])("equals WebCrypto at %i bytes", { timeout: 60_000 }, async (n) => {
    const data = bytes(n);
    const expected = await platformSha256Hex(data);
    expect(new Sha256().update(data).hex()).toBe(expected);
    // Fed in uneven pieces, and in slices of a blob.
    const pieces = new Sha256();
    for (let at = 0; at < n; at += 1_000_003) pieces.update(data.subarray(at, at + 1_000_003));
    expect(pieces.hex()).toBe(expected);
    // Across a slice boundary of the blob reader.
    if (n === 4 * MiB + 1) expect(await sha256OfBlobInSlices(new Blob([data.slice()]))).toBe(expected);
  });
});
