// The open question of a running workflow in a chat: its prompt, a field for
// the answer, and Cancel, which fails the step that asked.
import { useEffect, useId, useState } from "react";
import { answerWorkflowQuestion, openWorkflowQuestion, useWorkflowQuestionStore } from "./workflow_questions";

export function WorkflowQuestionCard({ conversationId }: { conversationId: string | null }) {
  const question = useWorkflowQuestionStore((s) => openWorkflowQuestion(s.questions, conversationId));
  const [text, setText] = useState("");
  const fieldId = useId();
  useEffect(() => setText(""), [question?.id]);
  if (!question) return null;
  return (
    <form
      aria-label={`Workflow "${question.workflowName}" asks`}
      className="mx-4 mb-2 flex flex-col gap-2 rounded-lg border border-white/10 px-3 py-2"
      onSubmit={(event) => {
        event.preventDefault();
        answerWorkflowQuestion(question.id, text);
      }}
    >
      <span className="text-xs opacity-70">Workflow "{question.workflowName}" asks:</span>
      <label htmlFor={fieldId} className="text-sm">
        {question.prompt}
      </label>
      <div className="flex gap-2">
        <input id={fieldId} className="kh-control min-w-0 flex-1 px-2 py-1" value={text} autoFocus onChange={(event) => setText(event.target.value)} />
        <button type="submit" className="kh-dialog-btn kh-primary">
          Answer
        </button>
        <button type="button" className="kh-dialog-btn kh-dialog-btn-secondary" onClick={() => answerWorkflowQuestion(question.id, null)}>
          Cancel
        </button>
      </div>
    </form>
  );
}
