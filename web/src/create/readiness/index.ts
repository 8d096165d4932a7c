// Engine readiness for the Create screen: the provider and its value, the
// setup registry and cards, and the rule for when the stage offers a bundle.
export { CreateExpProvider, MODEL_DOWNLOADED_EVENT, quotaGrantsCredits } from "./CreateExpProvider";
export { useCreateExp, CreateExpContext } from "./context";
export { CapabilitySetupCard, BundleSetupCard } from "./SetupCards";
export { bundleCardKind, laneBundleKind, type BundleCardQuestion } from "./stage_rule";
export { abortSetup, bundleKey, capabilityKey, dismissSetup, setupEntry, startSetup, useSetupEntry } from "./setup_registry";
export { installCreateHooks } from "./install_hooks";
export type * from "./types";
