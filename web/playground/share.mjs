// A patch in the page's address: its text compressed (deflate, the
// browser's CompressionStream) into the fragment as base64url, so that
// opening the address gives back the same text, byte for byte. The fragment
// never reaches a server.

const kPrefix = '#patch=';
/** The most a fragment may unpack to: a patch is text, not a sound. */
const kMostText = 4 << 20;

async function throughStream(bytes, stream) {
  const out = new Response(new Blob([bytes]).stream().pipeThrough(stream));
  return new Uint8Array(await out.arrayBuffer());
}

function toBase64Url(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  const plain = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(plain, (c) => c.charCodeAt(0));
}

/** The fragment that holds `text`. */
export async function fragmentOf(text) {
  const packed = await throughStream(new TextEncoder().encode(text), new CompressionStream('deflate-raw'));
  return kPrefix + toBase64Url(packed);
}

/** The patch text in `hash` (location.hash); null when it holds none.
 *  Throws, saying why, when it holds a broken one. */
export async function textOfFragment(hash) {
  if (!hash.startsWith(kPrefix)) return null;
  let packed;
  try {
    packed = fromBase64Url(hash.slice(kPrefix.length));
  } catch {
    throw new Error('the address holds a patch that is not base64url');
  }
  const reader = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const parts = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.length;
      if (size > kMostText) {
        await reader.cancel();
        throw new Error(`the address holds a patch of more than ${kMostText} bytes`);
      }
      parts.push(value);
    }
  } catch (error) {
    if (error.message.startsWith('the address')) throw error;
    throw new Error('the address holds a patch that does not unpack');
  }
  return new TextDecoder('utf-8', { fatal: false }).decode(await new Blob(parts).arrayBuffer());
}
