// The Flashcard maker's "Download CSV": one quoted row per question and answer.
export function flashcardCsv(answer: string): string {
  const rows: string[] = ["Front,Back"];
  let question: string | null = null;
  for (const raw of answer.split(/\r?\n/)) {
    const line = raw.replace(/\*\*/g, "").trim();
    const q = /^(?:\d+[.)]\s*)?(?:Q|Question)\s*[:.]\s*(.*)$/i.exec(line);
    const a = /^(?:\d+[.)]\s*)?(?:A|Answer)\s*[:.]\s*(.*)$/i.exec(line);
    if (q) question = q[1].trim();
    else if (a && question !== null) {
      const quote = (text: string) => `"${text.replace(/"/g, '""')}"`;
      rows.push(`${quote(question)},${quote(a[1].trim())}`);
      question = null;
    }
  }
  return rows.join("\n");
}
