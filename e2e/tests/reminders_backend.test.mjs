// Reminders from outside, against serve mode and the stand-in backend: a reminder that came due
// while the app was closed is in the backend only (a fresh profile), and at sign-in it is loaded,
// returns at once, brings its thread back to the inbox and is written back as returned; archiving
// a thread that waits for an answer ends its automatic reminder.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer, backendClient, freePort, userWithMailbox } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-reminders-012345";
const SHOTS = process.env.PARVEL_SCREENSHOTS;
const EMAIL = "noor@example.nl";
const PASSWORD = "lang-genoeg-3";

let backend;
let app;
let browser;
let profile;
let page;
let token;

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);

before(async () => {
  const port = await freePort();
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", `http://127.0.0.1:${port}`,
     "--import-seconds", "1", "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-reminders-"));
  app = await startServer("parvel", ["serve", "--port", String(port), "--profile", profile, "--backend", backend.address]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test("a reminder due while the app was closed comes back at sign-in on a fresh profile", async () => {
  const { token: signedIn, connectionId } = await userWithMailbox(api, EMAIL, PASSWORD, "noor@gmail.com");
  token = signedIn;
  const [thread, waitingThread] = await (await api("GET", `/mail/threads?provider=gmail&folder=inbox&limit=2&connectionId=${connectionId}`, { token })).json();
  await api("POST", `/mail/threads/${encodeURIComponent(thread.id)}/archive`, { token });
  // The user answered the second thread last: it waits for the other side.
  const sent = await api("POST", `/mail/send?provider=gmail&connectionId=${connectionId}`, {
    token,
    body: {
      to: [waitingThread.participants.find((p) => p.email !== "noor@gmail.com")], cc: [], bcc: [],
      subject: `Re: ${waitingThread.subject}`, bodyHtml: "<p>Graag vóór vrijdag.</p>",
      bodyText: "Graag vóór vrijdag.", inReplyToMailId: waitingThread.mailIds.at(-1),
      forwardSourceMailId: null, mode: "now", scheduledAt: null, attachments: [],
    },
  });
  assert.equal(sent.status, 200, await sent.text());
  const hourAgo = new Date(Date.now() - 3_600_000).toISOString();
  const reminder = {
    id: "rem-1765800000000", targetType: "thread", targetId: thread.id, returnAt: hourAgo,
    condition: "ifNoReply", source: "manual", createdAt: hourAgo, cancelledAt: null,
    cancelReason: null, autoDraftId: null, reminderText: "morgen 9u", state: "pending",
  };
  const waiting = {
    ...reminder, id: `auto-${waitingThread.id}-1765800000001`, targetId: waitingThread.id,
    source: "auto", confidence: 80, reminderText: null,
    returnAt: new Date(Date.now() + 2 * 86_400_000).toISOString(),
  };
  await control("PUT", `/reminders?email=${encodeURIComponent(EMAIL)}`, { reminder });
  await control("PUT", `/reminders?email=${encodeURIComponent(EMAIL)}`, { reminder: waiting });
  await control("DELETE", "/requests");

  ({ page } = await openPage(browser, app.address));
  await page.waitForSelector(".signin-card");
  await page.fill('[data-bind="signin.email"]', EMAIL);
  await page.fill('[data-bind="signin.password"]', PASSWORD);
  await page.click(".signin-submit");
  await page.waitForSelector(".app-shell");
  await page.waitForFunction(
    (wanted) => [...document.querySelectorAll(".toast-message")].some((t) => t.textContent === wanted),
    "Reminder terug: morgen 9u",
  );
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, "reminder-returned.png") });

  // Written back as returned, and the thread asked back to the inbox.
  const stored = await onServer(reminder.id, "returned");
  assert.equal(stored.state, "returned");
  assert.equal(stored.reminderText, "morgen 9u");
  const log = await control("GET", "/requests");
  const paths = log.map((r) => `${r.method} ${r.path}`);
  assert.ok(paths.includes("GET /reminders"), paths.join("\n"));
  assert.ok(paths.includes(`POST /mail/threads/${encodeURIComponent(thread.id)}/restore`), paths.join("\n"));
  const [inbox] = await (await api("GET", `/mail/threads?provider=gmail&folder=inbox&limit=100&connectionId=${connectionId}`, { token })).json().then((list) => [list.map((t) => t.id)]);
  assert.ok(inbox.includes(thread.id));

  // Archived from the list: once the backend confirmed it, the wait ends.
  await page.click(`.thread-row[data-arg="${waitingThread.id}"]`, { modifiers: ["Shift"] });
  await page.click('[data-cmd="bulk.archive"]');
  const ended = await onServer(waiting.id, "cancelled-user");
  assert.equal(ended.state, "cancelled-user");
  assert.equal(ended.cancelReason, "userRemoved");
});

// The backend's copy of the reminder once it reached `state` (or the last one seen).
async function onServer(id, state) {
  let stored;
  for (let i = 0; i < 100 && stored?.state !== state; i++) {
    const { reminders } = await control("GET", `/reminders?email=${encodeURIComponent(EMAIL)}`);
    stored = reminders.find((r) => r.id === id);
    if (stored?.state !== state) await new Promise((r) => setTimeout(r, 50));
  }
  return stored;
}
