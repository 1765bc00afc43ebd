// One sheet at a time, and a sheet whose browser went away: when its console session times
// out the sheet closes as cancelled (the settings are still saved) and a new one can open.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Server, launch, submitting, sleep } = require('./harness');

let server, browser;
const servers = [];

// A server of its own for each test: `consoleLines` are its [Console] settings.
async function fresh(consoleLines = []) {
  server = new Server();
  servers.push(server);
  await server.start({ console: consoleLines });
}

before(async () => { browser = await launch(); });

after(async () => {
  if (browser) await browser.close();
  for (const s of servers) await s.stop();
});

async function loggedIn() {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(server.loginLink());
  return { context, page };
}

test('a second session sees the open sheet but cannot drive it', async () => {
  await fresh();
  const a = await loggedIn();
  await submitting(a.page, () => a.page.click('form[action="/configure"] button'));
  const b = await loggedIn();
  await b.page.goto(server.origin + '/sheet');
  assert.match(await b.page.textContent('main'), /open in another console session/);
  // The first session still drives it.
  await submitting(a.page, () => a.page.click('nav.tabs button[value=tab2]'));
  assert.equal(await a.page.getAttribute('.page', 'data-page'), 'SSL');
  // The second session may close it (as Cancel, so the settings are saved) and open its own.
  server.ctl('set', 'timeout', '66');
  await submitting(b.page, () => b.page.click('form[action="/sheet/close"] button'));
  assert.match(await b.page.textContent('main'), /No configuration sheet is open/);
  assert.match(server.iniText(), /^Timeout : 66$/m);
  await submitting(b.page, () => b.page.click('form[action="/configure"] button'));
  assert.equal(await b.page.textContent('h1.caption'), 'Corvane POP3 Server');
  await submitting(b.page, () => b.page.click('.sheet-buttons button[value=cancel]'));
  await a.context.close();
  await b.context.close();
});

test('a browser that goes away mid-sheet: the sheet closes as cancelled and saves', async () => {
  await fresh(['Timeout: 3']);
  const a = await loggedIn();
  await submitting(a.page, () => a.page.click('form[action="/configure"] button'));
  await a.page.fill('#c110', '123'); // never submitted
  server.ctl('set', 'timeout', '55');
  await a.context.close();
  // The session's idle time-out (3 s) ends it; its sheet is cancelled, then saved.
  await server.eventually(() => /^Timeout : 55$/m.test(server.iniText()), 15000);
  assert.equal(server.ctl('get', 'timeout'), '55');
  const b = await loggedIn();
  await submitting(b.page, () => b.page.click('form[action="/configure"] button'));
  await b.page.waitForSelector('form.wkui');
  assert.equal(await b.page.inputValue('#c110'), '55');
  // Keep this session busy past its time-out, so it is not the one that ends.
  for (let i = 0; i < 8; ++i) {
    await sleep(500);
    await b.page.reload();
  }
  await submitting(b.page, () => b.page.click('.sheet-buttons button[value=ok]'));
  assert.equal(server.ctl('get', 'timeout'), '55');
  await b.context.close();
});

test('stopping the server while a sheet is open ends it cleanly', async () => {
  await fresh();
  const a = await loggedIn();
  await submitting(a.page, () => a.page.click('form[action="/configure"] button'));
  await a.page.waitForSelector('form.wkui');
  const exited = new Promise((r) => server.proc.once('exit', (code) => r(code)));
  server.proc.kill('SIGTERM');
  const code = await Promise.race([exited, sleep(10000).then(() => 'still running')]);
  assert.equal(code, 0);
  await a.context.close();
});
