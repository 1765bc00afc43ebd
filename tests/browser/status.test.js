// The status page, live without reloading: the state word, statistics rows 2000-2015, the
// sessions' console items and the console lines; the state buttons.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { Server, launch, submitting, screenshotPath } = require('./harness');

let server, browser, page;

before(async () => {
  server = new Server();
  const link = await server.start();
  browser = await launch();
  page = await browser.newPage();
  await page.goto(link);
  await page.waitForSelector('#status[data-live=yes]');
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

// A POP3 client that stays connected until closed.
function pop3() {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server.port, '127.0.0.1');
    let text = '';
    socket.setEncoding('utf8');
    socket.on('data', (d) => { text += d; if (text.includes('\r\n')) resolve(socket); });
    socket.on('error', reject);
  });
}

const statValue = (id) => page.textContent(`#stats-rows tr[data-id="${id}"] td:last-child`);

test('rows 2000-2015 with their labels, the state word and the console lines', async () => {
  const ids = await page.$$eval('#stats-rows tr', (rows) => rows.map((r) => Number(r.dataset.id)));
  assert.deepEqual(ids, Array.from({ length: 16 }, (_, i) => 2000 + i));
  assert.equal(await page.textContent('#stats-rows tr[data-id="2000"] td:nth-child(2)'), 'Total connections');
  assert.equal(await page.textContent('#stats-rows tr[data-id="2015"] td:nth-child(2)'),
               'Addresses blacklisted for login failures');
  assert.equal(await page.textContent('#state-word'), 'listening');
  assert.equal(await page.textContent('#console-status'), 'Ready');
  assert.equal(await page.textContent('#console-title'), 'Corvane POP3 Server');
  assert.match(await page.textContent('#console-lines'), /POP3 Server Module/);
});

test('values change without reloading the page', async () => {
  await page.evaluate(() => { window.sameDocument = true; });
  const before = Number(await statValue(2000));
  const client = await pop3();
  await server.eventually(async () => Number(await statValue(2000)) === before + 1);
  await server.eventually(async () => (await page.$$('#session-rows tr')).length === 1);
  assert.match(await page.textContent('#session-rows'), /127\.0\.0\.1/);
  await page.screenshot({ path: screenshotPath('console-status.png'), fullPage: true });
  client.end('QUIT\r\n');
  await server.eventually(async () => (await page.$$('#session-rows tr')).length === 0);
  server.ctl('pause');
  await server.eventually(async () => (await page.textContent('#state-word')) === 'paused');
  server.ctl('resume');
  await server.eventually(async () => (await page.textContent('#state-word')) === 'listening');
  // The listener keeps the console's status text: Offline while disabled.
  server.ctl('disable');
  await server.eventually(async () => (await page.textContent('#console-status')) === 'Offline');
  server.ctl('enable');
  await server.eventually(async () => (await page.textContent('#console-status')) === 'Ready');
  assert.equal(await page.evaluate(() => window.sameDocument), true, 'never reloaded');
});

test('the buttons change the state as `corvane ctl` does', async () => {
  const cases = [
    { button: 'pause', word: 'paused', ctl: /paused/ },
    { button: 'resume', word: 'listening', ctl: /running/ },
    { button: 'disable', word: 'disabled', ctl: /disabled/ },
    { button: 'enable', word: 'listening', ctl: /enabled/ },
  ];
  for (const c of cases) {
    await submitting(page, () => page.click(`form[action="/state"] button[value=${c.button}]`));
    await server.eventually(async () => (await page.textContent('#state-word')) === c.word);
    assert.match(server.ctl('state'), c.ctl, c.button);
  }
});
