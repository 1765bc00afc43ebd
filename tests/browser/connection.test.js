// The Connection control page through the real sheet: the owner-drawn list, the entry dialog,
// Apply into the running server (POP3 connections refused or let in without a restart), and
// the alias file in the text editor (a login through an alias added there).
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { Server, launch, submitting, screenshotPath } = require('./harness');

const HOSTILE = '<img src=x onerror="window.pwned=1"> & <script>window.pwned=2</script>';
const ACL = [
  `0 127.0.0.5; ${HOSTILE}`,
  '1 10.0.0.9 10.0.0.1; backwards in the file',
  '1 127.0.0.2; refused client',
].join('\n') + '\n';

let server, browser, context, page, aliasFile;

before(async () => {
  server = new Server();
  aliasFile = path.join(server.dir, 'aliases', 'LOGIN.ALI'); // does not exist yet
  fs.mkdirSync(path.dirname(aliasFile));
  const link = await server.start({ settings: [`POPALIAS_FILE : ${aliasFile}`], files: { 'CORVANEP.ACL': ACL } });
  server.addUser('alice', 'wonderland');
  browser = await launch();
  context = await browser.newContext();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  page = await context.newPage();
  await page.goto(link);
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

async function openPage() {
  await page.goto(server.origin + '/');
  await submitting(page, () => page.click('form[action="/configure"] button'));
  await submitting(page, () => page.click('nav.tabs button[value=tab1]'));
  assert.equal(await page.getAttribute('.page', 'data-page'), 'Connection control');
}

const click = (selector) => submitting(page, () => page.click(selector));
const sheetButton = (value) => click(`.sheet-buttons button[value=${value}]`);
const dialogButton = (id) => click(`.page button[value=click${id}]`);
const caption = () => page.textContent('h1.caption');

// Each row as drawn: its text, the column its dot stands in, the dot's colour, the focus mark.
async function rows() {
  return page.$$eval('#l100 .list-row', (buttons) => buttons.map((b) => {
    const dot = b.querySelector('ellipse');
    const cx = dot ? Number(dot.getAttribute('cx')) : -1;
    return {
      text: b.querySelector('text').textContent,
      column: cx < 0 ? null : cx < 174 ? 'range' : cx < 224 ? 'allow' : 'refuse',
      dot: dot && dot.getAttribute('fill'),
      background: b.querySelector('rect.background').getAttribute('fill'),
      text_fill: b.querySelector('text').getAttribute('fill'),
      focused: !!b.querySelector('rect.focus'),
      selected: b.getAttribute('aria-selected') === 'true',
    };
  }));
}

const rowButton = (text) => page.locator('#l100 .list-row', { hasText: text });
const scratchFiles = () => {
  const dir = path.join(server.base, 'SCRATCH');
  return fs.existsSync(dir) ? fs.readdirSync(dir) : [];
};

// A POP3 connection from `local` (a loopback address): its greeting line.
function greeting(local) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port: server.port, host: '127.0.0.1', localAddress: local });
    let text = '';
    socket.setEncoding('utf8');
    socket.setTimeout(5000, () => { socket.destroy(); reject(new Error('no greeting')); });
    socket.on('data', (d) => {
      text += d;
      if (text.includes('\r\n')) { socket.end('QUIT\r\n'); resolve(text.split('\r\n')[0]); }
    });
    socket.on('error', reject);
  });
}

// USER and PASS on a fresh connection: the answer to PASS.
function login(user, password) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server.port, '127.0.0.1');
    const sent = [`USER ${user}\r\n`, `PASS ${password}\r\n`];
    let text = '';
    let answers = 0;
    socket.setEncoding('utf8');
    socket.setTimeout(5000, () => { socket.destroy(); reject(new Error('no answer: ' + text)); });
    socket.on('data', (d) => {
      text += d;
      while (text.includes('\r\n')) {
        const line = text.slice(0, text.indexOf('\r\n'));
        text = text.slice(text.indexOf('\r\n') + 2);
        if (answers === sent.length) { socket.end('QUIT\r\n'); resolve(line); return; }
        socket.write(sent[answers++]);
      }
    });
    socket.on('error', reject);
  });
}

test('initialisation: the list, the first entry selected, its comment as text, focus in the list', async () => {
  await openPage();
  assert.deepEqual(await rows(), [
    { text: '127.0.0.5', column: 'allow', dot: '#ffffff', background: '#0a5fb4', text_fill: '#ffffff',
      focused: true, selected: true },
    { text: '10.0.0.1 - 10.0.0.9', column: 'refuse', dot: '#000000', background: '#ffffff', text_fill: '#000000',
      focused: false, selected: false },
    { text: '127.0.0.2', column: 'refuse', dot: '#000000', background: '#ffffff', text_fill: '#000000',
      focused: false, selected: false },
  ]);
  assert.equal(await page.textContent('#s180'), HOSTILE, 'markup in a comment is shown as text');
  assert.equal(await page.$('#s180 img, #s180 script'), null);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.inputValue('#c111'), aliasFile);
  assert.equal(await page.getAttribute('#c111', 'aria-label'), 'POP3 login aliasing file', 'named by its frame');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.item), '1', 'the focus is in the list');
  assert.deepEqual(await page.$$eval('#h150 text', (t) => t.map((x) => x.textContent)),
    ['IP Address or range', 'Allow', 'Refuse', 'Plaintext', 'Whitelist']);
  assert.deepEqual(scratchFiles(), [], 'the temporary copy of the list is deleted');
  await page.screenshot({ path: screenshotPath('console-connection.png'), fullPage: true });
  await sheetButton('cancel');
});

test('selection shows the comment; double click and Enter act as "Change selection"', async () => {
  await openPage();
  await submitting(page, () => rowButton('10.0.0.1').click());
  assert.equal(await page.textContent('#s180'), 'backwards in the file');
  assert.deepEqual((await rows()).map((r) => r.selected), [false, true, false]);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.item), '2');

  const activations = [
    { name: 'double click', act: () => rowButton('127.0.0.2').dblclick({ delay: 100 }), from: '127.0.0.2', to: '' },
    { name: 'Enter', act: async () => { await rowButton('10.0.0.1').focus(); await page.keyboard.press('Enter'); },
      from: '10.0.0.1', to: '10.0.0.9' },
  ];
  // The arrow keys move the focus along the rows; Enter then opens the row reached.
  await rowButton('127.0.0.5').focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.item), '2');
  activations.unshift({ name: 'arrows and Enter', act: () => page.keyboard.press('Enter'), from: '10.0.0.1',
    to: '10.0.0.9' });
  for (const a of activations) {
    await submitting(page, a.act);
    assert.equal(await caption(), 'Edit connection control entry', a.name);
    assert.equal(await page.inputValue('#c101'), a.from, a.name);
    assert.equal(await page.inputValue('#c102'), a.to, a.name);
    await dialogButton(2);
    assert.equal(await caption(), 'Corvane POP3 Server', a.name);
  }
  await sheetButton('cancel');
});

test('Remove deletes the selection; Change and Remove with nothing selected do nothing', async () => {
  await openPage();
  await click('button[value=click122]');
  assert.deepEqual((await rows()).map((r) => r.text), ['10.0.0.1 - 10.0.0.9', '127.0.0.2']);
  assert.equal(await page.textContent('#s180'), '');
  for (const id of [122, 121]) {
    await click(`button[value=click${id}]`);
    assert.equal(await caption(), 'Corvane POP3 Server', `button ${id}`);
    assert.equal((await rows()).length, 2, `button ${id}`);
  }
  await sheetButton('cancel');
  assert.match(fs.readFileSync(path.join(server.base, 'CORVANEP.ACL'), 'utf8'), /127\.0\.0\.5/,
    'Cancel hands nothing of the page to the module');
});

test('the entry dialog: empty octets for 0, Refuse disables the checks, short addresses refused', async () => {
  await openPage();
  await click('button[value=click120]');
  assert.equal(await caption(), 'Edit connection control entry');
  assert.equal(await page.inputValue('#c101'), '');
  assert.equal(await page.inputValue('#c102'), '');
  assert.equal(await page.isChecked('#r200'), true);
  assert.equal(await page.isDisabled('#k300'), false);
  await page.screenshot({ path: screenshotPath('console-acl-entry.png'), fullPage: true });

  const refused = [
    { from: '10.0.0', to: '' },
    { from: '10.0.0.1', to: '10.0' },
    { from: '', to: '' },
  ];
  for (const r of refused) {
    await page.fill('#c101', r.from);
    await page.fill('#c102', r.to);
    await dialogButton(1);
    assert.equal(await caption(), 'Edit connection control entry', `${r.from}/${r.to} keeps the dialog open`);
    const notice = page.locator('p.notice');
    assert.equal(await notice.isVisible(), true);
    assert.equal(await notice.getAttribute('aria-live'), 'assertive');
    assert.equal(await notice.getAttribute('role'), 'alert');
  }
  // Help of the page and of the dialog: topic 81, and back to the window that was on top.
  await dialogButton(9);
  assert.match(page.url(), /\/help\/81$/);
  assert.match(await page.textContent('article.help'), /Add restriction, Change selection, Remove selection/);
  await submitting(page, () => page.click('text=Back to the configuration'));
  assert.equal(await caption(), 'Edit connection control entry');
  await dialogButton(2);
  assert.equal((await rows()).length, 3, 'a cancelled Add adds nothing');
  await sheetButton('help');
  assert.match(page.url(), /\/help\/81$/);
  await submitting(page, () => page.click('text=Back to the configuration'));
  await sheetButton('cancel');
});

test('an OK refused and then cancelled leaves the entry as it was', async () => {
  await openPage();
  await submitting(page, () => rowButton('127.0.0.2').click());
  await click('button[value=click121]');
  await page.fill('#c101', '10.0.0');
  await page.fill('#c103', 'changed');
  assert.equal(await page.isDisabled('#k300'), true, 'a refusing entry: the checks disabled');
  await submitting(page, () => page.click('#r200'));
  assert.equal(await page.isDisabled('#k300'), false, 'Allow enables them again');
  assert.equal(await page.isDisabled('#k301'), false);
  assert.equal(await page.inputValue('#c103'), 'changed', 'the typed text kept across the click');
  await dialogButton(1);
  assert.equal(await caption(), 'Edit connection control entry');
  await dialogButton(2);
  const row = (await rows())[2];
  assert.equal(row.text, '127.0.0.2');
  assert.equal(row.column, 'refuse');
  assert.equal(await page.textContent('#s180'), 'refused client');
  await sheetButton('cancel');
});

test('Apply: entries as entered, in order after the module reads them; refused and admitted at once', async () => {
  assert.match(await greeting('127.0.0.2'), /^-ERR Connection not accepted from this address\./);
  assert.match(await greeting('127.0.0.3'), /^\+OK/);
  await openPage();
  // 127.0.0.2 admitted from now on, 127.0.0.3 refused; the checks set under Allow stay set
  // when Refuse disables them.
  await submitting(page, () => rowButton('127.0.0.2').click());
  await click('button[value=click122]');
  const added = [
    { from: '127.0.0.3', to: '', comment: 'now refused', refuse: true, checks: true },
    { from: '10.0.0.300', to: '', comment: '', refuse: false, checks: false },
    { from: '10.0.0.9', to: '10.0.0.1', comment: 'backwards', refuse: true, checks: false },
  ];
  for (const a of added) {
    await click('button[value=click120]');
    await page.fill('#c101', a.from);
    await page.fill('#c102', a.to);
    await page.fill('#c103', a.comment);
    if (a.checks) {
      await submitting(page, () => page.click('#k300'));
      await submitting(page, () => page.click('#k301'));
    }
    if (a.refuse) {
      await submitting(page, () => page.click('#r201'));
      assert.equal(await page.isDisabled('#k300'), true);
      assert.equal(await page.isDisabled('#k301'), true);
    }
    await dialogButton(1);
    assert.equal(await caption(), 'Corvane POP3 Server');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'option', 'focus in the list');
  }
  assert.deepEqual((await rows()).map((r) => [r.text, r.column]), [
    ['127.0.0.5', 'allow'], ['10.0.0.1 - 10.0.0.9', 'refuse'], ['127.0.0.3', 'refuse'], ['10.0.0.44', 'allow'],
    ['10.0.0.9 - 10.0.0.1', 'refuse'],
  ], 'a range entered backwards is kept so on the page');
  await sheetButton('ok');

  assert.match(await greeting('127.0.0.2'), /^\+OK/, 'no longer refused, without a restart');
  assert.match(await greeting('127.0.0.3'), /^-ERR Connection not accepted from this address\./);
  const acl = fs.readFileSync(path.join(server.base, 'CORVANEP.ACL'), 'utf8');
  assert.match(acl, /^7 127\.0\.0\.3; now refused$/m, 'checked values stored under Refuse');
  assert.match(acl, /^0 10\.0\.0\.44$/m);
  assert.match(acl, /^1 10\.0\.0\.1 10\.0\.0\.9; backwards$/m, 'put in order by the module');
  assert.ok(acl.includes(`0 127.0.0.5; ${HOSTILE}\n`), 'markup in a comment saved unchanged');
  assert.deepEqual(scratchFiles(), [], 'the temporary file of Apply is deleted');

  await openPage();
  assert.deepEqual((await rows()).map((r) => r.text).slice(-1), ['10.0.0.1 - 10.0.0.9']);
  await sheetButton('cancel');
});

test('a comment with CR/LF cannot add a line to the file', async () => {
  await openPage();
  await click('button[value=click120]');
  await page.fill('#c101', '127.0.0.8');
  // A crafted form: the comment field sent as a text area holding line ends.
  await page.evaluate(() => {
    const input = document.getElementById('c103');
    const area = document.createElement('textarea');
    area.name = input.name;
    area.value = 'one\r\n0 127.0.0.3\r\n1 0.0.0.0 255.255.255.255';
    input.replaceWith(area);
  });
  await dialogButton(1);
  await sheetButton('ok');
  const lines = fs.readFileSync(path.join(server.base, 'CORVANEP.ACL'), 'utf8').split('\n');
  assert.equal(lines.filter((l) => l.startsWith('0 127.0.0.8')).length, 1);
  assert.equal(lines.filter((l) => /^0 127\.0\.0\.3/.test(l) || /^1 0\.0\.0\.0/.test(l)).length, 0, lines.join('\n'));
  assert.match(await greeting('127.0.0.3'), /^-ERR/, 'still refused');
  assert.match(await greeting('127.0.0.4'), /^\+OK/, 'no forged refusing range');
});

test('the alias editor: a missing file opens empty, Save creates it, the next USER uses it', async () => {
  assert.match(await login('wl', 'wonderland'), /^-ERR/);
  await openPage();
  await click('button[value=click112]');
  assert.equal(await caption(), 'POP3 Login Aliases');
  assert.equal(await page.inputValue('#c101'), '');
  assert.equal(await page.getAttribute('#c101', 'aria-label'), 'POP3 Login Aliases');
  assert.deepEqual(await page.$$eval('form.wkui .page button', (b) => b.map((x) => x.textContent)),
    ['Cut', 'Copy', 'Paste', 'Save', 'Cancel']);
  const notes = await page.$$eval('form.wkui .page p.note', (p) => p.map((x) => x.textContent));
  assert.match(notes[0], /^Each line should contain an equation consisting of a login name, an '=' sign/);
  assert.match(notes[1], /^\S+ = \S+$/, 'an example line');

  // Cut and Paste move text within the editor through the clipboard.
  await page.fill('#c101', `${HOSTILE}\nwl = alice\n`);
  await page.evaluate(() => document.getElementById('c101').setSelectionRange(0, 5));
  await page.click('button[data-edit=cut]');
  assert.ok((await page.inputValue('#c101')).startsWith('src=x'));
  await page.evaluate(() => { const a = document.getElementById('c101'); a.setSelectionRange(0, 0); });
  await page.click('button[data-edit=paste]');
  await server.eventually(async () => (await page.inputValue('#c101')).startsWith('<img '));
  // Copy leaves the text; a paste at the end then repeats the copied line.
  await page.evaluate(() => {
    const a = document.getElementById('c101');
    a.value += 'x';
    a.setSelectionRange(a.value.length - 1, a.value.length);
  });
  await page.click('button[data-edit=copy]');
  await page.evaluate(() => {
    const a = document.getElementById('c101');
    a.value = a.value.slice(0, -1);
    a.setSelectionRange(a.value.length, a.value.length);
  });
  await page.click('button[data-edit=paste]');
  await server.eventually(async () => (await page.inputValue('#c101')).endsWith('wl = alice\nx'));
  await page.evaluate(() => { const a = document.getElementById('c101'); a.value = a.value.slice(0, -1); });
  await page.screenshot({ path: screenshotPath('console-aliases.png'), fullPage: true });
  await dialogButton(1);
  assert.equal(await caption(), 'Corvane POP3 Server');
  assert.equal(await page.evaluate(() => document.activeElement.value), 'click112', 'the focus back on Edit...');
  assert.equal(fs.readFileSync(aliasFile, 'utf8'), `${HOSTILE}\nwl = alice\n`, 'saved unchanged');
  assert.match(await login('wl', 'wonderland'), /^\+OK/, 'the next USER goes through the alias');

  // Opened again: the markup is the editor's text, not part of the page.
  await click('button[value=click112]');
  assert.equal(await page.inputValue('#c101'), `${HOSTILE}\nwl = alice\n`);
  assert.equal(await page.$('form.wkui img, form.wkui .page script'), null);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await page.fill('#c101', 'nobody = alice\n');
  await dialogButton(2);
  assert.equal(fs.readFileSync(aliasFile, 'utf8'), `${HOSTILE}\nwl = alice\n`, 'Cancel writes nothing');
  assert.deepEqual(scratchFiles(), [], 'the editor\'s temporary copy is deleted');
  await sheetButton('cancel');
});

test('an alias file too long for the console\'s forms is not opened, and stays as it is', async () => {
  const long = 'x = y\n'.repeat(12000); // 72,000 bytes
  fs.writeFileSync(aliasFile, long);
  await openPage();
  await click('button[value=click112]');
  assert.equal(await caption(), 'Corvane POP3 Server');
  assert.equal(await page.locator('p.notice').isVisible(), true);
  await sheetButton('cancel');
  assert.equal(fs.readFileSync(aliasFile, 'utf8'), long);
  assert.deepEqual(scratchFiles(), []);
});

test('IPv6 entries: a prefix and a range through the dialog, shown and saved in IPv6 text', async () => {
  await openPage();
  const before = (await rows()).length;
  // An IPv6 from field that is no address, or a prefix with a last address too, is refused.
  await click('button[value=click120]');
  for (const r of [{ from: '2001:db8:::1', to: '' }, { from: '2001:db8::/32', to: '2001:db8::9' },
    { from: '2001:db8::1', to: '10.0.0.1' }]) {
    await page.fill('#c101', r.from);
    await page.fill('#c102', r.to);
    await dialogButton(1);
    assert.equal(await caption(), 'Edit connection control entry', `${r.from}/${r.to} keeps the dialog open`);
    assert.equal(await page.locator('p.notice').isVisible(), true);
  }
  await dialogButton(2);
  const added = [
    { from: '2001:DB8:BAD::/48', to: '', refuse: true },
    { from: '2001:db8::9', to: '2001:db8::1', refuse: false },
  ];
  for (const a of added) {
    await click('button[value=click120]');
    await page.fill('#c101', a.from);
    await page.fill('#c102', a.to);
    if (a.refuse) await submitting(page, () => page.click('#r201'));
    await dialogButton(1);
    assert.equal(await caption(), 'Corvane POP3 Server');
  }
  assert.deepEqual((await rows()).slice(before).map((r) => [r.text, r.column]),
    [['2001:db8:bad::/48', 'refuse'], ['2001:db8::9 - 2001:db8::1', 'allow']]);
  // Change shows an IPv6 entry's fields as they are kept.
  await submitting(page, () => rowButton('2001:db8:bad::/48').click());
  await click('button[value=click121]');
  assert.equal(await page.inputValue('#c101'), '2001:db8:bad::/48');
  assert.equal(await page.inputValue('#c102'), '');
  await dialogButton(2);
  await sheetButton('ok');
  const acl = fs.readFileSync(path.join(server.base, 'CORVANEP.ACL'), 'utf8');
  assert.match(acl, /^1 2001:db8:bad::\/48$/m);
  assert.match(acl, /^0 2001:db8::1 2001:db8::9$/m, 'put in order by the module');
  assert.match(acl, /^1 10\.0\.0\.1 10\.0\.0\.9; backwards$/m, 'IPv4 lines as before');
});
