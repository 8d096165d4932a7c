// The Veltites view in the real browser host against the cloud stand-in:
// the list (with one bot that cannot be read), hiring and editing, a job saved
// from a machine in Tokyo, "Run now" and the inbox.
import { expect, test } from "./fixtures";
import { keyringAvailable, openCloudApp, type CloudApp } from "./cloud_session";

const PENNY = {
  id: "c1",
  name: "Penny",
  color: "gold",
  emoji: "🧾",
  personality: "Wise",
  traits: ["Nerdy"],
  description: "Keeps my receipts",
  instructions: "",
  web: true,
  notes: [],
  starters: [],
  mcpServerIds: [],
};

const ROUTES = {
  "GET /api/library": [{ body: { items: [{ kind: "bots", id: "c1" }, { kind: "bots", id: "c-broken" }, { kind: "notes", id: "n1" }] } }],
  "GET /api/library/bots/c1": [{ body: PENNY }],
  "GET /api/library/bots/c-broken": [{ status: 500, body: { error: "storage hiccup" } }],
  "PUT /api/library/bots/*": [{ body: { ok: true } }],
  "GET /api/tasks": [{ body: { jobs: [{ id: "j1", bot: "c1", task: "Sum up receipts", sched: { kind: "weekly", time: "09:30", dow: 5 }, web: true, agent: true, enabled: false }] } }],
  "PUT /api/tasks/*": [{ body: { job: {} } }],
  "POST /api/tasks/*": [{ body: { ok: true } }],
  "GET /api/inbox": [{ body: { items: [{ id: "i1", bot: "c1", at: "2026-03-02T08:00:00Z", text: "Three receipts this week.", read: false }] } }],
  "POST /api/inbox/read": [{ body: { ok: true } }],
};

test.describe("Veltites", () => {
  test.skip(!keyringAvailable, "needs dbus and gnome-keyring");
  test.describe.configure({ timeout: 120_000 });
  test.use({ timezoneId: "Asia/Tokyo" });

  let app: CloudApp | undefined;
  test.afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  test("lists, edits and saves a Veltite, saves a job with the time zone, runs it and reads the inbox", async ({ velto, page }) => {
    app = await openCloudApp(velto, page, { signedIn: true, routes: ROUTES, settings: { appMode: "cloud" } });
    await page.locator("[data-kh-header] [data-kh-nav=veltites]").click();
    const view = page.locator("[data-kh-view=VeltitesView]");
    await expect(view.locator("h2")).toHaveText("Penny");
    await expect(view.locator("[data-kh-veltite]")).toHaveCount(1);
    await expect(view.locator("[data-kh-job=j1]")).toContainText("Weekly, Fri 09:30 · checks the web · research mode · paused");

    // Edit: a new trait and a note, then save; the stand-in sees the PUT body.
    await view.getByRole("button", { name: "Edit Veltite" }).click();
    const editor = page.locator("[data-kh-veltite-editor]");
    await expect(page.getByText("Edit Veltite", { exact: true })).toBeVisible();
    await editor.getByRole("button", { name: "Funny", exact: true }).click();
    await editor.getByPlaceholder("For example: I have a nursing exam on Friday").fill("Files taxes   in April");
    await editor.getByPlaceholder("For example: I have a nursing exam on Friday").press("Enter");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await expect(editor).toBeHidden();
    await expect.poll(() => app!.cloudRequests("/api/library/bots/c1").filter((request) => request.method === "PUT").length).toBe(1);
    const saved = JSON.parse(app.cloudRequests("/api/library/bots/c1").find((request) => request.method === "PUT")!.body);
    expect(saved).toMatchObject({ id: "c1", name: "Penny", traits: ["Nerdy", "Funny"], notes: ["Files taxes in April"] });

    // A new job carries the page's time zone.
    await view.getByRole("button", { name: "+ New job" }).click();
    const dialog = page.locator("[data-kh-job-dialog]");
    await dialog.getByPlaceholder("Find the day's top 3 industry headlines and summarise them in two sentences each.").fill("Check the exchange rate");
    await dialog.getByLabel("Schedule").selectOption({ label: "Every few hours" });
    await dialog.getByLabel("Interval").selectOption({ label: "Every 6h" });
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await expect(dialog).toBeHidden();
    const put = app.cloudRequests(/^\/api\/tasks\/c[0-9a-z]+$/).find((request) => request.method === "PUT")!;
    expect(JSON.parse(put.body)).toMatchObject({ bot: "c1", task: "Check the exchange rate", sched: { kind: "hourly", every: 6 }, tz: "Asia/Tokyo" });

    await view.locator("[data-kh-job=j1]").getByRole("button", { name: "Run now" }).click();
    await expect.poll(() => app!.cloudRequests("/api/tasks/j1/run").map((request) => request.method)).toEqual(["POST"]);

    await view.getByRole("tab", { name: "Inbox (1)" }).click();
    await expect(view.locator("[data-kh-inbox-item=i1]")).toContainText("Three receipts this week.");
    await view.getByRole("button", { name: "Mark all read" }).click();
    await expect.poll(() => app!.cloudRequests("/api/inbox/read").length).toBe(1);
  });
  test("Chat opens a conversation with the picked model whose system prompt names the Veltite", async ({ velto, page }) => {
    app = await openCloudApp(velto, page, {
      signedIn: true,
      routes: { ...ROUTES, "GET /api/inference/v1/models": [{ body: { object: "list", data: [{ id: "velto-flash", object: "model", contextLength: 32768 }] } }] },
      settings: { appMode: "cloud" },
      extraStorage: { "kh-providers": { state: { providers: { "re-durer": { enabled: true } } }, version: 2 } },
    });
    await page.locator("[data-kh-header]").getByRole("button", { name: "Chat", exact: true }).click();
    const picker = page.locator("[data-kh-model-picker]");
    await picker.locator("button[aria-haspopup=listbox]").click();
    await picker.locator('[data-model="re-durer::velto-flash"]').click({ timeout: 20_000 });
    await page.locator("[data-kh-header] [data-kh-nav=veltites]").click();
    const view = page.locator("[data-kh-view=VeltitesView]");
    await expect(view.locator("h2")).toHaveText("Penny");
    await view.getByRole("button", { name: "Chat", exact: true }).click();
    await expect(page.getByTestId("chat-view")).toBeVisible();
    // The conversation as the chat store keeps it in the page's database.
    const stored = () =>
      page.evaluate(async () => {
        const db = await new Promise<IDBDatabase>((resolve, reject) => {
          const request = indexedDB.open("velto-ai-store");
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        });
        const text = await new Promise<unknown>((resolve, reject) => {
          const request = db.transaction("kv", "readonly").objectStore("kv").get("chat-conversations");
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        });
        db.close();
        const conversations = (typeof text === "string" ? JSON.parse(text) : { state: { conversations: [] } }).state.conversations as Array<Record<string, unknown>>;
        return conversations.find((conversation) => conversation.veltiteId === "c1") ?? null;
      });
    await expect.poll(stored, { timeout: 15_000 }).not.toBeNull();
    const conversation = (await stored())!;
    expect(conversation).toMatchObject({ model: "re-durer::velto-flash", mode: "kh" });
    expect(conversation.systemPrompt).toContain('You are "Penny", a Veltite: a small, loyal helper made by Velto');
    expect(conversation.systemPrompt).toContain("Your job: Keeps my receipts.");
  });
});
