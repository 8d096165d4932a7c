// Makes a model file the active chat model of the local OpenAI-compatible
// provider: the engine lists a file under its file name, and the model key is
// the provider id, "::" and that name.
export const LOCAL_OPENAI_PROVIDER = "openai";

export function modelNameOfFile(filename: string): string {
  return filename.split(/[\\/]/).pop() ?? filename;
}

export function localModelKey(filename: string): string {
  return `${LOCAL_OPENAI_PROVIDER}::${modelNameOfFile(filename)}`;
}

export async function activateModelFile({
  filename,
  refresh,
  activate,
}: {
  filename: string;
  refresh: () => unknown | Promise<unknown>;
  activate: (key: string) => unknown | Promise<unknown>;
}): Promise<string> {
  const key = localModelKey(filename);
  await refresh();
  await activate(key);
  return key;
}
