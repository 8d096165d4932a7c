// The Create view: mode bar, notices, stage with the gallery panel, the
// composer and the dialogs, top to bottom, inside the engine provider.
import { useState } from "react";
import { useSettingsStore } from "../../stores/settings_store";
import { useCreateStore, type GalleryItem } from "../create_store";
import { modeById, modeCannotRun } from "../modes";
import { cloudTeasersOn } from "../presentation/cloud_teaser";
import { CharacterPicker, CHARACTER_INTENTS } from "./CharacterPicker";
import { CloudModelPicker } from "./CloudModelPicker";
import { CloudTeaserDialog } from "./CloudTeaserDialog";
import {
  ComposerRow,
  CreateButton,
  FactorControl,
  ImagesPerRun,
  NegativePrompt,
  PromptBox,
  PromptHistory,
  WorkflowButton,
} from "./Composer";
import { createBlock, eraserMaskLine, hidesPrompt, imagesPerRunLimit, laneNote, modeInputsReady, promptPlaceholder } from "./composer_rules";
import { laneFacts, onMac } from "./lane_facts";
import { ModelPicker, useCardGb } from "./ModelPicker";
import { macVideoEstimateText } from "../mac_lanes";
import { useMacMemoryGb } from "../mac_lanes/use_mac_memory";
import { MAC_VIDEO_INTENTS, macVideoMemoryWarning } from "./mac_video_notices";
import { fitLabel } from "../catalogue";
import { localModelFit } from "./model_tiers";
import { ModeBar } from "./ModeBar";
import { ExtendInputs, MotionInputs, MusicInputs, TalkingInputs } from "./ModeInputs";
import { PresetsRail } from "./PresetsRail";
import { Mp4Dialog } from "./Mp4Dialog";
import { CloudHiddenNotice, CloudOfferLine, ComfyStatusLine, CorsNotice, CpuBanner, ErrorBanner, useComfyStatus } from "./Notices";
import {
  BatchListPanel,
  CharacterNote,
  CharacterTabs,
  CharacterTrainTab,
  CharacterUseTab,
  FramesDialog,
  PHOTO_LIMIT,
  SavedCharacterShelf,
  loadIntoEdit,
  CloudCreditLine,
  CloudRetentionNotice,
  AdvancedSettingsButton,
  CreateExpProvider,
  FullScreenHost,
  GalleryPanel,
  MaskEditor,
  QuickParams,
  WorkflowsDialog,
  bundleCardKind,
  bundleKey,
  capabilityKey,
  useCreateExp,
  useSetupEntry,
  useShownResult,
} from "./parts";
import { DropZone, EmptyState, ProgressView, ResultStage, SetupCard, SourceView, TrainPhotoArea } from "./Stage";
import { stageKind } from "./stage_rules";

const NO_NEGATIVE_TYPES = new Set(["flux", "flux2", "krea2", "zimage", "qwenimage", "qwenimage1", "chroma", "hidream", "ernie_image"]);

function CreateLayout() {
  const exp = useCreateExp();
  const s = useCreateStore();
  const settings = useSettingsStore((state) => state.settings);
  const teasers = cloudTeasersOn(settings);
  const isMac = onMac();
  const local = s.backend === "local";
  const mode = modeById(s.intent);
  const result = useShownResult();
  const lane = laneFacts(s);
  const card = useCardGb();
  const [maskOpen, setMaskOpen] = useState(false);
  const [workflowsOpen, setWorkflowsOpen] = useState(false);
  const [framesItem, setFramesItem] = useState<GalleryItem | null>(null);

  const busy = s.isGenerating || s.batchRun !== null;
  const comfyStatus = useComfyStatus(local && !isMac);
  const comfyStarting = (comfyStatus as { starting?: unknown } | null)?.starting === true;
  const bundleCard = local ? bundleCardKind({ state: s, connected: exp.connected, modelsLoaded: exp.modelsLoaded, comfyStarting, mlxMissing: exp.mlxMissing, isMac }) : null;
  const capability = mode?.capability ?? null;
  const missingCapability = local && !isMac && capability && !s.caps[capability] && exp.connected === true ? capability : null;
  const capabilitySetup = useSetupEntry(capability ? capabilityKey(capability) : "");
  const bundleSetup = useSetupEntry(bundleCard ? bundleKey(bundleCard) : "");
  const setupRunning = capabilitySetup?.running === true || bundleSetup?.running === true;
  const trainTab = s.intent === "character" && s.characterTab === "train";
  const needsSource = mode?.needsSource === true;
  const kind = stageKind({
    busy,
    bundleCard,
    missingCapability,
    trainTab,
    needsSource,
    hasSource: !!s.source,
    hasResult: !!result,
  });

  const errorText = s.error ?? (local && !bundleCard && !comfyStarting && exp.modelLoadError ? exp.modelLoadError : null);
  const imageModel = s.intent === "image" || s.intent === "edit" ? s.imageModel : s.videoModel;
  const cloudEditNeedsMask = false;
  const block = createBlock({
    intent: s.intent,
    backend: s.backend,
    isMac,
    macSetupMissing: isMac && local && ((s.intent === "image" && exp.mlxMissing.image) || (mode?.isVideo === true && exp.mlxMissing.video)),
    setupBlocks: !!bundleCard || !!missingCapability || setupRunning,
    prompt: s.prompt,
    usingCharacter: s.intent === "character" && s.characterTab === "use",
    hasSource: !!s.source,
    chainStart: false,
    hasMask: !!s.mask,
    cloudEditNeedsMask,
    modeInputsReady: modeInputsReady({
      intent: s.intent,
      backend: s.backend,
      isMac,
      characterTab: s.characterTab,
      trainPhotos: s.trainImages.length,
      hasCharacter: !!s.selectedCharacter,
      hasSource: !!s.source || (s.intent === "extend" && (!!s.videoInput || !!s.extendSource)),
      hasVoice: !!s.audioInput,
      hasGeneratedVoice: !!s.voiceFromJob,
      hasClip: !!s.videoInput,
      talkingPartReady: true,
      hasCloudClip: !!s.extendSource,
    }),
    hasUpscaleModel: s.upscaleModelList.length > 0,
    creditsCover: exp.cloudAvailable,
  });
  const canRun = block.enabled && !busy;
  const macVideoLane = isMac && local && MAC_VIDEO_INTENTS.has(s.intent);
  const macMemoryGb = useMacMemoryGb(macVideoLane);
  const macMemoryWarning = macVideoLane ? macVideoMemoryWarning(s.videoModelList.find((entry) => entry.name === s.videoModel), macMemoryGb) : null;
  const macVideoNote = macVideoLane ? macVideoEstimateText(s, macMemoryGb) : null;
  const modelFit = imageModel ? localModelFit(imageModel, card) : "unknown";
  const fitHint = modelFit === "tight" || modelFit === "big" ? fitLabel(modelFit, card) : "";
  const run = () => {
    if (canRun) void exp.generate();
  };
  const noPrompt = hidesPrompt(s.intent, s.backend, s.characterTab);
  const note = laneNote({ intent: s.intent, backend: s.backend, isMac, characterTab: s.characterTab, trainPhotoLimit: PHOTO_LIMIT[s.backend] });
  const perRun = imagesPerRunLimit(s.intent, s.backend, isMac);
  const showPickers = s.intent !== "removebg" && s.intent !== "upscale" && s.intent !== "eraser";
  const takesNegative = !isMac && (s.intent === "image" || s.intent === "edit" || mode?.isVideo === true) && !NO_NEGATIVE_TYPES.has(s.imageModelType);

  return (
    <div data-kh-view="CreateExperimental" className="flex h-full min-h-0 flex-col">
      <ModeBar />
      {errorText && <ErrorBanner text={errorText} onDismiss={s.error ? () => useCreateStore.getState().setError(null) : undefined} />}
      {local && exp.connected === true && exp.comfyCpuBanner && <CpuBanner text={exp.comfyCpuBanner} />}
      {macMemoryWarning && (
        <p role="status" data-mac-memory-warning className="mx-4 mt-2 text-xs text-amber-500">
          {macMemoryWarning}
        </p>
      )}
      {macVideoNote && (
        <p role="status" className="mx-4 mt-2 text-xs opacity-80">
          {macVideoNote}
        </p>
      )}
      {local && exp.cloudAvailable && (
        <CloudOfferLine model={imageModel} mac={isMac ? { memoryShort: !!macMemoryWarning, longRun: !!macVideoNote } : null} />
      )}
      {local && !isMac && !busy && !setupRunning && <ComfyStatusLine answer={comfyStatus} />}
      {local && <CorsNotice />}
      <CloudHiddenNotice />
      {!local && <CloudRetentionNotice />}

      <div className="flex min-h-0 flex-1">
        <main className="flex min-h-0 min-w-0 flex-1 flex-col overflow-auto" aria-label="Stage">
          {kind === "progress" && <ProgressView isMac={isMac} fitHint={fitHint} queue={s.batchRun ? <BatchListPanel /> : undefined} />}
          {(kind === "bundle-card" || kind === "capability-card") && <SetupCard kind={kind} bundle={bundleCard} capability={missingCapability} />}
          {kind === "train-photos" && <TrainPhotoArea />}
          {kind === "drop-zone" && (
            <DropZone
              intent={s.intent}
              listPossible={s.intent === "edit" || s.intent === "removebg" || s.intent === "upscale"}
              savedCharacters={
                s.intent === "edit" ? (
                  <SavedCharacterShelf heading="or start from a saved character" titleOf={(c) => c.name} onPick={(c) => loadIntoEdit(c.name, c.photos)} />
                ) : undefined
              }
            />
          )}
          {kind === "source" && (
            <SourceView
              intent={s.intent}
              showMaskMark={!cloudEditNeedsMask}
              onPaintMask={() => setMaskOpen(true)}
              listStrip={s.batchSources.length > 1 ? <BatchListPanel /> : undefined}
              instruction={{
                intent: s.intent,
                listCount: s.batchSources.length,
                hasMask: !!s.mask,
                cloudEditWithoutMask: false,
                needsMask: cloudEditNeedsMask,
                allowsMask: mode?.allowsMask === true,
                macLocalEdit: isMac && local && s.intent === "edit",
              }}
            />
          )}
          {kind === "result" && (
            <ResultStage
              intent={s.intent}
              needsSource={needsSource}
              openMaskEditor={() => setMaskOpen(true)}
              openFrames={setFramesItem}
              laneFacts={{ edit: !modeCannotRun("edit", lane), animate: !modeCannotRun("animate", lane) }}
            />
          )}
          {kind === "empty" && (
            <EmptyState
              intent={s.intent}
              examples={s.intent === "music" && !local ? [] : (mode?.examples ?? [])}
              onExample={(text) => useCreateStore.getState().setPrompt(text)}
            />
          )}
        </main>
        <GalleryPanel />
        {!local && <PresetsRail />}
      </div>

      <section aria-label="Composer" className="flex flex-col gap-2 border-t border-black/10 px-4 py-3 dark:border-white/10">
        {s.intent === "character" && (
          <div className="flex flex-col gap-2" data-mode-inputs="character">
            <CharacterTabs />
            {s.characterTab === "train" ? <CharacterTrainTab /> : <CharacterUseTab loras={exp.loraList} />}
          </div>
        )}
        {s.intent === "lipsync" && <TalkingInputs backend={s.backend} isMac={isMac} makeVoice={exp.makeVoice} />}
        {s.intent === "music" && <MusicInputs backend={s.backend} isMac={isMac} />}
        {s.intent === "extend" && <ExtendInputs backend={s.backend} />}
        {s.intent === "motion" && <MotionInputs />}
        <QuickParams />
        <CharacterNote />
        {note && <p className="text-xs opacity-70" data-lane-note>{note}</p>}
        {s.intent === "eraser" && <p className="text-xs opacity-70">{eraserMaskLine(!!s.mask)}</p>}
        {!noPrompt && (
          <>
            <PromptBox
              canRun={canRun}
              onRun={run}
              placeholder={promptPlaceholder({
                intent: s.intent,
                backend: s.backend,
                isMac,
                characterUse: s.intent === "character" && s.characterTab === "use",
                editNeedsMask: cloudEditNeedsMask,
              })}
            />
            <NegativePrompt takesNegative={takesNegative} />
          </>
        )}
        <ComposerRow>
          <PromptHistory />
          {!local && <CloudCreditLine />}
          {s.intent === "upscale" && <FactorControl backend={s.backend} isMac={isMac} />}
          <span className="flex-1" />
          {local && !isMac && <WorkflowButton intent={s.intent} onOpen={() => setWorkflowsOpen(true)} />}
          {showPickers && local && CHARACTER_INTENTS.has(s.intent) && <CharacterPicker loraList={exp.loraList} isMac={isMac} />}
          {showPickers && local && <ModelPicker intent={s.intent} teasers={teasers} />}
          {!local && <CloudModelPicker intent={s.intent} />}
          {showPickers && <ImagesPerRun limit={perRun} />}
          {showPickers && <AdvancedSettingsButton lists={exp} />}
          <CreateButton running={busy} block={block} onCreate={run} onCancel={exp.cancel} />
        </ComposerRow>
      </section>

      {maskOpen && <MaskEditor onClose={() => setMaskOpen(false)} />}
      <WorkflowsDialog open={workflowsOpen} onClose={() => setWorkflowsOpen(false)} />
      <FullScreenHost openFrames={setFramesItem} />
      <FramesDialog open={!!framesItem} item={framesItem} onClose={() => setFramesItem(null)} />
      <Mp4Dialog />
      <CloudTeaserDialog />
    </div>
  );
}

export function CreateScreen() {
  return (
    <CreateExpProvider>
      <CreateLayout />
    </CreateExpProvider>
  );
}
