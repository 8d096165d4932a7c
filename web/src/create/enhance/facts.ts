// What a rewrite leaves on the results: the prompt to render and, after an
// improvement that passes the safety check, the prompt as typed and who
// rewrote it; after a failure only the mark.
import { withTriggerWord } from "../../characters/character_files";
import { checkPromptSafety } from "../../cloud/safety";
import type { EnhancerAnswer } from "../catalogue/enhancer";
import type { CreateState } from "../create_store";
import type { PromptRewrite } from "../run/hooks";

export function factsFromAnswer(
  prompt: string,
  answer: EnhancerAnswer,
  rewrittenBy: string,
  state: Pick<CreateState, "selectedCharacter">,
): PromptRewrite {
  if (answer.kind === "unchanged") return { prompt };
  if (answer.kind === "failed") return { prompt, improveFailed: true };
  if (checkPromptSafety(answer.prompt).blocked) {
    console.warn("[create] the rewritten prompt did not pass the safety check; the prompt is used as written");
    return { prompt, improveFailed: true };
  }
  // A character's trigger word summons its LoRA: the rewrite must keep it in front.
  const improved = state.selectedCharacter ? withTriggerWord(answer.prompt, state.selectedCharacter) : answer.prompt;
  return { prompt: improved, promptOriginal: prompt, rewrittenBy };
}
