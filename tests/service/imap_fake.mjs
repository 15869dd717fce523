// A loopback IMAP4rev1 server with one account and two folders, enough for the mail connector:
// greeting, CAPABILITY, AUTHENTICATE PLAIN (with or without an initial answer), LOGIN, STATUS,
// EXAMINE, UID SEARCH UNSEEN, UID FETCH … (UID ENVELOPE) and LOGOUT. It records every line it
// receives. `mode` changes how the next sessions go: `caps` (the capability list), `silent`
// (never greet), `huge` (answer STATUS with 20 MB).
import net from 'node:net';
import tls from 'node:tls';

export const MAIL_USER = 'anna@yandex.ru';
export const MAIL_PASSWORD = 'app"pass\\word-42';

const b64 = (s) => Buffer.from(s, 'utf8').toString('base64');
// Three unread of fifteen; one subject comes as a literal, as servers send 8-bit text.
const LETTERS = [
  { uid: 21, seq: 11, date: 'Wed, 23 Dec 2026 09:15:00 +0300', subject: `=?UTF-8?B?${b64('Счёт за декабрь')}?=`, from: ['Бухгалтерия', 'buh', 'example.ru'] },
  { uid: 22, seq: 12, date: 'Thu, 24 Dec 2026 18:02:00 +0300', subject: 'Re: "plan" \\ draft', from: [null, 'boss', 'example.ru'] },
  { uid: 30, seq: 15, date: 'Fri, 25 Dec 2026 10:00:00 +0300', literal: 'Привет из литерала', from: [`=?koi8-r?Q?${'=F0=C5=D4=D1'}?=`, 'petya', 'mail.ru'] },
];
export const FOLDERS = { INBOX: { messages: 15, unseen: 3 }, '"&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"': { messages: 4, unseen: 0 } };

const quote = (s) => (s === null ? 'NIL' : `"${s.replace(/[\\"]/g, (c) => `\\${c}`)}"`);

function envelope(l) {
  const [name, box, host] = l.from;
  const subject = l.literal ? `{${Buffer.byteLength(l.literal)}}\r\n${l.literal}` : quote(l.subject);
  return `(${quote(l.date)} ${subject} ((${quote(name)} NIL ${quote(box)} ${quote(host)})) NIL NIL NIL NIL NIL NIL "<${l.uid}@example.ru>")`;
}

// With `secure` ({key, cert}) it speaks IMAP over TLS.
export function startImap(secure) {
  const fake = { lines: [], sessions: 0, mode: { caps: 'IMAP4rev1 AUTH=PLAIN' }, sockets: new Set() };
  const handler = (socket) => {
    fake.sockets.add(socket);
    socket.setNoDelay(true); // answers of several lines, without waiting for acknowledgements
    socket.on('close', () => fake.sockets.delete(socket));
    socket.on('error', () => {});
    fake.sessions++;
    if (fake.mode.silent) return;
    const mode = { ...fake.mode };
    const say = (text) => socket.write(`${text}\r\n`);
    let buffer = '';
    let waiting = null; // the tag of an AUTHENTICATE waiting for its answer
    let signedIn = false;
    const signIn = (tag, user, password) => {
      signedIn = user === MAIL_USER && password === MAIL_PASSWORD;
      say(signedIn ? `${tag} OK signed in` : `${tag} NO [AUTHENTICATIONFAILED] Invalid credentials`);
    };
    const plain = (tag, data) => {
      const [, user, password] = Buffer.from(data, 'base64').toString('utf8').split('\0');
      signIn(tag, user, password);
    };
    say('* OK fake IMAP ready');
    socket.on('data', (chunk) => {
      buffer += chunk.toString('utf8');
      let end;
      while ((end = buffer.indexOf('\r\n')) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        fake.lines.push(line);
        if (waiting) {
          const tag = waiting;
          waiting = null;
          if (line === '*') say(`${tag} BAD cancelled`);
          else plain(tag, line);
          continue;
        }
        const m = line.match(/^(\S+) (.*)$/);
        if (!m) { say('* BAD no tag'); continue; }
        const [, tag, rest] = m;
        const cmd = rest.toUpperCase();
        if (cmd === 'CAPABILITY') { say(`* CAPABILITY ${mode.caps}`); say(`${tag} OK done`); }
        else if (cmd.startsWith('AUTHENTICATE PLAIN')) {
          const initial = rest.slice('AUTHENTICATE PLAIN'.length).trim();
          if (initial) plain(tag, initial);
          else { waiting = tag; say('+ '); }
        } else if (cmd.startsWith('LOGIN ')) {
          const args = [...rest.slice(6).matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((a) => a[1].replace(/\\(.)/g, '$1'));
          signIn(tag, args[0], args[1]);
        } else if (cmd === 'LOGOUT') { say('* BYE logging out'); say(`${tag} OK bye`); socket.end(); }
        else if (!signedIn) say(`${tag} BAD sign in first`);
        else if (cmd.startsWith('STATUS ')) {
          const box = rest.slice(7, rest.lastIndexOf(' ('));
          if (mode.huge) { socket.write(`* STATUS ${box} (MESSAGES ${'1'.repeat(20 * 1024 * 1024)}`); continue; }
          const f = FOLDERS[box];
          if (!f) { say(`${tag} NO [NONEXISTENT] no such folder`); continue; }
          say(`* STATUS ${box} (MESSAGES ${f.messages} UNSEEN ${f.unseen})`);
          say(`${tag} OK status done`);
        } else if (cmd.startsWith('EXAMINE ')) {
          say('* 15 EXISTS');
          say('* OK [UIDVALIDITY 7] ok');
          say(`${tag} OK [READ-ONLY] examined`);
        } else if (cmd === 'UID SEARCH UNSEEN') { say(`* SEARCH ${LETTERS.map((l) => l.uid).join(' ')}`); say(`${tag} OK search done`); }
        else if (cmd.startsWith('UID FETCH ')) {
          const uids = rest.split(' ')[2].split(',').map(Number);
          for (const l of LETTERS.filter((x) => uids.includes(x.uid))) socket.write(`* ${l.seq} FETCH (UID ${l.uid} ENVELOPE ${envelope(l)})\r\n`);
          say(`${tag} OK fetch done`);
        } else say(`${tag} BAD unknown command`);
      }
    });
  };
  fake.server = secure ? tls.createServer(secure, handler) : net.createServer(handler);
  fake.server.on('tlsClientError', () => { fake.refusedHandshakes = (fake.refusedHandshakes || 0) + 1; });
  fake.stop = () => {
    for (const s of fake.sockets) s.destroy();
    return new Promise((resolve) => fake.server.close(resolve));
  };
  return new Promise((resolve) => fake.server.listen(0, '127.0.0.1', () => {
    fake.address = `${secure ? 'imaps' : 'imap'}://127.0.0.1:${fake.server.address().port}`;
    resolve(fake);
  }));
}
