// Questions a running workflow asks the user (its user_input steps). The
// runner waits on the answer; the workflow view shows the open questions and
// answers or cancels them. A stop of the run, or the chat going away, answers
// null, which fails the step as cancelled.
import { create } from "zustand";

export interface WorkflowQuestion {
  id: string;
  conversationId: string | null;
  workflowName: string;
  prompt: string;
  askedAt: number;
}

interface WorkflowQuestionState {
  questions: WorkflowQuestion[];
}

export const useWorkflowQuestionStore = create<WorkflowQuestionState>()(() => ({ questions: [] }));

const waiting = new Map<string, (answer: string | null) => void>();
let counter = 0;

function settle(id: string, answer: string | null): void {
  const resolve = waiting.get(id);
  waiting.delete(id);
  useWorkflowQuestionStore.setState((state) => ({ questions: state.questions.filter((q) => q.id !== id) }));
  resolve?.(answer);
}

/** Shows the question and waits for the user's answer; null when cancelled or stopped. */
export function askWorkflowUser(
  question: { conversationId?: string | null; workflowName: string; prompt: string },
  signal?: AbortSignal,
): Promise<string | null> {
  if (signal?.aborted) return Promise.resolve(null);
  counter += 1;
  const id = `wfq-${Date.now().toString(36)}-${counter}`;
  return new Promise((resolve) => {
    const onAbort = () => settle(id, null);
    waiting.set(id, (answer) => {
      signal?.removeEventListener("abort", onAbort);
      resolve(answer);
    });
    signal?.addEventListener("abort", onAbort, { once: true });
    const entry: WorkflowQuestion = {
      id,
      conversationId: question.conversationId ?? null,
      workflowName: question.workflowName,
      prompt: question.prompt,
      askedAt: Date.now(),
    };
    useWorkflowQuestionStore.setState((state) => ({ questions: [...state.questions, entry] }));
  });
}

/** The user's answer; null cancels the step. */
export function answerWorkflowQuestion(id: string, answer: string | null): void {
  if (waiting.has(id)) settle(id, answer);
}

/** The oldest open question of a conversation (or of runs without one, for null). */
export function openWorkflowQuestion(questions: readonly WorkflowQuestion[], conversationId: string | null): WorkflowQuestion | null {
  return questions.find((q) => q.conversationId === conversationId) ?? null;
}

/** Cancels every open question of a conversation. */
export function cancelWorkflowQuestions(conversationId: string): void {
  for (const q of useWorkflowQuestionStore.getState().questions) {
    if (q.conversationId === conversationId) settle(q.id, null);
  }
}
