// The page's one road to the back-end: invoke(name, args) runs a command and resolves with its
// JSON answer (or rejects with the error text); listen(name, callback) follows a back-end event
// and resolves with a function that ends the subscription.
//
// Two hosts carry the page. The window host loads it from kestrav://app/ and injects
// window.__KESTRAV_WINDOW_HOST__ (the launch key and its event hub) before any page script runs;
// events are pushed into that hub. The loopback host serves the page over http://127.0.0.1 with
// the launch key in the address ("#key=..."); events arrive on a Server-Sent Events stream.
// Commands go the same way in both: POST /ipc/<name> on the page's own origin.

const windowHost = typeof window !== 'undefined' ? window.__KESTRAV_WINDOW_HOST__ : undefined;

function keyFromAddress() {
  const match = /(?:^#|[#&])key=([^&]*)/.exec(window.location.hash || '');
  return match ? decodeURIComponent(match[1]) : '';
}

const launchKey = windowHost ? windowHost.key : keyFromAddress();

export function hostKind() {
  return windowHost ? 'window' : 'loopback';
}

export async function invoke(name, args = {}) {
  const response = await fetch('/ipc/' + encodeURIComponent(name), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Kestrav-Key': launchKey },
    body: JSON.stringify(args ?? {}),
  });
  const text = await response.text();
  let value;
  try {
    value = text === '' ? null : JSON.parse(text);
  } catch {
    value = text;
  }
  if (response.ok) return value;
  throw typeof value === 'string' ? value : text;
}

// Loopback: one stream for the whole page, opened on the first subscription.
let stream = null;
let streamOpen = null;

function openStream() {
  if (!stream) {
    stream = new EventSource('/events?key=' + encodeURIComponent(launchKey));
    streamOpen = new Promise((resolve) => {
      if (stream.readyState === EventSource.OPEN) resolve();
      stream.addEventListener('open', () => resolve(), { once: true });
    });
  }
  return streamOpen;
}

function parsePayload(data) {
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

export async function listen(name, callback) {
  if (windowHost) {
    return windowHost.listen(name, (payload) => callback({ event: name, payload }));
  }
  await openStream();
  const handler = (message) => callback({ event: name, payload: parsePayload(message.data) });
  stream.addEventListener(name, handler);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    stream.removeEventListener(name, handler);
  };
}
