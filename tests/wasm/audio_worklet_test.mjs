// The JavaScript host inside a real AudioWorklet: headless Chromium loads a
// page that compiles each WebAssembly module library, hands it to an
// AudioWorklet processor (worklet/session_processor.mjs), which instantiates
// it in the audio thread and plays the library's host sessions there; what
// it renders must be what the same host renders under node, sample for
// sample, and the context's output the first session's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

import { loadModuleFile } from '../../web/module-host/loadModuleFile.mjs';
import { playSession, readSessions } from '../cross_target/sessions.mjs';

const kRoot = fileURLToPath(new URL('../..', import.meta.url));
const kLibraries = { pulse_train: process.env.OV_PULSE_TRAIN_WASM, sampler: process.env.OV_SAMPLER_WASM };
const kTypes = { '.html': 'text/html', '.mjs': 'text/javascript', '.wasm': 'application/wasm',
                 '.txt': 'text/plain' };

/** Serves the tree's files and the built libraries; collects the page's result. */
function serve(onResult) {
  const server = createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/result') {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => { response.end(); onResult(JSON.parse(body)); });
      return;
    }
    const path = new URL(request.url, 'http://localhost').pathname;
    const wasm = path.match(/^\/wasm\/(\w+)\.wasm$/);
    const file = wasm ? kLibraries[wasm[1]] : join(kRoot, normalize(path));
    try {
      const content = readFileSync(file);
      response.writeHead(200, { 'content-type': kTypes[extname(file)] ?? 'application/octet-stream' });
      response.end(content);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

/** The page's result for one library, from a browser of our own. */
async function renderInBrowser(module) {
  let settle;
  const result = new Promise((resolve) => { settle = resolve; });
  const server = await serve((body) => settle(body));
  const profile = mkdtempSync(join(tmpdir(), 'ov-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const url = `http://127.0.0.1:${server.address().port}/tests/wasm/worklet/page.html?module=${module}`;
  // A process group of its own, so that its helper processes end with it.
  const browser = spawn(process.env.OV_CHROMIUM ?? 'chromium', [...args, url],
                        { stdio: 'ignore', detached: true });
  const timeout = setTimeout(() => settle({ error: 'no result from the page within 90 s' }), 90000);
  try {
    return await result;
  } finally {
    clearTimeout(timeout);
    const exited = new Promise((resolve) => (browser.exitCode !== null ? resolve() : browser.on('exit', resolve)));
    try {
      process.kill(-browser.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    await exited;
    server.close();
    try {
      rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch {
      // a helper still writing its last file; the folder is a temporary one
    }
  }
}

const isNaN32 = (bits) => (bits & 0x7f800000) === 0x7f800000 && (bits & 0x007fffff) !== 0;

for (const module of Object.keys(kLibraries)) {
  test(`${module} plays its sessions in an AudioWorklet as under node`, async () => {
    const body = await renderInBrowser(module);
    assert.equal(body.error, undefined, body.error);
    const sessions = readSessions(readFileSync(join(kRoot, 'tests/cross_target/sessions.txt'), 'latin1'))
      .filter((session) => session.module === module);
    assert.deepEqual(body.sessions, sessions.map((s) => s.name));
    const library = await loadModuleFile(kLibraries[module], { stderr: () => {} });
    sessions.forEach((session, k) => {
      const here = playSession(library, session);
      const there = body.renders[k];
      assert.equal(there.requests, here.requests, `${session.name}: requests`);
      assert.equal(there.samples.length, here.samples.length, session.name);
      for (let i = 0; i < here.samples.length; ++i) {
        const a = here.samples[i];
        const b = there.samples[i] >>> 0;
        if (a !== b && !(isNaN32(a) && isNaN32(b))) {
          assert.fail(`${session.name}: sample ${i} is 0x${b.toString(16)} in the worklet, 0x${a.toString(16)} under node`);
        }
      }
      if (k === 0) {
        assert.deepEqual(body.contextOut, Array.from(here.samples.subarray(0, 256)), 'the context output');
      }
    });
  });
}
