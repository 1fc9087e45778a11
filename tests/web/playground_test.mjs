// The playground in a real browser: Debian's chromium, headless, driven by
// puppeteer-core over the devtools protocol. The page must load with no
// console error; each example patch rendered offline in the page
// (OfflineAudioContext) must be bit for bit what `ovhost patch` writes for
// the same file; a live run must make sound for some seconds without an
// audio-thread error; every fault is shown beside its cause and leaves
// nothing open; a patch survives the address, a file and undo; axe-core
// finds nothing serious at desktop and phone sizes; the page, playing,
// is photographed at both sizes; and libraries that spin or end in main or
// Process are refused or stopped, by name, leaving the page usable.
//
//   OV_HOSTILE_LIBRARIES=DIR node tests/web/playground_test.mjs SITE OVHOST EXAMPLES [SCREENSHOT [PHONE_SCREENSHOT]]
//   DIR: the wasm32 build's hostile libraries (ov_hostile_*.wasm)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { AxePuppeteer } from '@axe-core/puppeteer';
import puppeteer from 'puppeteer-core';
import { readWav, writeWav } from '../../web/playground/wav.mjs';

const [site, ovhost, examples, screenshot, phoneScreenshot] = process.argv.slice(2);
const hostile = process.env.OV_HOSTILE_LIBRARIES;
assert.ok(hostile && fs.existsSync(path.join(hostile, 'ov_hostile_SpinInMain.wasm')),
          'OV_HOSTILE_LIBRARIES names the folder of the wasm32 hostile libraries');
const wasmModules = path.join(site, 'playground', 'wasm');
const phone = { width: 390, height: 844, isMobile: true, hasTouch: true };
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
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'ready: press Play');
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
      const field = [...box.querySelectorAll('label.control')].find((l) => l.textContent.trim().startsWith(label))
        .querySelector('input, select');
      if (field.type === 'checkbox') field.click();
      else {
        field.value = value;
        field.dispatchEvent(new Event('change'));
      }
    }, legend, label, value);
    await control('looper', 'Monitor', 'on');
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

  await check('a live run makes sound for over two seconds without an audio-thread error', async () => {
    await page.evaluate(() => window.playground.selectExample('stutter.json'));
    await page.evaluate(() => window.playground.play());
    // The stutter records for its first second, heard as it goes in (an
    // example sounds at once), then plays until its third ends.
    await new Promise((resolve) => setTimeout(resolve, 700));
    const early = await page.evaluate(() => window.playground.report());
    assert.ok(early.peak > 0.1, `peak ${early.peak} while the phrase is recorded`);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    if (screenshot) await page.screenshot({ path: screenshot });
    await new Promise((resolve) => setTimeout(resolve, 400));
    const report = await page.evaluate(() => window.playground.report());
    assert.equal(report.contextState, 'running', `${await page.$eval('#status', (e) => e.textContent)}; ${report.errors}`);
    assert.deepEqual(report.errors, []);
    assert.ok(report.scopes >= 50, `scope blocks: ${report.scopes} (2.6 s at 48 kHz is 121)`);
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
    const status = await page.$eval('#status', (e) => e.textContent);
    await page.evaluate(() => window.playground.stop());
    assert.equal(report.errors.length, before, report.errors.join('; '));
    assert.match(status, /with a live input/);
    assert.deepEqual(consoleErrors, []);
  });

  // Typing into the JSON box, as a visitor does (the page listens for input).
  const typeText = (text) => page.$eval('#patch-text', (e, value) => {
    e.value = value;
    e.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
  const errorBeside = (id) => page.$eval(`#${id}`, (e) => e.textContent);
  const waitForError = (id, pattern) => page.waitForFunction(
    (id, source) => new RegExp(source).test(document.getElementById(id).textContent), { timeout: 5000 },
    id, pattern.source);
  const playButtonEnabled = () => page.$eval('#play', (e) => !e.disabled);

  await check('patch text faults: the reader\'s FILE:LINE:COLUMN beside the text, as ovhost patch gives it, cleared once fixed', async () => {
    await page.evaluate(() => window.playground.setPatchText('{"length": 4800, "instances": {}}'));
    const missing = '{"instances": {"s": {"module": "sampler", "inputs": {"Input": {"file": "nothere.wav"}}}}}';
    const cases = [
      { text: '{"instances": {,}}' },
      { text: missing },
      { text: '{"instances": {"s": {"module": "sampelr"}}}', expect: /^patch\.json:1:32: instances\.s\.module: unknown module 'sampelr': the page has no library sampelr\.wasm$/ },
      { text: '', expect: /^patch\.json:1:1: expected a value, found the end of the document$/ },
      // A file the site has that is not a sound: the reader's refusal, with the page's reason.
      { text: missing.replace('nothere.wav', 'stutter.json'),
        expect: /^patch\.json:1:72: instances\.s\.inputs\.Input\.file: cannot read audio file 'stutter\.json': not a WAV file$/ },
    ];
    for (const { text, expect } of cases) {
      await typeText(text);
      let want = expect;
      if (!want) {
        // ovhost patch's own message for the same text, its paths made the page's.
        const file = path.join(written, 'patch.json');
        fs.writeFileSync(file, text);
        let message = '';
        try {
          execFileSync(ovhost, ['patch', file, '--output-dir', written], { stdio: 'pipe' });
        } catch (error) {
          message = String(error.stderr).trim().replace(/^ovhost patch: error: /, '').split(`${written}/`).join('');
        }
        assert.notEqual(message, '', `ovhost patch takes ${text}`);
        want = new RegExp(`^${message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
      }
      await waitForError('patch-error', want).catch(async () => {
        throw new Error(`${JSON.stringify(text)}: "${await errorBeside('patch-error')}", not ${want}`);
      });
    }
    await typeText('{"length": 4800, "instances": {"s": {"module": "sampler"}}}');
    await page.waitForFunction(() => document.getElementById('patch-error').textContent === '', { timeout: 5000 });
  });

  await check('patch texts of odd shapes draw no view wrongly and throw nothing: the reader says what is wrong', async () => {
    const before = consoleErrors.length;
    const odd = [
      '[1, 2]', '{"instances": [1, 2]}', '{"instances": {"a": null}}', '{"instances": {"a": {"module": 5}}}',
      '{"instances": {"a": {"module": "sampler", "inputs": [1], "settings": "x"}}}',
      '{"instances": {"a": {"module": "sampler"}}, "cables": "x", "changes": [null, 3], "outputs": 5}',
      '{"instances": {"a": {"module": "sampler"}}, "cables": [null, {"from": 1, "to": {}}], "changes": [{"at": {}, "pin": null}]}',
      '{"instances": {"a": {"module": "sampler", "inputs": {"Input": {"file": 7}, "Pitch": null}}}}',
    ];
    for (const text of odd) {
      await typeText(text);
      await page.waitForFunction(() => document.getElementById('patch-error').textContent !== '', { timeout: 5000 })
        .catch(() => { throw new Error(`${text}: nothing said`); });
      assert.match(await errorBeside('patch-error'), /^patch\.json:\d+:\d+: /, text);
    }
    assert.deepEqual(consoleErrors.slice(before), []);
  });

  await check('faults at Play are shown beside their cause and leave no audio context open', async () => {
    const fakeSound = path.join(written, 'not-a-sound.wav');
    fs.writeFileSync(fakeSound, 'this is text, not a sound\n');
    const cases = [
      { name: 'a rate the browser cannot play', where: 'patch-error',
        text: '{"rate": 1000, "instances": {"s": {"module": "sampler"}}}',
        expect: /^patch\.json:1:10: rate: this browser plays sample rates from 3000 to 768000 Hz, not 1000$/ },
      { name: 'a feed that is not a sound', where: 'feed-error', feedFile: fakeSound,
        text: '{"instances": {"s": {"module": "sampler"}}, "outputs": {"s.Output": "o.wav"}}',
        expect: /not-a-sound\.wav: not a sound file this browser can decode/ },
    ];
    for (const { name, where, text, feedFile, expect } of cases) {
      await typeText(text);
      if (feedFile) {
        await page.waitForFunction(() => document.getElementById('live-pin').options.length > 1);
        await page.select('#live-pin', '0:0');
        await page.select('#live-source', 'file');
        await (await page.$('#live-file')).uploadFile(feedFile);
      }
      await page.click('#play');
      await waitForError(where, expect);
      const report = await page.evaluate(() => window.playground.report());
      assert.equal(report.playing, false, `${name}: a context is left open`);
      assert.ok(await playButtonEnabled(), `${name}: Play stays disabled`);
      await page.select('#live-pin', '');
    }
  });

  await check('Play comes back when a patch ends; Stop says it stopped', async () => {
    await typeText('{"length": "0.3s", "instances": {"s": {"module": "sampler", "inputs": {"Input": "sine:220"}, ' +
                   '"settings": {"Monitor": "On"}}}, "outputs": {"s.Output": "o.wav"}}');
    await page.click('#play');
    await page.waitForFunction(() => /has ended/.test(document.getElementById('status').textContent), { timeout: 5000 });
    assert.ok(await playButtonEnabled(), 'Play is enabled after the end');
    assert.equal(await page.$eval('#stop', (e) => e.disabled), true);
    await page.click('#play');
    await page.waitForFunction(() => /^playing at 48000 Hz/.test(document.getElementById('status').textContent));
    await page.click('#stop');
    // Stop asks the audio thread before it closes the context: a moment later.
    await page.waitForFunction(() => document.getElementById('status').textContent === 'stopped', { timeout: 2000 });
    assert.ok(await playButtonEnabled());
  });

  await check('Add instance on an empty text box starts a patch', async () => {
    await typeText('');
    await page.$eval('#builder', (e) => { e.open = true; });
    await page.select('#new-module', 'sampler');
    await page.$eval('#new-name', (e) => { e.value = 'first'; });
    await page.click('#add-instance');
    assert.deepEqual(JSON.parse(await page.evaluate(() => window.playground.patchText())),
                     { instances: { first: { module: 'sampler' } } });
    assert.equal(await errorBeside('builder-error'), '');
  });

  await check('WAV files the reader refuses say why, and never hang it', async () => {
    const wav = (channels, rate = 48000, bits = 16) => {
      const bytes = Buffer.from(writeWav(rate, [new Float32Array(4)]));
      bytes.writeUInt16LE(1, 20);
      bytes.writeUInt16LE(channels, 22);
      bytes.writeUInt32LE(rate, 24);
      bytes.writeUInt16LE(bits, 34);
      return bytes;
    };
    for (const [bytes, reason] of [[wav(0), /no channels/], [wav(1, 0), /sample rate of 0/],
                                   [wav(1, 48000, 0), /0-bit samples/], [Buffer.from('RIFF\0\0\0\0WAVE'), /without fmt/]]) {
      assert.throws(() => readWav(bytes), reason);
    }
  });

  await check('the address holds the patch: opened in a new page it is the same text, byte for byte', async () => {
    const text = '{\n  "about": "Grüße — a shared patch ✓",\n\t"length": 9600,\n  "instances": {"s": {"module": "sampler"}}}   \n';
    await typeText(text);
    await page.click('#share-patch');
    await page.waitForFunction(() => location.hash.startsWith('#patch='));
    const address = await page.evaluate(() => location.href);
    const other = await browser.newPage();
    try {
      await other.goto(address, { waitUntil: 'load' });
      await other.evaluate(() => window.playground.ready);
      assert.equal(await other.evaluate(() => window.playground.patchText()), text);
      assert.equal(await other.$eval('#patch-text', (e) => e.value), text);
      // A broken fragment is refused beside the text, and the page still opens.
      await other.goto(`${url}#patch=AAAA`, { waitUntil: 'load' });
      await other.evaluate(() => window.playground.ready);
      assert.match(await other.$eval('#patch-error', (e) => e.textContent), /does not unpack/);
    } finally {
      await other.close();
    }
    await page.goto(url, { waitUntil: 'load' });
    await page.evaluate(() => window.playground.ready);
  });

  await check('a patch saved, opened again, undone and redone, and a new one', async () => {
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'ov-downloads-'));
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.evaluate(() => window.playground.selectExample('feedback.json'));
    const saved = await page.evaluate(() => window.playground.patchText());
    await page.click('#save-patch');
    const file = path.join(downloads, 'feedback.json');
    for (let i = 0; i < 50 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 100));
    assert.equal(fs.readFileSync(file, 'utf8'), saved);
    await page.click('#new-patch');
    assert.deepEqual(JSON.parse(await page.evaluate(() => window.playground.patchText())).instances, {});
    await waitForError('patch-error', /instances: expected at least one instance/);
    await (await page.$('#open-patch')).uploadFile(file);
    await page.waitForFunction((t) => window.playground.patchText() === t, {}, saved);
    await page.$eval('#builder', (e) => { e.open = true; });
    await page.$eval('#new-name', (e) => { e.value = 'extra'; });
    await page.click('#add-instance');
    const added = await page.evaluate(() => window.playground.patchText());
    assert.ok(JSON.parse(added).instances.extra);
    await page.click('#undo');
    assert.equal(await page.evaluate(() => window.playground.patchText()), saved);
    await page.click('#redo');
    assert.equal(await page.evaluate(() => window.playground.patchText()), added);
    fs.rmSync(downloads, { recursive: true, force: true });
  });


  // The patch view's pins, as the page draws them: the centre of each circle on the screen.
  const pinCentre = (pin) => page.$eval(`#patch-view circle[data-pin="${pin}"]`, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  const drag = async (from, to) => {
    await page.$eval('#patch-view', (e) => e.scrollIntoView({ block: 'start' }));
    const a = await pinCentre(from);
    const b = typeof to === 'string' ? await pinCentre(to) : to;
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 4 });
    await page.mouse.move(b.x, b.y, { steps: 4 });
    await page.mouse.up();
  };
  const patchNow = async () => JSON.parse(await page.evaluate(() => window.playground.patchText()));
  const renderAgainstOvhost = async (name, beside = {}) => {
    const text = await page.evaluate(() => window.playground.patchText());
    const folder = fs.mkdtempSync(path.join(written, `${name}-`));
    const file = path.join(folder, `${name}.json`);
    fs.writeFileSync(file, text);
    for (const [sound, bytes] of Object.entries(beside)) fs.writeFileSync(path.join(folder, sound), bytes);
    execFileSync(ovhost, ['patch', file, '--output-dir', folder], { stdio: 'pipe' });
    const rendered = await page.evaluate(() => window.playground.renderCurrent());
    const outputs = Object.values(JSON.parse(text).outputs);
    assert.equal(rendered.channels.length, outputs.length);
    outputs.forEach((output, i) => {
      const want = new Uint32Array(readWav(fs.readFileSync(path.join(folder, output))).channels[0].buffer);
      const got = bits(rendered.channels[i]);
      assert.equal(got.length, want.length, `${output}: length`);
      assert.equal(firstDifference(got, want), -1, `${output} differs`);
    });
    return rendered.channels.map((c) => new Float32Array(bits(c).buffer));
  };

  await check('a patch built by dragging cables and moving its controls renders as ovhost patch renders its JSON', async () => {
    await page.click('#new-patch');
    await page.$eval('#builder', (e) => { e.open = true; });
    for (const [module, name] of [['pulse_train', 'lfo'], ['sampler', 'looper']]) {
      await page.select('#new-module', module);
      await page.$eval('#new-name', (e, value) => { e.value = value; }, name);
      await page.click('#add-instance');
    }
    // Renamed in its box's form: the name changes everywhere the patch says it.
    await page.$eval('#controls fieldset:first-of-type input.rename', (e) => {
      e.value = 'wobble';
      e.dispatchEvent(new Event('change'));
    });
    await drag('wobble.Pulse Train Out', 'looper.Pitch');
    assert.deepEqual((await patchNow()).cables, [{ from: 'wobble.Pulse Train Out', to: 'looper.Pitch' }]);
    await drag('looper.Pitch', 'looper.Gate');  // the cable's end moved to another input
    assert.deepEqual((await patchNow()).cables, [{ from: 'wobble.Pulse Train Out', to: 'looper.Gate' }]);
    await drag('wobble.Pulse Train Out', 'looper.Input');  // a second cable, then dropped away from every pin
    await drag('looper.Input', { x: 5, y: 5 });
    assert.deepEqual((await patchNow()).cables, [{ from: 'wobble.Pulse Train Out', to: 'looper.Gate' }]);
    await page.select('#hear-output', 'looper.Output');
    await page.click('#add-output');
    // The controls: a level slider, a latch, a switch, a list, a timed change.
    const field = (legend, label) => page.evaluateHandle((legend, label) => {
      const box = [...document.querySelectorAll('#controls fieldset')]
        .find((f) => f.querySelector('legend').textContent.startsWith(legend));
      return [...box.querySelectorAll('.control')].find((l) => l.textContent.trim().startsWith(label))
        .querySelector('input, select, button');
    }, legend, label);
    const setRange = async (handle, value) => handle.evaluate((e, v) => {
      e.value = v;
      e.dispatchEvent(new Event('input'));
      e.dispatchEvent(new Event('change'));
    }, value);
    await setRange(await field('looper', 'Input'), '0.3');
    await setRange(await field('wobble', 'Signal In'), '-0.4');
    await (await field('looper', 'Record')).click();
    await (await field('looper', 'Monitor')).click();
    await (await field('looper', 'Loop')).click();
    await (await field('wobble', 'Mode')).select('2');
    await page.click('#add-change');
    await page.$eval('#changes input[data-field="at"]', (e) => { e.value = '0.1s'; e.dispatchEvent(new Event('change')); });
    await page.select('#changes select[data-field="pin"]', 'wobble.Signal In');
    await page.$eval('#changes input[data-field="value"]', (e) => { e.value = '0.4'; e.dispatchEvent(new Event('change')); });
    const patch = await patchNow();
    assert.deepEqual(patch.instances, {
      wobble: { module: 'pulse_train', inputs: { 'Signal In': -0.4 }, settings: { Mode: 'Pos|Neg' } },
      looper: { module: 'sampler', inputs: { Input: 0.3, Record: 1 }, settings: { Monitor: 'On', Loop: 'On' } },
    });
    assert.deepEqual(patch.changes, [{ at: '0.1s', pin: 'wobble.Signal In', value: 0.4 }]);
    await page.waitForFunction(() => document.getElementById('patch-error').textContent === '');
    const [looper] = await renderAgainstOvhost('dragged');
    assert.ok(looper.some((s) => s !== 0), 'the built patch is not silent');
  });

  await check('the view follows the JSON: a box typed in appears, a removed instance takes its cables, undo brings them back', async () => {
    const before = await page.evaluate(() => window.playground.patchText());
    const typed = JSON.parse(before);
    typed.instances.third = { module: 'sampler' };
    await typeText(JSON.stringify(typed, null, 2));
    await page.waitForSelector('#patch-view g[data-instance="third"]');
    await page.$eval('#controls fieldset:first-of-type button.remove-instance', (e) => e.click());
    const removed = await patchNow();
    assert.deepEqual(Object.keys(removed.instances), ['looper', 'third']);
    assert.equal(removed.cables, undefined);
    assert.equal(removed.changes, undefined);
    assert.equal(await page.$('#patch-view g[data-instance="wobble"]'), null);
    await page.click('#undo');
    assert.equal(await page.$$eval('#patch-view path.cable', (p) => p.length), 1);
    assert.ok(await page.$('#patch-view g[data-instance="wobble"]'));
    // A cable focused and deleted by keyboard.
    await page.$eval('#patch-view path.cable', (e) => e.focus());
    await page.keyboard.press('Delete');
    assert.equal((await patchNow()).cables, undefined);
    // A cable naming its pins in another case, with spaces: drawn, and its input has no control.
    await typeText(JSON.stringify({ instances: { p: { module: 'pulse_train' }, s: { module: 'sampler' } },
                                    cables: [{ from: 'p. pulse train OUT', to: 's.GATE ' }] }));
    await page.waitForFunction(() => document.querySelectorAll('#patch-view path.cable').length === 1);
    assert.equal(await page.$('#controls button.gate'), null);
    assert.ok(await page.$('#controls button.record'));
  });

  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const hold = async (key, ms) => {
    await page.keyboard.down(key);
    await pause(ms);
    await page.keyboard.up(key);
    await pause(120);
  };
  const midi = async (bytes, ms = 120) => {
    await page.evaluate((b) => window.playground.midi(b), bytes);
    await pause(ms);
  };
  const performances = [
    { by: 'the computer keyboard', play: async () => {
      await page.focus('#keyboard');
      await hold('z', 200);       // C4: Pitch at the knob, 0.5
      await hold('w', 250);       // D5: fourteen semitones up
      await hold('Space', 150);   // the sustain pedal: Record
    }, pitches: [0.5, 0.5 + 14 / 120] },
    { by: 'MIDI', play: async () => {
      await midi([0x90, 60, 100], 200);
      await midi([0x90, 64, 90]);   // a second note held: the gate stays high, the pitch follows
      await midi([0x90, 60, 0]);    // velocity 0 is a note off; E4 still held
      await midi([0x80, 64, 0]);
      await midi([0xB0, 64, 100]);  // the sustain pedal down and up: Record
      await midi([0xB0, 64, 10]);
      await midi([0x90, 67, 100], 200);
      await midi([0xB0, 123, 0]);   // all notes off
    }, pitches: [0.5, 0.5 + 4 / 120, 0.5 + 7 / 120] },
  ];
  for (const { by, play, pitches } of performances) {
    await check(`a performance on ${by}, recorded as timed changes, renders offline as ovhost patch renders them`, async () => {
      await typeText(JSON.stringify({
        length: '3s',
        instances: { s: { module: 'sampler', inputs: { Input: 'sine:330:0.8', Record: 1 } } },
        changes: [{ at: '0.2s', pin: 's.Record', value: 0 }],
        outputs: { 's.Output': 'performance.wav' },
      }, null, 2));
      await page.waitForFunction(() => document.getElementById('patch-error').textContent === '');
      assert.equal(await page.$eval('#perform-target', (e) => e.value), 's');
      await page.evaluate(() => window.playground.midi([0x90, 60, 100]));  // before Play: said so
      assert.match(await errorBeside('perform-error'), /^press Play first/);
      await page.evaluate(() => window.playground.midi([0x80, 60, 0]));
      await page.click('#play');
      await page.waitForFunction(() => /^playing/.test(document.getElementById('status').textContent));
      await pause(400);
      await page.click('#record-performance');
      await play();
      await pause(150);
      await page.click('#record-performance');
      await page.click('#stop');
      const { changes } = await patchNow();
      const played = changes.slice(1);
      const of = (pin) => played.filter((c) => c.pin === pin).map((c) => c.value);
      assert.deepEqual(of('s.Gate'), [1, 0, 1, 0]);
      assert.deepEqual(of('s.Pitch'), pitches);
      assert.deepEqual(of('s.Record'), [1, 0]);
      const frames = played.map((c) => c.at);
      assert.ok(frames.every((at, i) => Number.isInteger(at) && at > 0.4 * 48000 && at < 3 * 48000 &&
                             (i === 0 || at >= frames[i - 1])), `frames ${frames}`);
      // The notes are apart on the audio clock by about what they were held.
      const gates = played.filter((c) => c.pin === 's.Gate').map((c) => c.at);
      assert.ok(gates[1] - gates[0] > 0.1 * 48000 && gates[1] - gates[0] < 0.9 * 48000, `first note ${gates}`);
      const [output] = await renderAgainstOvhost('performance');
      assert.ok(output.subarray(gates[0], gates[1]).some((s) => s !== 0), 'the first note plays the recording');
    });
  }


  await check('the timeline\'s markers move their changes, by key and by pointer, and the render follows', async () => {
    await page.evaluate(() => window.playground.selectExample('stutter.json'));
    await page.waitForSelector('#timeline-strip circle.marker[data-change="1"]');
    await page.$eval('#timeline-strip circle.marker[data-change="0"]', (e) => e.focus());
    for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowRight');      // 30 ms later
    await page.keyboard.down('Shift');
    await page.keyboard.press('ArrowLeft');                                     // 100 ms earlier
    await page.keyboard.up('Shift');
    assert.equal((await patchNow()).changes[0].at, '0.930s');
    // The second change (Monitor Off) dragged to about the middle of the three seconds.
    await page.$eval('#timeline-strip', (e) => e.scrollIntoView({ block: 'center' }));
    const strip = await page.$eval('#timeline-strip', (e) => {
      const r = e.getBoundingClientRect();
      const m = e.querySelector('circle.marker[data-change="1"]').getBoundingClientRect();
      return { left: r.left, width: r.width, x: m.x + m.width / 2, y: m.y + m.height / 2, box: e.viewBox.baseVal.width };
    });
    const middle = strip.left + ((150 + 360) / strip.box) * strip.width;  // the lanes start 150 units in, 720 long
    await page.mouse.move(strip.x, strip.y);
    await page.mouse.down();
    await page.mouse.move(middle, strip.y, { steps: 5 });
    await page.mouse.up();
    const moved = Number.parseFloat((await patchNow()).changes[1].at);
    assert.ok(Math.abs(moved - 1.5) < 0.02, `dragged to ${moved} s`);
    await page.waitForFunction(() => document.getElementById('patch-error').textContent === '');
    await renderAgainstOvhost('timeline', { 'phrase.wav': fs.readFileSync(path.join(examples, 'phrase.wav')) });
  });

  /** A file dropped on the page's sound area, as a visitor's drag from the desktop. */
  const dropFile = (name, bytes) => page.evaluate((name, base64) => {
    const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], name, { type: 'audio/wav' }));
    const area = document.getElementById('sound-drop');
    area.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    area.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, name, Buffer.from(bytes).toString('base64'));

  await check('a dropped sound file feeds any input in the offline render, a WAV read as ovhost patch reads it, anything else as the browser decodes it', async () => {
    // 16-bit PCM, so that the reading (a scale by a power of two) is what is compared.
    const frames = 12000;
    const wav = Buffer.alloc(44 + frames * 2);
    wav.write('RIFF', 0); wav.writeUInt32LE(36 + frames * 2, 4); wav.write('WAVEfmt ', 8);
    wav.writeUInt32LE(16, 16); wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22);
    wav.writeUInt32LE(48000, 24); wav.writeUInt32LE(96000, 28); wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34);
    wav.write('data', 36); wav.writeUInt32LE(frames * 2, 40);
    for (let i = 0; i < frames; ++i) wav.writeInt16LE(Math.round(20000 * Math.sin(i * i * 1e-5)), 44 + 2 * i);
    await typeText(JSON.stringify({ length: frames, instances: {
      s: { module: 'sampler', settings: { Monitor: 'On' } } }, outputs: { 's.Output': 'heard.wav' } }));
    await dropFile('my sound.wav', wav);
    await page.waitForFunction(() => document.getElementById('sound-name').value === 'my sound.wav');
    await page.select('#sound-pin', 's.Input');
    await page.click('#use-sound');
    assert.deepEqual((await patchNow()).instances.s.inputs, { Input: { file: 'my sound.wav' } });
    await page.waitForFunction(() => document.getElementById('patch-error').textContent === '');
    const [heard] = await renderAgainstOvhost('dropped', { 'my sound.wav': wav });
    assert.equal(heard[100], wav.readInt16LE(44 + 200) / 0x8000, 'Monitor passes the sound through');
    // A sound the browser encodes itself (Opus in WebM, which only a browser reads here), decoded at the patch's rate.
    const encoded = await page.evaluate(async () => {
      const context = new AudioContext({ sampleRate: 48000 });
      const tone = new OscillatorNode(context, { frequency: 440 });
      const sink = context.createMediaStreamDestination();
      tone.connect(sink);
      tone.start();
      const recorder = new MediaRecorder(sink.stream, { mimeType: 'audio/webm;codecs=opus' });
      const parts = [];
      recorder.ondataavailable = (event) => parts.push(event.data);
      const done = new Promise((resolve) => { recorder.onstop = resolve; });
      recorder.start();
      await new Promise((r) => setTimeout(r, 600));
      recorder.stop();
      await done;
      await context.close();
      const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
      let text = '';
      for (const byte of bytes) text += String.fromCharCode(byte);
      return btoa(text);
    });
    await dropFile('tone.webm', Buffer.from(encoded, 'base64'));
    await page.waitForFunction(() => document.getElementById('sound-name').value === 'tone.webm', { timeout: 5000 });
    await page.select('#sound-pin', 's.Input');
    await page.click('#use-sound');
    await page.waitForFunction(() => document.getElementById('patch-error').textContent === '');
    const decoded = new Float32Array(bits((await page.evaluate(() => window.playground.renderCurrent())).channels[0]).buffer);
    assert.ok(decoded.subarray(0, 12000).some((s) => Math.abs(s) > 0.1), 'the decoded tone is heard');
    // A file that is no sound, and a WAV of no channels, are refused beside the drop, at once.
    const noChannels = Buffer.from(wav.subarray(0, 44 + 64));
    noChannels.writeUInt16LE(0, 22);
    for (const [name, bytes] of [['notes.txt', Buffer.from('not a sound')], ['empty.wav', noChannels]]) {
      await dropFile(name, bytes);
      await waitForError('sound-error', new RegExp(`^${name.replace('.', '\\.')}: not a sound file this browser can decode$`));
    }
  });

  await check('what plays is recorded into a WAV file: the engine\'s samples, frame for frame', async () => {
    await typeText(JSON.stringify({ length: '0.5s', instances: {
      s: { module: 'sampler', inputs: { Input: 'sweep:100:3000:0.7' }, settings: { Monitor: 'On' } } },
    outputs: { 's.Output': 'take.wav' } }));
    await page.waitForFunction(() => document.getElementById('patch-error').textContent === '');
    await page.click('#record-output');
    await page.click('#play');
    await page.waitForFunction(() => window.playground.lastTake() !== null, { timeout: 5000 });
    await page.click('#record-output');
    const take = await page.evaluate(() => window.playground.lastTake());
    assert.equal(take.at, 0);
    const folder = fs.mkdtempSync(path.join(written, 'take-'));
    const file = path.join(folder, 'take.json');
    fs.writeFileSync(file, await page.evaluate(() => window.playground.patchText()));
    execFileSync(ovhost, ['patch', file, '--output-dir', folder], { stdio: 'pipe' });
    const want = new Uint32Array(readWav(fs.readFileSync(path.join(folder, 'take.wav'))).channels[0].buffer);
    const got = bits(take.channels[0]);
    assert.equal(got.length, want.length);
    assert.equal(firstDifference(got, want), -1);
  });


  await check("an author's module (.wasm) chosen in the page patches with the others as ovhost patch runs its native build", async () => {
    const folder = fs.mkdtempSync(path.join(written, 'author-'));
    // A library built with the SDK's wasm32 part, under the author's own name, beside its native build.
    fs.copyFileSync(path.join(wasmModules, 'pulse_train.wasm'), path.join(folder, 'crossings.wasm'));
    fs.copyFileSync(path.join(path.dirname(ovhost), '..', 'modules', 'pulse_train.so'), path.join(folder, 'crossings.so'));
    fs.writeFileSync(path.join(folder, 'bad.wasm'), 'not WebAssembly');
    fs.copyFileSync(path.join(site, 'playground', 'wasm', 'patch_engine.wasm'), path.join(folder, 'engine.wasm'));
    await page.$eval('#builder', (e) => { e.open = true; });
    for (const [file, refusal] of [['bad.wasm', /^bad\.wasm: not a WebAssembly module/],
                                   ['engine.wasm', /^engine\.wasm: not a module library: WebAssembly\.Instance\(\): Import #0 "ovhost"/]]) {
      await (await page.$('#module-file')).uploadFile(path.join(folder, file));
      await waitForError('builder-error', refusal).catch(async () => {
        throw new Error(`${file}: "${await errorBeside('builder-error')}", not ${refusal}`);
      });
    }
    await (await page.$('#module-file')).uploadFile(path.join(folder, 'crossings.wasm'));
    await page.waitForFunction(() => document.getElementById('new-module').value === 'crossings');
    const text = JSON.stringify({
      length: 24000,
      instances: {
        s: { module: 'sampler', inputs: { Input: 'sine:180:0.6' }, settings: { Monitor: 'On' } },
        c: { module: 'crossings', settings: { Mode: 'Pos|Neg' } },
      },
      cables: [{ from: 's.Output', to: 'c.Signal In' }],
      outputs: { 'c.Pulse Train Out': 'pulses.wav' },
    }, null, 2);
    await typeText(text);
    await page.waitForFunction(() => document.getElementById('patch-error').textContent === '');
    assert.ok(await page.$('#patch-view g[data-instance="c"] circle[data-pin="c.Signal In"]'), 'its box shows its pins');
    const file = path.join(folder, 'author.json');
    fs.writeFileSync(file, text);
    execFileSync(ovhost, ['patch', file, '--modules', folder, '--output-dir', folder], { stdio: 'pipe' });
    const rendered = await page.evaluate(() => window.playground.renderCurrent());
    const want = new Uint32Array(readWav(fs.readFileSync(path.join(folder, 'pulses.wav'))).channels[0].buffer);
    const got = bits(rendered.channels[0]);
    assert.equal(firstDifference(got, want), -1);
    assert.ok(new Float32Array(got.buffer).filter((s) => s !== 0).length >= 8, 'pulses at the crossings');
  });


  await check('what plays while the controls move, recorded, is ovhost patch\'s render of the performance the page exports', async () => {
    await typeText(JSON.stringify({
      length: '1.5s',
      instances: { s: { module: 'sampler', inputs: { Input: 'sine:220:0.5', Record: 1 }, settings: { Monitor: 'On' } } },
      changes: [{ at: '0.2s', pin: 's.Record', value: 0 }],
      outputs: { 's.Output': 'moved.wav' },
    }, null, 2));
    await page.waitForFunction(() => document.getElementById('patch-error').textContent === '');
    const control = (label) => page.evaluateHandle((label) => [...document.querySelectorAll('#controls .control')]
      .find((l) => l.textContent.trim().startsWith(label)).querySelector('input, select, button'), label);
    await page.click('#record-output');
    await page.click('#play');
    await page.waitForFunction(() => /^playing/.test(document.getElementById('status').textContent));
    await page.click('#record-performance');
    await pause(350);
    const gate = await control('Gate');
    const box = await gate.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();                       // the momentary Gate, held
    await pause(200);
    await (await control('Pitch')).evaluate((e) => { e.value = '0.6'; e.dispatchEvent(new Event('input')); });
    await pause(150);
    await page.mouse.up();
    await (await control('Monitor')).click();      // a switch: Off
    await page.waitForFunction(() => /has ended/.test(document.getElementById('status').textContent), { timeout: 5000 });
    assert.notEqual(await page.evaluate(() => window.playground.lastTake()), null);
    await page.click('#record-output');
    const take = await page.evaluate(() => window.playground.lastTake());
    const patch = await patchNow();
    assert.deepEqual(patch.instances.s.settings, { Monitor: 'On' }, 'the patch keeps how it stood at the start');
    const moves = patch.changes.slice(1).map((c) => [c.pin, c.value]);
    assert.deepEqual(moves, [['s.Gate', 1], ['s.Pitch', 0.6], ['s.Gate', 0], ['s.Monitor', 'Off']]);
    assert.equal(take.at, 0);
    const folder = fs.mkdtempSync(path.join(written, 'moved-'));
    const file = path.join(folder, 'moved.json');
    fs.writeFileSync(file, await page.evaluate(() => window.playground.patchText()));
    execFileSync(ovhost, ['patch', file, '--output-dir', folder], { stdio: 'pipe' });
    const want = new Uint32Array(readWav(fs.readFileSync(path.join(folder, 'moved.wav'))).channels[0].buffer);
    const got = bits(take.channels[0]);
    assert.equal(got.length, want.length);
    assert.equal(firstDifference(got, want), -1, 'what played is not the render of its performance');
  });


  await check("an author's library that spins, spins or traps in Process, ends in main or outgrows its memory is refused by name beside the chooser; the page plays on; one that spins later is named when it holds a render", async () => {
    const folder = fs.mkdtempSync(path.join(written, 'hostile-'));
    await page.$eval('#builder', (e) => { e.open = true; });
    for (const [fault, refusal] of [
      ['SpinInMain', /^spin_in_main\.wasm: did not return from main within 3 s$/],
      ['SpinInProcess', /^spin_in_process\.wasm: did not return from Process within 3 s$/],
      ['WildStoreInProcess', /^wild_store_in_process\.wasm trapped in Process: \S/],
      ['ExitInMain', /^exit_in_main\.wasm: not a module library: module library ended with code 0 \(in main\)$/],
      ['HugeAllocation', /^huge_allocation\.wasm: grew its memory to \d+ bytes, beyond the 1073741824 the page gives a library \(in Open\)$/]]) {
      const file = path.join(folder, `${fault.replace(/[A-Z]/g, (c, i) => (i ? '_' : '') + c.toLowerCase())}.wasm`);
      fs.copyFileSync(path.join(hostile, `ov_hostile_${fault}.wasm`), file);
      await (await page.$('#module-file')).uploadFile(file);
      // While the library is tried, the page answers.
      assert.equal(await page.evaluate(() => 1 + 1), 2);
      await waitForError('builder-error', refusal).catch(async () => {
        throw new Error(`${fault}: "${await errorBeside('builder-error')}", not ${refusal}`);
      });
      const offered = await page.$$eval('#new-module option', (options) => options.map((o) => o.value));
      assert.ok(!offered.includes(path.basename(file, '.wasm')), `${fault}: offered all the same`);
    }
    const rendered = await page.evaluate(() => window.playground.renderExample('feedback.json'));
    assert.ok(new Float32Array(bits(rendered.channels[0]).buffer).some((s) => s !== 0), 'the page renders after them');
    // One that spins only after 64 blocks passes the trial; the offline
    // render it holds is ended, and found again to name the call.
    const later = path.join(folder, 'later.wasm');
    fs.copyFileSync(path.join(hostile, 'ov_hostile_SpinInLaterProcess.wasm'), later);
    await (await page.$('#module-file')).uploadFile(later);
    await page.waitForFunction(() => document.getElementById('new-module').value === 'later');
    await page.evaluate((text) => window.playground.setPatchText(text), JSON.stringify({
      length: '1s',
      instances: { s: { module: 'sampler', inputs: { Input: 'sine:220:0.5' } }, late: { module: 'later' } },
      cables: [{ from: 's.Output', to: 'late.In' }],
      outputs: { 'late.Out': 'out.wav' },
    }));
    await page.waitForFunction(() => document.getElementById('patch-error').textContent === '');
    const refusal = await page.evaluate(() => window.playground.renderCurrent().then(() => 'rendered', (e) => e.message));
    assert.equal(refusal, "patch.json: instance 'late' (module later) did not return from Process within 3 s");
  });

  await check('the outputs reach both ears mixed at equal parts, or left and right when asked, at the level set', async () => {
    await page.evaluate(() => window.playground.selectExample('beat-follower.json'));
    const outputs = (await page.evaluate(() => window.playground.renderCurrent())).channels
      .map((c) => new Float32Array(bits(c).buffer));
    await page.$eval('#level', (e) => { e.value = '-6'; e.dispatchEvent(new Event('input')); });
    const gain = 10 ** (-6 / 20);
    for (const [listen, left, right] of [
      ['mix', (i) => (outputs[0][i] / 2 + outputs[1][i] / 2) * gain, (i) => (outputs[0][i] / 2 + outputs[1][i] / 2) * gain],
      ['stereo', (i) => outputs[0][i] * gain, (i) => outputs[1][i] * gain]]) {
      await page.select('#listen', listen);
      const [l, r] = (await page.evaluate(() => window.playground.renderEars())).channels
        .map((c) => new Float32Array(bits(c).buffer));
      let worst = 0;
      for (let i = 0; i < l.length; ++i) worst = Math.max(worst, Math.abs(l[i] - left(i)), Math.abs(r[i] - right(i)));
      assert.ok(worst < 1e-6, `${listen}: the ears differ by ${worst}`);
      if (listen === 'mix') assert.ok(l.every((s, i) => s === r[i]), 'both ears hear the same');
    }
    await page.select('#listen', 'mix');
  });

  for (const [size, viewport] of [['desktop', { width: 1280, height: 900 }], ['phone', phone]]) {
    await check(`axe-core finds no serious or critical violation at ${size} size; Play on the first screen, nothing wider than it`, async () => {
      await page.setViewport(viewport);  // a change of isMobile loads the page again
      await page.waitForFunction(() => window.playground !== undefined);
      await page.evaluate(() => window.playground.ready);
      await page.evaluate(() => window.playground.selectExample('stutter.json'));
      await page.$eval('#builder', (e) => { e.open = true; });
      await page.evaluate(() => window.scrollTo(0, 0));  // the first screen, as the page opens
      const results = await new AxePuppeteer(page).analyze();
      const bad = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
      assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), []);
      const play = await page.$eval('#play', (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; });
      assert.ok(play.top >= 0 && play.bottom <= viewport.height, `Play at ${play.top}..${play.bottom}`);
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= viewport.width, `the page is ${wide} px wide: it scrolls sideways`);
      if (size === 'phone' && phoneScreenshot) await page.screenshot({ path: phoneScreenshot });
      await page.setViewport({ width: 1280, height: 900 });
      await page.waitForFunction(() => window.playground !== undefined);
      await page.evaluate(() => window.playground.ready);
    });
  }
  await check('a module spinning in Process ends the offline render (or Cancel does) and the live run, by name; Play plays on', async () => {
    // A site whose own modules include one that spins in Process: main and
    // its description answer, so the page takes it without a trial.
    const spinSite = fs.mkdtempSync(path.join(written, 'spin-site-'));
    fs.cpSync(site, spinSite, { recursive: true });
    const offer = path.join(spinSite, 'playground');
    fs.copyFileSync(path.join(hostile, 'ov_hostile_SpinInProcess.wasm'), path.join(offer, 'wasm', 'spinner.wasm'));
    fs.copyFileSync(path.join(hostile, 'ov_hostile_SpinInLaterProcess.wasm'), path.join(offer, 'wasm', 'later.wasm'));
    const json = JSON.parse(fs.readFileSync(path.join(offer, 'playground.json'), 'utf8'));
    json.modules.push('spinner', 'later');
    fs.writeFileSync(path.join(offer, 'playground.json'), JSON.stringify(json));
    const spinServer = await serve(path.resolve(spinSite));
    const openSpinPage = async () => {
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.1:${spinServer.address().port}/playground/`, { waitUntil: 'load' });
      await page.evaluate(() => window.playground.ready);
      return page;
    };
    let spinPage = await openSpinPage();
    try {
      await spinPage.evaluate((text) => window.playground.setPatchText(text), JSON.stringify({
        length: '1s',
        instances: { s: { module: 'sampler', inputs: { Input: 'sine:220:0.5' } }, spin: { module: 'spinner' } },
        cables: [{ from: 's.Output', to: 'spin.In' }],
        outputs: { 'spin.Out': 'out.wav' },
      }));
      const error = () => spinPage.$eval('#patch-error', (e) => e.textContent);
      await spinPage.waitForFunction(() => document.getElementById('patch-error').textContent === '');
      await spinPage.click('#render');
      await spinPage.click('#cancel-render');
      await spinPage.waitForFunction(() => /cancelled/.test(document.getElementById('patch-error').textContent));
      assert.equal(await error(), 'patch.json: the render was cancelled');
      const started = Date.now();
      const refusal = await spinPage.evaluate(() => window.playground.renderCurrent().then(() => 'rendered', (e) => e.message));
      assert.equal(refusal, "patch.json: instance 'spin' (module spinner) did not return from Process within 3 s");
      assert.ok(Date.now() - started < 6000, `the render was ended after ${Date.now() - started} ms`);
      // Live, the spin holds the audio thread: seen by the page's watch, or
      // by Stop pressed before it, which would otherwise close the context
      // and wait on the page's thread for the lock the audio thread holds.
      const status = () => spinPage.$eval('#status', (e) => e.textContent);
      for (const stopFirst of [true, false]) {
        await spinPage.click('#play');
        await spinPage.waitForFunction(() => /^playing/.test(document.getElementById('status').textContent));
        if (stopFirst) await spinPage.click('#stop');
        await spinPage.waitForFunction(() => /^stopped: the audio thread/.test(document.getElementById('status').textContent),
                                       { timeout: 5000 }).catch(async () => { throw new Error(`after Play: "${await status()}"`); });
        assert.equal(await status(), 'stopped: the audio thread stopped answering: ' +
                     "instance 'spin' (module spinner) did not return from Process within 1 s");
        assert.equal((await spinPage.evaluate(() => window.playground.report())).playing, false);
      }
      // The audio threads held so far spin until their page goes: the next
      // case gets a page of its own, so that on two processors it is not
      // left to what they leave over.
      await spinPage.close();
      spinPage = await openSpinPage();
      // One that plays 64 blocks first holds the thread in a call it had
      // made before: the patch rendered offline names it.
      await spinPage.evaluate((text) => window.playground.setPatchText(text), JSON.stringify({
        length: '4s',
        instances: { s: { module: 'sampler', inputs: { Input: 'sine:220:0.5' } }, late: { module: 'later' } },
        cables: [{ from: 's.Output', to: 'late.In' }],
        outputs: { 'late.Out': 'out.wav' },
      }));
      await spinPage.waitForFunction(() => document.getElementById('patch-error').textContent === '');
      await spinPage.click('#play');
      await spinPage.waitForFunction(() => /held by/.test(document.getElementById('status').textContent), { timeout: 8000 })
        .catch(async () => { throw new Error(`the later spin: "${await status()}"`); });
      assert.equal(await status(), 'stopped: the audio thread stopped answering: a module did not return from its ' +
                   "call within 1 s; rendered offline, the patch is held by instance 'late' (module later) in Process");
      // A page preset plays afterwards, and makes sound.
      await spinPage.evaluate(() => window.playground.selectExample('stutter.json'));
      await spinPage.click('#play');
      await pause(1200);
      const report = await spinPage.evaluate(() => window.playground.report());
      await spinPage.click('#stop');
      assert.equal(report.playing, true, await spinPage.$eval('#status', (e) => e.textContent));
      assert.ok(report.scopes > 10 && report.peak > 0.1, `scopes ${report.scopes}, peak ${report.peak}`);
    } finally {
      await spinPage.close();
      spinServer.close();
    }
  });
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);
