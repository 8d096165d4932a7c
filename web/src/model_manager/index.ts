// The Models view ("the Model Manager"): opening it on a tab, a category and
// a model, and the link texts that send the user there get.
export { openModelManagerAt, openModelManagerLater, openStoredModelManagerRequest, useModelManagerFocus } from "./focus";
export { ModelManagerLink } from "./ModelManagerLink";
export { modelManagerTarget, type ManagerTarget, type ManagerTab } from "./target";
export { CATEGORIES, type CategoryId } from "./categories";
