// Inputs of the Create view: image intake, files and folders, the list of
// images one edit runs over, and the reference strip.
export { acceptFiles, intakeMessage, imageTypeOf, LIST_LIMIT, UNSUPPORTED_TYPE_TEXT, LIST_FULL_TEXT } from "./accept_files";
export { filesFromDrop, filesFromPicker } from "./folder_files";
export { intakeImage, uploadCloudInputs, UNDECODABLE_TEXT } from "./image_intake";
export { addImagesToList, removeFromList, clearList, modeTakesList, shouldRunAsList, maskPerImageText, loadAsSource } from "./batch_list";
export { runBatch, throttleWaitMs, type BatchOutcome, type StepAnswer, type CloudStop, type BatchStop } from "./batch_runner";
export { runBatchList, cancelBatch, isBatchRunning, type CloudStopSource } from "./run_list";
export { batchSummary } from "./batch_summary";
export { createPaceLimiter, cloudPaceLimit, PACE_WAIT_TEXT } from "./pace_limiter";
export { listLine, listCostLine, runLines } from "./list_texts";
export { stripText, referenceLimit, NOT_SENT_TITLE } from "./reference_rules";
export { acceptIntoStage, pickGalleryImage, dropOnSource, pickedForSource, galleryItemAsSource, draggedGalleryId } from "./drops";
export { BatchListPanel } from "./BatchListPanel";
export { ReferenceStrip, addReferenceFiles } from "./ReferenceStrip";
