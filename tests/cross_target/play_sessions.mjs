// The host sessions of a session file played through the WebAssembly module
// libraries, with the JavaScript host browsers use: the same files as the
// native players' (session_player.cpp), byte for byte when the libraries
// give the same bits.
//
// node play_sessions.mjs SESSIONS WASM_DIR OUT_DIR
import { readFileSync, writeFileSync } from 'node:fs';
import { loadModuleFile } from '../../web/module-host/loadModuleFile.mjs';
import { playSession, readSessions } from './sessions.mjs';

async function main([sessionsPath, wasmDir, outDir]) {
  if (!outDir) {
    console.error('usage: node play_sessions.mjs SESSIONS WASM_DIR OUT_DIR');
    process.exit(2);
  }
  const libraries = new Map();
  for (const session of readSessions(readFileSync(sessionsPath, 'latin1'))) {
    if (!libraries.has(session.module)) {
      libraries.set(session.module, await loadModuleFile(`${wasmDir}/${session.module}.wasm`));
    }
    const { samples, requests } = playSession(libraries.get(session.module), session);
    writeFileSync(`${outDir}/${session.name}.f32`, new Uint8Array(samples.buffer));
    writeFileSync(`${outDir}/${session.name}.requests`, requests);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await main(process.argv.slice(2));
