// The REA plug-in's tools as the agent sees them: trimmed input schemas,
// arguments rewritten to evidence references, pruned and capped results,
// and the choice of its tools that fit a message.
import type { JsonSchema } from "./types";

export const REA_SERVER_ID = "plugin:rea";
export const REA_RESULT_LIMIT = 40000;

export const REA_BASE_TOOLS: readonly string[] = [
  "open_binary",
  "binary_session",
  "close_binary",
  "inspect_artifact",
  "binary_overview",
  "extract_artifact",
  "list_unknowns",
  "record_unknown",
  "get_evidence_bundle",
];

const REA_GROUPS: readonly (readonly [RegExp, readonly string[]])[] = [
  [/electron|\.asar\b|\basar\b|javascript|\bjs\b|node\.?js|webpack|bundle|source ?map/, ["analyze_javascript_application", "inspect_electron_fuses", "recover_javascript_sources", "analyze_web_bundle", "trace_javascript_semantics", "trace_application_feature", "compare_source_to_bundle", "trace_web_module_imports"]],
  [/\bweb ?(page|site|app)|\bbrowser\b|https?:\/\//, ["inspect_web_page", "observe_web_session", "analyze_web_bundle", "inspect_web_network_capture", "capture_web_screenshot"]],
  [/\.net\b|dotnet|c#|managed|\.dll\b|\.exe\b|windows/, ["inspect_managed_artifact", "inspect_managed_members", "inspect_managed_native_boundaries", "inspect_pe_resources", "inspect_binary_layout"]],
  [/\bgo(lang)?\b|go binary/, ["inspect_go_binary", "inspect_binary_layout"]],
  [/\brust\b/, ["inspect_rust_binary", "inspect_binary_layout"]],
  [/flutter|\bdart\b/, ["identify_flutter_build", "inspect_dart_aot"]],
  [/sqlite|\.db\b|database/, ["inspect_sqlite_database"]],
  [/wasm|webassembly/, ["inspect_wasm_artifact", "compare_wasm_interfaces"]],
  [/mach-?o|\.app\b|macos|\bmac\b|dylib|swift|objective-?c|objc|\bios\b|plist|codesign|signature/, ["inspect_macho", "inspect_signature", "inspect_plist", "list_architectures", "demangle_swift", "get_objc_classes", "analyze_swift_types", "trace_dylib_resolution"]],
  [/android|\.apk\b|dex\b|smali/, ["inspect_android_package", "search_android_classes", "inspect_android_class", "inspect_android_method", "decode_android_resources"]],
  [/disassembl|decompil|\bfunction|procedure|\bbinary\b|native|ghidra|hopper|\bida\b|assembly|xref/, ["open_binary", "binary_session", "list_procedures", "procedure_pseudo_code", "search_strings", "xrefs", "analyze_function", "get_call_graph", "close_binary"]],
  [/pcap|packet|network capture|wireshark/, ["inspect_packet_capture", "inspect_pcap_capture", "inspect_packet_fields"]],
  [/firmware/, ["inspect_firmware_regions", "extract_firmware"]],
  [/smart contract|\bevm\b|solidity/, ["inspect_evm_interface"]],
  [/crash/, ["inspect_recorded_crash"]],
  [/\bfrida\b/, ["list_frida_devices", "list_frida_processes", "start_frida_session", "load_frida_script", "frida_session_status", "close_frida_session"]],
  [/\bgdb\b/, ["start_gdb_session", "gdb_console", "gdb_session_status", "close_gdb_session"]],
  [/\brizin\b/, ["execute_rizin_command", "start_rizin_debug_session", "rizin_debug_command", "close_rizin_debug_session"]],
  [/\bcutter\b/, ["list_cutter_sessions", "cutter_command"]],
  [/\badb\b/, ["list_adb_devices", "inspect_adb_device", "list_adb_packages", "pull_adb_package", "read_adb_logcat"]],
];

const REA_TRIGGER = /\brea\b|reverse[- ]engineer|reverse engineering|untersuch|analys|analyz|inspect|what (does|is) (this|the) (app|file|program)|wie funktioniert/;

export function chooseReaTools(message: string, available: readonly string[]): string[] {
  const lower = message.toLowerCase();
  const groups = REA_GROUPS.filter(([pattern]) => pattern.test(lower));
  if (groups.length === 0 && !REA_TRIGGER.test(lower)) return [];
  const ordered = [...new Set([...REA_BASE_TOOLS, ...groups.flatMap(([, tools]) => tools)])];
  return ordered.filter((name) => available.includes(name));
}

type Schema = JsonSchema & { anyOf?: JsonSchema[]; oneOf?: JsonSchema[]; const?: unknown };

function isEvidenceReference(schema: unknown): boolean {
  const props = (schema as Schema | undefined)?.properties;
  return (props?.kind as Schema | undefined)?.const === "retained-evidence";
}

export function simplifyReaSchema(node: unknown): unknown {
  if (Array.isArray(node)) return node.map(simplifyReaSchema);
  if (!node || typeof node !== "object") return node;
  const schema = node as Schema;
  for (const key of ["anyOf", "oneOf"] as const) {
    const list = schema[key];
    if (Array.isArray(list)) {
      const reference = list.find(isEvidenceReference);
      if (reference) {
        const rest: Record<string, unknown> = { ...schema };
        delete rest[key];
        return simplifyReaSchema({ ...rest, ...(simplifyReaSchema(reference) as object) });
      }
    }
  }
  if (schema.type === "object" && schema.properties && "evidence_id" in schema.properties && "normalized_result" in schema.properties) {
    return { type: "object", description: "A complete Evidence record exactly as a REA tool returned it." };
  }
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(schema)) out[key] = simplifyReaSchema(value);
  return out;
}

const EVIDENCE_ID = /^ev_[0-9a-f]{64}$/;

export function rewriteReaArgs(value: unknown, schema: unknown): unknown {
  const s = schema as Schema | undefined;
  if (!s || typeof s !== "object") return value;
  if (Array.isArray(value)) return s.items ? value.map((item) => rewriteReaArgs(item, s.items)) : value;
  if (value && typeof value === "object") {
    const record = value as Record<string, unknown>;
    if (isEvidenceReference(s) && typeof record.evidence_id === "string" && EVIDENCE_ID.test(record.evidence_id)) {
      return { kind: "retained-evidence", evidence_id: record.evidence_id };
    }
    if (s.properties) {
      const out: Record<string, unknown> = {};
      for (const [key, member] of Object.entries(record)) out[key] = rewriteReaArgs(member, s.properties[key]);
      return out;
    }
  }
  return value;
}

const DROP_ALWAYS = new Set(["identity", "identifier_strategy", "extractor", "observation_id", "evidence_contexts", "fingerprints", "artifact", "source_map_reference", "context_id", "role_key", "integrity_contradictions"]);
const DROP_DEEP = new Set(["limitations", "unknowns", "coverage", "evidence", "evidence_links", "evidence_ids"]);
const HASH_STRING = /^[a-z_]*[a-f0-9]{40,}$/;

const VANISHED = Symbol("vanished");

function prune(value: unknown, depth: number): unknown {
  if (typeof value === "string") return HASH_STRING.test(value) && !value.startsWith("ev_") ? VANISHED : value;
  if (Array.isArray(value)) {
    const kept = value.map((v) => prune(v, depth + 1)).filter((v) => v !== VANISHED);
    return kept.length > 0 ? kept : VANISHED;
  }
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value)) {
      if (DROP_ALWAYS.has(key) || key.includes("sha256") || key.includes("digest")) continue;
      if (depth > 1 && DROP_DEEP.has(key)) continue;
      const pruned = prune(member, depth + 1);
      if (pruned === VANISHED || pruned === null || pruned === undefined) continue;
      if (typeof pruned === "object" && !Array.isArray(pruned) && Object.keys(pruned as object).length === 0) continue;
      out[key] = pruned;
    }
    return Object.keys(out).length > 0 ? out : VANISHED;
  }
  return value;
}

export function trimReaResult(text: string): string {
  let trimmed = text;
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === "object") {
      const pruned = prune(parsed, 0);
      trimmed = pruned === VANISHED ? "{}" : JSON.stringify(pruned);
    }
  } catch {
    // not JSON: left as it is
  }
  if (trimmed.length <= REA_RESULT_LIMIT) return trimmed;
  let note = `[Velto AI cut this result at ${REA_RESULT_LIMIT} of ${trimmed.length} characters.`;
  const evidence = /"evidence_id"\s*:\s*"(ev_[0-9a-fA-F]{64})"/.exec(text)?.[1];
  if (evidence) {
    note += ` REA keeps the whole record as ${evidence}: pass ${JSON.stringify({ kind: "retained-evidence", evidence_id: evidence })} to a tool that takes it.`;
  }
  note += ' Call the tool again with detail "summary", or narrow it (source_paths, a seed, a page), for the rest.]';
  return `${trimmed.slice(0, REA_RESULT_LIMIT)}\n\n${note}`;
}
