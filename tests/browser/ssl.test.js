// The SSL page: checks that enable their dependants, the direct-TLS port shown as 995, the
// certificate file stored only through Browse (at once), and certificate creation.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { Server, launch, submitting, screenshotPath } = require('./harness');

let server, browser, page, files;

before(async () => {
  server = new Server();
  const link = await server.start({ settings: ['SSL_Mode : 0', 'SSLD_Port : 0'] });
  files = path.join(server.dir, 'certs');
  fs.mkdirSync(files);
  // A certificate with its key, as the server loads one.
  const key = path.join(files, 'key.part'), cert = path.join(files, 'cert.part');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '365', '-subj', '/CN=pop.test'], { stdio: 'ignore' });
  fs.writeFileSync(path.join(files, 'server.pem'), fs.readFileSync(cert, 'utf8') + fs.readFileSync(key, 'utf8'));
  fs.rmSync(key);
  fs.rmSync(cert);
  fs.writeFileSync(path.join(files, 'notes.txt'), 'not a certificate file\n');
  browser = await launch();
  page = await browser.newPage();
  await page.goto(link);
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

async function openSslPage() {
  await page.goto(server.origin + '/');
  await submitting(page, () => page.click('form[action="/configure"] button'));
  await submitting(page, () => page.click('nav.tabs button[value=tab2]'));
  assert.equal(await page.getAttribute('.page', 'data-page'), 'SSL');
}

test('check 102 follows 101, controls 151-154 follow 150', async () => {
  await openSslPage();
  const enabled = async (sel) => !(await page.isDisabled(sel));
  assert.equal(await enabled('#k102'), false);
  assert.equal(await enabled('#c152'), false);
  assert.equal(await enabled('#c154'), false);
  await submitting(page, () => page.click('#k101'));
  assert.equal(await enabled('#k102'), true);
  await submitting(page, () => page.click('#k150'));
  assert.equal(await enabled('#c152'), true);
  assert.equal(await enabled('#c154'), true);
  await page.screenshot({ path: screenshotPath('console-ssl.png'), fullPage: true });
  await submitting(page, () => page.click('#k101'));
  assert.equal(await enabled('#k102'), false);
  await submitting(page, () => page.click('.sheet-buttons button[value=cancel]'));
  assert.equal(server.ctl('get', 'ssl_mode'), '0', 'Cancel stores nothing of the page');
});

test('a direct-TLS port of 0 is shown as 995 and stored as 995 on OK; the mode bits', async () => {
  await openSslPage();
  assert.equal(await page.inputValue('#c152'), '995');
  await submitting(page, () => page.click('#k101'));
  await submitting(page, () => page.click('#k150'));
  await submitting(page, () => page.click('.sheet-buttons button[value=ok]'));
  assert.equal(server.ctl('get', 'ssld_port'), '995');
  assert.equal(server.ctl('get', 'ssl_mode'), '9');
  assert.match(server.iniText(), /^SSLD_Port : 995$/m);
});

test('a path typed into the certificate field without Browse stores nothing', async () => {
  const before = server.ctl('get', 'ssl_certfile');
  await openSslPage();
  await page.fill('#c110', '/typed/by/hand.pem');
  await submitting(page, () => page.click('.sheet-buttons button[value=ok]'));
  assert.equal(server.ctl('get', 'ssl_certfile'), before);
});

test('Browse lists *.PEM files and stores the chosen path at once', async () => {
  await openSslPage();
  await submitting(page, () => page.click('button[value=click120]'));
  assert.equal(await page.textContent('h1.caption'), 'Select file');
  // Typing a directory enters it; the filter shows certificate files only.
  await page.fill('#fname', files);
  await submitting(page, () => page.click('.sheet-buttons button[value=ok]'));
  const names = await page.$$eval('ul.files button', (b) => b.map((x) => x.textContent));
  assert.ok(names.includes('server.pem'), names.join(','));
  assert.ok(!names.includes('notes.txt'), names.join(','));
  assert.equal(await page.inputValue('#fname'), '', 'the typed directory was entered');
  await page.screenshot({ path: screenshotPath('console-file-chooser.png'), fullPage: true });
  await submitting(page, () => page.click('ul.files button:text-is("server.pem")'));
  assert.equal(await page.inputValue('#fname'), 'server.pem', 'one click only takes the name');
  assert.equal(await page.textContent('h1.caption'), 'Select file');
  await submitting(page, () => page.click('.sheet-buttons button[value=ok]'));
  const chosen = path.join(fs.realpathSync(files), 'server.pem');
  assert.equal(await page.inputValue('#c110'), chosen);
  assert.equal(server.ctl('get', 'ssl_certfile'), chosen, 'stored before OK');
  await submitting(page, () => page.click('.sheet-buttons button[value=cancel]'));
  assert.equal(server.ctl('get', 'ssl_certfile'), chosen, 'and kept after Cancel');
  // The next Browse starts in the chosen file's directory.
  await openSslPage();
  await submitting(page, () => page.click('button[value=click120]'));
  assert.equal(await page.textContent('p.directory code'), fs.realpathSync(files));
  assert.equal(await page.inputValue('#fname'), 'server.pem');
  await submitting(page, () => page.click('.sheet-buttons button[value=cancel]'));
  await submitting(page, () => page.click('.sheet-buttons button[value=cancel]'));
});

test('Create writes a self-signed certificate for the host name, mode 0600', async () => {
  await openSslPage();
  await submitting(page, () => page.click('button[value=click112]'));
  assert.equal(await page.textContent('h1.caption'), 'Create a self-signed certificate');
  assert.equal(await page.inputValue('#c101'), 'pop.test', 'GetHostValue 8 as the default name');
  const target = path.join(files, 'created.pem');
  await page.fill('#c102', target);
  await page.screenshot({ path: screenshotPath('console-certificate.png'), fullPage: true });
  await submitting(page, () => page.click('button[value=click1]:not(.default-action)'));
  assert.match(await page.textContent('#s105'), /^Created /);
  const st = fs.statSync(target);
  assert.equal(st.mode & 0o777, 0o600);
  const pem = fs.readFileSync(target, 'utf8');
  assert.match(pem, /BEGIN CERTIFICATE/);
  assert.match(pem, /PRIVATE KEY/);
  // A second Create refuses to replace the file unless asked.
  await submitting(page, () => page.click('button[value=click1]:not(.default-action)'));
  assert.match(await page.textContent('#s105'), /exists/);
  // A request for a certification authority: the key (0600) and the request beside it.
  const keyFile = path.join(files, 'request-key.pem');
  await page.fill('#c102', keyFile);
  await page.fill('#c101', 'mail.example.org');
  await submitting(page, () => page.click('button[value=click106]'));
  assert.match(await page.textContent('#s105'), /^Wrote the key/);
  assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
  const csr = path.join(files, 'request-key.csr');
  const subject = execFileSync('openssl', ['req', '-in', csr, '-noout', '-subject', '-verify'],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  assert.match(subject, /CN ?= ?mail\.example\.org/);
  // A name that is no host name is refused.
  await page.fill('#c101', 'bad name,DNS:other');
  await submitting(page, () => page.click('button[value=click106]'));
  assert.match(await page.textContent('#s105'), /host name or an address/);
  await submitting(page, () => page.click('button[value=click2]:not(.default-action)'));
  assert.equal(await page.getAttribute('.page', 'data-page'), 'SSL', 'back on the SSL page');
  await submitting(page, () => page.click('.sheet-buttons button[value=cancel]'));
});
