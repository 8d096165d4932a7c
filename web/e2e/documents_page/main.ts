// Test-only page: the interface's document reading on the window, for the
// browser test that extracts PDF and DOCX files in Chromium. Never shipped.
import { chunkText, extractText } from "../../src/documents";

(window as unknown as { __veltoDocuments: unknown }).__veltoDocuments = { extractText, chunkText };
