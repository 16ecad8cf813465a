// Browser test of the operators' web client: the real tarviksrv on a fixture home folder, the
// libmodbus test server as the Modbus TCP device that tarviksrv polls (the test, a second master
// on it, changes tags in the server that way and reads what the commands wrote), and Debian's
// Chromium driven headless by playwright-core. Everything listens on 127.0.0.1.
//
//   node browser_test.mjs --server PATH/tarviksrv --fixture PATH/web_client_fixture
//                         --modbus PATH/modbus_test_server
//                         [--artefacts DIR] [--chromium /usr/bin/chromium]
//
// Prints one line per step and "browser: N passed, N failed"; exits 1 when a step failed.
// The screenshots of the scheme and chart pages (and, after a failure, the home folder's logs) go
// to DIR.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  sleep, WAIT, waitFor, freePort, statusWithoutLogin, startServer, TModbusDevice,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildScript = path.resolve(here, '../../../scripts/build-web-client.sh');

function parseArgs(argv) {
  const args = { artefacts: path.join(os.tmpdir(), 'web_client_artefacts'), chromium: '/usr/bin/chromium' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in { server: 1, fixture: 1, modbus: 1, artefacts: 1, chromium: 1 }) || argv[i + 1] === undefined) {
      throw new Error(`unknown or incomplete argument ${argv[i]}`);
    }
    args[key] = argv[i + 1];
  }
  if (!args.server || !args.fixture || !args.modbus) throw new Error('--server, --fixture and --modbus are required');
  return args;
}

// The text of `tag` as GET /getval.json gives it to `user`; '' when the request failed.
function tagText(port, user, password, tag) {
  return new Promise((resolve) => {
    const query = `/getval.json?val%5B%5D=${encodeURIComponent(tag)}`;
    const req = http.get({ host: '127.0.0.1', port, path: query, auth: `${user}:${password}`, timeout: 10000 }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => {
        try {
          resolve(String(JSON.parse(body).val[tag]));
        } catch {
          resolve('');
        }
      });
    });
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(''));
  });
}

// Opacity of an element as drawn.
const opacityOf = (page, selector) =>
  page.locator(selector).evaluate((e) => getComputedStyle(e).opacity);

// The values of the blink animation inside an element, blanks normalised ("0 ; 1").
const blinkOf = (page, selector) =>
  page.locator(`${selector} animate`).first().evaluate((e) => (e.getAttribute('values') || '').replace(/\s+/g, ' ').trim());

const textOf = (page, selector) => page.locator(selector).first().textContent({ timeout: 1000 });

// The title of the dialog that is open, '' when none.
const openDialogTitle = (page) =>
  page.evaluate(() => {
    const t = [...document.querySelectorAll('.ui-dialog')].find((d) => d.offsetParent !== null);
    return t ? t.querySelector('.ui-dialog-title').textContent : '';
  });

async function main() {
  const args = parseArgs(process.argv.slice(2));
  fs.mkdirSync(args.artefacts, { recursive: true });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'web_client_home_'));
  const results = [];
  const device = new TModbusDevice(args.modbus);
  let server = null;
  let browser = null;
  let failedOnce = false;
  // A test ended from outside (time-out, Ctrl+C) leaves no server behind.
  process.on('exit', () => {
    if (server && !server.exited) server.process.kill('SIGKILL');
    if (!device.exited) device.process.kill('SIGKILL');
    fs.rmSync(home, { recursive: true, force: true });
  });
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => process.exit(1));

  const step = async (name, body) => {
    const t0 = Date.now();
    try {
      const detail = await body();
      results.push({ name, ok: true });
      console.log(`ok    ${name} (${detail ? `${detail}; ` : ''}step ${Date.now() - t0} ms)`);
    } catch (e) {
      const reason = e.message.split('\n')[0];
      failedOnce = true;
      results.push({ name, ok: false });
      console.log(`FAIL  ${name}: ${reason}`);
    }
  };
  const expect = (cond, message) => {
    if (!cond) throw new Error(message);
  };

  try {
    // Device, home folder, server.
    const modbusPort = await device.start();
    await device.setRegister(0, 215);  // T1 = 21.5 (factor 0.1)
    await device.setRegister(1, 40);   // Setp1
    await device.setCoil(0, false);    // Pump1
    await device.setCoil(1, false);    // Valve1
    let webPort = 0;
    for (let attempt = 1; !server; ++attempt) {
      if (attempt > 5) throw new Error('every web port tried was taken before tarviksrv bound it');
      webPort = await freePort();
      execFileSync(args.fixture, [home, String(webPort), String(modbusPort)], { stdio: 'inherit' });
      if (attempt === 1) execFileSync(buildScript, [home], { stdio: ['ignore', 'ignore', 'inherit'] });
      server = await startServer(args.server, home, webPort);
    }

    browser = await chromium.launch({
      executablePath: args.chromium,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    });
    const errors = [];
    const newPage = async (username, password) => {
      const context = await browser.newContext({
        httpCredentials: { username, password },
        viewport: { width: 1280, height: 800 },
        locale: 'ru-RU',
      });
      const page = await context.newPage();
      page.on('pageerror', (e) => errors.push(`${username}: ${e.message}`));
      return page;
    };
    const base = `http://127.0.0.1:${webPort}`;
    const oper = await newPage('oper', 'pass1');
    // The operator's pages run on a clock the test may pause and advance; it flows as time does
    // until then.
    await oper.clock.install();
    const viewer = await newPage('viewer', 'pass2');

    await step('log in with Basic authentication and see the first scheme with a tag value', async () => {
      expect((await statusWithoutLogin(webPort)) === 401, 'a request without credentials is not refused with 401');
      const response = await oper.goto(`${base}/`);
      expect(response && response.status() === 200, `GET / answered ${response && response.status()}`);
      expect(await waitFor(() => oper.locator('svg #T1_text').count()), 'the page holds no SVG of scheme main');
      const t0 = Date.now();
      const shown = await waitFor(async () => (await textOf(oper, '#T1_text')).includes('21.5'));
      expect(shown, `T1 shows "${await textOf(oper, '#T1_text').catch(() => '?')}", not 21.5`);
      return `first value after ${Date.now() - t0} ms`;
    });

    await step('a tag changed in the server shows after one refresh period of the page (1 s)', async () => {
      // The page's clock stands still (a jump ahead first, well past the time the call takes);
      // meanwhile the server's own polling takes the new value into its document.
      await oper.clock.pauseAt((await oper.evaluate(() => Date.now())) + WAIT);
      let shown = false;
      try {
        await device.setRegister(0, 437);
        expect(await waitFor(async () => (await tagText(webPort, 'oper', 'pass1', 'T1')).includes('43.7')),
          'the server does not give T1 = 43.7');
        // One period of the page's refresh brings it.
        await oper.clock.runFor(1000);
        shown = await waitFor(async () => (await textOf(oper, '#T1_text')).includes('43.7'));
      } finally {
        await oper.clock.resume();
      }
      expect(shown, `T1 still shows "${await textOf(oper, '#T1_text').catch(() => '?')}" after one refresh`);
    });

    await step('a user refused a scheme does not get its SVG', async () => {
      const allowed = await oper.context().newPage();
      await allowed.goto(`${base}/second.html`);
      const own = await waitFor(() => allowed.locator('svg #second_marker').count());
      await allowed.close();
      expect(own, 'the allowed user does not get scheme second either');
      const response = await viewer.goto(`${base}/second.html`);
      const html = response ? await response.text() : '';
      expect(!html.includes('<svg') && !html.includes('SECOND-SCHEME'), 'the refused page holds the SVG');
      expect((await viewer.locator('svg').count()) === 0, 'the refused page shows an SVG');
      await viewer.goto(`${base}/`);
      expect(await waitFor(() => viewer.locator('svg #T1_text').count()), 'the first scheme is not shown to the viewer');
      expect((await viewer.locator('button[onclick*="second.html"]').count()) === 0, 'the viewer has a button to the refused scheme');
    });

    await step('a click opens "Выберите действие" and "Включить" posts the command', async () => {
      expect(await waitFor(async () => (await opacityOf(oper, '#Pump1_on')) === '0'), 'Pump1 is not shown off at first');
      await oper.locator('#Pump1_on').click();
      expect(await waitFor(async () => (await openDialogTitle(oper)) === 'Выберите действие'),
        `the dialog is "${await openDialogTitle(oper)}"`);
      const request = oper.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/control.php'), { timeout: WAIT });
      await oper.getByRole('button', { name: 'Включить', exact: true }).click();
      const sent = await request;
      expect(sent.postData() === 'Pump1&1', `the command body is "${sent.postData()}"`);
    });

    await step('"Включить" reaches the command path and the element changes', async () => {
      expect(await waitFor(async () => (await device.coil(0)) === 1),
        'the command did not reach the device (coil 1 not written)');
      expect(await waitFor(async () => (await opacityOf(oper, '#Pump1_on')) === '1'), 'Pump1 is not shown on');
    });

    await step('a set-point goes through "Введите число"', async () => {
      await oper.locator('#Setp1').click();
      expect(await waitFor(async () => (await openDialogTitle(oper)) === 'Введите число'),
        `the dialog is "${await openDialogTitle(oper)}"`);
      await oper.locator('#nameti').fill('55');
      const request = oper.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/control.php'), { timeout: WAIT });
      await oper.getByRole('button', { name: 'Записать', exact: true }).click();
      const sent = await request;
      expect(sent.postData() === 'Setp1&55', `the command body is "${sent.postData()}"`);
    });

    await step('the set-point reaches the device and the page shows it', async () => {
      expect(await waitFor(async () => (await device.register(1)) === 55),
        'the set-point did not reach the device (register 2)');
      expect(await waitFor(async () => (await textOf(oper, '#Setp1')).includes('55')), 'Setp1 does not show 55');
    });

    await step('a user without the control right sees "Нет прав на управление"', async () => {
      let posted = false;
      viewer.on('request', (r) => { if (r.method() === 'POST') posted = true; });
      await viewer.locator('#Pump1_on').click();
      expect(await waitFor(async () => (await openDialogTitle(viewer)) === 'Нет прав на управление'),
        `the dialog is "${await openDialogTitle(viewer)}"`);
      await viewer.getByRole('button', { name: 'Закрыть', exact: true }).click();
      await sleep(300);
      expect(!posted, 'a command was posted without the control right');
    });

    await step('a new alarm pops up and enters the alarm list', async () => {
      await device.setRegister(0, 900);  // 90.0: above the alarm limit 80
      const toast = oper.locator('#toast-container .toast');
      expect(await waitFor(() => toast.count()), 'no alarm pop-up');
      // The tag's display name holds markup: it is shown as text, never as elements.
      const name = 'Температура <b>&</b>';
      const text = await toast.first().textContent();
      expect(text.includes(name), `the pop-up says "${text}"`);
      expect(await waitFor(async () => (await textOf(oper, '#grid_for_alarms')).includes(name)),
        'the alarm list does not show the alarm');
      expect((await oper.locator('#toast-container b, #grid_for_alarms b').count()) === 0,
        'markup of a display name became an element');
      await waitFor(() => toast.first().evaluate((e) => Number(getComputedStyle(e).opacity) >= 0.79));
      await oper.screenshot({ path: path.join(args.artefacts, 'scheme.png') });
    });

    await step('"Квитировать" clears the blinking', async () => {
      await device.setCoil(1, true);  // Valve1 on: acknowledgement wanted
      expect(await waitFor(async () => (await blinkOf(oper, '#Valve1_on')) === '0 ; 1'),
        `Valve1 does not blink (animation values "${await blinkOf(oper, '#Valve1_on').catch(() => '?')}")`);
      const request = oper.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/kvitirts.php'), { timeout: WAIT });
      await oper.getByRole('button', { name: 'Квитировать', exact: true }).click();
      await request;
      expect(await waitFor(async () => (await blinkOf(oper, '#Valve1_on')) === '1 ; 1'),
        `Valve1 still blinks (animation values "${await blinkOf(oper, '#Valve1_on').catch(() => '?')}")`);
    });

    // The chart pages against their documents: the day file and the change archive grow while
    // the test runs, so the page's labels and points are the start of a document fetched after.
    const chartOf = (page) => page.evaluate(() => {
      const c = window.chartShown;
      return c && { labels: c.data.labels, datasets: c.data.datasets.map((d) => ({ label: d.label, data: d.data })) };
    });
    const documentOf = (page, url) => page.evaluate((u) => fetch(u, { cache: 'no-store' }).then((r) => r.json()), url);
    const startsWith = (shown, full) => shown.length > 0 && JSON.stringify(shown) === JSON.stringify(full.slice(0, shown.length));
    await step('chart.html shows the labels and points of chart.json', async () => {
      await device.setRegister(0, 300);  // T1 = 30.0 in the next rows of the day file
      const page = await oper.context().newPage();
      const wanted = 'rh[]=T1&rh[]=Setp1';
      expect(await waitFor(async () => {
        const doc = await documentOf(oper, `${base}/chart.json?${wanted}`).catch(() => null);
        return doc && doc.data.labels.length >= 2;
      }), 'chart.json has no two rows');
      await page.goto(`${base}/chart.html?${wanted}`);
      expect(await waitFor(() => page.evaluate(() => window.chartDone === true)), 'the chart is not drawn');
      const shown = await chartOf(page);
      const doc = await documentOf(page, `chart.json?${wanted}`);
      expect(shown, `no chart: "${await textOf(page, '#status')}"`);
      expect(startsWith(shown.labels, doc.data.labels), `labels ${shown.labels} / ${doc.data.labels}`);
      expect(shown.datasets.length === 2 && doc.data.datasets.length === 2, `${shown.datasets.length} datasets`);
      for (let i = 0; i < 2; ++i) {
        expect(shown.datasets[i].label === doc.data.datasets[i].label, `label ${shown.datasets[i].label}`);
        expect(startsWith(shown.datasets[i].data, doc.data.datasets[i].data), `points of ${shown.datasets[i].label}`);
      }
      await page.screenshot({ path: path.join(args.artefacts, 'chart.png') });
      await page.close();
      return `${shown.labels.length} labels`;
    });
    await step('chart_chg.html shows the rows of chart_chg_all.json', async () => {
      const page = await oper.context().newPage();
      const wanted = 'rh[]=T1&rh[]=Setp1';
      expect(await waitFor(async () => {
        const doc = await documentOf(oper, `${base}/chart_chg_all.json?${wanted}`).catch(() => null);
        return doc && doc[0].data.length >= 2;
      }), 'chart_chg_all.json has no two changes of T1');
      await page.goto(`${base}/chart_chg.html?${wanted}`);
      expect(await waitFor(() => page.evaluate(() => window.chartDone === true)), 'the chart is not drawn');
      const shown = await chartOf(page);
      const doc = await documentOf(page, `chart_chg_all.json?${wanted}`);
      expect(shown, `no chart: "${await textOf(page, '#status')}"`);
      expect(shown.datasets.length === doc.length, `${shown.datasets.length} datasets for ${doc.length} tags`);
      doc.forEach((block, i) => {
        const points = block.data.map((r) => ({ x: r.dt_p, y: r.val_p === 'null' ? null : Number(r.val_p) }));
        expect(shown.datasets[i].label === block.name_ru, `label ${shown.datasets[i].label} / ${block.name_ru}`);
        expect(startsWith(shown.datasets[i].data.map((p) => ({ x: p.x, y: p.y })), points) || points.length === 0,
          `points of ${block.name_en}: ${JSON.stringify(shown.datasets[i].data.slice(0, 3))} / ${JSON.stringify(points.slice(0, 3))}`);
      });
      await page.screenshot({ path: path.join(args.artefacts, 'chart_chg.png') });
      await page.close();
      return `${shown.datasets[0].data.length} changes of T1`;
    });

    await step('"Нет связи с сервером!" when the server stops', async () => {
      await server.stop();
      expect(await waitFor(async () => (await textOf(oper, '#label_err')) === 'Нет связи с сервером!'),
        `the error label is "${await textOf(oper, '#label_err').catch(() => '?')}"`);
    });

    await step('no script errors on the pages', async () => {
      expect(errors.length === 0, errors.join('; '));
    });

    if (!fs.existsSync(path.join(args.artefacts, 'scheme.png'))) {
      await oper.screenshot({ path: path.join(args.artefacts, 'scheme.png') }).catch(() => {});
    }
  } catch (e) {
    failedOnce = true;
    results.push({ name: 'set-up', ok: false });
    console.log(`FAIL  set-up: ${e.message}`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (server) await server.stop();
    await device.stop();
    if (failedOnce) {
      const keep = path.join(args.artefacts, 'home');
      fs.rmSync(keep, { recursive: true, force: true });
      fs.mkdirSync(keep, { recursive: true });
      for (const f of fs.readdirSync(home)) {
        if (f.endsWith('.txt') || f.endsWith('.log')) fs.copyFileSync(path.join(home, f), path.join(keep, f));
      }
      if (server) fs.writeFileSync(path.join(keep, 'tarviksrv_output.txt'), server.output);
    }
    fs.rmSync(home, { recursive: true, force: true });
  }

  const passed = results.filter((r) => r.ok).length;
  const failed = results.length - passed;
  console.log(`browser: ${passed} passed, ${failed} failed`);
  process.exit(passed > 0 && failed === 0 ? 0 : 1);
}

main().catch((e) => {
  console.log(`FAIL  ${e.stack || e}`);
  console.log('browser: 0 passed, 1 failed');
  process.exit(1);
});
