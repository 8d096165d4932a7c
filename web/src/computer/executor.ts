// The computer executor: turns each computer_use call (and each step of the
// screen operator) into computer commands, one call at a time through one
// queue, and answers the model with one text.
import { computerCall, type AppInfo, type ComputerRefusal, type ComputerReply } from "./commands";
import { useComputerUseStore } from "./computer_store";
import {
  askChatQuestion,
  askPrompt,
  recordStop,
  refuseOpenPrompt,
  stopReasonOf,
  takeUserInstructions,
  waitForDecision,
  type PauseDecision,
} from "./executor_control";
import { changeText, INJECTION_NOTICE, newElementList, readIntoList, treeText, type TreeReply } from "./executor_elements";
import { chatKeyOf, executorState as S, noteRunMode, type ComputerRun, type EndReason, type StepAnswer } from "./executor_state";
import { backendAction, expandArgs, isLook, isPointerStep, validateStep, type RawStep, type Step } from "./executor_steps";
import { appName, describeStep, PICTURE_FOLLOWS_LINE, screenshotLines, windowListText, type ScreenReply, type WindowEntry } from "./executor_texts";
import { addShot, addWithheldShot, cacheFrame, clearFrameCache, SCREEN_CAPTION } from "./frames";
import { errorLine, newWatch, noteStep, resetWatch, type StandstillWatch } from "./standstill";

export { chatKeyOf, type ComputerRun, type EndReason, type StepAnswer } from "./executor_state";

export const OFF_TEXT = "Error: Computer control is turned off. The user can turn it on in Settings under Permissions. Do not try again until they say they did.";
export const CHAT_DENIED_TEXT =
  "Error: The user did not allow computer control in this chat. Nothing was looked at and nothing was done. Do not call computer control again, and do not do the task another way with other tools. Tell the user so in one sentence.";
export const CANCELLED_TEXT = "Error: cancelled by the user.";
export const TREE_FAILED_TEXT = "Error: The interface tree could not be read. Take a screenshot instead.";
export const ACTION_FAILED_TEXT = "Error: The action could not be completed. Take a new screenshot and try again.";
export const KEPT_PAUSING_TEXT = "Error: The user keeps using the mouse or the keyboard, so this step did not run. Ask the user whether Velto AI should go on.";
export const DECLINED_TEXT = "Error: The user declined this action. Do not repeat it. Ask the user what they want instead.";
export const START_NOTE_MS = 2500;
export const ACTION_SETTLE_MS = 400;
export const IDLE_SESSION_MS = 180_000;
const ATTEMPTS = 6;
const ROUNDS = 6;

const store = () => useComputerUseStore.getState();
const answer = (text: string, endReason: EndReason | null = null, panelMoved = false): StepAnswer => ({ text, endReason, panelMoved });
const firstLine = (text: string) => text.split("\n", 1)[0];

// ---- timing (tests replace it) ---------------------------------------------

let sleep = (ms: number, signal?: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    }
    signal?.addEventListener("abort", done, { once: true });
  });

export function setExecutorSleep(next: typeof sleep): void {
  sleep = next;
}

// ---- the queue -------------------------------------------------------------

let queue: Promise<unknown> = Promise.resolve();

/** Runs one piece of computer work after every piece before it; `working` is on meanwhile. */
export function enqueueComputerWork<T>(work: () => Promise<T>): Promise<T> {
  S.running += 1;
  store().patch({ working: true });
  const turn = queue.then(work);
  queue = turn.catch(() => undefined);
  return turn.finally(() => {
    S.running -= 1;
    if (S.running === 0) store().patch({ working: false });
  });
}

// ---- held steps ------------------------------------------------------------

type HeldListener = (run: ComputerRun) => void;
const heldListeners = new Set<HeldListener>();

/** The screen operator hears here that its step was held by a pause and did not run. */
export function onHeldStep(listener: HeldListener): () => void {
  heldListeners.add(listener);
  return () => heldListeners.delete(listener);
}

// ---- per call --------------------------------------------------------------

interface CallState {
  run: ComputerRun;
  endReason: EndReason | null;
  panelMoved: boolean;
  /** A prompt or a pause involved the user during the step. */
  involvedUser: boolean;
  /** The current round paused. */
  paused: boolean;
  /** The look value of the newest screenshot of this step. */
  look: string | null;
}

const newCall = (run: ComputerRun): CallState => ({ run, endReason: null, panelMoved: false, involvedUser: false, paused: false, look: null });

function runStart(run: ComputerRun): number {
  noteRunMode(run);
  let start = S.runStarts.get(run.token);
  if (start === undefined) {
    start = Date.now();
    S.runStarts.set(run.token, start);
  }
  return start;
}

function stopOfRun(run: ComputerRun) {
  const stopped = store().stopped;
  if (!stopped) return null;
  return stopped.runToken === run.token || stopped.time >= runStart(run) ? stopped : null;
}

// ---- the chat gate ---------------------------------------------------------

/** Asks once per chat whether computer control may run in it; null passes, a text refuses. */
export async function chatGate(run: ComputerRun): Promise<string | null> {
  runStart(run);
  const key = chatKeyOf(run);
  if (S.allowedChats.has(key)) return null;
  if (S.deniedChats.get(key) === run.token) return CHAT_DENIED_TEXT;
  const pending = S.pendingChats.get(key);
  if (pending) return pending;
  const question = askChat(run, key).finally(() => S.pendingChats.delete(key));
  S.pendingChats.set(key, question);
  return question;
}

async function askChat(run: ComputerRun, key: string): Promise<string | null> {
  const asked = await computerCall<{ allowed: boolean }>("computer_chat_ask", { chatId: key });
  if (!asked.ok) return `Error: ${asked.refusal.message}`;
  if (asked.allowed) {
    S.allowedChats.add(key);
    return null;
  }
  const voice = run.voice === true;
  const allow = await askChatQuestion({ chatKey: key, conversationId: run.conversationId ?? null, runToken: run.token, callId: run.callId ?? null, voice }, run.signal);
  const reply = await computerCall<{ allowed: boolean }>("computer_chat_answer", { chatId: key, allow });
  if (allow && reply.ok && reply.allowed) {
    S.allowedChats.add(key);
    if (!voice) {
      store().patch({ startNote: Date.now() });
      await sleep(START_NOTE_MS, run.signal);
    }
    return null;
  }
  if (!run.signal?.aborted) S.deniedChats.set(key, run.token);
  return CHAT_DENIED_TEXT;
}

// ---- the session -----------------------------------------------------------

let idleTimer: ReturnType<typeof setTimeout> | null = null;

function restartIdleTimer(): void {
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    idleTimer = null;
    if (!store().session) return;
    if (store().paused || S.running > 0) return restartIdleTimer();
    void endSession();
  }, IDLE_SESSION_MS);
}

/** Ends the session: clears everything that belongs to it and tells the backend. */
export async function endSession(): Promise<void> {
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = null;
  refuseOpenPrompt();
  const sessionId = store().session;
  store().patch({ session: null, stopShortcut: null, pauseShortcut: null, notice: null });
  S.sessionChat = null;
  S.lastFrame = null;
  S.lastForeground = null;
  S.allowedForeground = false;
  S.elements = null;
  S.lastScreenText = null;
  clearFrameCache();
  if (sessionId) await computerCall("computer_session_end", { sessionId });
}

const sessionIdOf = (session: unknown): string | null => {
  const id = (session as { id?: unknown } | null)?.id;
  return typeof id === "string" ? id : typeof id === "number" ? String(id) : null;
};

async function askPermission(refusal: ComputerRefusal, call: CallState): Promise<boolean> {
  call.involvedUser = true;
  const permissions = String(refusal.permission ?? "").split(/,\s*/).filter(Boolean);
  const granted = await askPrompt({ kind: "permission", permissions }, false, call.run.signal);
  if (!granted) return false;
  for (const permission of permissions) {
    const wanted = /screen/i.test(permission) ? "screen_recording" : "accessibility";
    await computerCall("computer_permission_request", { permission: wanted });
  }
  return true;
}

async function ensureSession(call: CallState): Promise<string | StepAnswer> {
  const key = chatKeyOf(call.run);
  const current = store().session;
  if (current && S.sessionChat === key) return current;
  if (current) await endSession();
  for (let attempt = 0; attempt < 2; attempt += 1) {
    const reply = await computerCall<{ session: unknown; stopShortcut: unknown; pauseShortcut: unknown }>("computer_session_begin", {
      options: { chatId: key, autonomous: store().autonomous },
    });
    if (reply.ok) {
      const id = sessionIdOf(reply.session);
      if (!id) return answer("Error: The computer session could not be started.");
      S.sessionChat = key;
      store().patch({
        session: id,
        stopShortcut: typeof reply.stopShortcut === "string" ? reply.stopShortcut : null,
        pauseShortcut: typeof reply.pauseShortcut === "string" ? reply.pauseShortcut : null,
      });
      for (const app of store().alwaysAllowed) {
        const allowed = await computerCall("computer_session_allow_app", { sessionId: id, appKey: app.key, scope: "session" });
        if (!allowed.ok && allowed.refusal.code === "blocked") store().removeAlwaysAllowed(app.key);
      }
      return id;
    }
    const refusal = reply.refusal;
    if (refusal.code === "unavailable" && refusal.permission && attempt === 0) {
      if (await askPermission(refusal, call)) continue;
    }
    if (refusal.code === "needs_chat_permission") {
      S.allowedChats.delete(key);
      call.endReason = "no_chat";
      return answer(CHAT_DENIED_TEXT, "no_chat");
    }
    if (refusal.code === "paused") call.paused = true;
    return answer(`Error: ${refusal.message}`);
  }
  return answer("Error: The computer session could not be started.");
}

// ---- refusals --------------------------------------------------------------

function handleRefusal(refusal: ComputerRefusal, call: CallState): string {
  switch (refusal.code) {
    case "stopped":
      recordStop(stopReasonOf(refusal.message), call.run.token);
      call.endReason = "stopped";
      break;
    case "blocked":
    case "password_field":
      store().setNotice(refusal.message);
      call.endReason = "blocked";
      break;
    case "paused":
      call.paused = true;
      break;
    case "no_session":
      store().setSession(null);
      S.sessionChat = null;
      break;
  }
  return `Error: ${refusal.message}`;
}

// ---- screenshot ------------------------------------------------------------

interface ShotOptions {
  monitorId?: unknown;
  withWindows?: boolean;
  noImage?: boolean;
}

async function takeScreenshot(sessionId: string, call: CallState, options: ShotOptions): Promise<{ ok: true; text: string } | { ok: false; text: string }> {
  const screenOptions: Record<string, unknown> = {};
  if (options.monitorId !== undefined) screenOptions.monitorId = options.monitorId;
  if (options.noImage) screenOptions.noImage = true;
  let reply: ComputerReply<ScreenReply> = await computerCall<ScreenReply>("computer_screen", { sessionId, options: screenOptions });
  if (!reply.ok && reply.refusal.code === "unavailable" && reply.refusal.permission) {
    if (await askPermission(reply.refusal, call)) reply = await computerCall<ScreenReply>("computer_screen", { sessionId, options: screenOptions });
  }
  if (!reply.ok) {
    if (reply.refusal.code === "password_field" && call.run.callId) addWithheldShot(call.run.callId);
    return { ok: false, text: handleRefusal(reply.refusal, call) };
  }
  S.lastFrame = reply.frameId;
  store().patch({ monitorId: reply.monitor?.id ?? null });
  const front = reply.foreground ?? null;
  if (!front?.isSelf) {
    S.lastForeground = front ? front.id : null;
    S.allowedForeground = front?.verdict === "allowed";
    store().patch({ currentApp: front?.app ?? null });
  }
  if (reply.look) {
    call.look = reply.look;
    S.lastLook = reply.look;
  }
  if (reply.image) {
    const mime = reply.mime || "image/jpeg";
    cacheFrame(reply.frameId, { data: reply.image, mime });
    if (call.run.callId) addShot(call.run.callId, reply.frameId, reply.image, mime, call.run.caption ?? SCREEN_CAPTION);
  }
  const lines = screenshotLines(reply, { surface: store().surface, elementListActive: S.elements !== null && S.elements.current.size > 0 });
  S.lastScreenText = lines.filter((line) => line !== PICTURE_FOLLOWS_LINE).join("\n");
  if (options.withWindows) {
    const windows = await computerCall<{ windows: WindowEntry[] }>("computer_windows");
    if (windows.ok && Array.isArray(windows.windows)) lines.push(windowListText(windows.windows));
  }
  return { ok: true, text: lines.join("\n") };
}

// ---- tree ------------------------------------------------------------------

async function readTree(sessionId: string, call: CallState): Promise<{ ok: true; reply: TreeReply } | { ok: false; text: string }> {
  for (let attempt = 0; attempt < ATTEMPTS; attempt += 1) {
    if (S.lastFrame === null) {
      const shot = await takeScreenshot(sessionId, call, { noImage: true });
      if (!shot.ok) return shot;
    }
    const reply = await computerCall<TreeReply>("computer_tree", { sessionId, maxDepth: null, maxNodes: null });
    if (reply.ok) return { ok: true, reply };
    const refusal = reply.refusal;
    if (refusal.code === "stale_frame") {
      S.lastFrame = null;
      continue;
    }
    if (refusal.code === "needs_approval" && refusal.app) {
      const approval = await approveApp(sessionId, refusal.app, call);
      if (approval) return { ok: false, text: approval };
      continue;
    }
    return { ok: false, text: handleRefusal(refusal, call) };
  }
  return { ok: false, text: TREE_FAILED_TEXT };
}

function noteWarnings(reply: TreeReply): void {
  if ((reply.warnings ?? []).length) store().setNotice(INJECTION_NOTICE);
}

async function treeStep(sessionId: string, step: Step, call: CallState): Promise<string> {
  const read = await readTree(sessionId, call);
  if (!read.ok) return read.text;
  S.elements ??= newElementList();
  const entries = readIntoList(S.elements, read.reply.nodes ?? []);
  noteWarnings(read.reply);
  return treeText(read.reply, entries, step.fields.query as string | undefined);
}

/** The change report after an action while an element list is active; errors leave it out. */
async function treeChange(sessionId: string): Promise<string | null> {
  if (!S.elements || S.elements.current.size === 0) return null;
  const reply = await computerCall<TreeReply>("computer_tree", { sessionId, maxDepth: null, maxNodes: null });
  if (!reply.ok) return null;
  const before = S.elements.lines;
  const entries = readIntoList(S.elements, reply.nodes ?? []);
  noteWarnings(reply);
  return changeText(before, reply, entries);
}

// ---- action ----------------------------------------------------------------

async function approveApp(sessionId: string, app: AppInfo, call: CallState): Promise<string | null> {
  call.involvedUser = true;
  const choice = await askPrompt({ kind: "app", app }, "deny", call.run.signal);
  if (choice === "deny") {
    call.endReason = store().stopped ? "stopped" : "denied";
    return `Error: The user did not allow Velto AI to control ${appName(app)}. Do not try again in that app unless the user asks for it.`;
  }
  if (choice === "always") store().addAlwaysAllowed({ key: app.key, name: app.name });
  const allowed = await computerCall("computer_session_allow_app", { sessionId, appKey: app.key, scope: choice === "once" ? "once" : "session" });
  if (!allowed.ok) return `Error: ${allowed.refusal.message}`;
  return null;
}

async function windowInFront(): Promise<number | null> {
  const reply = await computerCall<{ foreground: WindowEntry | null }>("computer_windows");
  const front = reply.ok ? reply.foreground : null;
  if (front && !front.isSelf && typeof front.id === "number") return front.id;
  return S.lastForeground;
}

interface ActionOutcome {
  text: string;
  /** The step itself ran (its performed text, kept when the round paused). */
  performed: string | null;
}

async function actionStep(sessionId: string, step: Step, call: CallState): Promise<ActionOutcome> {
  let confirmed = false;
  let prompted = false;
  let frontBeforePrompt: number | null | undefined;
  const noteFront = async () => {
    if (frontBeforePrompt === undefined) frontBeforePrompt = await windowInFront();
  };
  for (let attempt = 0; attempt < ATTEMPTS; attempt += 1) {
    if (call.run.signal?.aborted) {
      call.endReason = "cancelled";
      return { text: CANCELLED_TEXT, performed: null };
    }
    const refocus = prompted && step.action !== "focus_window" && step.action !== "move_window" ? (frontBeforePrompt ?? S.lastForeground) : null;
    const reply = await computerCall<{ performed?: string; app?: AppInfo | null }>("computer_action", {
      sessionId,
      request: { action: backendAction(step), frameId: isPointerStep(step) ? S.lastFrame : null, confirmed, refocusWindow: refocus },
    });
    if (reply.ok) {
      store().setNotice(null);
      if (reply.app) store().patch({ currentApp: reply.app });
      const performed = reply.performed ?? "Done.";
      if (step.action === "wait") return { text: performed, performed };
      await sleep(ACTION_SETTLE_MS, call.run.signal);
      const shot = await takeScreenshot(sessionId, call, {});
      if (call.paused) return { text: performed, performed };
      const change = shot.ok ? await treeChange(sessionId) : null;
      return { text: [performed, shot.text, change].filter(Boolean).join("\n"), performed };
    }
    const refusal = reply.refusal;
    if (refusal.code === "covered") {
      if (refusal.corner) store().patch({ corner: refusal.corner as never });
      call.panelMoved = true;
      const shot = await takeScreenshot(sessionId, call, {});
      return { text: `Error: ${refusal.message} Decide again from this new look.\n${shot.text}`, performed: null };
    }
    if (refusal.code === "needs_approval" && refusal.app) {
      await noteFront();
      const denied = await approveApp(sessionId, refusal.app, call);
      if (denied) return { text: denied, performed: null };
      prompted = true;
      continue;
    }
    if (refusal.code === "needs_confirmation" && !confirmed) {
      await noteFront();
      call.involvedUser = true;
      const app = refusal.app ?? store().currentApp;
      const ok = await askPrompt(
        { kind: "confirm", app: app ?? null, description: describeStep(step, app ?? null), reason: refusal.sensitive ? refusal.message : null, sensitive: refusal.sensitive === true },
        false,
        call.run.signal,
      );
      if (!ok) {
        call.endReason = store().stopped ? "stopped" : "declined";
        return { text: DECLINED_TEXT, performed: null };
      }
      confirmed = true;
      prompted = true;
      continue;
    }
    return { text: handleRefusal(refusal, call), performed: null };
  }
  return { text: ACTION_FAILED_TEXT, performed: null };
}

// ---- one step --------------------------------------------------------------

function stopText(message: string): string {
  return `Error: ${message} Do not continue with computer_use. Tell the user what was done so far.`;
}

/** After a "take over" or a stop while waiting: the text that ends the call. */
function endAfterWaiting(call: CallState, prefix = ""): StepAnswer {
  if (call.run.signal?.aborted && !store().stopped) return answer(CANCELLED_TEXT, "cancelled");
  recordStop("takeover", call.run.token);
  const message = store().stopped?.message ?? "";
  return answer(`Error: ${prefix}${message} Do not continue. Tell the user what was done so far.`, "stopped");
}

function instructionText(): string {
  if (store().task) return "";
  const typed = takeUserInstructions();
  return typed.length ? ` The user added this instruction: "${typed.join(" ")}". Follow it.` : "";
}

async function roundOf(sessionId: string, step: Step, call: CallState): Promise<ActionOutcome> {
  if (step.action === "screenshot") {
    const shot = await takeScreenshot(sessionId, call, { monitorId: step.fields.monitor_id, withWindows: true });
    return { text: shot.text, performed: null };
  }
  if (step.action === "read_tree") return { text: await treeStep(sessionId, step, call), performed: null };
  return actionStep(sessionId, step, call);
}

async function runValidStep(step: Step, call: CallState): Promise<StepAnswer> {
  const run = call.run;
  S.currentRun = run;
  runStart(run);
  const stopped = store().stopped;
  if (stopped) {
    if (stopOfRun(run)) return answer(stopText(stopped.message), "stopped");
    store().patch({ stopped: null });
    await endSession();
  }
  const onAbort = () => recordStop(isTimeout(run.signal) ? "timeout" : "user", run.token);
  run.signal?.addEventListener("abort", onAbort, { once: true });
  try {
    let kept: string | null = null;
    let pausedBefore = false;
    let current = step;
    for (let round = 0; round < ROUNDS; round += 1) {
      call.paused = false;
      const session = await ensureSession(call);
      let outcome: ActionOutcome;
      if (typeof session !== "string") outcome = { text: session.text, performed: null };
      else {
        restartIdleTimer();
        outcome = await roundOf(session, current, call);
      }
      // A pause may also arrive as the backend's event while the round runs.
      if (store().paused) call.paused = true;
      if (!call.paused) {
        if (!pausedBefore || isLook(step)) return answer(outcome.text, call.endReason, call.panelMoved);
        const head = kept
          ? `${kept} Then the user used the mouse or the keyboard, so Velto AI paused. The user let Velto AI continue.`
          : "Error: The user used the mouse or the keyboard, so Velto AI paused and this step did not run. The user let Velto AI continue.";
        const look = kept ? " The screen may have changed: decide from this new look." : " The screen may have changed: decide again from this new look.";
        return answer(`${head}${instructionText()}${look}\n${outcome.text}`, call.endReason, call.panelMoved);
      }
      if (call.endReason) return answer(outcome.text, call.endReason, call.panelMoved);
      call.involvedUser = true;
      if (outcome.performed !== null) kept ??= outcome.performed;
      else if (!isLook(current)) for (const listener of heldListeners) listener(run);
      store().setPaused(true);
      const decision: PauseDecision = await waitForDecision(run.signal);
      if (!decision.continue) return endAfterWaiting(call);
      pausedBefore = true;
      if (!isLook(step)) current = { action: "screenshot", fields: {} };
    }
    return answer(KEPT_PAUSING_TEXT, call.endReason, call.panelMoved);
  } finally {
    run.signal?.removeEventListener("abort", onAbort);
    restartIdleTimer();
  }
}

/** The run was aborted because its time ran out (a TimeoutError, or a reason that says so). */
function isTimeout(signal?: AbortSignal): boolean {
  const reason = signal?.reason as { name?: unknown; message?: unknown } | string | undefined;
  if (typeof reason === "string") return /time/i.test(reason);
  return reason?.name === "TimeoutError" || /timed? ?out|time.*ran out/i.test(String(reason?.message ?? ""));
}

// ---- the standstill watch --------------------------------------------------

let watch: StandstillWatch | null = null;

async function afterStep(step: Step, call: CallState, result: StepAnswer): Promise<StepAnswer> {
  if (!watch || watch.token !== call.run.token) watch = newWatch(call.run.token, S.lastLook);
  if ((result.endReason && result.endReason !== "blocked") || result.panelMoved || call.involvedUser) {
    resetWatch(watch, S.lastLook);
    return result;
  }
  const error = result.endReason === "blocked" ? null : errorLine(result.text);
  if (error) store().setNotice(`Not done: ${error}`);
  const verdict = noteStep(watch, { action: step.action, fields: step.fields, error: errorLine(result.text), look: call.look });
  if (verdict.kind === "quiet") return result;
  if (verdict.kind === "line") return { ...result, text: `${result.text}\n${verdict.line}` };
  store().patch({ pauseWhy: `${verdict.sentence} Velto AI paused so it does not go in circles.` });
  const paused = await computerCall<{ paused: boolean }>("computer_pause");
  if (!paused.ok || !paused.paused) {
    watch.reason = null;
    store().patch({ pauseWhy: null });
    store().setNotice(verdict.sentence);
    return { ...result, text: `${result.text}\nStandstill: ${verdict.sentence} Do not continue with computer_use. Tell the user what is in the way.` };
  }
  store().setPaused(true);
  store().patch({ pauseWhy: `${verdict.sentence} Velto AI paused so it does not go in circles.` });
  const decision = await waitForDecision(call.run.signal);
  if (decision.continue) {
    return {
      ...result,
      text: `${result.text}\nVelto AI paused the task: ${verdict.sentence} The user let Velto AI continue.${instructionText()} Do something different from the steps before, or tell the user what is in the way.`,
    };
  }
  return endAfterWaiting(call, `Velto AI paused the task: ${verdict.sentence} `);
}

// ---- one call --------------------------------------------------------------

async function runSteps(steps: RawStep[], run: ComputerRun): Promise<StepAnswer> {
  const answers: StepAnswer[] = [];
  for (const raw of steps) {
    const call = newCall(run);
    let result: StepAnswer;
    if (!store().enabled) result = answer(OFF_TEXT, "off");
    else {
      const checked = validateStep(raw, S.lastForeground);
      if (!checked.ok) result = await afterStep({ action: String(raw.action ?? "") as Step["action"], fields: raw }, newCall(run), answer(checked.error));
      else result = await afterStep(checked.step, call, await runValidStep(checked.step, call));
    }
    answers.push(result);
    if (result.text.startsWith("Error:") || result.endReason || result.panelMoved) break;
  }
  const last = answers.at(-1)!;
  if (answers.length < 2) return last;
  const earlier = answers.slice(0, -1).map((item) => firstLine(item.text));
  return { ...last, text: [...earlier, last.text].join("\n") };
}

/**
 * One computer_use call, or one action of the screen operator: the chat gate
 * first, then every step through the one queue.
 */
export async function runComputerCall(args: RawStep, run: ComputerRun): Promise<StepAnswer> {
  runStart(run);
  const expansion = expandArgs(args, S.elements?.current ?? new Map());
  const key = chatKeyOf(run);
  const valid = expansion.ok && expansion.steps.some((step) => validateStep(step, S.lastForeground).ok);
  if (store().enabled && !S.allowedChats.has(key) && valid && !stopOfRun(run)) {
    if (store().session && S.sessionChat !== key && S.running === 0 && !store().task) await endSession();
    const refused = await chatGate(run);
    if (refused) return answer(refused, "no_chat");
  }
  if (!expansion.ok) return answer(store().enabled ? expansion.error : OFF_TEXT, store().enabled ? null : "off");
  return enqueueComputerWork(() => runSteps(expansion.steps, run));
}

/** The newest screenshot's text without the line about the picture, and its frame: the screen operator's observation. */
export function latestLook(): { text: string | null; frameId: number | null; allowedForeground: boolean; lastForeground: number | null } {
  return { text: S.lastScreenText, frameId: S.lastFrame, allowedForeground: S.allowedForeground, lastForeground: S.lastForeground };
}

export function resetExecutorForTests(): void {
  queue = Promise.resolve();
  heldListeners.clear();
  watch = null;
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = null;
}
