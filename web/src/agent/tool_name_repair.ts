// Tool names as models write them: an exact name wins, else the one
// registered name equal to it without a "functions."-style prefix, ignoring
// ASCII case and reading "-" and blanks as "_".

function canonical(name: string): string {
  return name
    .replace(/^(functions|tools|tool)\./i, "")
    .replace(/[-\s]/g, "_")
    .replace(/[A-Z]/g, (c) => c.toLowerCase());
}

export function repairToolName(name: string, registered: Iterable<string>): string {
  const names = [...registered];
  if (names.includes(name)) return name;
  const wanted = canonical(name.trim());
  const matches = names.filter((candidate) => canonical(candidate) === wanted);
  return matches.length === 1 ? matches[0] : name;
}
