// The cloud's media catalogue: classic and studio models, option schemas,
// selection rules and prices.
export * from "./types";
export * from "./default_models";
export * from "./studio_models";
export * from "./schemas";
export * from "./store";
export * from "./studio";
export * from "./selection";
export {
  runCredits,
  lengthPrice,
  lengthCredits,
  shortCount,
  modelCostHint,
} from "./prices";
