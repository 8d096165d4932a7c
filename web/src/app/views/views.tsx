// The lazily loaded views of the main area, each with its skeleton.
import type { ReactNode } from "react";
import { BenchmarkSkeleton, CreateSkeleton, ModelsSkeleton, SettingsSkeleton, SetupSkeleton, VoiceSkeleton } from "../../ui/Skeletons";
import type { ViewId } from "../../stores/ui_store";
import { LazyView, preloadView } from "./lazy_view";

const loadModelManager = () => import("./ModelManager");
const loadBenchmarkView = () => import("./BenchmarkView");
const loadSettingsPage = () => import("./SettingsPage");
const loadCreateExperimental = () => import("./CreateExperimental");
const loadStudioView = () => import("./StudioView");
const loadVoiceView = () => import("./VoiceView");
const loadVeltitesView = () => import("./VeltitesView");
const loadOnboarding = () => import("./Onboarding");

type LazyViewId = Exclude<ViewId, "chat">;

const VIEWS: Record<LazyViewId, { name: string; load: () => Promise<{ default: () => ReactNode }>; skeleton: () => ReactNode }> = {
  models: { name: "ModelManager", load: loadModelManager, skeleton: () => <ModelsSkeleton /> },
  benchmark: { name: "BenchmarkView", load: loadBenchmarkView, skeleton: () => <BenchmarkSkeleton /> },
  settings: { name: "SettingsPage", load: loadSettingsPage, skeleton: () => <SettingsSkeleton /> },
  create: { name: "CreateExperimental", load: loadCreateExperimental, skeleton: () => <CreateSkeleton /> },
  studio: { name: "StudioView", load: loadStudioView, skeleton: () => <CreateSkeleton /> },
  voice: { name: "VoiceView", load: loadVoiceView, skeleton: () => <VoiceSkeleton /> },
  veltites: { name: "VeltitesView", load: loadVeltitesView, skeleton: () => <CreateSkeleton /> },
};

export function isLazyView(view: string): view is LazyViewId {
  return view in VIEWS;
}

// Fetches a view's chunk before it is opened; the Models view also starts
// reading what is installed, so its list is there when it opens.
export function preloadMainView(view: LazyViewId): void {
  if (view === "models") {
    void preloadView(loadModelManager)
      .then(() => loadModelManager())
      .then((module) => module.prefetch())
      .catch(() => {});
    return;
  }
  void preloadView(VIEWS[view].load).catch(() => {});
}

export function MainView({ view }: { view: LazyViewId }) {
  const entry = VIEWS[view];
  return <LazyView key={view} name={entry.name} load={entry.load} fallback={entry.skeleton()} />;
}

export function OnboardingView() {
  return <LazyView name="Onboarding" load={loadOnboarding} fallback={<SetupSkeleton />} />;
}
