// A super administrator signs in, creates a tenant, and the tenant's administrator signs in and
// sees the dashboard of that tenant.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { admin, baseUrl, launch, signIn } from './browser.mjs';

test('a new tenant administrator can sign in after the super administrator creates the tenant', async () => {
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await signIn(page, admin.email, admin.password);

    await page.goto(`${baseUrl}/tenants`);
    await page.getByLabel('Name', { exact: true }).fill('Acme Retail');
    await page.getByLabel('Slug').fill('Acme-Retail ');
    await page.getByLabel(/full name/i).fill('Ada Admin');
    await page.getByLabel('Email address').fill('ada@acme.test');
    await page.getByLabel('Password').fill('a-strong-password');
    await page.getByRole('button', { name: /create tenant/i }).click();
    await page.waitForURL(`${baseUrl}/tenants`);
    assert.match(await page.content(), /Tenant and tenant administrator created\./);
    assert.match(await page.locator('table').innerText(), /acme-retail/);

    await page.locator('summary', { hasText: /super admin/i }).first().click().catch(() => {});
    await page.getByRole('button', { name: /sign out/i }).click({ force: true });
    await page.waitForURL(`${baseUrl}/login`);

    await signIn(page, 'ADA@acme.test ', 'a-strong-password');
    const body = await page.locator('body').innerText();
    assert.match(body, /Acme Retail/);
    assert.match(body, /Dashboard/);
    assert.doesNotMatch(body, /Tenants/);  // the tenant list is for super administrators only
  } finally {
    await browser.close();
  }
});
