// Reading a dropped file's text: PDF through pdf.js (its parser in a web
// worker), DOCX through mammoth's raw text, everything else as text.
export function extractionError(name: string, error: unknown): Error {
  const detail = error instanceof Error ? error.message : String(error);
  return new Error(`Failed to extract text from "${name}": ${detail}`);
}

export function fileExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
}

let pdfWorker: Worker | null = null;

async function pdfText(data: ArrayBuffer): Promise<string> {
  const pdfjs = await import("pdfjs-dist");
  if (!pdfWorker && typeof Worker !== "undefined") {
    const { default: PdfWorker } = await import("pdfjs-dist/build/pdf.worker.min.mjs?worker");
    pdfWorker = new PdfWorker();
    pdfjs.GlobalWorkerOptions.workerPort = pdfWorker;
  }
  const document = await pdfjs.getDocument({ data: new Uint8Array(data) }).promise;
  try {
    const pages: string[] = [];
    for (let number = 1; number <= document.numPages; number++) {
      const page = await document.getPage(number);
      const content = await page.getTextContent();
      pages.push(content.items.map((item) => ("str" in item ? item.str : "")).join(" "));
    }
    return pages.join("\n\n");
  } finally {
    void document.destroy();
  }
}

async function docxText(data: ArrayBuffer): Promise<string> {
  const mammoth = await import("mammoth");
  // The browser build reads `arrayBuffer`, the Node build (tests) `buffer`.
  const input = { arrayBuffer: data, buffer: new Uint8Array(data) } as unknown as { arrayBuffer: ArrayBuffer };
  const result = await mammoth.extractRawText(input);
  return result.value;
}

export async function extractText(file: File): Promise<string> {
  try {
    switch (fileExtension(file.name)) {
      case "pdf":
        return await pdfText(await file.arrayBuffer());
      case "docx":
        return await docxText(await file.arrayBuffer());
      default:
        return await file.text();
    }
  } catch (error) {
    throw extractionError(file.name, error);
  }
}
