// Connects the shell to the stores other parts of the interface own.
export {};
