// Which sections each tab shows, in display order, and when. Worked out on
// every render from the platform, the provider store, the build's feature
// flags and the application mode.
import type { ReactNode } from "react";
import { AgentPermissionsSection } from "../sections/agent_permissions";
import { AgentWorkflowsSection } from "../sections/agent_workflows";
import { AppearanceSection } from "../sections/appearance";
import { ChatBackupSection } from "../sections/chat_backup";
import { ChatImportSection } from "../sections/chat_import";
import { ChatReplyTimeoutSection } from "../sections/chat_reply_timeout";
import { CivitaiKeySection } from "../sections/civitai_key";
import { CloudAccountSection } from "../sections/cloud_account";
import { CloudApiKeysSection } from "../sections/cloud_api_keys";
import { CodingAgentSection } from "../sections/coding_agent";
import { ComfyNodePacksSection } from "../sections/comfy_node_packs";
import { ComfyuiSection } from "../sections/comfyui";
import { ContentPolicySection } from "../sections/content_policy";
import { EngineExpertSection } from "../sections/engine_expert";
import { GenerationSection } from "../sections/generation";
import { HardwareSection } from "../sections/hardware";
import { HfTokenSection } from "../sections/hf_token";
import { LocalApiSection } from "../sections/local_api";
import { MakerToolsSection } from "../sections/maker_tools";
import { MediaTimeoutsSection } from "../sections/media_timeouts";
import { MemorySection } from "../sections/memory";
import { ModelStorageSection } from "../sections/model_storage";
import { OnboardingSection } from "../sections/onboarding";
import { PersonasSection } from "../sections/personas";
import { PetSection } from "../sections/pet";
import { PluginsSection } from "../sections/plugins";
import { PrivacySection } from "../sections/privacy";
import { ProvidersSection } from "../sections/providers";
import { RemoteAccessSection } from "../sections/remote_access";
import { SearchProviderSection } from "../sections/search_provider";
import { SpeechSection } from "../sections/speech";
import { SubAgentsSection } from "../sections/sub_agents";
import { TroubleshootSection } from "../sections/troubleshoot";
import { UpdatesSection } from "../sections/updates";
import type { SettingsTabId } from "./tabs";

export interface SectionConditions {
  mac: boolean;
  /** The OpenAI-compatible slot is enabled and run by this program (the built-in engine). */
  managedEngine: boolean;
  agentMode: boolean;
  agentWorkflows: boolean;
  cloudMode: boolean;
  /** The section a focus request named, if any. */
  focusSection?: string;
  /** A ComfyUI install, update or repair is running. */
  comfyInstallRunning?: boolean;
}

export interface SectionEntry {
  title: string;
  defaultOpen?: boolean;
  body: () => ReactNode;
}

function general(c: SectionConditions): SectionEntry[] {
  const entries: (SectionEntry | false)[] = [
    { title: "Velto Cloud Account", defaultOpen: true, body: () => <CloudAccountSection /> },
    { title: "Content policy", body: () => <ContentPolicySection /> },
    { title: "Cloud API Keys", body: () => <CloudApiKeysSection /> },
    { title: "Appearance", body: () => <AppearanceSection /> },
    { title: "Velto Pet", body: () => <PetSection /> },
    { title: "Maker Tools (OpenSCAD, Blender, Arduino)", body: () => <MakerToolsSection /> },
    { title: "Generation", body: () => <GenerationSection /> },
    { title: c.mac ? "Hardware" : "Hardware (GPU picker)", body: () => <HardwareSection mac={c.mac} /> },
    { title: "Import from other chatbots", body: () => <ChatImportSection /> },
    { title: "Chat Backup", body: () => <ChatBackupSection /> },
    !c.cloudMode && { title: "Chat Reply Timeout", body: () => <ChatReplyTimeoutSection /> },
    !c.cloudMode && !c.mac && { title: "Image / Video Generation Timeouts", body: () => <MediaTimeoutsSection /> },
    { title: "Privacy", body: () => <PrivacySection /> },
    { title: "Onboarding", body: () => <OnboardingSection /> },
    { title: "Updates", body: () => <UpdatesSection /> },
    { title: "Troubleshoot", body: () => <TroubleshootSection /> },
  ];
  return entries.filter((entry): entry is SectionEntry => !!entry);
}

function backends(c: SectionConditions): SectionEntry[] {
  const entries: (SectionEntry | false)[] = [
    { title: "Providers", defaultOpen: true, body: () => <ProvidersSection /> },
    { title: "Model Storage", body: () => <ModelStorageSection /> },
    { title: "CivitAI API key", body: () => <CivitaiKeySection /> },
    { title: "Hugging Face token", body: () => <HfTokenSection /> },
    c.managedEngine && { title: "Velto Engine (expert)", body: () => <EngineExpertSection /> },
    // A Mac runs its media engines itself; its "Local Media (Apple MLX)"
    // section belongs to the Mac build.
    !c.mac && {
      title: "ComfyUI (Image & Video)",
      defaultOpen: c.focusSection === "comfyui" || c.focusSection === "comfyui-nodes" || !!c.comfyInstallRunning,
      body: () => <ComfyuiSection />,
    },
    !c.mac && {
      title: "ComfyUI node packs",
      defaultOpen: c.focusSection === "comfyui-nodes",
      body: () => <ComfyNodePacksSection />,
    },
  ];
  return entries.filter((entry): entry is SectionEntry => !!entry);
}

function agent(c: SectionConditions): SectionEntry[] {
  const entries: (SectionEntry | false)[] = [
    { title: "Personas", body: () => <PersonasSection /> },
    { title: "Memory", body: () => <MemorySection /> },
    c.agentMode && { title: "Agent Permissions", body: () => <AgentPermissionsSection /> },
    c.agentMode && { title: "Sub-agents", body: () => <SubAgentsSection /> },
    c.agentWorkflows && { title: "Agent Workflows", body: () => <AgentWorkflowsSection /> },
    c.agentMode && { title: "Plugins", body: () => <PluginsSection /> },
    c.agentMode && { title: "Coding Agent", body: () => <CodingAgentSection /> },
    c.agentMode && { title: "Search Provider", body: () => <SearchProviderSection /> },
  ];
  return entries.filter((entry): entry is SectionEntry => !!entry);
}

function voiceRemote(_c: SectionConditions): SectionEntry[] {
  return [
    { title: "Speech", defaultOpen: true, body: () => <SpeechSection /> },
    { title: "Remote Access", body: () => <RemoteAccessSection /> },
    { title: "Local API", body: () => <LocalApiSection /> },
  ];
}

export function tabSections(tab: SettingsTabId, conditions: SectionConditions): SectionEntry[] {
  switch (tab) {
    case "general":
      return general(conditions);
    case "backends":
      return backends(conditions);
    case "agent":
      return agent(conditions);
    case "voice-remote":
      return voiceRemote(conditions);
  }
}
