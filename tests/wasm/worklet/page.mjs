// The page of the AudioWorklet test: compiles a module library, hands it and
// the sessions to the processor in an OfflineAudioContext, and posts what
// the processor rendered to the test's server.
import { readSessions } from '../../cross_target/sessions.mjs';

async function run() {
  const query = new URLSearchParams(location.search);
  const module = query.get('module');
  const library = await WebAssembly.compileStreaming(fetch(`/wasm/${module}.wasm`));
  const text = await (await fetch('/tests/cross_target/sessions.txt')).text();
  const sessions = readSessions(text).filter((session) => session.module === module);
  const context = new OfflineAudioContext(1, 1024, 44100);
  await context.audioWorklet.addModule('/tests/wasm/worklet/session_processor.mjs');
  const node = new AudioWorkletNode(context, 'ov-session-processor', {
    numberOfInputs: 0, outputChannelCount: [1], processorOptions: { library, sessions },
  });
  const message = new Promise((resolve) => { node.port.onmessage = (event) => resolve(event.data); });
  node.connect(context.destination);
  const rendered = await context.startRendering();
  const result = await message;
  if (result.error) throw new Error(result.error);
  const body = { module, sessions: sessions.map((s) => s.name), renders: [] };
  for (const render of result.renders) {
    body.renders.push({ samples: Array.from(render.samples), requests: render.requests });
  }
  // What the context rendered is the first session's output, played back.
  body.contextOut = Array.from(new Uint32Array(rendered.getChannelData(0).slice(0, 256).buffer));
  return body;
}

run().then(
  (body) => fetch('/result', { method: 'POST', body: JSON.stringify(body) }),
  (error) => fetch('/result', { method: 'POST', body: JSON.stringify({ error: String(error.stack || error) }) }));
