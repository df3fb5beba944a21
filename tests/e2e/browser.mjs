// Shared browser set-up for the page tests: Debian's chromium, headless, no network beyond
// loopback, a fresh profile per launch (playwright makes one).
import { chromium } from 'playwright-core';

export const baseUrl = process.env.VELORIN_BASE_URL;
export const admin = {
  email: process.env.VELORIN_ADMIN_EMAIL,
  password: process.env.VELORIN_ADMIN_PASSWORD,
};

export async function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

export async function signIn(page, email, password) {
  await page.goto(`${baseUrl}/login`);
  await page.getByLabel(/e-?mail/i).fill(email);
  await page.getByLabel(/password/i).fill(password);
  await page.getByRole('button', { name: /sign in/i }).click();
  await page.waitForURL(`${baseUrl}/dashboard`);
}
