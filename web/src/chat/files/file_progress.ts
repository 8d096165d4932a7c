// How a file's builder tells the chat where it is: one short status line at a
// time ("Drawing frames 12 / 90", say).
export type FileProgress = (status: string) => void;
