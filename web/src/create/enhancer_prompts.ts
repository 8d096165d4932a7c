// The system prompts of the Qwen-Image 2.1 prompt enhancer, in the edition
// that ComfyUI's workflow templates ship: QWEN_PE_T2I_SYSTEM_PROMPT (a new
// picture) and QWEN_PE_I2I_SYSTEM_PROMPT (an edit). The Create view sends them
// to its ComfyUI enhancer, and the build embeds this file into the program,
// whose Mac enhancer reads them from here.
//
// Each prompt is one line of its own:
//   export const QWEN_PE_T2I_SYSTEM_PROMPT = "<the text as a JSON string>";
// with every character outside ASCII written as a \u escape, so the line
// parses the same in TypeScript and as JSON.
//
// The official texts are not in this checkout. A prompt missing here makes
// its mode answer "The system prompt of the prompt enhancer is missing from
// this build." Never put a text of our own in their place.
export {};
