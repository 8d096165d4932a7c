// Puts computer control's overlay into the shell and gives the computer_task
// tool its screen operator.
import { fillSlot } from "../../app/shell/slots";
import { useModelStore } from "../../models/model_store";
import type { ComputerRun } from "../executor_state";
import { runComputerTask } from "../operator_task";
import { provideComputerTaskRunner } from "../tools";
import { ComputerOverlay } from "./ComputerOverlay";

fillSlot("overlays", ComputerOverlay);
provideComputerTaskRunner((args, run: ComputerRun) => runComputerTask(args, run, run.model ?? useModelStore.getState().activeModel ?? undefined));
