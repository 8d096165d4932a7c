// The chat view: landing, conversation, composer and header, filling the
// shell's "chatView" slot.
import { fillSlot } from "../../app/shell/slots";
import { ChatView } from "./ChatView";

export { ChatView } from "./ChatView";
export { Composer, type ComposerProps } from "./Composer";
export { MessageList } from "./MessageList";
export { Markdown } from "./Markdown";
export { CodingSurface, HtmlPreview } from "./CodingSurface";
export { convertEmoticons, convertWhileTyping, EMOTICONS } from "./emoticons";
export { isRefusalText, isRefusalMessage } from "./refusal";
export { CONTEXT_CHOICES, CONTEXT_RELOADED_EVENT } from "./context_choice";
export { WELCOME_SEEN_KEY, PREFILL_EVENT } from "./Landing";

fillSlot("chatView", ChatView);
