// The Mac video memory warning and the cloud offer line with its price.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { DEFAULT_CLOUD_MODELS } from "../../cloud/catalogue/default_models";
import { resetCloudCatalogForTests, useCloudCatalogStore } from "../../cloud/catalogue/store";
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { macVideoMemoryWarning } from "./mac_video_notices";
import { CloudOfferLine } from "./Notices";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NAME = "MLX LTX-2.3 Distilled";
const WARNING_32 =
  "MLX LTX-2.3 Distilled is recommended for Macs with 48 GB of memory, and this one has 32 GB. " +
  "It has not been measured on a Mac this size: a run can be very slow or stop for lack of memory. Close other apps before you start.";

describe("the Mac video memory warning", () => {
  it.each([
    { name: "warns when the recommended memory exceeds the Mac's", model: { recommendedRamGB: 48, minRamGB: 32 }, memory: 32, text: WARNING_32 },
    { name: "falls back to the minimum memory", model: { minRamGB: 48 }, memory: 32, text: WARNING_32 },
    { name: "rounds the Mac's memory before comparing", model: { recommendedRamGB: 48 }, memory: 47.6, text: null },
    { name: "says nothing while the memory is unknown", model: { recommendedRamGB: 48 }, memory: 0, text: null },
    { name: "says nothing for a model that names no memory", model: {}, memory: 8, text: null },
  ])("$name", ({ model, memory, text }) => {
    expect(macVideoMemoryWarning({ name: NAME, ...model }, memory)).toBe(text);
  });
});

describe("the cloud offer line", () => {
  let host: HTMLDivElement;
  let root: Root;
  let shell: FakeShell;

  beforeEach(() => {
    resetBridgeForTests();
    shell = installFakeShell({ detect_gpus: () => [{ memory_mib: 8 * 1024 }] });
    resetCreateStoreForTests();
    resetCloudCatalogForTests();
    useCloudCatalogStore.getState().setCatalog({
      models: DEFAULT_CLOUD_MODELS.map((model) => (model.id === "wan-2.2-720p" ? { ...model, credits: { base: 6000, by_duration: { "5": 6000 } } } : model)),
    });
    useCloudAccountStore.getState().setQuota({ remaining: { credits: 50_000 } });
    useCreateStore.getState().setIntent("video");
    useCreateStore.setState({ cloudVideoModel: "wan-2.2-720p", cloudFrames: 80, cloudFps: 16 });
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = "";
    shell.uninstall();
    resetBridgeForTests();
    useCloudAccountStore.getState().setQuota(null);
  });

  const render = async (node: React.ReactNode) => {
    await act(async () => root.render(node));
    await act(async () => {});
  };
  const offer = () => document.querySelector('[aria-label="Velto Cloud offer"] p')?.textContent ?? null;

  it.each([
    { name: "a Mac short of memory", mac: { memoryShort: true, longRun: true }, text: "Too big for this Mac's memory. Videos run on Velto Cloud. About 6,000 credits per run." },
    { name: "a long run on a Mac", mac: { memoryShort: false, longRun: true }, text: "This run takes long on this Mac. Videos also run on Velto Cloud. About 6,000 credits per run." },
    { name: "a Mac where the run fits", mac: { memoryShort: false, longRun: false }, text: null },
  ])("offers the cloud with its price on $name", async ({ mac, text }) => {
    await render(<CloudOfferLine model={NAME} mac={mac} />);
    expect(offer()).toBe(text);
  });

  it("leaves the price out until the account's quota is known", async () => {
    useCloudAccountStore.getState().setQuota(null);
    await render(<CloudOfferLine model={NAME} mac={{ memoryShort: true, longRun: false }} />);
    expect(offer()).toBe("Too big for this Mac's memory. Videos run on Velto Cloud.");
  });
});
