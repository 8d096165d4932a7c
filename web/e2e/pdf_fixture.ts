// A PDF written by hand for the browser cases: one page per entry of `pages`,
// each a list of text lines, with the cross-reference offsets computed as it
// is written. The default is two pages: "Hello" and "PDF world" on the
// first, "Second page" on the second.
export function handWrittenPdf(pages: string[][] = [["Hello", "PDF world"], ["Second page"]]): Buffer {
  const escape = (text: string) => text.replace(/[\\()]/g, (c) => `\\${c}`);
  const contents = pages.map((lines) => lines.map((line, i) => `BT /F1 18 Tf 72 ${720 - 30 * i} Td (${escape(line)}) Tj ET`).join(" "));
  const pageIds = pages.map((_, i) => 4 + i);
  const contentId = (i: number) => 4 + pages.length + i;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(" ")}] /Count ${pages.length} >>`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ...pages.map((_, i) => `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentId(i)} 0 R >>`),
    ...contents.map((content) => `<< /Length ${content.length} >>\nstream\n${content}\nendstream`),
  ];
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}
