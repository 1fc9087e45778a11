import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModuleFile } from '../../web/module-host/loadModuleFile.mjs';
import { PinStatus, HostCode } from '../../web/module-host/ModuleHost.mjs';

test('smoke', async () => {
  const lib = await loadModuleFile(process.env.OV_SAMPLER_WASM);
  const m = lib.createModule();
  console.log(m.moduleProperties(), m.pins.length, m.pinProperties(0));
  m.open();
  m.allocateBuffers(16);
  m.process(0, 16);
  console.log(m.requests);
  assert.equal(m.close(), 1);
});
