// Under node: a module library's .wasm read from disk and instantiated.
// Kept apart from ModuleHost.mjs, which uses nothing but WebAssembly.
import { readFile } from 'node:fs/promises';

import { loadModuleLibrary } from './ModuleHost.mjs';

/** The library at `path`, instantiated; options as for loadModuleLibrary. */
export async function loadModuleFile(path, options = {}) {
  return loadModuleLibrary(await readFile(path), options);
}
