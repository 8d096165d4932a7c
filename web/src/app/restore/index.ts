// The start-up restore gate's registration point.
export { registerStartupRestore, runStartupRestore, hasStartupRestore, useRestoreGateStore, type StartupRestore } from "./restore_gate";
