// Compares the session renders of several targets (session_player.cpp,
// play_sessions.mjs) with the first target's: every request line byte for
// byte, every output sample bit for bit. A NaN matches any NaN: which NaN an
// invalid operation makes, and which payload survives where two NaNs meet,
// the processor decides (x86 makes the negative quiet NaN, ARM the positive
// one), and IEEE 754 leaves both open.
//
// node compare_renders.mjs NAME=DIR NAME=DIR...   (the first is the reference)
import { readdirSync, readFileSync } from 'node:fs';

const targets = process.argv.slice(2).map((arg) => {
  const at = arg.indexOf('=');
  return { name: arg.slice(0, at), dir: arg.slice(at + 1) };
});
if (targets.length < 2) {
  console.error('usage: node compare_renders.mjs NAME=DIR NAME=DIR...');
  process.exit(2);
}
const [reference, ...others] = targets;
const files = readdirSync(reference.dir).filter((f) => /\.(f32|requests)$/.test(f)).sort();
const sessions = files.filter((f) => f.endsWith('.f32')).length;
if (sessions === 0) {
  console.error(`no renders in ${reference.dir}`);
  process.exit(2);
}

const isNaN32 = (bits) => (bits & 0x7f800000) === 0x7f800000 && (bits & 0x007fffff) !== 0;
let failed = false;
for (const target of others) {
  let samples = 0;
  let nanOnly = 0;
  const problems = [];
  for (const file of files) {
    let theirs;
    try {
      theirs = readFileSync(`${target.dir}/${file}`);
    } catch {
      problems.push(`${file}: missing`);
      continue;
    }
    const ours = readFileSync(`${reference.dir}/${file}`);
    if (file.endsWith('.requests')) {
      if (!ours.equals(theirs)) problems.push(`${file}: the requests differ`);
      continue;
    }
    if (ours.length !== theirs.length) {
      problems.push(`${file}: ${ours.length / 4} samples against ${theirs.length / 4}`);
      continue;
    }
    const a = new Uint32Array(ours.buffer, ours.byteOffset, ours.length / 4);
    const b = new Uint32Array(theirs.buffer, theirs.byteOffset, theirs.length / 4);
    samples += a.length;
    for (let i = 0; i < a.length; ++i) {
      if (a[i] === b[i]) continue;
      if (isNaN32(a[i]) && isNaN32(b[i])) {
        ++nanOnly;
        continue;
      }
      problems.push(`${file}: sample ${i} is 0x${a[i].toString(16)} on ${reference.name}, ` +
                    `0x${b[i].toString(16)} on ${target.name}`);
      break;
    }
  }
  if (problems.length > 0) {
    failed = true;
    console.log(`${target.name}: DIFFERS from ${reference.name}`);
    for (const problem of problems) console.log(`  ${problem}`);
  } else {
    const nans = nanOnly > 0 ? `; ${nanOnly} NaN samples carry other NaN bits` : '';
    console.log(`${target.name}: the same as ${reference.name} (${sessions} sessions, ` +
                `${samples} samples, every request${nans})`);
  }
}
process.exit(failed ? 1 : 0);
