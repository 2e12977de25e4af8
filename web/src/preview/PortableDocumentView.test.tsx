import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { cleanup, render, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { MemoryStoreFile } from "../preferences/testStore";
import { NO_TEXT_NOTICE } from "./documentBlocks";
import { PortableDocumentView } from "./PortableDocumentView";

const environment = { openStore: new MemoryStoreFile().opener(), browserLanguages: () => ["en-US"], systemLocale: async () => "en_US" };
const work = mkdtempSync(join(tmpdir(), "mrv-document-view-"));
const files: Record<string, Buffer> = {};
let server: Server;
let base = "";

beforeAll(async () => {
  writeFileSync(join(work, "in.md"), "A *Word* preview paragraph.\n");
  execFileSync("pandoc", [join(work, "in.md"), "-o", join(work, "out.docx")]);
  files["/report.docx"] = readFileSync(join(work, "out.docx"));
  files["/notes.md"] = Buffer.from('# Notes\n<script>window.__pwned=1</script><img src=x onerror="window.__pwned=1">\nPlain words.\n');
  files["/empty.txt"] = Buffer.alloc(0);
  server = createServer((req, res) => {
    const body = files[req.url ?? ""];
    if (!body) return void res.writeHead(404).end();
    res.writeHead(200).end(body);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(async () => {
  await new Promise<void>((r) => server.close(() => r()));
  rmSync(work, { recursive: true, force: true });
});
afterEach(cleanup);

const show = (name: string, format: string, onReady = vi.fn()) => {
  const view = render(
    <LanguageProvider environment={environment}>
      <PortableDocumentView src={`${base}${name}`} format={format} label="After" onReady={onReady} />
    </LanguageProvider>,
  );
  return { ...view, onReady, root: () => view.container.querySelector(".portable-document") as HTMLElement };
};

describe("PortableDocumentView", () => {
  it("shows a DOCX's text as pages and reports ready", async () => {
    const { root, onReady, container } = show("/report.docx", "docx");
    expect(root().dataset.renderState).toBe("loading");
    await waitFor(() => expect(root().dataset.renderState).toBe("ready"), { timeout: 5000 });
    const host = container.querySelector(".portable-word-container .portable-word")!;
    expect(host.shadowRoot!.textContent).toContain("A Word preview paragraph.");
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(container.textContent).toContain("Document preview");
  });

  it("shows a Markdown file's script and handlers as text and runs nothing", async () => {
    const { root, container } = show("/notes.md", "md");
    await waitFor(() => expect(root().dataset.renderState).toBe("ready"));
    const text = container.querySelector(".portable-document-content pre")!;
    expect(text.textContent).toContain("<script>window.__pwned=1</script>");
    expect(container.querySelectorAll("script, .portable-document-content img")).toHaveLength(0);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
    expect(container.textContent).toContain("Text preview");
  });

  it("shows the OCR notice for an empty text and a failure in its status paragraph", async () => {
    const empty = show("/empty.txt", "txt");
    await waitFor(() => expect(empty.root().dataset.renderState).toBe("ready"));
    expect(empty.container.querySelector("[role=status]")!.textContent).toBe(NO_TEXT_NOTICE);
    cleanup();
    const missing = show("/gone.txt", "txt");
    await waitFor(() => expect(missing.root().dataset.renderState).toBe("error"));
    expect(missing.container.querySelector(".portable-document-status")!.textContent).toBe("Could not read this document.");
    expect(missing.onReady).not.toHaveBeenCalled();
  });
});
