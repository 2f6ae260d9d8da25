// The offline script: lets the interface's own files start the page when the server cannot be
// reached. The interface itself runs on the server, so this only keeps the shell and its
// notice on screen; nothing it caches is mail.
const CACHE = "parvel-interface-v1";
// Files with a content hash in their name never change under that name.
const HASHED = /^\/assets\/.+-[0-9a-f]{8}\.[a-z]+$/;
// This build's interface files. The asset packer writes their hashed names here, so every build
// brings a changed offline script, and the files of older builds are dropped from the cache.
const BUILD_FILES = ["/assets/idiomorph.js", "/assets/app.js", "/assets/app.css"];

self.addEventListener("install", (event) => {
  event.waitUntil(
    (async () => {
      // Offline start works from the first visit on; a failed fetch only means a later fill.
      try {
        await (await caches.open(CACHE)).addAll(BUILD_FILES);
      } catch {}
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) if (name !== CACHE) await caches.delete(name);
      await dropOtherBuilds();
      await self.clients.claim();
    })(),
  );
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  // Events, patches and mail content always go to the server, never to a cache.
  if (request.method !== "GET") return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (HASHED.test(url.pathname)) {
    event.respondWith(cacheFirst(request));
  } else if (request.destination === "document") {
    // Only the page itself: mail bodies in frames and object addresses stay uncached.
    event.respondWith(networkFirst(request));
  }
});

async function cacheFirst(request) {
  const cache = await caches.open(CACHE);
  const hit = await cache.match(request);
  if (hit) return hit;
  const response = await fetch(request);
  if (response.ok) await cache.put(request, response.clone());
  return response;
}

// Every interface address is the same page, so the last one fetched serves them all offline.
// Other documents opened in a tab (an image, an attachment) must never take its place.
function isStartPage(response) {
  return (
    response.ok &&
    (response.headers.get("content-type") ?? "").startsWith("text/html") &&
    !/no-store/i.test(response.headers.get("cache-control") ?? "")
  );
}

async function networkFirst(request) {
  const cache = await caches.open(CACHE);
  try {
    const response = await fetch(request);
    if (isStartPage(response)) {
      await cache.put("/index.html", response.clone());
      await dropOtherBuilds();
    }
    return response;
  } catch (error) {
    const hit = await cache.match("/index.html");
    if (hit) return hit;
    throw error;
  }
}

async function dropOtherBuilds() {
  const cache = await caches.open(CACHE);
  for (const request of await cache.keys()) {
    const path = new URL(request.url).pathname;
    if (HASHED.test(path) && !BUILD_FILES.includes(path)) await cache.delete(request);
  }
}
