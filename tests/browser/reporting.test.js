// What the console tells the administrator: a refused value's reason beside its field (what
// was typed stays, the sheet stays open), the banner after OK and Cancel, forms of a stale tab
// or another session refused with a notice, Escape as Cancel, the alias file named, a file
// that is no certificate refused before it is stored, the status headline naming what is not
// served, the entries' flags in the list, and every page within a 480-pixel-wide window.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { Server, launch, submitting, freePort } = require('./harness');

let server, browser, page, certs, blocker, blockedPort;

before(async () => {
  server = new Server();
  certs = path.join(server.dir, 'certs');
  fs.mkdirSync(certs);
  const key = path.join(certs, 'key.part'), cert = path.join(certs, 'cert.part');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '365', '-subj', '/CN=pop.test'], { stdio: 'ignore' });
  fs.writeFileSync(path.join(certs, 'good.pem'), fs.readFileSync(cert, 'utf8') + fs.readFileSync(key, 'utf8'),
    { mode: 0o600 });
  fs.writeFileSync(path.join(certs, 'broken.pem'), 'no certificate in here\n');
  blockedPort = await freePort();
  const link = await server.start({
    settings: ['Timeout : 600', 'SSL_Mode : 9', `SSL_Certfile : ${path.join(certs, 'good.pem')}`,
      `SSLD_Port : ${blockedPort}`, 'SSLD_Interface : 127.0.0.1'],
  });
  browser = await launch();
  page = await (await browser.newContext()).newPage();
  await page.goto(link);
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (blocker) blocker.close();
});

const click = (p, selector) => submitting(p, () => p.click(selector));
const ok = (p = page) => click(p, '.sheet-buttons button[value=ok]');
const cancel = (p = page) => click(p, '.sheet-buttons button[value=cancel]');

async function openSheet(p = page, tab = 0) {
  await p.goto(server.origin + '/');
  await click(p, 'form[action="/configure"] button');
  await p.waitForSelector('form.wkui');
  if (tab) await click(p, `nav.tabs button[value=tab${tab}]`);
}

// The first line of a POP3 server's answer to CAPA, as a list of capability lines.
function capa() {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server.port, '127.0.0.1');
    let text = '';
    socket.setEncoding('utf8');
    socket.setTimeout(5000, () => { socket.destroy(); reject(new Error('no answer: ' + text)); });
    socket.on('data', (d) => {
      text += d;
      if (text.includes('\r\n') && !text.includes('CAPA sent')) {
        text += 'CAPA sent';
        socket.write('CAPA\r\n');
      }
      if (/\r\n\.\r\n/.test(text)) { socket.end('QUIT\r\n'); resolve(text.split('\r\n')); }
    });
    socket.on('error', reject);
  });
}

test('each refused field shows its reason beside it, keeps what was typed, and the sheet stays open', async () => {
  const port = server.ctl('get', 'server_port');
  const long = '/tmp/' + 'x'.repeat(130) + '.log';
  const cases = [
    { name: 'not a number', field: '#c107', value: 'abc', reason: /'abc' is not a number/ },
    { name: 'no port', field: '#c107', value: '70000', reason: /70000 is not a port \(1 to 65535\)/ },
    { name: 'time-out out of range', field: '#c110', value: '-5', reason: /-5 is outside 1 to 86400 seconds/ },
    { name: 'a blank at the end', field: '#c115', value: 'corvane.log ', reason: /ends with a blank/ },
    { name: 'a blank at the start', field: '#c116', value: ' /tmp', reason: /begins or ends with a blank/ },
    { name: 'too long for the field', field: '#c115', value: long, reason: /139 characters long: the field holds at most 119/ },
    { name: 'log file in no directory', field: '#c115', value: '/no-such-dir/x.log', reason: /general log file \/no-such-dir\/x\.log/ },
    { name: 'interface with blanks', field: '#c108', value: ' 127.0.0.1', reason: /blank/ },
  ];
  for (const c of cases) {
    await openSheet();
    await page.fill(c.field, c.value);
    await ok();
    assert.ok(await page.$('form.wkui'), `${c.name}: the sheet stays open`);
    const id = c.field.replace('#c', '#e');
    assert.match(await page.textContent(id), c.reason, c.name);
    assert.equal(await page.inputValue(c.field), c.value, `${c.name}: what was typed stays`);
    assert.equal(await page.getAttribute(c.field, 'aria-invalid'), 'true', c.name);
    assert.equal(await page.getAttribute(c.field, 'aria-describedby'), id.slice(1), c.name);
    assert.match(await page.textContent('#banner'), /Refused: /, c.name);
    await cancel();
  }
  assert.equal(server.ctl('get', 'server_port'), port, 'no refused port reached the module');
  assert.equal(server.ctl('get', 'timeout'), '600');
  assert.equal(server.ctl('get', 'logfile'), '');
});

test('after OK a banner says what changed and what needs Disable/Enable; a refusal mended closes the sheet', async () => {
  await openSheet();
  await page.fill('#c107', 'abc');
  await page.fill('#c110', '300');
  await ok();
  const banner = await page.textContent('#banner');
  assert.match(banner, /Changed: timeout from '600' to '300' \(in effect now\)/);
  assert.match(banner, /Refused: server_port 'abc'/);
  assert.equal(server.ctl('get', 'timeout'), '300', 'the value accepted is stored');
  const port = String(20000 + Math.floor(Math.random() * 10000));
  await page.fill('#c107', port);
  await ok();
  assert.equal(new URL(page.url()).pathname, '/', 'closed: the status page');
  const after = await page.textContent('#banner');
  assert.match(after, /closed with OK/);
  assert.match(after, new RegExp(`Changed: server_port from '\\d+' to '${port}' \\(takes effect after Disable and Enable\\)`));
  assert.match(after, /Changed: timeout from '600' to '300'/);
  assert.doesNotMatch(after, /Refused/, 'the refusal was mended');
  // Nothing changed: the banner says so.
  await openSheet();
  await ok();
  assert.match(await page.textContent('#banner'), /Nothing changed\./);
});

test('Escape means Cancel, in the sheet and in a dialog', async () => {
  await openSheet(page, 1);
  await click(page, 'button[value=click120]');
  assert.equal(await page.textContent('h1.caption'), 'Edit connection control entry');
  // A short address: the reason beside the field, the dialog stays, the text stays.
  await page.fill('#c101', '10.1.2');
  await click(page, '.page button[value=click1]:not(.default-action)');
  assert.match(await page.textContent('#e101'), /four numbers separated by dots/);
  assert.equal(await page.inputValue('#c101'), '10.1.2');
  await page.fill('#c101', '10.1.2.3');
  await page.fill('#c102', '10.1');
  await click(page, '.page button[value=click1]:not(.default-action)');
  assert.equal(await page.$('#e101'), null, 'the mended field has no reason any more');
  assert.match(await page.textContent('#e102'), /four numbers separated by dots/);
  await submitting(page, () => page.keyboard.press('Escape'));
  assert.equal(await page.getAttribute('.page', 'data-page'), 'Connection control', 'the dialog closed');
  assert.equal(await page.$$eval('#l100 .list-row', (r) => r.length), 0, 'nothing was added');
  await submitting(page, () => page.click('nav.tabs button[value=tab0]'));
  await page.fill('#c110', '42');
  await page.focus('#c110');
  await submitting(page, () => page.keyboard.press('Escape'));
  assert.equal(new URL(page.url()).pathname, '/');
  assert.match(await page.textContent('#banner'), /closed with Cancel/);
  assert.equal(server.ctl('get', 'timeout'), '300');
});

test('a form from a stale tab is refused with a notice and the current state shown', async () => {
  await openSheet();
  const other = await page.context().newPage();
  await other.goto(server.origin + '/sheet');
  await other.waitForSelector('form.wkui');
  // The first tab moves the sheet on; the second still shows it as it was.
  const wasChecked = await page.isChecked('#k104');
  await click(page, '#k104');
  await other.fill('#c110', '77');
  await ok(other);
  assert.match(await other.textContent('p.notice'), /That form was not used: it was made for an earlier state/);
  assert.ok(await other.$('form.wkui'), 'the sheet is shown as it is now');
  assert.equal(await other.isChecked('#k104'), !wasChecked, 'with the first tab\'s change');
  assert.equal(server.ctl('get', 'timeout'), '300', 'nothing of the stale form was stored');
  await other.close();
  await cancel();
});

test('a form of another console session is refused with a notice', async () => {
  const second = await browser.newContext();
  const theirs = await second.newPage();
  await theirs.goto(server.loginLink());
  await openSheet(theirs);
  // This session closes their sheet and opens its own; their page still shows the old form.
  await page.goto(server.origin + '/sheet');
  await click(page, 'form[action="/sheet/close"] button');
  await click(page, 'form[action="/configure"] button');
  await page.waitForSelector('form.wkui');
  await theirs.fill('#c110', '55');
  await ok(theirs);
  assert.match(await theirs.textContent('p.notice'), /That form was not used: the configuration sheet is open in another console session/);
  assert.equal(server.ctl('get', 'timeout'), '300');
  await second.close();
  await cancel();
});

test('the alias file: which one the name stands for, the editor names it, a refused name opens nothing', async () => {
  const defaultFile = path.join(server.base, 'POPALIAS.COR');
  fs.writeFileSync(defaultFile, 'old = alice\n');
  await openSheet(page, 1);
  assert.match(await page.textContent('#s113'), new RegExp(`the default alias file ${defaultFile} is used`));
  // A name with a blank at its end is refused: the editor does not open the old file.
  await page.fill('#c111', 'OTHER.COR ');
  await click(page, 'button[value=click112]');
  assert.equal(await page.getAttribute('.page', 'data-page'), 'Connection control', 'no editor');
  assert.match(await page.textContent('#e111'), /ends with a blank/);
  assert.equal(await page.inputValue('#c111'), 'OTHER.COR ');
  assert.equal(fs.readFileSync(defaultFile, 'utf8'), 'old = alice\n');
  // The default file in the editor: named as such.
  await page.fill('#c111', '');
  await click(page, 'button[value=click112]');
  assert.equal(await page.textContent('h1.caption'), 'POP3 Login Aliases');
  assert.equal(await page.textContent('#s106'), `Editing ${defaultFile} (the default alias file).`);
  assert.equal(await page.inputValue('#c101'), 'old = alice\n');
  await click(page, '.page button[value=click2]:not(.default-action)');
  await cancel();
  // An empty name set on purpose: no aliases.
  server.ctl('set', 'popalias_file', '');
  await openSheet(page, 1);
  assert.match(await page.textContent('#s113'), /No aliases: the name is empty, so login aliasing is off/);
  await click(page, 'button[value=click112]');
  assert.equal(await page.getAttribute('.page', 'data-page'), 'Connection control', 'nothing to edit');
  assert.match(await page.textContent('#e111'), /No alias file to edit/);
  await cancel();
});

test('the list shows the plaintext and whitelist flags; the page leaves no file in SCRATCH', async () => {
  const scratch = () => {
    const dir = path.join(server.base, 'SCRATCH');
    return fs.existsSync(dir) ? fs.readdirSync(dir) : [];
  };
  fs.rmSync(path.join(server.base, 'CORVANEP.ACL'), { force: true }); // no connection control file
  const before = scratch();
  await openSheet(page, 1);
  assert.deepEqual(scratch(), before, 'no empty temporary file left behind');
  await click(page, 'button[value=click120]');
  await page.fill('#c101', '10.7.0.1');
  await click(page, '#k300');
  await click(page, '#k301');
  await click(page, '.page button[value=click1]:not(.default-action)');
  assert.deepEqual(await page.$$eval('#l100 .list-row', (r) => r.map((x) => x.getAttribute('aria-label'))),
    ['10.7.0.1: Allow, Plaintext, Whitelist']);
  await ok();
  assert.match(fs.readFileSync(path.join(server.base, 'CORVANEP.ACL'), 'utf8'), /^6 10\.7\.0\.1/m);
  assert.deepEqual(scratch(), before);
});

test('a Browse\'d file that is no certificate is refused before it is stored; STLS stays offered', async () => {
  const good = path.join(certs, 'good.pem');
  assert.ok((await capa()).includes('STLS'));
  await openSheet(page, 2);
  await click(page, 'button[value=click120]');
  await page.fill('#fname', path.join(certs, 'broken.pem'));
  await ok();
  assert.equal(await page.getAttribute('.page', 'data-page'), 'SSL');
  assert.match(await page.textContent('#e110'), /^Not stored: cannot use the TLS certificate .*broken\.pem/);
  assert.equal(await page.inputValue('#c110'), good, 'the field shows the certificate in use');
  assert.equal(server.ctl('get', 'ssl_certfile'), good);
  assert.ok((await capa()).includes('STLS'), 'STLS is still offered with the certificate in use');
  await cancel();
});

test('the status headline names a listener that is not served', async () => {
  // The direct-TLS port taken by someone else while the listeners are closed: reopened, that
  // listener cannot be served.
  server.ctl('disable');
  for (let i = 0; !blocker; i++) { // the listeners close just after the answer
    const taken = await new Promise((resolve) => {
      const s = net.createServer();
      s.once('error', () => resolve(null));
      s.listen(blockedPort, '127.0.0.1', () => resolve(s));
    });
    if (taken) blocker = taken;
    else if (i >= 100) throw new Error('the direct-TLS port stays in use');
    else await new Promise((r) => setTimeout(r, 50));
  }
  server.ctl('enable');
  await server.waitOutput(/Cannot listen on 127\.0\.0\.1:\d+: Address already in use/);
  await page.goto(server.origin + '/');
  await page.waitForFunction(() => document.getElementById('status').dataset.live === 'yes');
  assert.equal(await page.textContent('#state-word'), 'listening, not everything served');
  const unserved = await page.$$eval('#not-served li', (l) => l.map((x) => x.textContent));
  assert.ok(unserved.some((t) => t.includes(String(blockedPort))), unserved.join(' | '));
  const ctl = server.ctl('state').split('\n').filter((l) => l.startsWith('NOT SERVED'));
  assert.equal(ctl.length, unserved.length, 'the same record as ctl state: ' + ctl.join(' | '));
});

test('every page fits a 480-pixel-wide window', async () => {
  const narrow = await browser.newContext({ viewport: { width: 480, height: 800 } });
  const p = await narrow.newPage();
  await p.goto(server.loginLink());
  const fits = async (what) => {
    const width = await p.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 480, `${what}: ${width} pixels wide`);
  };
  await p.goto(server.origin + '/');
  await fits('status');
  await openSheet(p);
  await fits('General');
  await p.fill('#c107', 'abc');
  await ok(p);
  await fits('General with a refusal');
  for (const [tab, name] of [[1, 'Connection control'], [2, 'SSL']]) {
    await click(p, `nav.tabs button[value=tab${tab}]`);
    await fits(name);
  }
  await click(p, 'button[value=click120]');
  await fits('file chooser');
  await cancel(p);
  await click(p, 'nav.tabs button[value=tab1]');
  await click(p, 'button[value=click120]');
  await fits('entry dialog');
  await click(p, '.page button[value=click2]:not(.default-action)');
  await p.fill('#c111', 'ALIASES.COR');
  await click(p, 'button[value=click112]');
  assert.equal(await p.textContent('h1.caption'), 'POP3 Login Aliases');
  await fits('alias editor');
  await click(p, '.page button[value=click2]:not(.default-action)');
  await click(p, '.sheet-buttons button[value=help]');
  await fits('help');
  await p.goto(server.origin + '/sheet');
  await cancel(p);
  await narrow.close();
});
