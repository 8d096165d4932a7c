// Vite turns a "?worker" import into a constructor of a bundled module worker.
declare module "pdfjs-dist/build/pdf.worker.min.mjs?worker" {
  const PdfWorker: { new (): Worker };
  export default PdfWorker;
}
