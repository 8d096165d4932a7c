// The run lanes: which lane a model runs in, and the local lane that lets one
// local generation run at a time.
export { currentLaneFacts, isLoopbackBaseUrl, laneOfModel, type LaneFacts } from "./lane_facts";
export {
  hasQueuedRuns,
  isConversationQueued,
  laneHolderConversation,
  queuePosition,
  resetLaneForTests,
  runInLane,
  subscribeLane,
  type LaneContext,
  type LaneOutcome,
  type LaneRequest,
} from "./run_lane";
