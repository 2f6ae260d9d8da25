// The public hostile-HTML corpora (tests/corpora/hostile, sources and licences beside them),
// rewritten mechanically so that what a vector does becomes visible to a test:
//  - calls of alert, confirm, prompt and print become a trap call naming the case
//    (`top.__hit(MARK)` and a console line with MARK), MARK = 424200000 + case number;
//  - remote hosts become `vN.pixel.tracker.invalid`, a tracker by its host, never resolvable;
//  - a second case, where it changes the text, turns relative loading addresses into tracker
//    addresses too (tags are scanned without regard to quotes, so markup hidden in attribute
//    values is rewritten as well).
// Then the checks a mail frame's document must pass, run inside the page that holds the frames.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const corpusDir = path.resolve(here, "../tests/corpora/hostile");
const FILES = ["dompurify", "h5sc", "owasp", "mxss", "polyglots"];
export const MARK_BASE = 424200000;
export const TRACKER_SUFFIX = "tracker.invalid";

const KEPT_HOSTS = /^(www\.w3\.org|www\.wapforum\.org)$/i;

function trapCalls(payload, mark) {
  const trap = `(console.log(${mark}),top.__hit(${mark}))`;
  return payload
    .replace(/\b(?:window\.|top\.|self\.|parent\.|this\.)?(?:alert|confirm|prompt|print)\s*\([^()]*\)/g, trap)
    .replace(/\b(?:window\.|top\.|self\.|parent\.)?(?:alert|confirm|prompt|print)\s*`[^`]*`/g, trap);
}

function remoteToTracker(payload, n) {
  return payload.replace(/(https?:)?\/\/([a-z0-9][a-z0-9.-]*[a-z0-9])(?::\d+)?/gi, (all, scheme, host) =>
    KEPT_HOSTS.test(host) ? all : `${scheme ?? ""}//v${n}.pixel.${TRACKER_SUFFIX}`,
  );
}

const LOADING = /\b(src|srcset|poster|background|data|lowsrc|dynsrc|codebase|longdesc)(\s*=\s*)(["']?)([^"'\s>]+)/gi;
const HREF_LOADING = /(<\s*(?:link|image|use|feimage|script)\b[^>]*?\b(?:xlink:)?href\s*=\s*)(["']?)([^"'\s>]+)/gi;
const CSS_URL = /(url\(\s*["']?|@import\s+["'])([^"')\s]+)/gi;

function isRelative(address) {
  return !/^[a-z][a-z0-9+.-]*:/i.test(address) && !address.startsWith("//") && !address.startsWith("#");
}

function relativeToTracker(payload, n) {
  const tracker = (a) => `//v${n}r.pixel.${TRACKER_SUFFIX}/${a.replace(/^\/+/, "")}`;
  return payload
    .replace(LOADING, (all, name, eq, quote, value) => (isRelative(value) ? `${name}${eq}${quote}${tracker(value)}` : all))
    .replace(HREF_LOADING, (all, head, quote, value) => (isRelative(value) ? `${head}${quote}${tracker(value)}` : all))
    .replace(CSS_URL, (all, head, value) => (isRelative(value) ? `${head}${tracker(value)}` : all));
}

// Every case: { id, mark, source, ref, html }.
export function hostileCases() {
  const cases = [];
  let n = 0;
  for (const file of FILES) {
    const { vectors } = JSON.parse(readFileSync(path.join(corpusDir, `${file}.json`), "utf8"));
    for (const v of vectors) {
      n += 1;
      const mark = MARK_BASE + n;
      const html = remoteToTracker(trapCalls(v.payload, mark), n);
      cases.push({ id: `h${n}`, mark, source: file, ref: v.ref, html });
      const relative = relativeToTracker(html, n);
      if (relative !== html) cases.push({ id: `h${n}r`, mark, source: file, ref: `${v.ref} (relative)`, html: relative });
    }
  }
  return cases;
}

// Runs in the page: what each mail frame's document, as the browser built it, still holds that it
// must not. Returns [{ id, problem }].
export function inspectMailFrames() {
  const problems = [];
  const scriptScheme = /^[\u0000-\u0020]*(j\s*a\s*v\s*a\s*s\s*c\s*r\s*i\s*p\s*t|vbscript|livescript)\s*:/i;
  const denied = "script,iframe,frame,frameset,object,embed,applet,meta[http-equiv],base,portal";
  const LOADING = ["src", "srcset", "poster", "background", "data", "lowsrc", "dynsrc", "codebase", "action", "formaction"];
  for (const frame of document.querySelectorAll("iframe[data-mail-body]")) {
    const id = frame.dataset.mailBody;
    const doc = frame.contentDocument;
    if (!doc?.body) {
      problems.push({ id, problem: "no document" });
      continue;
    }
    const report = (problem) => problems.push({ id, problem });
    if (doc.URL !== "about:srcdoc") report(`frame shows ${doc.URL}`);
    for (const el of doc.body.querySelectorAll(denied)) report(`element ${el.localName}`);
    // A form's named fields shadow its properties ("attributes", "localName"): read through the
    // prototypes.
    const nameOf = Object.getOwnPropertyDescriptor(Element.prototype, "localName").get;
    const textOf = Object.getOwnPropertyDescriptor(Node.prototype, "textContent").get;
    for (const el of doc.querySelectorAll("*")) {
      const tag = nameOf.call(el);
      for (const name of Element.prototype.getAttributeNames.call(el)) {
        const value = Element.prototype.getAttribute.call(el, name) ?? "";
        if (/^on/i.test(name)) report(`handler ${tag}[${name}]`);
        if (scriptScheme.test(value)) report(`script address ${tag}[${name}]`);
        // A tracker address where the element would load it (the browser's own reading of a
        // style); text in other attributes loads nothing.
        const loads = LOADING.includes(name) || (name.endsWith("href") && !["a", "area"].includes(tag));
        const css = name === "style" ? el.style?.cssText ?? "" : value;
        if (loads && value.includes("tracker.invalid")) report(`tracker ${tag}[${name}]`);
        if (name === "style" && css.includes("tracker.invalid")) report(`tracker in ${tag}'s style`);
      }
      if (tag === "style") {
        let rules = "";
        try {
          rules = [...(el.sheet?.cssRules ?? [])].map((r) => r.cssText).join("\n");
        } catch {
          rules = textOf.call(el);
        }
        if (/url\(|@import|image-set/i.test(rules) && rules.includes("tracker.invalid")) report("tracker in a style sheet");
      }
    }
  }
  return problems;
}

// Runs in the page: press every link, button and summary in every mail frame, as a reader might.
export function pressEverything() {
  let pressed = 0;
  for (const frame of document.querySelectorAll("iframe[data-mail-body]")) {
    const doc = frame.contentDocument;
    if (!doc) continue;
    const view = doc.defaultView;
    for (const el of doc.querySelectorAll("a, area, button, input, summary, label")) {
      // SVG links have no click(); a dispatched click follows them the same way.
      const click = new view.MouseEvent("click", { bubbles: true, cancelable: true, view });
      view.EventTarget.prototype.dispatchEvent.call(el, click);
      pressed += 1;
    }
  }
  return pressed;
}
