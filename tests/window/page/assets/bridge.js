// The page end of the bridge as the app's page uses it: invoke, channels with numeric ids, events to all
// windows delivered through window.__vostrel_deliver(batch).
const channels = new Map();
const events = [];
let nextChannel = 1;

async function invoke(cmd, args = {}) {
  const envelope = await window.webkit.messageHandlers.vostrel.postMessage({ cmd, args: JSON.parse(JSON.stringify(args)) });
  if ("err" in envelope) throw envelope.err;
  return envelope.ok;
}

class Channel {
  constructor(onmessage) {
    this.id = nextChannel++;
    this.onmessage = onmessage;
    channels.set(this.id, this);
  }
  toJSON() {
    return { __channel__: this.id };
  }
}

window.__vostrel_deliver = (batch) => {
  for (const message of JSON.parse(batch)) {
    if (typeof message.channel === "number") channels.get(message.channel)?.onmessage(message.event);
    else events.push(message);
  }
};

const violations = [];
document.addEventListener("securitypolicyviolation", (event) => violations.push(event.violatedDirective));

window.t = { invoke, Channel, events, violations, post: (m) => window.webkit.messageHandlers.vostrel.postMessage(m) };

// First paint: the frame after the first frame has been presented.
requestAnimationFrame(() => requestAnimationFrame(() => invoke("mark", { label: "painted" }).catch(() => {})));
