// The General page through the real sheet: values reach the running module at OK, the
// settings file is written whether the sheet ends with OK or Cancel.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Server, launch, submitting, screenshotPath } = require('./harness');

let server, browser, page;

before(async () => {
  server = new Server();
  const link = await server.start({ settings: ['Timeout : 30'] });
  browser = await launch();
  page = await browser.newPage();
  await page.goto(link);
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

async function openSheet() {
  await page.goto(server.origin + '/');
  await submitting(page, () => page.click('form[action="/configure"] button'));
  await page.waitForSelector('form.wkui');
}

test('the sheet shows its caption, three tabs, Help and no Apply', async () => {
  await openSheet();
  assert.equal(await page.textContent('h1.caption'), 'Corvane POP3 Server');
  assert.deepEqual(await page.$$eval('nav.tabs button', (b) => b.map((x) => x.textContent)),
    ['General', 'Connection control', 'SSL']);
  const buttons = await page.$$eval('.sheet-buttons button', (b) => b.map((x) => x.textContent));
  assert.deepEqual(buttons, ['OK', 'Cancel', 'Help']);
  // "&" shortcut letters are access keys.
  assert.equal(await page.getAttribute('#c107', 'accesskey'), 'o');
  assert.equal(await page.getAttribute('#c110', 'accesskey'), 't');
  await page.screenshot({ path: screenshotPath('console-general.png'), fullPage: true });
  await submitting(page, () => page.click('.sheet-buttons button[value=cancel]'));
});

test('port and time-out changed on the page are live at OK and saved in CORVANE.INI', async () => {
  await openSheet();
  const port = String(20000 + Math.floor(Math.random() * 20000));
  await page.fill('#c107', port);
  await page.fill('#c110', '45');
  await submitting(page, () => page.click('.sheet-buttons button[value=ok]'));
  assert.equal(server.ctl('get', 'server_port'), port);
  assert.equal(server.ctl('get', 'timeout'), '45');
  const ini = server.iniText();
  assert.match(ini, new RegExp(`^Server_Port: ${port}$`, 'm'));
  assert.match(ini, /^Timeout : 45$/m);
  assert.match(ini, new RegExp(`^\\[Console\\]\nPort: ${server.consolePort}$`, 'm'), 'the save keeps [Console]');
});

test('Apply: check 103 clears bit 0x01; "abc" in the port is refused beside it, the rest is stored', async () => {
  const cases = [
    { name: 'unread only checked', unread: true, mark: true, wantProfile: 0x02 },
    { name: 'unread only clear', unread: false, mark: false, wantProfile: 0x01 },
  ];
  for (const c of cases) {
    await openSheet();
    if ((await page.isChecked('#k102')) !== c.mark) {
      await submitting(page, () => page.click('#k102'));
    }
    if ((await page.isChecked('#k103')) !== c.unread) {
      await submitting(page, () => page.click('#k103'));
    }
    const port = server.ctl('get', 'server_port');
    await page.fill('#c107', 'abc');
    await submitting(page, () => page.click('.sheet-buttons button[value=ok]'));
    assert.match(await page.textContent('#e107'), /'abc' is not a number/, c.name);
    assert.equal(await page.inputValue('#c107'), 'abc', 'what was typed stays');
    assert.equal(server.ctl('get', 'server_port'), port, c.name);
    assert.equal(Number(server.ctl('get', 'default_profile')) & 0x1F, c.wantProfile, c.name);
    // The page writes POP3.PRO at Apply; the save that follows writes it again, in its form.
    const profile = fs.readFileSync(path.join(server.base, 'POP3.PRO'), 'utf8');
    assert.match(profile, c.unread ? /^Show read ?: N$/m : /^Show read ?: Y$/m, c.name);
    assert.match(profile, c.mark ? /^Mark read ?: Y$/m : /^Mark read ?: N$/m, c.name);
    await submitting(page, () => page.click('.sheet-buttons button[value=cancel]'));
  }
});

test('Cancel still saves: a value set before the sheet reaches CORVANE.INI', async () => {
  server.ctl('set', 'timeout', '77');
  assert.doesNotMatch(server.iniText(), /^Timeout : 77$/m);
  await openSheet();
  await page.fill('#c110', '99');
  await submitting(page, () => page.click('.sheet-buttons button[value=cancel]'));
  assert.equal(server.ctl('get', 'timeout'), '77');
  assert.match(server.iniText(), /^Timeout : 77$/m);
});

test('the interface is stored only when edited', async () => {
  server.ctl('set', 'interface', '127.0.0.1');
  await openSheet();
  await submitting(page, () => page.click('.sheet-buttons button[value=ok]'));
  assert.equal(server.ctl('get', 'interface'), '127.0.0.1');
});

test('Help opens topic 81 and leads back to the open sheet', async () => {
  await openSheet();
  await submitting(page, () => page.click('.sheet-buttons button[value=help]'));
  assert.match(page.url(), /\/help\/81$/);
  assert.match(await page.textContent('article.help h1'), /General settings/);
  await page.screenshot({ path: screenshotPath('console-help.png'), fullPage: true });
  await page.click('text=Back to the configuration');
  await page.waitForSelector('form.wkui');
  await submitting(page, () => page.click('.sheet-buttons button[value=cancel]'));
});
