// The playground in a real browser: Debian's chromium, headless, driven by
// puppeteer-core over the devtools protocol. The page must load with no
// console error; each example patch rendered offline in the page
// (OfflineAudioContext) must be bit for bit what `ovhost patch` writes for
// the same file; a live run must make sound for some seconds without an
// audio-thread error; and the page, playing, is photographed for the docs.
//
//   node tests/web/playground_test.mjs SITE OVHOST EXAMPLES SCREENSHOT
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { readWav } from '../../web/playground/wav.mjs';

const [site, ovhost, examples, screenshot] = process.argv.slice(2);
const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript',
                '.css': 'text/css', '.json': 'application/json', '.wasm': 'application/wasm',
                '.wav': 'audio/wav' };

/** The site's files, as any static server serves them. */
function serve(root) {
  const server = http.createServer((request, response) => {
    const file = path.join(root, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const target = fs.existsSync(file) && fs.statSync(file).isDirectory() ? path.join(file, 'index.html') : file;
    if (!target.startsWith(root) || !fs.existsSync(target)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(target)] ?? 'application/octet-stream' });
    fs.createReadStream(target).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function bits(base64) {
  const bytes = Buffer.from(base64, 'base64');
  return new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}

function firstDifference(a, b) {
  for (let i = 0; i < Math.min(a.length, b.length); ++i) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : Math.min(a.length, b.length);
}

const server = await serve(path.resolve(site));
const url = `http://127.0.0.1:${server.address().port}/playground/`;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ov-chromium-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync',
              `--user-data-dir=${profile}`, '--autoplay-policy=no-user-gesture-required',
              '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args,
                                         defaultViewport: { width: 1280, height: 900 } });
let failures = 0;
const check = async (name, body) => {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (error) {
    ++failures;
    console.log(`FAIL ${name}\n     ${String(error.message).split('\n').join('\n     ')}`);
  }
};

try {
  const page = await browser.newPage();
  const consoleErrors = [];
  page.on('console', (message) => { if (message.type() === 'error') consoleErrors.push(message.text()); });
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(() => window.playground.ready);

  await check('the page loads with no console error and says it is a preview host', async () => {
    assert.deepEqual(consoleErrors, []);
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'ready');
    assert.match(await page.$eval('#preview-note', (e) => e.textContent), /A preview host\./);
  });

  const names = await page.evaluate(() => window.playground.examples());
  assert.ok(names.length >= 2, 'the page offers the example patches');
  const written = fs.mkdtempSync(path.join(os.tmpdir(), 'ov-patch-'));
  for (const name of names) {
    await check(`${name} rendered offline in the page is bit for bit ovhost patch's`, async () => {
      execFileSync(ovhost, ['patch', path.join(examples, name), '--output-dir', written], { stdio: 'pipe' });
      const outputs = Object.values(JSON.parse(fs.readFileSync(path.join(examples, name), 'utf8')).outputs);
      const rendered = await page.evaluate((file) => window.playground.renderExample(file), name);
      assert.equal(rendered.channels.length, outputs.length);
      outputs.forEach((file, i) => {
        const expected = readWav(fs.readFileSync(path.join(written, file)));
        assert.equal(rendered.sampleRate, expected.sampleRate);
        const want = new Uint32Array(expected.channels[0].buffer);
        const got = bits(rendered.channels[i]);
        assert.equal(got.length, want.length, `${file}: length`);
        const at = firstDifference(got, want);
        assert.equal(at, -1, `${file}: first difference at frame ${at}`);
      });
    });
  }

  await check('a patch built in the page, its controls moved, renders as ovhost patch renders it', async () => {
    await page.evaluate(() => window.playground.setPatchText('{"length": 9600, "instances": {}}'));
    const add = async (module, name) => {
      await page.select('#new-module', module);
      await page.$eval('#new-name', (e, value) => { e.value = value; }, name);
      await page.click('#add-instance');
    };
    await page.click('#builder summary');
    await add('pulse_train', 'lfo');
    await add('sampler', 'looper');
    await page.select('#cable-from', 'lfo.Pulse Train Out');
    await page.select('#cable-to', 'looper.Gate');
    await page.click('#add-cable');
    await page.select('#hear-output', 'looper.Output');
    await page.click('#add-output');
    await page.select('#hear-output', 'lfo.Pulse Train Out');
    await page.click('#add-output');
    // The controls: Monitor On lets the knob-set Input through; the LFO's input
    // knob is a constant that the pulse train sees arrive.
    const control = async (legend, label, value) => page.evaluate((legend, label, value) => {
      const box = [...document.querySelectorAll('#controls fieldset')]
        .find((f) => f.querySelector('legend').textContent.startsWith(legend));
      const field = [...box.querySelectorAll('label')].find((l) => l.textContent.trim().startsWith(label))
        .querySelector('input, select');
      field.value = value;
      field.dispatchEvent(new Event('change'));
    }, legend, label, value);
    await control('looper', 'Monitor', '1');
    await control('looper', 'Input', '0.25');
    await control('lfo', 'Mode', '2');
    await control('lfo', 'Signal In', '-0.5');
    const text = await page.evaluate(() => window.playground.patchText());
    const patch = JSON.parse(text);
    assert.deepEqual(Object.keys(patch.instances), ['lfo', 'looper']);
    assert.deepEqual(patch.cables, [{ from: 'lfo.Pulse Train Out', to: 'looper.Gate' }]);
    assert.equal(patch.instances.looper.settings.Monitor, 'On');
    const file = path.join(written, 'built.json');
    fs.writeFileSync(file, text);
    execFileSync(ovhost, ['patch', file, '--output-dir', written], { stdio: 'pipe' });
    const rendered = await page.evaluate(() => window.playground.renderCurrent());
    Object.values(patch.outputs).forEach((name, i) => {
      const want = new Uint32Array(readWav(fs.readFileSync(path.join(written, name))).channels[0].buffer);
      const got = bits(rendered.channels[i]);
      assert.equal(firstDifference(got, want), -1, `${name} differs`);
    });
    const looper = new Float32Array(bits(rendered.channels[0]).buffer);
    assert.ok(looper.some((s) => s !== 0), 'the built patch is not silent');
  });

  await check("the built-in signals (sine, sweep, noise, square) in the page are bit for bit ovhost patch's", async () => {
    // The engine computes them with the browser's WebAssembly build of the C
    // library, ovhost with the system's: the Sampler's Monitor shows them as they are.
    const text = JSON.stringify({
      length: 48000,
      instances: {
        a: { module: 'sampler', inputs: { Input: 'sine:440:0.7', Pitch: 'sweep:30:3000:0.5' },
             settings: { Monitor: 'On' } },
        b: { module: 'sampler', inputs: { Input: 'sweep:20:20000:0.9' }, settings: { Monitor: 'On' } },
        c: { module: 'sampler', inputs: { Input: 'noise:0.5' }, settings: { Monitor: 'On' } },
        d: { module: 'sampler', inputs: { Input: 'square:123.4:0.3' }, settings: { Monitor: 'On' } },
      },
      outputs: { 'a.Output': 'a.wav', 'b.Output': 'b.wav', 'c.Output': 'c.wav', 'd.Output': 'd.wav' },
    });
    const file = path.join(written, 'signals.json');
    fs.writeFileSync(file, text);
    execFileSync(ovhost, ['patch', file, '--output-dir', written], { stdio: 'pipe' });
    await page.evaluate((t) => window.playground.setPatchText(t), text);
    const rendered = await page.evaluate(() => window.playground.renderCurrent());
    ['a.wav', 'b.wav', 'c.wav', 'd.wav'].forEach((name, i) => {
      const want = new Uint32Array(readWav(fs.readFileSync(path.join(written, name))).channels[0].buffer);
      assert.equal(firstDifference(bits(rendered.channels[i]), want), -1, `${name} differs`);
    });
  });

  await check('a live run makes sound for three seconds without an audio-thread error', async () => {
    await page.evaluate(() => window.playground.selectExample('stutter.json'));
    await page.evaluate(() => window.playground.play());
    // The stutter records for its first second, then plays for two.
    await new Promise((resolve) => setTimeout(resolve, 2200));
    if (screenshot) await page.screenshot({ path: screenshot });
    await new Promise((resolve) => setTimeout(resolve, 800));
    const report = await page.evaluate(() => window.playground.report());
    assert.equal(report.contextState, 'running');
    assert.deepEqual(report.errors, []);
    assert.ok(report.scopes >= 60, `scope blocks: ${report.scopes} (3 s at 48 kHz is 140)`);
    assert.ok(report.peak > 0.1, `peak ${report.peak}`);
    await page.evaluate(() => window.playground.stop());
    assert.deepEqual(consoleErrors, []);
  });
  await check("the microphone (chromium's fake one) feeds a patch's input live", async () => {
    await page.evaluate(() => window.playground.selectExample('stutter.json'));
    const before = (await page.evaluate(() => window.playground.report())).errors.length;
    await page.select('#live-pin', '1:0');   // sampler.Input: what gets recorded
    await page.select('#live-source', 'microphone');
    await page.evaluate(() => window.playground.play());
    await new Promise((resolve) => setTimeout(resolve, 2500));
    const report = await page.evaluate(() => window.playground.report());
    await page.evaluate(() => window.playground.stop());
    assert.equal(report.errors.length, before, report.errors.join('; '));
    assert.match(await page.$eval('#status', (e) => e.textContent), /with a live input/);
    assert.deepEqual(consoleErrors, []);
  });
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);
