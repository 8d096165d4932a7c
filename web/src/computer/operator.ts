// The screen operator behind `computer_task`: a model chosen for looking at
// the screen works through a goal one action per answer, every action run by
// the computer executor, until it says it is done, asks, or a limit ends the
// task. Everything it touches comes in through `OperatorDeps`, so the loop
// reads top to bottom and the tests drive it with scripted answers.
import type { ChatImage, ChatMessage, ChatOptions } from "../chat/clients";
import type { ToolArgs } from "../agent/types";
import type { TaskPhase, TaskProgress } from "./computer_store";
import { OFF_TEXT } from "./executor";
import type { EndReason, StepAnswer } from "./executor_state";
import { keyStem, type WindowEntry } from "./executor_texts";
import { collapseSpace, cutText, parseOperatorAnswer, stepLabel, type OperatorFormat } from "./operator_parse";
import { judgeMessages, JUDGE_SCHEMA, JUDGE_SYSTEM, operatorSchema, operatorSystemPrompt, readJudgeAnswer, turnMessages, type PromptShape } from "./operator_prompts";
import {
  askReport,
  couldNotStart,
  endReasonReport,
  finishedByCheck,
  finishedByOperator,
  KEPT_REPEATING,
  MAYBE_REACHED,
  noAnswerHead,
  OUT_OF_TIME,
  SAME_ACTION,
  SCREEN_UNREADABLE,
  stoppedReport,
  TELL_HOW_FAR,
  TOO_MANY_ACTIONS,
  unusableHead,
  type ReportBase,
} from "./operator_report";
import { screenModelFamily } from "./screen_models";

export const TASK_LIMITS = {
  goalChars: 1000,
  appChars: 80,
  actions: 25,
  timeMs: 480_000,
  unusableInRow: 3,
  blockedSteps: 3,
  sameInRow: 3,
  sameWithin: 4,
  sameWindow: 8,
  goalChecks: 2,
  panelMoves: 4,
  listChars: 4000,
  operatorTokens: 250,
  judgeTokens: 200,
  callMs: 120_000,
} as const;

export const GOAL_MISSING = 'Error: "goal" is missing. Say in one or two sentences what should be true on the screen at the end.';
export const GOAL_TOO_LONG = "Error: The goal is too long. Keep it under 1000 characters.";
export const TASK_RUNNING = "Error: Another screen task is still running. Wait for it to finish, or ask the user to stop it.";
export const CANNOT_SEE = "Error: This model cannot see the screen on this system. Tell the user so in one sentence, and do not try again.";
export const PANEL_CORRECTION =
  "Your last action did not run and does not count: Velto AI's own panel was over that spot. The panel has moved and the picture is new. Decide again from what you see now.";
export const ELEMENT_CORRECTION =
  'There is no list of elements in this step, so "element" names nothing. Name the place with x and y from the screenshot.';
export const BLOCKED_SUFFIX =
  " Nothing was done. Bring the window you need to the front with focus_window and an id from the list of open windows, or ask.";
export const CANCELLED_MESSAGE = "The run was cancelled.";

export const unusableCorrection = (error: string) =>
  `Your last answer could not be used: ${error} Answer with one JSON object in the format from your instructions.`;
export const blindNotice = (label: string) => `${label} works from the list of buttons and fields of the window in front, without a picture.`;

export type ScreenInputMode = "list" | "picture" | "picture+list" | "none";

export interface Operator {
  model: string;
  label: string;
  format: OperatorFormat;
  sees: boolean;
}


export interface OperatorDeps {
  enabled(): boolean;
  /** The chat gate of the executor: null when the chat may go on, else the answer. */
  chatGate(): Promise<string | null>;
  /** Runs one step through the executor's queue; `onHeld` hears when a pause holds it back. */
  runStep(step: ToolArgs, onHeld: () => void): Promise<StepAnswer>;
  takeFrame(frameId: number): ChatImage | null;
  captionFrame(frameId: number, caption: string): void;
  treeAvailable(): Promise<boolean>;
  windows(): Promise<WindowEntry[] | null>;
  /** The window in front at the newest screenshot had the verdict "allowed". */
  allowedForeground(): boolean;
  /** Instructions the user typed in the pause dialog since the last call. */
  takeInstructions(): string[];
  /** The message of a stop record of this run, if any. */
  stopMessage(): string | null;
  aborted(): boolean;
  setTask(task: TaskProgress | null): void;
  setNotice(text: string): void;
  /** Tells the run what the task does ("Step N: LABEL."). */
  note(text: string): void;
  complete(model: string, messages: ChatMessage[], options: ChatOptions): Promise<string>;
  now(): number;
}

/** "holo" when the name without its provider prefix is of the holo family. */
export function operatorFormat(model: string): OperatorFormat {
  const at = model.lastIndexOf("::");
  return screenModelFamily(at >= 0 ? model.slice(at + 2) : model);
}

/** The store's screen model when it is in the model list, else the chat model. */
export function chooseOperatorModel(executorModel: string | null, listed: readonly { name: string; label?: string }[], chatModel: string | undefined): { model: string; label: string } | null {
  const chosen = executorModel ? listed.find((entry) => entry.name === executorModel) : undefined;
  if (chosen) return { model: chosen.name, label: chosen.label || labelOf(chosen.name) };
  if (!chatModel) return null;
  const record = listed.find((entry) => entry.name === chatModel);
  return { model: chatModel, label: record?.label || labelOf(chatModel) };
}

function labelOf(model: string): string {
  const at = model.lastIndexOf("::");
  return at >= 0 ? model.slice(at + 2) : model;
}

export function screenInputMode(setting: "auto" | "list" | "picture", sees: boolean, tree: () => boolean): ScreenInputMode {
  if (sees) {
    if (setting === "picture") return "picture";
    if (!tree()) return "picture";
    return setting === "list" ? "list" : "picture+list";
  }
  return tree() ? "list" : "none";
}

const FRAME_MARK = /\[screen frame (\d+)\]/g;

/** The id of the last frame marker in a text. */
export function frameIdIn(text: string): number | null {
  let id: number | null = null;
  for (const match of text.matchAll(FRAME_MARK)) id = Number(match[1]);
  return id;
}

/** The screenshot part of an executor answer, from its "Screenshot" line on. */
export function screenPart(text: string): string | null {
  const at = text.search(/(^|\n)Screenshot \[screen frame \d+\]/);
  if (at < 0) return null;
  return text.slice(text[at] === "\n" ? at + 1 : at);
}

const firstLine = (text: string) => text.split("\n", 1)[0];

function wordsOf(text: string): string[] {
  return text.toLowerCase().match(/[a-z0-9]+/g) ?? [];
}

/** The words that name an app: its name's words of 4 or more characters, its key's of 3 or more. */
export function appWords(app: { key: string; name?: string | null }): Set<string> {
  return new Set([...wordsOf(app.name ?? "").filter((word) => word.length >= 4), ...wordsOf(keyStem(app.key)).filter((word) => word.length >= 3)]);
}

/** The window to bring to the front for the one app the text names, or null. */
export function windowForText(windows: readonly WindowEntry[], text: string): WindowEntry | null {
  const words = new Set(wordsOf(text));
  const candidates = windows.filter((window) => window.app && !window.isSelf && window.verdict !== "blocked" && window.title?.trim());
  const matching = candidates.filter((window) => window.app && [...appWords(window.app)].some((word) => words.has(word)));
  const keys = new Set(matching.map((window) => window.app?.key));
  if (keys.size !== 1) return null;
  return matching.find((window) => !window.minimized) ?? matching[0];
}

interface DoneStep {
  n: number;
  label: string;
  ok: boolean;
  outcome: string;
  said: string;
}

class TaskEnd {
  constructor(readonly report: string) {}
}

let taskRunning = false;

export function isScreenTaskRunning(): boolean {
  return taskRunning;
}

export interface TaskRequest {
  goal: unknown;
  app?: unknown;
  operator: Operator | null;
  screenInput: "auto" | "list" | "picture";
}

/** One `computer_task` call, from the checks of its arguments to the report. */
export async function runScreenTask(request: TaskRequest, deps: OperatorDeps): Promise<string> {
  if (!deps.enabled()) return OFF_TEXT;
  const goal = collapseSpace(typeof request.goal === "string" ? request.goal : "");
  if (!goal) return GOAL_MISSING;
  if (goal.length > TASK_LIMITS.goalChars) return GOAL_TOO_LONG;
  if (taskRunning) return TASK_RUNNING;
  taskRunning = true;
  try {
    const refusal = await deps.chatGate();
    if (refusal !== null) return refusal;
    const app = collapseSpace(typeof request.app === "string" ? request.app : "").slice(0, TASK_LIMITS.appChars) || undefined;
    return await new ScreenTask(goal, app, request, deps).run();
  } finally {
    taskRunning = false;
    deps.setTask(null);
  }
}

class ScreenTask {
  private readonly done: DoneStep[] = [];
  private readonly instructions: string[] = [];
  private readonly recent: string[] = [];
  private progressSteps: { n: number; label: string; ok: boolean }[] = [];
  private phase: TaskPhase = "looking";
  private sameInRow = 0;
  private lastAnswer: string | null = null;
  private unusable = 0;
  private blocked = 0;
  private checks = 0;
  private panelMoves = 0;
  private correction: string | null = null;
  private screen = "";
  /** The picture of the current observation, once taken out of the frame cache. */
  private picture: ChatImage | null = null;
  private pictureFrame: number | null = null;
  private shape!: PromptShape;
  private operator!: Operator;
  private mode: ScreenInputMode = "none";
  private readonly started: number;

  constructor(
    private readonly goal: string,
    private readonly app: string | undefined,
    private readonly request: TaskRequest,
    private readonly deps: OperatorDeps,
  ) {
    this.started = deps.now();
  }

  private get blind(): boolean {
    return this.mode === "list" || this.mode === "none";
  }

  private get usesList(): boolean {
    return this.mode === "list" || this.mode === "picture+list";
  }

  private base(): ReportBase {
    return { goal: this.goal, steps: this.done, blindLabel: this.blind && this.operator ? this.operator.label : null };
  }

  private publish(phase?: TaskPhase): void {
    if (phase) this.phase = phase;
    this.deps.setTask({
      goal: this.goal,
      maxSteps: TASK_LIMITS.actions,
      steps: this.progressSteps.map((step) => ({ ...step })),
      phase: this.phase,
      modelLabel: this.operator.label,
      blind: this.blind,
    });
  }

  async run(): Promise<string> {
    const operator = this.request.operator;
    if (!operator) return CANNOT_SEE;
    this.operator = operator;
    let tree: boolean | null = null;
    if (!(operator.sees && this.request.screenInput === "picture")) tree = await this.deps.treeAvailable();
    this.mode = screenInputMode(this.request.screenInput, operator.sees, () => tree === true);
    if (this.mode === "none") return CANNOT_SEE;
    this.shape = { format: operator.format, blind: this.blind, withList: this.usesList };
    this.publish("looking");
    if (this.blind) this.deps.setNotice(blindNotice(operator.label));
    try {
      await this.start();
      return await this.loop();
    } catch (error) {
      if (error instanceof TaskEnd) return error.report;
      throw error;
    }
  }

  private endWith(reason: EndReason, message: string): never {
    throw new TaskEnd(endReasonReport(this.base(), reason, message));
  }

  private async start(): Promise<void> {
    const first = await this.deps.runStep({ action: "screenshot" }, () => {});
    if (first.endReason) this.endWith(first.endReason, firstLine(first.text));
    if (first.text.startsWith("Error:")) throw new TaskEnd(couldNotStart(this.base(), firstLine(first.text)));
    this.look(first.text, "Before the first step");
    const windows = await this.deps.windows();
    if (!windows) return;
    const ownInFront = windows.some((window) => window.foreground && window.isSelf);
    if (!this.app && !ownInFront) return;
    const target = windowForText(windows, this.app ?? this.goal);
    if (!target || target.foreground) return;
    const focused = await this.deps.runStep({ action: "focus_window", window_id: target.id }, () => {});
    if (focused.endReason) this.endWith(focused.endReason, firstLine(focused.text));
    if (screenPart(focused.text)) this.look(focused.text, "Before the first step");
  }

  /** Keeps the screenshot of an answer as the observation and captions its frame. */
  private look(text: string, caption: string): void {
    const part = screenPart(text);
    if (part) this.screen = part;
    const frame = frameIdIn(text);
    if (frame !== null) this.deps.captionFrame(frame, caption);
  }

  private checkEnds(): void {
    if (this.deps.aborted()) this.endWith("cancelled", CANCELLED_MESSAGE);
    const stop = this.deps.stopMessage();
    if (stop !== null) this.endWith("stopped", stop);
    this.instructions.push(...this.deps.takeInstructions());
  }

  private async loop(): Promise<string> {
    for (;;) {
      this.checkEnds();
      if (this.done.length >= TASK_LIMITS.actions) {
        const check = await this.goalCheck();
        if (check) return finishedByCheck(this.base(), check);
        return stoppedReport(this.base(), TOO_MANY_ACTIONS, [TELL_HOW_FAR]);
      }
      if (this.deps.now() - this.started >= TASK_LIMITS.timeMs) return stoppedReport(this.base(), OUT_OF_TIME, [TELL_HOW_FAR]);

      const picture = this.blind ? null : this.takePicture();
      const list = await this.readList();

      this.publish("deciding");
      const said = await this.ask(picture, list);
      const parsed = parseOperatorAnswer(said, this.operator.format);
      const answer = parsed.ok ? parsed.answer : null;
      const misplacedElement = answer?.kind === "steps" && !list && answer.steps.some((step) => step.element !== undefined);
      if (!answer || misplacedElement) {
        this.unusable += 1;
        if (this.unusable >= TASK_LIMITS.unusableInRow) return stoppedReport(this.base(), unusableHead(this.operator.label));
        this.correction = parsed.ok ? ELEMENT_CORRECTION : unusableCorrection(parsed.error);
        continue;
      }
      this.unusable = 0;
      this.correction = null;
      if (answer.kind === "done") return finishedByOperator(this.base(), answer.summary);
      if (answer.kind === "ask") return askReport(this.base(), answer.question);

      const repeated = await this.repetition(answer.steps);
      if (repeated) return repeated;
      await this.act(answer.steps, said.length > 600 ? JSON.stringify({ thought: answer.thought }) : said);
    }
  }

  private takePicture(): ChatImage | null {
    const frame = frameIdIn(this.screen);
    if (frame === null) return null;
    if (frame !== this.pictureFrame) {
      this.pictureFrame = frame;
      this.picture = this.deps.takeFrame(frame);
    }
    return this.picture;
  }

  private async readList(): Promise<string | null> {
    if (!this.usesList || !this.deps.allowedForeground()) return null;
    this.publish("looking");
    const read = await this.deps.runStep({ action: "read_tree" }, () => {});
    if (read.endReason) this.endWith(read.endReason, firstLine(read.text));
    if (read.text.startsWith("Error:")) return null;
    return read.text.length > TASK_LIMITS.listChars ? `${read.text.slice(0, TASK_LIMITS.listChars)}\n(list cut)` : read.text;
  }

  private async ask(picture: ChatImage | null, list: string | null): Promise<string> {
    const messages = turnMessages({
      system: operatorSystemPrompt(this.shape),
      goal: this.goal,
      app: this.app,
      instructions: this.instructions,
      done: this.done,
      screen: this.screen,
      list,
      picture,
      blind: this.blind,
      correction: this.correction,
    });
    try {
      return await this.deps.complete(this.operator.model, messages, {
        jsonSchema: operatorSchema(this.shape),
        thinking: false,
        maxTokens: TASK_LIMITS.operatorTokens,
        temperature: this.operator.format === "holo" ? 0.8 : 0,
      });
    } catch {
      this.checkEnds();
      throw new TaskEnd(stoppedReport(this.base(), noAnswerHead(this.operator.label)));
    }
  }

  /** The goal check's summary when it finds the goal reached, else null. */
  private async goalCheck(): Promise<string | null> {
    if (this.checks >= TASK_LIMITS.goalChecks || !this.done.some((step) => step.ok)) return null;
    this.checks += 1;
    const picture = this.operator.sees && !this.blind ? this.takePicture() : null;
    try {
      const raw = await this.deps.complete(this.operator.model, judgeMessages(this.goal, this.done.map((step) => step.outcome), this.screen, picture), {
        jsonSchema: JUDGE_SCHEMA,
        thinking: false,
        maxTokens: TASK_LIMITS.judgeTokens,
        temperature: 0,
      });
      const verdict = readJudgeAnswer(raw);
      return verdict.reached ? verdict.summary || "The screen shows that the goal is reached." : null;
    } catch {
      this.checkEnds();
      return null;
    }
  }

  private async repetition(steps: readonly ToolArgs[]): Promise<string | null> {
    const signature = JSON.stringify(steps);
    this.sameInRow = signature === this.lastAnswer ? this.sameInRow + 1 : 1;
    this.lastAnswer = signature;
    this.recent.push(signature);
    if (this.recent.length > TASK_LIMITS.sameWindow) this.recent.shift();
    if (this.sameInRow >= TASK_LIMITS.sameInRow) return stoppedReport(this.base(), SAME_ACTION, [TELL_HOW_FAR]);
    if (this.sameInRow === 2) {
      const check = await this.goalCheck();
      if (check) return finishedByCheck(this.base(), check);
    }
    if (this.recent.filter((known) => known === signature).length >= TASK_LIMITS.sameWithin) {
      const check = await this.goalCheck();
      if (check) return finishedByCheck(this.base(), check);
      return stoppedReport(this.base(), KEPT_REPEATING, [MAYBE_REACHED]);
    }
    return null;
  }

  private async act(steps: readonly ToolArgs[], said: string): Promise<void> {
    let picture = false;
    for (const step of steps) {
      const n = this.done.length + 1;
      let label = stepLabel(step);
      const shown = { n, label, ok: true };
      this.progressSteps.push(shown);
      this.publish("acting");
      this.deps.note(`Step ${n}: ${label}.`);
      const outcome = await this.deps.runStep(step, () => {
        label = `${label} (not run: Velto AI paused first)`;
        shown.label = label;
        this.publish();
        this.deps.note(`Step ${n} did not run: Velto AI paused before it.`);
      });
      if (outcome.panelMoved && this.panelMoves < TASK_LIMITS.panelMoves) {
        this.panelMoves += 1;
        this.progressSteps = this.progressSteps.filter((entry) => entry !== shown);
        this.recent.length = 0;
        this.lastAnswer = null;
        this.sameInRow = 0;
        this.correction = PANEL_CORRECTION;
        this.look(outcome.text, "After the panel moved out of the way");
        this.publish();
        return;
      }
      const failed = outcome.text.startsWith("Error:") || outcome.endReason !== null;
      let line = cutText(firstLine(outcome.text), 200);
      if (outcome.endReason === "blocked") line += BLOCKED_SUFFIX;
      this.done.push({ n, label, ok: !failed, outcome: line, said });
      shown.ok = !failed;
      this.publish();
      if (screenPart(outcome.text)) {
        picture = true;
        this.look(outcome.text, `Step ${n}: ${label}`);
      }
      if (outcome.endReason) {
        if (outcome.endReason === "blocked") this.blocked += 1;
        if (outcome.endReason !== "blocked" || this.blocked >= TASK_LIMITS.blockedSteps) this.endWith(outcome.endReason, firstLine(outcome.text));
      }
      if (failed) break;
    }
    if (picture) return;
    this.publish("looking");
    const shot = await this.deps.runStep({ action: "screenshot" }, () => {});
    if (shot.endReason) this.endWith(shot.endReason, firstLine(shot.text));
    if (shot.text.startsWith("Error:")) throw new TaskEnd(stoppedReport(this.base(), SCREEN_UNREADABLE));
    this.look(shot.text, `Step ${this.done.length}: ${this.done[this.done.length - 1]?.label ?? "Look at the screen"}`);
  }
}
