// The client script: shows what the engine renders and forwards what the user does. Every
// decision is the engine's; this file only applies patches, keeps focus, caret and scroll
// through them, and runs the few things that must happen synchronously in the page (the link
// hand-off, the key matcher's preventDefault, controlled-field edits).
import { Idiomorph } from "/assets/idiomorph.js";

const OPENABLE_SCHEMES = ["http:", "https:", "mailto:", "tel:"];
const SEQUENCE_TIMEOUT_MS = 1200;

// ---------------------------------------------------------------------------------------------
// Transport: the desktop host's script message handler, or serve mode's WebSocket. A page whose
// WebSocket never opens (a proxy that refuses it) posts its messages to /events and long-polls
// there for patches. A dropped connection is retried with back-off; once back, the page says
// hello with its current address and a fresh run starts, as a page load would.

const bridge = window.webkit?.messageHandlers?.parvel;
// The desktop host gives the application's own top page a key that frames inside it never see;
// a message without it is not the application's.
const bridgeKey = window.__parvelBridgeKey ?? "";
const bridgePost = (text) => bridge.postMessage(`${bridgeKey}\n${text}`);
const RETRY_FIRST_MS = 500;
const RETRY_MAX_MS = 5000;
let socket = null;
let socketEverOpened = false;
let pageId = null; // set while talking over /events
let postChain = Promise.resolve();
let retryMs = RETRY_FIRST_MS;
let everConnected = false;
const outbox = []; // only before the first connection; later, input while disconnected is dropped

function send(message) {
  const text = JSON.stringify(message);
  if (bridge) {
    bridgePost(text);
  } else if (socket?.readyState === WebSocket.OPEN) {
    socket.send(text);
  } else if (pageId) {
    post(text);
  } else if (!everConnected) {
    outbox.push(text);
  }
  // Otherwise the connection is lost: the notice is up and the input is dropped.
}

function helloText() {
  return JSON.stringify({
    t: "hello",
    path: location.pathname,
    query: location.search.replace(/^\?/, ""),
    fragment: location.hash.replace(/^#/, ""),
  });
}

function connect() {
  if (bridge) {
    window.__parvelReceive = (text) => receive(text);
    bridgePost(helloText());
    return;
  }
  openSocket();
}

function openSocket() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  let opened = false;
  socket = new WebSocket(`${scheme}//${location.host}/ws`);
  socket.addEventListener("open", () => {
    opened = true;
    socketEverOpened = true;
    connectionRestored();
    socket.send(helloText());
    while (outbox.length) socket.send(outbox.shift());
  });
  socket.addEventListener("message", (e) => receive(e.data));
  socket.addEventListener("close", () => {
    socket = null;
    if (!opened && !socketEverOpened) {
      startPolling();
      return;
    }
    connectionLost(openSocket);
  });
}

function connectionRestored() {
  everConnected = true;
  retryMs = RETRY_FIRST_MS;
  document.querySelector(".connection-lost")?.remove();
}

function connectionLost(retry) {
  showConnectionLost();
  setTimeout(() => retryUnlessRefused(retry), retryMs);
  retryMs = Math.min(retryMs * 2, RETRY_MAX_MS);
}

// A server restarted with a new key refuses this page's cookie. Retrying could never succeed,
// so the page loads again and shows the server's own "open the printed address" page.
async function retryUnlessRefused(retry) {
  try {
    const r = await fetch("/", { method: "HEAD", cache: "no-store" });
    if (r.status === 403) {
      location.reload();
      return;
    }
  } catch {}
  retry();
}

// Messages go out one after another, so the engine sees them in the order they happened.
function post(text) {
  const page = pageId;
  postChain = postChain.then(async () => {
    if (page !== pageId) return; // the page was replaced after a lost connection
    try {
      const r = await fetch(`/events?page=${encodeURIComponent(page)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: text,
      });
      if (!r.ok) dropPage(page);
    } catch {
      dropPage(page);
    }
  });
}

function dropPage(page) {
  if (page !== pageId) return;
  pageId = null;
  connectionLost(startPolling);
}

async function startPolling() {
  let page;
  try {
    const r = await fetch("/events", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: helloText(),
    });
    if (!r.ok) throw new Error(`status ${r.status}`);
    page = (await r.json()).page;
  } catch {
    connectionLost(startPolling);
    return;
  }
  pageId = page;
  connectionRestored();
  while (outbox.length) post(outbox.shift());
  poll(page);
}

async function poll(page) {
  while (page === pageId) {
    let messages;
    try {
      const r = await fetch(`/events?page=${encodeURIComponent(page)}`, { cache: "no-store" });
      if (!r.ok) throw new Error(`status ${r.status}`);
      messages = await r.json();
    } catch {
      dropPage(page);
      return;
    }
    if (page !== pageId) return;
    for (const m of messages) receive(m);
  }
}

function showConnectionLost() {
  if (document.querySelector(".connection-lost")) return;
  const note = document.createElement("div");
  note.className = "connection-lost";
  note.setAttribute("role", "status");
  note.textContent = "Verbinding met Parvel verbroken — opnieuw verbinden…";
  document.body.append(note);
}

// The offline script lets the interface start without the server; only a browser page gets it.
function registerOfflineScript() {
  if (bridge || !("serviceWorker" in navigator)) return;
  const register = () => navigator.serviceWorker.register("/sw.js").catch(() => {});
  if (document.readyState === "complete") register();
  else window.addEventListener("load", register, { once: true });
}

// ---------------------------------------------------------------------------------------------
// Link hand-off. Registered on window in the bubble phase, so the page's own handlers have run
// and a click they cancelled is left alone.

function handOffLink(e) {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  const anchor = e.composedPath().find((n) => n instanceof Element && n.matches("a[href], area[href]"));
  if (!anchor) return;
  if (anchor.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
  let url;
  try {
    url = new URL(anchor.href, location.href);
  } catch {
    return;
  }
  if (!OPENABLE_SCHEMES.includes(url.protocol)) return;
  e.preventDefault();
  send({ t: "openUrl", url: url.href });
}
window.addEventListener("click", handOffLink);

// ---------------------------------------------------------------------------------------------
// Patches: at most one application per display frame; regions morphed in place.

const root = () => document.getElementById("root");
const pending = [];
let frameRequested = false;

// The desktop host hands over the parsed object, the WebSocket a text.
function receive(message) {
  let patch = message;
  if (typeof message === "string") {
    try {
      patch = JSON.parse(message);
    } catch {
      return;
    }
  }
  pending.push(patch);
  if (frameRequested) return;
  frameRequested = true;
  // A hidden page gets no animation frames; the timer keeps patches flowing there.
  const flush = () => {
    if (!frameRequested) return;
    frameRequested = false;
    const batch = pending.splice(0);
    for (const p of batch) applyPatch(p);
  };
  requestAnimationFrame(flush);
  setTimeout(flush, 100);
}

function applyPatch(p) {
  if (p.root) applyRoot(p.root);
  if (p.layout) arrangeRegions(p.layout);
  for (const r of p.regions ?? []) morphRegion(r.id, regionMarkup(r));
  if (p.keymap) setKeymap(p.keymap);
  if (typeof p.title === "string") document.title = p.title;
  if (p.address) applyAddress(p.address);
  for (const c of p.commands ?? []) runCommand(c);
  observeMeasured();
  observeScrollers();
  reportColourScheme();
  placeFloating();
  dismissReported = new WeakSet(); // the engine has answered: what is still open may close again
}

function regionElement(id) {
  for (const s of root().children) if (s.dataset.region === id) return s;
  return null;
}

function arrangeRegions(order) {
  const host = root();
  const keep = new Set(order);
  for (const s of [...host.children]) if (!keep.has(s.dataset.region)) s.remove();
  let previous = null;
  for (const id of order) {
    let section = regionElement(id);
    if (!section) {
      section = document.createElement("section");
      section.dataset.region = id;
    }
    const wanted = previous ? previous.nextSibling : host.firstChild;
    if (section !== wanted) host.insertBefore(section, wanted);
    previous = section;
  }
}

const morphConfig = {
  morphStyle: "innerHTML",
  ignoreActiveValue: true, // the field being typed in keeps its own value
  restoreFocus: true,
  callbacks: {
    // Islands (editors, mail-body frames) belong to the client once they exist.
    beforeNodeMorphed(oldNode) {
      return !(oldNode instanceof Element && oldNode.hasAttribute("data-island"));
    },
    // Attributes an element lists in data-keep are the client's (drag classes, measured heights).
    beforeAttributeUpdated(name, element) {
      const keep = element.getAttribute("data-keep");
      return !(keep && keep.split(/\s+/).includes(name));
    },
  },
};

// The blocks of each region as last received, by key: a patch names the ones that did not
// change instead of sending them again.
const regionBlocks = new Map();
function regionMarkup(r) {
  if (!Array.isArray(r.parts)) {
    regionBlocks.delete(r.id);
    return r.html;
  }
  const held = regionBlocks.get(r.id) ?? new Map();
  const now = new Map();
  let html = "";
  for (const part of r.parts) {
    if (typeof part === "string") {
      html += part;
      continue;
    }
    const markup = part.h ?? held.get(part.k) ?? "";
    now.set(part.k, markup);
    html += markup;
  }
  regionBlocks.set(r.id, now);
  return html;
}

function morphRegion(id, html) {
  const section = regionElement(id);
  if (!section) return;
  Idiomorph.morph(section, html, morphConfig);
}

function applyAddress({ url, mode }) {
  if (url === location.pathname + location.search + location.hash) return;
  if (mode === "push") history.pushState(null, "", url);
  else history.replaceState(null, "", url);
}
window.addEventListener("popstate", () => {
  send({ t: "address", url: location.pathname + location.search + location.hash });
});

// ---------------------------------------------------------------------------------------------
// The document root: theme, density, accent and language. The host already wrote them into the
// page before it painted; patches bring changes. Only the page knows the system's light or dark
// preference, so a theme choice of "system" is resolved here and follows the system live.

const systemPrefersLight = matchMedia("(prefers-color-scheme: light)");

function resolveTheme() {
  const html = document.documentElement;
  const choice = html.dataset.themeChoice;
  if (choice === "light" || choice === "dark") html.dataset.theme = choice;
  else if (choice === "system") html.dataset.theme = systemPrefersLight.matches ? "light" : "dark";
}
systemPrefersLight.addEventListener("change", resolveTheme);
resolveTheme();

// Mail bodies are built by the engine, which cannot see the system's preference: an element with
// data-scheme-cmd shows what the engine believes (data-scheme) and is told, once per value, when
// the system says otherwise.
const schemeReported = new WeakMap();
function reportColourScheme() {
  const wanted = systemPrefersLight.matches ? "light" : "dark";
  for (const el of document.querySelectorAll("[data-scheme-cmd]")) {
    if (el.dataset.scheme === wanted || schemeReported.get(el) === wanted) continue;
    schemeReported.set(el, wanted);
    send({ t: "change", cmd: el.dataset.schemeCmd, arg: wanted });
  }
}
systemPrefersLight.addEventListener("change", reportColourScheme);

function applyRoot({ attributes = {}, properties = {} }) {
  const html = document.documentElement;
  for (const [name, value] of Object.entries(attributes)) {
    if (value === "") html.removeAttribute(name);
    else html.setAttribute(name, value);
  }
  for (const [name, value] of Object.entries(properties)) html.style.setProperty(name, value);
  resolveTheme();
}

// ---------------------------------------------------------------------------------------------
// Commands the engine sends with a patch.

// Tone synthesiser: the engine sends the notes of a sound; they are scheduled on the audio
// output's clock, so a busy page still plays them at their offsets. The output is made on first
// use and resumed when the system suspended it; without one nothing plays, and nothing fails.
let audio = null;

function scheduleTone(ctx, t, now) {
  const start = now + t.offset;
  const end = start + t.duration;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = t.wave;
  osc.frequency.setValueAtTime(t.frequency, start);
  if (t.endFrequency) osc.frequency.exponentialRampToValueAtTime(t.endFrequency, end);
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(t.peak, start + t.attack);
  gain.gain.exponentialRampToValueAtTime(0.001, end);
  osc.connect(gain).connect(ctx.destination);
  osc.start(start);
  osc.stop(end + 0.02);
}

async function playTones(tones) {
  try {
    const Context = window.AudioContext ?? window.webkitAudioContext;
    if (!Context) return;
    audio ??= new Context();
    if (audio.state === "suspended") await audio.resume();
    const now = audio.currentTime;
    for (const t of tones) scheduleTone(audio, t, now);
  } catch {
    // No audio output, or the system refused it: a sound is never worth an error.
  }
}

const commands = {
  focus(c) {
    const attempt = (framesLeft) => {
      const el = document.querySelector(c.selector);
      if (!el) {
        if (framesLeft > 0) requestAnimationFrame(() => attempt(framesLeft - 1));
        return;
      }
      el.focus({ preventScroll: false });
      if (c.select === "all" && typeof el.select === "function") el.select();
      if (c.select === "end" && typeof el.setSelectionRange === "function") {
        const end = el.value.length;
        el.setSelectionRange(end, end);
      }
    };
    if (c.delayMs > 0) setTimeout(() => attempt(c.retryFrames ?? 0), c.delayMs);
    else attempt(c.retryFrames ?? 0);
  },
  blur(c) {
    const el = document.querySelector(c.selector);
    if (el && el === document.activeElement) el.blur();
  },
  scroll(c) {
    const el = document.querySelector(c.selector);
    if (!el) return;
    const behavior = c.smooth ? "smooth" : "auto";
    // Moved since the engine's last report: the engine hears the new place instead.
    if (typeof c.onlyFrom === "number" && Math.abs(el.scrollTop - c.onlyFrom) > 1) return reportScroll(el);
    if (typeof c.top === "number") el.scrollTo({ top: c.top, behavior });
    else el.scrollIntoView({ block: c.block ?? "nearest", behavior });
  },
  edit(c) {
    applyFieldEdit(c);
  },
  reload() {
    location.reload();
  },
  open(c) {
    window.open(c.url, "_blank", "noopener,noreferrer");
  },
  registerOfflineScript() {
    registerOfflineScript();
  },
  tones(c) {
    playTones(c.tones ?? []);
  },
  navigate(c) {
    let url;
    try {
      url = new URL(c.url, location.href);
    } catch {
      return;
    }
    // Besides web pages, only the sign-in hand-off to the desktop app may leave the page.
    const handOff = c.url.startsWith("parvel://auth?");
    if (url.protocol !== "http:" && url.protocol !== "https:" && !handOff) return;
    // Tests watch this instead of the navigation, which a test browser cannot follow.
    window.dispatchEvent(new CustomEvent("parvel-navigate", { detail: url.href }));
    const leave = (framesLeft) => {
      if (framesLeft <= 0) location.assign(url.href);
      else requestAnimationFrame(() => leave(framesLeft - 1));
    };
    leave(c.afterFrames ?? 2);
  },
};

function runCommand(c) {
  try {
    commands[c.op]?.(c);
  } catch (e) {
    console.warn("[parvel] opdracht mislukt:", c.op, e);
  }
}

// ---------------------------------------------------------------------------------------------
// Controlled fields: every user edit raises the field's sequence number; an engine edit names
// the number it was based on and is dropped when the user typed since.

const fieldSeq = new WeakMap();
const seqOf = (el) => fieldSeq.get(el) ?? 0;

function fieldState(el) {
  const state = { value: el.type === "checkbox" ? el.checked : el.value };
  if (typeof el.selectionStart === "number") {
    state.selStart = el.selectionStart;
    state.selEnd = el.selectionEnd;
  }
  return state;
}

function forwardField(kind, el) {
  fieldSeq.set(el, seqOf(el) + 1);
  send({ t: kind, cmd: el.dataset.bind, arg: el.dataset.arg, seq: seqOf(el), ...fieldState(el) });
}

function applyFieldEdit(c) {
  const el = document.querySelector(`[data-bind="${CSS.escape(c.bind)}"]`);
  if (!el || seqOf(el) !== c.baseSeq) return;
  if (el === document.activeElement) {
    // insertText keeps the browser's own undo history for the field.
    el.setSelectionRange(c.start, c.end);
    if (!document.execCommand("insertText", false, c.text)) {
      el.setRangeText(c.text, c.start, c.end, "end");
      el.dispatchEvent(new Event("input", { bubbles: true }));
    }
  } else {
    el.setRangeText(c.text, c.start, c.end, "end");
    el.dispatchEvent(new Event("input", { bubbles: true }));
  }
  el.setSelectionRange(c.selStart, c.selEnd);
}

document.addEventListener("input", (e) => {
  const el = e.target.closest?.("[data-bind]");
  if (!el || e.isComposing) return; // IME text goes out once composition ends
  forwardField("input", el);
});
document.addEventListener("compositionend", (e) => {
  const el = e.target.closest?.("[data-bind]");
  if (el) forwardField("input", el);
});
document.addEventListener("change", (e) => {
  const el = e.target.closest?.("[data-bind]");
  if (el) forwardField("change", el);
});

// ---------------------------------------------------------------------------------------------
// Clicks, focus, scroll, drag and drop, sizes.

const modifiers = (e) => ({ ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, meta: e.metaKey });

// Screens use <form> so browsers and password managers recognise sign-in fields, but a form
// never submits: that would navigate the page away from the engine. Enter is the key matcher's.
document.addEventListener("submit", (e) => e.preventDefault());

document.addEventListener("click", (e) => {
  const el = e.target.closest?.("[data-cmd]");
  if (!el || el.disabled || el.getAttribute("aria-disabled") === "true") return;
  // Checkboxes and radios must still toggle; everything else is the engine's to handle.
  if (!(el instanceof HTMLInputElement && (el.type === "checkbox" || el.type === "radio"))) {
    e.preventDefault();
  }
  const box = el.getBoundingClientRect();
  send({
    t: "click",
    cmd: el.dataset.cmd,
    arg: el.dataset.arg,
    mods: modifiers(e),
    button: e.button,
    x: e.clientX - box.left,
    y: e.clientY - box.top,
    width: box.width,
    height: box.height,
  });
});

const isTextField = (el) =>
  !!el &&
  (el.isContentEditable ||
    el instanceof HTMLTextAreaElement ||
    el instanceof HTMLSelectElement ||
    (el instanceof HTMLInputElement &&
      !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file"].includes(el.type)));

// The network as the system reports it (WebKitGTK takes it from GNetworkMonitor), for the
// offline indicator.
const reportNetwork = (e) => send({ t: "network", cmd: "window.network", arg: e.type });
window.addEventListener("online", reportNetwork);
window.addEventListener("offline", reportNetwork);

// Whether the window is shown: the engine checks its mail stream after a long absence.
document.addEventListener("visibilitychange", () =>
  send({ t: "visibility", cmd: "window.visibility", arg: document.visibilityState }),
);

for (const [type, inside] of [["focusin", true], ["focusout", false]]) {
  document.addEventListener(type, (e) => {
    const el = e.target.closest?.("[data-focus-cmd]");
    if (el) send({ t: "focus", cmd: el.dataset.focusCmd, arg: el.dataset.arg, inside, textField: isTextField(e.target) });
  });
}

// A press inside a data-keep-focus element (the suggestions under a field) leaves the focus in
// the field, so the field does not close its suggestions before the click lands.
document.addEventListener("mousedown", (e) => {
  if (e.button === 0 && e.target.closest?.("[data-keep-focus]")) e.preventDefault();
});

// Hover intent: an element with data-hover-cmd reports once that the pointer rested on it for
// data-hover-delay ms (0 when absent), and reports leaving only after it reported resting.
// Passing over it more quickly reports nothing, so a sweep across a list costs no round trips.
const hover = { el: null, timer: 0, sent: null };

function hoverLeave() {
  clearTimeout(hover.timer);
  if (hover.sent) send({ t: "hover", cmd: hover.sent.cmd, arg: hover.sent.arg, inside: false });
  hover.el = null;
  hover.sent = null;
}

document.addEventListener("mouseover", (e) => {
  const el = e.target.closest?.("[data-hover-cmd]") ?? null;
  if (el === hover.el) return;
  hoverLeave();
  if (!el) return;
  hover.el = el;
  hover.timer = setTimeout(() => {
    if (hover.el !== el || !el.isConnected) return;
    hover.sent = { cmd: el.dataset.hoverCmd, arg: el.dataset.arg };
    send({ t: "hover", cmd: hover.sent.cmd, arg: hover.sent.arg, inside: true });
  }, Number(el.dataset.hoverDelay) || 0);
});
document.addEventListener("mouseout", (e) => {
  if (hover.el && !(e.relatedTarget instanceof Node && hover.el.contains(e.relatedTarget))) hoverLeave();
});

// Dismissal of floating things (menus, panels): an element with data-dismiss lists what closes
// it — "outside" (a press outside it), "esc", "resize", "scroll" (outside it) — and
// data-dismiss-cmd names the handler. A press on what data-dismiss-ignore matches (the trigger,
// which toggles by itself) does not count as outside. Each element reports once until the next
// patch, so a scroll does not flood the engine.
let dismissReported = new WeakSet();

function dismiss(el, reason) {
  if (dismissReported.has(el)) return;
  dismissReported.add(el);
  send({ t: "dismiss", cmd: el.dataset.dismissCmd, arg: el.dataset.arg, reason });
}

// While a modal (an in-app dialog) is open, Escape and presses are the modal's: only floating
// elements inside the topmost one can be dismissed by them.
function belowOpenModal(el) {
  const modals = document.querySelectorAll('[aria-modal="true"]');
  const top = modals[modals.length - 1];
  return top !== undefined && !top.contains(el);
}

function dismissable(reason) {
  return [...document.querySelectorAll("[data-dismiss][data-dismiss-cmd]")].filter(
    (el) =>
      el.dataset.dismiss.split(/\s+/).includes(reason) &&
      !((reason === "esc" || reason === "outside") && belowOpenModal(el)),
  );
}

document.addEventListener(
  "mousedown",
  (e) => {
    const path = e.composedPath();
    for (const el of dismissable("outside")) {
      if (path.includes(el)) continue;
      const ignore = el.dataset.dismissIgnore;
      if (ignore && path.some((n) => n instanceof Element && n.matches(ignore))) continue;
      dismiss(el, "outside");
    }
  },
  true,
);
// Escape closes the innermost (last drawn) one only, and is then no shortcut.
document.addEventListener(
  "keydown",
  (e) => {
    if (e.key !== "Escape" || e.isComposing) return;
    const open = dismissable("esc");
    if (!open.length) return;
    e.preventDefault();
    e.stopPropagation();
    dismiss(open[open.length - 1], "esc");
  },
  true,
);
window.addEventListener("resize", () => dismissable("resize").forEach((el) => dismiss(el, "resize")));
document.addEventListener(
  "scroll",
  (e) => {
    for (const el of dismissable("scroll")) if (!(e.target instanceof Node && el.contains(e.target))) dismiss(el, "scroll");
  },
  true,
);

// A modal with data-focus-trap keeps Tab inside it: from its last focusable element Tab goes to
// the first, and Shift+Tab from the first to the last. Only the topmost modal traps.
const FOCUSABLE = 'a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';
document.addEventListener(
  "keydown",
  (e) => {
    if (e.key !== "Tab") return;
    const traps = document.querySelectorAll("[data-focus-trap]");
    const trap = traps[traps.length - 1];
    if (!trap) return;
    const items = [...trap.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    const inside = trap.contains(document.activeElement);
    if (!inside || (e.shiftKey && document.activeElement === first) || (!e.shiftKey && document.activeElement === last)) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    }
  },
  true,
);

// Floating placement: an element with data-place-below="<its trigger>" sits below the trigger,
// or above it when there is no room below (its height + 16 px) but there is above; centred on
// the trigger and kept 8 px inside the window. Placed here after every patch and resize, so
// it never waits for a round trip.
const PLACE_GAP = 8;
const PLACE_MARGIN = 8;
const PLACE_ROOM = 16;

function placeFloating() {
  for (const el of document.querySelectorAll("[data-place-below]")) {
    const trigger = document.querySelector(el.dataset.placeBelow);
    if (!trigger) continue;
    el.style.position = "fixed";
    const t = trigger.getBoundingClientRect();
    const { width, height } = el.getBoundingClientRect();
    const roomBelow = window.innerHeight - t.bottom >= height + PLACE_ROOM;
    const above = !roomBelow && t.top >= height + PLACE_ROOM;
    const centred = t.left + t.width / 2 - width / 2;
    const left = Math.max(PLACE_MARGIN, Math.min(centred, window.innerWidth - width - PLACE_MARGIN));
    el.style.left = `${Math.round(left)}px`;
    el.style.top = `${Math.round(above ? t.top - PLACE_GAP - height : t.bottom + PLACE_GAP)}px`;
    el.dataset.placed = above ? "above" : "below";
  }
}
window.addEventListener("resize", placeFloating);

// A scroller with data-scroll reports its position and visible height: once when it appears,
// when its size changes and (once per display frame) while it scrolls. A virtual list draws
// only what covers that window.
const scrollQueued = new Set();
function reportScroll(el) {
  if (!el.dataset.scroll || scrollQueued.has(el)) return;
  scrollQueued.add(el);
  requestAnimationFrame(() => {
    scrollQueued.delete(el);
    if (!el.isConnected) return;
    send({ t: "scroll", cmd: el.dataset.scroll, top: el.scrollTop, height: el.clientHeight, scrollHeight: el.scrollHeight });
  });
}
document.addEventListener(
  "scroll",
  (e) => {
    if (e.target instanceof Element) reportScroll(e.target);
  },
  true,
);
const scrollerObserver = new ResizeObserver((entries) => {
  for (const entry of entries) reportScroll(entry.target);
});
const scrollersSeen = new WeakSet();
function observeScrollers() {
  for (const el of document.querySelectorAll("[data-scroll]")) {
    if (scrollersSeen.has(el)) continue;
    scrollersSeen.add(el);
    scrollerObserver.observe(el); // its first observation is the report on appearing
  }
}

document.addEventListener("dragstart", (e) => {
  const el = e.target.closest?.("[data-drag-type]");
  if (!el) return;
  e.dataTransfer.setData(el.dataset.dragType, el.dataset.dragValue ?? "");
  e.dataTransfer.effectAllowed = "copy";
});
document.addEventListener("dragover", (e) => {
  const el = e.target.closest?.("[data-drop]");
  if (el && e.dataTransfer.types.includes(el.dataset.dropType)) {
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  }
});
document.addEventListener("drop", (e) => {
  const el = e.target.closest?.("[data-drop]");
  if (!el || !e.dataTransfer.types.includes(el.dataset.dropType)) return;
  e.preventDefault();
  send({ t: "drop", cmd: el.dataset.drop, arg: el.dataset.arg, payload: e.dataTransfer.getData(el.dataset.dropType) });
});

// Files the user picks (a file input with data-files) or drops (on an element with
// data-drop-files) go to the engine one by one as data addresses; the engine keeps them.
function sendFiles(cmd, files) {
  for (const file of files ?? []) {
    const reader = new FileReader();
    reader.onload = () =>
      send({ t: "click", cmd, arg: JSON.stringify({ name: file.name, type: file.type, size: file.size, dataUrl: reader.result }) });
    reader.readAsDataURL(file);
  }
}
document.addEventListener("change", (e) => {
  const input = e.target.closest?.("input[type=file][data-files]");
  if (!input) return;
  sendFiles(input.dataset.files, input.files);
  input.value = "";
});
document.addEventListener("dragover", (e) => {
  const el = e.target.closest?.("[data-drop-files]");
  if (el && e.dataTransfer.types.includes("Files")) {
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  }
});
document.addEventListener("drop", (e) => {
  const el = e.target.closest?.("[data-drop-files]");
  if (!el || !e.dataTransfer.types.includes("Files")) return;
  e.preventDefault();
  sendFiles(el.dataset.dropFiles, e.dataTransfer.files);
});

const measured = new WeakSet();
const measuredArg = new WeakMap(); // element → the entry it last reported for
function reportSize(el) {
  measuredArg.set(el, el.dataset.arg);
  send({ t: "size", cmd: el.dataset.measure, arg: el.dataset.arg, width: el.offsetWidth, height: el.offsetHeight });
}
const sizeObserver = new ResizeObserver((entries) => {
  for (const entry of entries) {
    const el = entry.target;
    if (!el.isConnected || !el.dataset.measure) continue;
    reportSize(el);
  }
});
function observeMeasured() {
  for (const el of document.querySelectorAll("[data-measure]")) {
    if (!measured.has(el)) {
      measured.add(el);
      sizeObserver.observe(el); // its first observation is the first report
      continue;
    }
    // The morph may reuse an element for another entry of the same size: the resize observer
    // stays quiet then, so the new entry reports here or it would never be measured.
    if (measuredArg.has(el) && measuredArg.get(el) !== el.dataset.arg) reportSize(el);
  }
}

// ---------------------------------------------------------------------------------------------
// Key matcher. Decides synchronously from the engine's keymap snapshot, because preventDefault
// is only possible while the event is being dispatched.

let keymap = { bindings: [], flags: {} };
let sequence = [];
let sequenceTimer = 0;

// "Mod+Shift+K" and a KeyboardEvent both become "Mod+Shift+k". Shift is dropped for symbols
// ("?" and "Shift+?" are one chord), since the symbol already says Shift was held.
function canonicalChord(mod, alt, shift, key) {
  if (key === " ") key = "Space";
  if (key.length === 1) {
    const lower = key.toLowerCase();
    if (lower === key.toUpperCase() && !/[0-9]/.test(key)) shift = false;
    key = lower;
  }
  return `${mod ? "Mod+" : ""}${alt ? "Alt+" : ""}${shift ? "Shift+" : ""}${key}`;
}

function parseChord(spec) {
  const parts = spec.split("+");
  let key = parts.pop();
  if (key === "" && spec.endsWith("+")) key = "+";
  const has = (...names) => parts.some((p) => names.includes(p));
  return canonicalChord(has("Mod", "Ctrl", "Cmd", "Meta"), has("Alt"), has("Shift"), key);
}

const chordOfEvent = (e) => canonicalChord(e.ctrlKey || e.metaKey, e.altKey, e.shiftKey, e.key);

function setKeymap(next) {
  keymap = {
    flags: next.flags ?? {},
    bindings: (next.bindings ?? []).map((b) => ({ ...b, chords: b.keys.trim().split(/\s+/).map(parseChord) })),
  };
  sequence = [];
}

// Where a key was pressed: the page itself, or a mail body frame (mailBodyFrames below), whose
// own selection is the one a shortcut must respect and which holds no fields of ours.
const pageKeys = {
  // A mail frame that cannot forward its keys hands its focus back to the page (see
  // mailBodyFrames), and its selection then counts as the page's.
  selectedText: () => window.getSelection()?.toString() || mailSelectionHeldForPage(),
  inField: () => isTextField(document.activeElement),
  fieldPolicies: true,
};

function declines(binding, inField, source) {
  return (binding.declineWhen ?? []).some((condition) => {
    if (condition === "textSelected") return source.selectedText() !== "";
    if (condition === "inField") return inField;
    if (condition.startsWith("!")) return !keymap.flags[condition.slice(1)];
    return !!keymap.flags[condition];
  });
}

function fieldKeyPolicy(e, chord) {
  const el = document.activeElement?.closest?.("[data-keys]");
  if (!el) return false;
  for (const rule of el.dataset.keys.split(";")) {
    const at = rule.lastIndexOf(":");
    if (at < 0 || parseChord(rule.slice(0, at).trim()) !== chord) continue;
    const cmd = rule.slice(at + 1).trim();
    if (cmd === "default") return true; // the key keeps its own meaning here
    e.preventDefault();
    e.stopPropagation();
    const field = document.activeElement;
    send({ t: "key", cmd, arg: el.dataset.arg, ...(field?.dataset?.bind ? fieldState(field) : {}) });
    return true;
  }
  return false;
}

function matchBinding(inField, modifiedOrSpecial) {
  for (const b of keymap.bindings) {
    if (inField && !b.inFields && !modifiedOrSpecial) continue;
    const n = b.chords.length;
    if (n > sequence.length) continue;
    if (b.chords.every((c, i) => c === sequence[sequence.length - n + i])) return b;
  }
  return null;
}

function isPrefixOfSome(seq) {
  return keymap.bindings.some((b) => b.chords.length > seq.length && seq.every((c, i) => b.chords[i] === c));
}

function handleKey(e, source) {
  if (e.isComposing || e.keyCode === 229) return;
  if (["Control", "Shift", "Alt", "Meta", "AltGraph"].includes(e.key)) return;
  const chord = chordOfEvent(e);
  if (source.fieldPolicies && fieldKeyPolicy(e, chord)) return;

  const inField = source.inField();
  const modifiedOrSpecial = e.ctrlKey || e.metaKey || e.key === "Escape" || e.key === "Tab";
  sequence.push(chord);
  clearTimeout(sequenceTimer);
  sequenceTimer = setTimeout(() => (sequence = []), SEQUENCE_TIMEOUT_MS);

  const binding = matchBinding(inField, modifiedOrSpecial);
  if (!binding) {
    if (!isPrefixOfSome(sequence)) sequence = isPrefixOfSome([chord]) ? [chord] : [];
    return;
  }
  sequence = [];
  if (declines(binding, inField, source)) return;
  e.preventDefault();
  e.stopPropagation();
  send({ t: "key", cmd: binding.action, arg: binding.arg });
}
document.addEventListener("keydown", (e) => handleKey(e, pageKeys));

// WebKitGTK binds copy, paste and select all in fields to their keys, but not undo and redo;
// in the desktop window the page gives those keys their usual meaning when no shortcut took them.
const EDIT_HISTORY_KEYS = { "Mod+z": "undo", "Mod+Shift+z": "redo", "Mod+y": "redo" };
if (bridge) {
  document.addEventListener("keydown", (e) => {
    const command = EDIT_HISTORY_KEYS[chordOfEvent(e)];
    if (!command || e.defaultPrevented || !isTextField(document.activeElement)) return;
    e.preventDefault();
    document.execCommand(command);
  });
}

// ---------------------------------------------------------------------------------------------
// Mail body frames (iframe[data-mail-body]). The frames run no scripts; this helper, in the
// application's page, sizes each one to its content within the limits the engine renders
// (data-min, data-max-vh, data-max-px), sends link clicks inside it to the engine's openUrl,
// and lets keys pressed inside reach the key matcher above.
let heldSelectionFrame = null;
let mailSelectionHeldForPage = () => "";

function mailBodyFrames() {
  const OPENABLE = ["http:", "https:", "mailto:", "tel:"];
  const frames = new Map(); // frame → { doc, cleanup }
  let windowHeight = window.innerHeight;

  function limits(frame) {
    const min = Number(frame.dataset.min) || 120;
    const vh = Number(frame.dataset.maxVh);
    const px = Number(frame.dataset.maxPx);
    const max = vh > 0 && px > 0 ? Math.max(min, Math.min(vh * windowHeight, px)) : Infinity;
    return { min, max };
  }

  // How tall the mail's content is. The root's scrollHeight is at least the frame itself, so it
  // would only ever grow; its offsetHeight is the content's, unless the mail sizes itself to the
  // frame (`html, body {height:100% !important}`): then the root is exactly as tall as the frame
  // whatever it holds, and the content is measured from the body's own boxes. Content that
  // fills whatever room it gets (percent heights all the way down) has no height of its own:
  // `fills` says so, and the frame keeps the height it has.
  function contentHeight(doc, win) {
    const root = doc.documentElement;
    const body = doc.body;
    const natural = Math.max(root.offsetHeight, body.scrollHeight);
    const frameHeight = win.innerHeight;
    if (Math.abs(root.offsetHeight - frameHeight) > 1 || natural > frameHeight + 1) return { height: natural, fills: false };
    const range = doc.createRange();
    range.selectNodeContents(body);
    const box = range.getBoundingClientRect();
    const style = win.getComputedStyle(body);
    const below = ["paddingBottom", "borderBottomWidth", "marginBottom"].reduce((sum, p) => sum + (parseFloat(style[p]) || 0), 0);
    const height = Math.ceil(box.bottom + win.scrollY + below);
    return { height, fills: height >= frameHeight - 1 };
  }

  // A document that keeps answering a new height with another is stopped after this many
  // changes; a new document, new limits or a window resize start the count again.
  const MAX_HEIGHT_CHANGES = 24;

  function measure(frame) {
    const doc = frame.contentDocument;
    const win = frame.contentWindow;
    if (!doc?.documentElement || !doc.body || !win) return;
    const entry = frames.get(frame);
    if (entry && entry.heightChanges >= MAX_HEIGHT_CHANGES) return;
    const { height: content, fills } = contentHeight(doc, win);
    const { min, max } = limits(frame);
    const current = parseFloat(frame.style.height) || min;
    const wanted = fills ? current : Math.min(Math.max(content + 8, min), max);
    const height = `${wanted}px`;
    if (frame.style.height !== height) {
      frame.style.height = height;
      if (entry) entry.heightChanges += 1;
    }
    // A capped frame scrolls inside; the others never do.
    const overflow = content + 8 > max ? "auto" : "";
    if (doc.documentElement.style.overflowY !== overflow) doc.documentElement.style.overflowY = overflow;
    // Tests wait for this: how often the height changed for the current document.
    const changes = String(entry?.heightChanges ?? 0);
    if (frame.dataset.heightChanges !== changes) frame.dataset.heightChanges = changes;
  }

  function linkTarget(e) {
    const anchor = e.target?.closest?.("a[href], area[href]");
    if (!anchor) return null;
    // Every click on a link is ours: the frame itself never navigates.
    e.preventDefault();
    e.stopPropagation();
    const href = (anchor.getAttribute("href") ?? "").trim();
    let url;
    try {
      url = new URL(href); // absolute only: relative links were left unresolvable on purpose
    } catch {
      return null;
    }
    return OPENABLE.includes(url.protocol) ? url.href : null;
  }

  function onClick(e) {
    if (e.button !== 0 && e.type === "click") return;
    const url = linkTarget(e);
    if (url) send({ t: "openUrl", url });
  }

  // Keys pressed inside a mail go to the key matcher as the frame's own: its selection decides
  // "textSelected", and a mail's form fields are never ours ("inField" stays false).
  function frameKeys(win) {
    return { selectedText: () => win.getSelection()?.toString() ?? "", inField: () => false, fieldPolicies: false };
  }

  function onLoad(frame) {
    const entry = frames.get(frame);
    if (!entry) return;
    entry.cleanup?.();
    const doc = frame.contentDocument;
    const win = frame.contentWindow;
    if (!doc || !win) return;
    const remeasure = () => measure(frame);
    const resize = new ResizeObserver(remeasure);
    resize.observe(doc.documentElement);
    if (doc.body) resize.observe(doc.body);
    const mutation = new MutationObserver(remeasure);
    mutation.observe(doc.body ?? doc.documentElement, {
      childList: true,
      subtree: true,
      attributes: true,
      characterData: true,
    });
    doc.addEventListener("click", onClick, true);
    doc.addEventListener("auxclick", onClick, true);
    const source = frameKeys(win);
    const onKey = (e) => handleKey(e, source);
    win.addEventListener("keydown", onKey);
    entry.listenersRun = listenersRunIn(doc);
    entry.cleanup = () => {
      resize.disconnect();
      mutation.disconnect();
      doc.removeEventListener("click", onClick, true);
      doc.removeEventListener("auxclick", onClick, true);
      win.removeEventListener("keydown", onKey);
    };
    remeasure();
  }

  // Some engines (WebKitGTK) run no listener at all on a document that may not run scripts,
  // not even the page's own. Such a frame cannot forward its keys, so it never keeps the
  // keyboard: focus returns to the page, keys reach the matcher there, and copying takes the
  // frame's selection. Links in such frames are the desktop host's to open.
  function listenersRunIn(doc) {
    let ran = false;
    const probe = () => (ran = true);
    doc.addEventListener("parvel-probe", probe);
    doc.dispatchEvent(new Event("parvel-probe"));
    doc.removeEventListener("parvel-probe", probe);
    return ran;
  }

  function frameHoldingFocus() {
    const active = document.activeElement;
    return active?.matches?.("iframe[data-mail-body]") && frames.get(active)?.listenersRun === false ? active : null;
  }

  window.addEventListener("blur", () =>
    setTimeout(() => {
      const frame = frameHoldingFocus();
      if (!frame) return;
      heldSelectionFrame = frame;
      frame.blur();
      window.focus();
    }, 0),
  );

  // A press anywhere in the page ends that selection, as it would inside one document.
  document.addEventListener("mousedown", () => {
    heldSelectionFrame?.contentWindow?.getSelection()?.removeAllRanges();
    heldSelectionFrame = null;
  });

  mailSelectionHeldForPage = () =>
    heldSelectionFrame?.isConnected ? heldSelectionFrame.contentWindow?.getSelection()?.toString() ?? "" : "";

  document.addEventListener("copy", (e) => {
    if (window.getSelection()?.toString()) return;
    const text = mailSelectionHeldForPage();
    if (!text) return;
    e.clipboardData.setData("text/plain", text);
    e.preventDefault();
  });

  function track(frame) {
    let entry = frames.get(frame);
    if (!entry) {
      entry = { doc: null, cleanup: null, heightChanges: 0 };
      frames.set(frame, entry);
      frame.addEventListener("load", () => onLoad(frame));
    }
    const limitsKey = `${frame.dataset.min}|${frame.dataset.maxVh}|${frame.dataset.maxPx}`;
    if (entry.doc === frame.dataset.doc) {
      if (entry.limitsKey !== limitsKey) {
        entry.heightChanges = 0;
        measure(frame);
      }
      entry.limitsKey = limitsKey;
      return;
    }
    entry.limitsKey = limitsKey;
    // A new document: unmeasured until it has loaded; the minimum until then.
    entry.doc = frame.dataset.doc;
    entry.heightChanges = 0;
    frame.style.height = `${limits(frame).min}px`;
    setTimeout(() => measure(frame), 0);
  }

  function scan() {
    for (const [frame, entry] of frames) {
      if (frame.isConnected) continue;
      entry.cleanup?.();
      frames.delete(frame);
    }
    for (const frame of document.querySelectorAll("iframe[data-mail-body]")) track(frame);
  }

  new MutationObserver(scan).observe(document.documentElement, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: ["data-doc", "data-max-vh", "data-max-px", "data-min"],
  });
  window.addEventListener("resize", () => {
    windowHeight = window.innerHeight;
    for (const [frame, entry] of frames) {
      entry.heightChanges = 0;
      measure(frame);
    }
  });
  scan();
}
mailBodyFrames();

connect();
