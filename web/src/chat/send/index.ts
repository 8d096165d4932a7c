// The chat send pipeline: the rules a turn follows from the composer to the
// stored answer.
export * from "./answer_stream";
export * from "./attachment_budget";
export * from "./cloud_addendum";
export * from "./frame_writer";
export * from "./local_files_hint";
export * from "./overflow_budget";
export * from "./prompt_parts";
export * from "./turn_texts";
