// One-time codes as an authenticator app computes them (RFC 6238 with SHA-1, 30-second steps),
// for the tests and benchmarks of the account guard.
import { Buffer } from 'node:buffer';
import { createHmac } from 'node:crypto';

export function fromBase32(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = 0;
  let value = 0;
  const out = [];
  for (const ch of text.replace(/=+$/, '')) {
    const i = alphabet.indexOf(ch);
    if (i < 0) throw new Error('not base32: ' + ch);
    value = (value << 5) | i;
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 255);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

// The code of a raw key for a time step.
export function totp(key, step, digits = 6) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const h = createHmac('sha1', key).update(counter).digest();
  const o = h[19] & 15;
  return String((h.readUInt32BE(o) & 0x7fffffff) % 10 ** digits).padStart(digits, '0');
}

export const stepNow = () => Math.floor(Date.now() / 30000);
// The code of a key as the service shows it (base32) for a time step.
export const codeAt = (key, step) => totp(fromBase32(key), step);
